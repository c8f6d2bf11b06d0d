// The render ring keeps an alpha plane for the current frame only (it moves
// on with the rotation) and the engine lends frame buffers between its
// stages. Played through the stand-in host, every output frame comes out bit
// for bit as it does when every slot keeps its alpha and every buffer is its
// own: consecutive renders, a jump back, opaque clips and clips with alpha.
#include <gtest/gtest.h>

#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

struct SharingCase {
  HostPixelFormat format;
  bool smart;
  bool opaque;
};

std::string sharingCaseName(const testing::TestParamInfo<SharingCase>& info) {
  return std::string(hostPixelFormatName(info.param.format)) + "bit_" + (info.param.smart ? "smart" : "plain") +
         (info.param.opaque ? "_opaque" : "_alpha");
}

class SharedRenderBuffers : public testing::TestWithParam<SharingCase> {
 protected:
  void TearDown() override { engineTestHooks.noBufferSharing = false; }
};

TEST_P(SharedRenderBuffers, EveryOutputFrameIsAsWithBuffersOfItsOwn) {
  const SharingCase c = GetParam();
  const int32_t times[] = {2, 3, 4, 5, 6, 3, 4};
  std::vector<HostFrame> outputs[2];
  for (int shared = 0; shared < 2; ++shared) {
    engineTestHooks.noBufferSharing = shared == 0;
    // In-process, so that the hook reaches the host layer and the engine.
    PluginHost host(true, true);
    std::vector<HostFrame> clip = makeClip(c.format, c.opaque);
    // Every frame's alpha its own, so that a frame's alpha cannot pass for another's.
    if (!c.opaque) {
      const float scale = hostScale(c.format);
      for (size_t i = 0; i < clip.size(); ++i)
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < kWidth; ++x)
            clip[i].setSample(x, y, 0, float((x * 3 + y + int32_t(i) * 17) % 256) * scale);
    }
    const int32_t id = host.addClip(std::move(clip));
    for (int32_t time : times) {
      int32_t result = -1;
      outputs[shared].push_back(host.render(id, time, c.smart, 0, &result));
      ASSERT_EQ(result, 0) << "time " << time;
    }
  }
  for (size_t k = 0; k < outputs[0].size(); ++k) {
    EXPECT_TRUE(outputs[1][k].samePixels(outputs[0][k])) << "render " << k << " (time " << times[k] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedRenderBuffers,
                         testing::Values(SharingCase{HostPixelFormat::argb8, true, true},
                                         SharingCase{HostPixelFormat::argb8, true, false},
                                         SharingCase{HostPixelFormat::argb16, true, true},
                                         SharingCase{HostPixelFormat::argbFloat, true, true},
                                         SharingCase{HostPixelFormat::argbFloat, true, false},
                                         SharingCase{HostPixelFormat::argbFloat, false, true},
                                         SharingCase{HostPixelFormat::argb8, false, false}),
                         sharingCaseName);

}  // namespace
