// Fetching the input layer's frame at any time through the AEGP render
// suites (hosts 13.7 and later) or the parameter checkout (older hosts), run
// inside a render command of the stand-in host.
#include <gtest/gtest.h>

#include <functional>

#include "engine/runtime/image.h"
#include "host/host_frames.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

std::function<int32_t(InData*, OutData*)> gBody;

int32_t runBody(int32_t, InData* in, OutData* out, ParamDef*[], EffectWorld*, void*) { return gBody(in, out); }

class LayerFetch : public testing::Test {
 protected:
  // The handler and gBody are globals of this process, so the effect has to run in-process to
  // reach them.
  LayerFetch() : host(false, true) {
    clip = host.addClip(makeClip(HostPixelFormat::argb16));
    setRenderCommandHandler(runBody);
  }
  ~LayerFetch() override {
    // The handler goes first: runBody would throw if it were called with gBody empty.
    setRenderCommandHandler(nullptr);
    gBody = nullptr;
  }
  // Runs fetchLayerFrame inside a render command at time 5.
  int32_t fetch(int64_t time, int64_t width, int64_t height, Image* image, int32_t gamma = 0) {
    // Captures the image pointer, not the image, so the caller's Image must outlive the render.
    gBody = [=](InData* in, OutData* out) { return fetchLayerFrame(in, out, time, width, height, gamma, image); };
    // Counts start from zero, so they cover this one fetch.
    host.sim.resetFetchCounts();
    return host.sim.renderPlain(clip, 5);
  }
  // A mismatch is already recorded as a failure here, so callers may ignore the result.
  bool balanced() {
    std::string why;
    const bool ok = host.sim.balanced(&why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }

  PluginHost host;
  int32_t clip = -1;
};

TEST_F(LayerFetch, RendersTheLayerAtTheTimeAndTargetSize) {
  Image image;
  // Wider by 8 and shorter by 10, so one fetch covers both padding and cropping.
  ASSERT_EQ(fetch(7, kWidth + 8, kHeight - 10, &image), 0);
  EXPECT_EQ(host.sim.fetchCounts(clip, 7).aegpFrames, 1);
  ASSERT_EQ(image.width, kWidth + 8);
  ASSERT_EQ(image.height, kHeight - 10);
  ASSERT_EQ(image.sampleType, stUInt16);
  const HostFrame frame = host.sim.clipFrame(clip, 7);
  const auto* red = static_cast<const uint16_t*>(image.planes[0]);
  // Row 3, column 4, with rows image.width samples apart. The engine's 16-bit samples are twice
  // the host's: 100 becomes 200.
  EXPECT_EQ(red[3 * image.width + 4], 2 * uint16_t(frame.sample(4, 3, 1)));
  EXPECT_EQ(red[3 * image.width + kWidth + 2], 0);  // beyond the layer
  balanced();
}

TEST_F(LayerFetch, FramesOutsideTheClipAreBlackUnlessTheHostKeepsThem) {
  Image image;
  // A width and height of 0 ask for the layer's own size.
  ASSERT_EQ(fetch(-1, 0, 0, &image), 0);
  ASSERT_TRUE(image.hasBuffers);
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(static_cast<const uint16_t*>(image.planes[1])[100], 0);
  EXPECT_EQ(image.signature, 1u);
  host.sim.setHostId(kHostIdKeepsOutside);
  ASSERT_EQ(fetch(-1, 0, 0, &image), 0);
  EXPECT_NE(static_cast<const uint16_t*>(image.planes[1])[100], 0);
  balanced();
}

TEST_F(LayerFetch, HostFailuresAreReturnedAndEverythingIsGivenBack) {
  Image image;
  HostInjection error;
  error.error = 9;
  // Failing at successive steps shows that whatever the earlier ones acquired is still given back.
  for (HostCallback cb : {HostCallback::GetNewEffectForEffect, HostCallback::NewFromUpstreamOfEffect,
                          HostCallback::SetTime, HostCallback::RenderAndCheckoutLayerFrame,
                          HostCallback::GetReceiptWorld, HostCallback::WorldGetType, HostCallback::WorldGetSize}) {
    SCOPED_TRACE(hostCallbackName(cb));
    host.sim.inject(cb, error);
    EXPECT_EQ(fetch(6, 0, 0, &image), 9);
    host.sim.clearInjections();
    balanced();
  }
  HostInjection none;
  // The call succeeds but yields no frame, which is reported as 1.
  none.noResult = true;
  host.sim.inject(HostCallback::RenderAndCheckoutLayerFrame, none);
  EXPECT_EQ(fetch(6, 0, 0, &image), 1);
  host.sim.clearInjections();
  balanced();
}

TEST_F(LayerFetch, RefusedSuitesGive516) {
  Image image;
  host.sim.refuseSuite("AEGP Render Suite", 5);
  EXPECT_EQ(fetch(6, 0, 0, &image), 516);
  EXPECT_EQ(host.sim.lastCommand().returnMessage, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(host.sim.lastCommand().outFlags & kOutFlagDisplayErrorMessage);
  host.sim.clearInjections();
  // The render suite is needed in version 3 as well as 5.
  const std::pair<const char*, int32_t> others[] = {
      {"AEGP World Suite", 3}, {"AEGP PF Interface Suite", 1}, {"AEGP Effect Suite", 2}, {"AEGP Render Suite", 3}};
  for (const auto& [name, version] : others) {
    host.sim.refuseSuite(name, version);
    EXPECT_EQ(fetch(6, 0, 0, &image), 516) << name;
    host.sim.clearInjections();
    balanced();
  }
}

TEST_F(LayerFetch, OlderHostsUseTheParameterCheckout) {
  // Just below 13.7, where the AEGP route begins.
  host.sim.setApiVersion(13, 6);
  Image image;
  ASSERT_EQ(fetch(4, 50, 50, &image), 0);
  EXPECT_EQ(host.sim.fetchCounts(clip, 4).aegpFrames, 0);
  EXPECT_EQ(host.sim.fetchCounts(clip, 4).paramFrames, 1);
  // The checkout ignores the requested 50 by 50 and keeps the layer's width.
  EXPECT_EQ(image.width, kWidth);
  balanced();
}

}  // namespace
