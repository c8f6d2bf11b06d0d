// Without a ready profile, or with processing switched off, a render hands
// the input back: bit for bit where the conversions are exact, and as the
// conversions give it otherwise.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

// What the host gets back for a sample after the way into the engine's image
// and out again.
float roundTrip(HostPixelFormat format, float v) {
  switch (format) {
    case HostPixelFormat::argb16: {
      const uint32_t s = uint32_t(v);
      return float(((s & 0x8000u) ? 65534u : 2u * s) >> 1);
    }
    case HostPixelFormat::argbFloat:
      return (1.0f / 255.0f) * float(255.0 * double(v));
    default:
      return v;
  }
}

// A clip whose frames hold full-scale and negative samples too.
std::vector<HostFrame> edgeClip(HostPixelFormat format, bool opaque) {
  std::vector<HostFrame> frames = makeClip(format, opaque);
  const float full = hostFullScale(format);
  for (HostFrame& f : frames) {
    f.setSample(0, 0, 1, full);
    f.setSample(1, 0, 2, full);
    if (format == HostPixelFormat::argbFloat) {
      f.setSample(2, 0, 3, -0.25f);
      f.setSample(3, 0, 1, 1.5f);
    }
  }
  return frames;
}

void expectPassedThrough(const HostFrame& in, const HostFrame& out, bool exact, bool alphaFromInput) {
  ASSERT_EQ(out.width(), in.width());
  ASSERT_EQ(out.height(), in.height());
  if (exact) {
    EXPECT_TRUE(out.samePixels(in));
    return;
  }
  for (int32_t y = 0; y < in.height(); ++y)
    for (int32_t x = 0; x < in.width(); ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const float expected =
            ch == 0 && alphaFromInput ? in.sample(x, y, 0) : roundTrip(in.format(), in.sample(x, y, ch));
        ASSERT_FLOAT_EQ(out.sample(x, y, ch), expected) << x << "," << y << " channel " << ch;
      }
}

struct PassCase {
  HostPixelFormat format;
  bool smart;
  bool opaque;
};

class PassThrough : public testing::TestWithParam<PassCase> {};

TEST_P(PassThrough, NoReadyProfileGivesTheInput) {
  const PassCase c = GetParam();
  PluginHost host(false);
  const int32_t clip = host.addClip(edgeClip(c.format, c.opaque));
  for (int32_t time : {0, 1, 2, 7}) {
    int32_t result = -1;
    const HostFrame out = host.render(clip, time, c.smart, 0, &result);
    ASSERT_EQ(result, 0);
    // The plain render and 8-bit frames come back unchanged; in the smart
    // render an opaque frame's samples make the round trip through the image.
    const bool exact = !c.smart || c.format == HostPixelFormat::argb8;
    expectPassedThrough(host.sim.clipFrame(clip, time), out, exact, !c.opaque);
  }
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Formats, PassThrough,
                         testing::Values(PassCase{HostPixelFormat::argb8, true, true},
                                         PassCase{HostPixelFormat::argb8, true, false},
                                         PassCase{HostPixelFormat::argb8, false, false},
                                         PassCase{HostPixelFormat::argb16, true, true},
                                         PassCase{HostPixelFormat::argb16, true, false},
                                         PassCase{HostPixelFormat::argb16, false, true},
                                         PassCase{HostPixelFormat::argbFloat, true, true},
                                         PassCase{HostPixelFormat::argbFloat, true, false},
                                         PassCase{HostPixelFormat::argbFloat, false, true}));

// The global switch lives in the host layer of the process that runs it:
// these renders go through the entry function in-process.
class ProcessingDisabled : public testing::Test {
 protected:
  void TearDown() override { pluginGlobalDisable = false; }
};

TEST_F(ProcessingDisabled, ReadyProfileButSwitchedOffGivesTheInputAndAnotherCacheKey) {
  PluginHost host(true, true);
  const int32_t clip8 = host.addClip(edgeClip(HostPixelFormat::argb8, true));
  PreRenderOutcome enabled;
  ASSERT_EQ(host.sim.smartPreRender(clip8, 3, &enabled), 0);
  ASSERT_EQ(host.sim.smartRender(clip8, 3), 0);
  HostFrame filtered;
  ASSERT_TRUE(host.sim.outputFrame(clip8, 3, &filtered));
  EXPECT_FALSE(filtered.samePixels(host.sim.clipFrame(clip8, 3)));

  pluginGlobalDisable = true;
  PreRenderOutcome disabled;
  ASSERT_EQ(host.sim.smartPreRender(clip8, 4, &disabled), 0);
  ASSERT_EQ(host.sim.smartRender(clip8, 4), 0);
  HostFrame out;
  ASSERT_TRUE(host.sim.outputFrame(clip8, 4, &out));
  EXPECT_TRUE(out.samePixels(host.sim.clipFrame(clip8, 4)));
  ASSERT_EQ(enabled.guidBytes.size(), 6u);
  ASSERT_EQ(disabled.guidBytes.size(), 6u);
  EXPECT_EQ(enabled.guidBytes[4], 4);
  EXPECT_EQ(enabled.guidBytes[5], 0);
  EXPECT_EQ(disabled.guidBytes[5], 1);
  EXPECT_NE(enabled.guidBytes, disabled.guidBytes);

  // Every format, full-scale and out-of-range samples included: the plain
  // render gives the input bit for bit, the smart render the conversions' values.
  for (HostPixelFormat format : {HostPixelFormat::argb8, HostPixelFormat::argb16, HostPixelFormat::argbFloat}) {
    SCOPED_TRACE(hostPixelFormatName(format));
    const int32_t clip = format == HostPixelFormat::argb8 ? clip8 : host.addClip(edgeClip(format, true));
    for (int32_t time : {5, 9}) {
      EXPECT_TRUE(host.render(clip, time, false).samePixels(host.sim.clipFrame(clip, time)));
      expectPassedThrough(host.sim.clipFrame(clip, time), host.render(clip, time, true),
                          format == HostPixelFormat::argb8, false);
    }
  }
}

}  // namespace
