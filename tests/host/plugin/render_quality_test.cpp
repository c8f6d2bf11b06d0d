// A noisy clip with a default profile, rendered through the real plug-in in
// each host format, by both render paths, as frames and as either field.
#include <gtest/gtest.h>

#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

struct QualityCase {
  HostPixelFormat format;
  bool smart;
  int32_t field;
};

std::string qualityCaseName(const testing::TestParamInfo<QualityCase>& info) {
  return std::string(hostPixelFormatName(info.param.format)) + "bit_" + (info.param.smart ? "smart" : "plain") +
         "_field" + std::to_string(info.param.field);
}

class RenderQuality : public testing::TestWithParam<QualityCase> {};

TEST_P(RenderQuality, NoiseOnFlatAreasIsCutAndPsnrRises) {
  const QualityCase c = GetParam();
  PluginHost host(true);
  const int32_t clip = host.addClip(makeClip(c.format));
  // Two consecutive renders: the second works from the kept ring.
  for (int32_t time : {4, 5}) {
    int32_t result = -1;
    const HostFrame out = host.render(clip, time, c.smart, c.field, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(out.width(), kWidth);
    const HostFrame in = host.sim.clipFrame(clip, time);
    EXPECT_GT(noiseOf(in, true) / noiseOf(out, true), 3.0) << "time " << time;
    EXPECT_GT(psnr(out) - psnr(in), 6.0) << "time " << time;
  }
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderQuality,
    testing::Values(QualityCase{HostPixelFormat::argb8, true, 0}, QualityCase{HostPixelFormat::argb16, true, 0},
                    QualityCase{HostPixelFormat::argbFloat, true, 0}, QualityCase{HostPixelFormat::argb8, false, 0},
                    QualityCase{HostPixelFormat::argb16, false, 0}, QualityCase{HostPixelFormat::argbFloat, false, 0},
                    QualityCase{HostPixelFormat::argb8, true, 1}, QualityCase{HostPixelFormat::argb16, true, 2},
                    QualityCase{HostPixelFormat::argbFloat, false, 1}, QualityCase{HostPixelFormat::argb8, false, 2}),
    qualityCaseName);

}  // namespace
