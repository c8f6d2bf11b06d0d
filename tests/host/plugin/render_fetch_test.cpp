// Which frames the render paths fetch: consecutive renders reuse the ring,
// anything else fetches the whole window again.
#include <gtest/gtest.h>

#include <cstring>

#include "host/sequence_data.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

class RenderFetches : public testing::Test {
 protected:
  RenderFetches() : host(false) { clip = host.addClip(makeClip(HostPixelFormat::argb8)); }

  SequenceData& block() { return *reinterpret_cast<SequenceData*>(host.blockBytes(clip)); }
  void setRadius(int32_t r) {
    block().clipSettings.temporalFilterOn = r > 0 ? 1 : 0;
    block().clipSettings.temporalRadius = r;
  }
  // Frames delivered with pixels per time since the last reset.
  std::map<int32_t, int64_t> pixelFetches() {
    std::map<int32_t, int64_t> out;
    for (const auto& [time, counts] : host.sim.allFetchCounts(clip))
      if (counts.pixels() > 0) out[time] = counts.pixels();
    return out;
  }
  int32_t renderAt(int32_t time, bool smart, int32_t field = 0) {
    host.sim.resetFetchCounts();
    return smart ? host.sim.renderSmart(clip, time, field) : host.sim.renderPlain(clip, time, field);
  }

  PluginHost host;
  int32_t clip = -1;
};

using Fetched = std::map<int32_t, int64_t>;

TEST_F(RenderFetches, ConsecutiveSmartRendersFetchOnlyTheCurrentAndTheLookAheadFrame) {
  ASSERT_EQ(renderAt(5, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}));
  ASSERT_EQ(renderAt(6, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {9, 1}}));
  ASSERT_EQ(renderAt(7, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{7, 1}, {10, 1}}));
  // Backwards: everything again.
  ASSERT_EQ(renderAt(5, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}));
  // A new radius between consecutive renders: everything again.
  setRadius(3);
  ASSERT_EQ(renderAt(6, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}));
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST_F(RenderFetches, ConsecutivePlainRendersFetchOnlyTheCurrentAndTheLookAheadFrame) {
  ASSERT_EQ(renderAt(5, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}}));
  ASSERT_EQ(renderAt(6, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {9, 1}}));
  ASSERT_EQ(renderAt(4, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}));
}

TEST_F(RenderFetches, ClipStartInThePreRenderAndThePlainRender) {
  PreRenderOutcome outcome;
  ASSERT_EQ(host.sim.smartPreRender(clip, 0, &outcome), 0);
  EXPECT_EQ(outcome.checkoutTimes, (std::vector<int32_t>{0, 0, 0, 1, 2, 3}));
  ASSERT_EQ(host.sim.smartRender(clip, 0), 0);
  // The last frames of the clip likewise.
  ASSERT_EQ(host.sim.smartPreRender(clip, kFrames - 1, &outcome), 0);
  EXPECT_EQ(outcome.checkoutTimes, (std::vector<int32_t>{9, 10, 11, 11, 11, 11}));
  ASSERT_EQ(host.sim.smartRender(clip, kFrames - 1), 0);
  // The plain render asks for times before the clip, which come back black.
  ASSERT_EQ(renderAt(0, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

TEST_F(RenderFetches, RadiusZeroChecksOutTheCurrentFrameOnly) {
  setRadius(0);
  PreRenderOutcome outcome;
  ASSERT_EQ(host.sim.smartPreRender(clip, 4, &outcome), 0);
  EXPECT_EQ(outcome.checkoutTimes, (std::vector<int32_t>{4}));
  host.sim.resetFetchCounts();
  ASSERT_EQ(host.sim.smartRender(clip, 4), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{4, 1}}));
  ASSERT_EQ(renderAt(5, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{5, 1}}));
}

TEST_F(RenderFetches, AChangedUpstreamFrameRefetchesTheNeighbours) {
  ASSERT_EQ(renderAt(5, true), 0);
  // The frame at 6 was fetched as a neighbour; the layer above changes it.
  host.sim.setClipFrame(clip, 6, makeFrame(HostPixelFormat::argb8, 77, kSigma));
  ASSERT_EQ(renderAt(6, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}));
}

TEST_F(RenderFetches, LowerFieldRendersKeepARingOfTheirOwn) {
  ASSERT_EQ(renderAt(5, true, 0), 0);
  ASSERT_EQ(renderAt(6, true, 2), 0);
  EXPECT_EQ(pixelFetches().size(), 6u);
  // The frame ring is still consecutive with its own last render.
  ASSERT_EQ(renderAt(6, true, 0), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {9, 1}}));
  // Upper-field renders share the frame ring; the plain render steps by 2 for fields.
  ASSERT_EQ(renderAt(7, true, 1), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{7, 1}, {10, 1}}));
  ASSERT_EQ(renderAt(2, false, 2), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{-2, 1}, {0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}));
  ASSERT_EQ(renderAt(4, false, 2), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{4, 1}, {10, 1}}));
}

TEST_F(RenderFetches, AFailedLookAheadCheckoutIsNotKeptAsTheNextNeighbour) {
  HostInjection refuse;
  refuse.error = 1;
  refuse.anyTime = false;
  refuse.time = 8;
  ASSERT_EQ(renderAt(4, true), 0);
  host.sim.inject(HostCallback::CheckoutLayerPixels, refuse);
  ASSERT_EQ(renderAt(5, true), 0);
  host.sim.clearInjections();
  // The slot meant for time 8 held the rotated-in frame 2; it is fetched now.
  ASSERT_EQ(renderAt(6, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {8, 1}, {9, 1}}));
}

TEST_F(RenderFetches, ARenderEndedByAnErrorLeavesNoStaleNeighbours) {
  // Smart: the render at 5 ends after the ring moved on; the slot that
  // waited for frame 7 still holds frame 2 and is fetched again.
  ASSERT_EQ(renderAt(4, true), 0);
  host.sim.refuseSuite("PF World Suite", 2);
  EXPECT_EQ(renderAt(5, true), 516);
  host.sim.clearInjections();
  ASSERT_EQ(renderAt(6, true), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {8, 1}, {9, 1}}));
  // Plain: a jump to 7 fails on frame 9 with frame 8 fetched; the next
  // render fetches the whole window instead of taking frame 7 for frame 9.
  ASSERT_EQ(renderAt(4, false), 0);
  HostInjection error;
  error.error = 7;
  error.anyTime = false;
  error.time = 9;
  host.sim.inject(HostCallback::CheckoutParam, error);
  EXPECT_EQ(renderAt(7, false), 7);
  host.sim.clearInjections();
  ASSERT_EQ(renderAt(8, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}}));
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST_F(RenderFetches, UnavailableSmartNeighboursBecomeBlackAndNeverFailTheRender) {
  HostInjection none;
  none.noResult = true;
  none.anyTime = false;
  none.time = 4;
  host.sim.inject(HostCallback::CheckoutLayerPixels, none);
  EXPECT_EQ(renderAt(5, true), 0);
  HostInjection error;
  error.error = 3;
  error.anyTime = false;
  error.time = 3;
  host.sim.inject(HostCallback::CheckoutLayerPixels, error);
  EXPECT_EQ(renderAt(2, true), 0);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST_F(RenderFetches, PlainRenderFetchErrors) {
  // A neighbour that cannot be had fails the plain render; the output is the
  // unfiltered copy of the input.
  HostInjection error;
  error.error = 7;
  error.anyTime = false;
  error.time = 4;
  host.sim.inject(HostCallback::CheckoutParam, error);
  EXPECT_EQ(renderAt(5, false), 7);
  HostFrame out;
  ASSERT_TRUE(host.sim.outputFrame(clip, 5, &out));
  EXPECT_TRUE(out.samePixels(host.sim.clipFrame(clip, 5)));
  // A failed look-ahead frame is the command's result, after the filtered output.
  host.sim.clearInjections();
  error.time = 9;
  host.sim.inject(HostCallback::CheckoutParam, error);
  EXPECT_EQ(renderAt(6, false), 7);
  host.sim.clearInjections();
  ASSERT_EQ(renderAt(7, false), 0);
  EXPECT_EQ(pixelFetches(), (Fetched{{7, 1}, {9, 1}, {10, 1}}));
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST_F(RenderFetches, RefusedWorldSuiteGives516WithTheMessage) {
  host.sim.refuseSuite("PF World Suite", 2);
  for (bool smart : {true, false}) {
    EXPECT_EQ(renderAt(5, smart), 516);
    const CommandRecord record = host.sim.lastCommand();
    EXPECT_EQ(record.returnMessage, "Not able to acquire AEFX Suite.");
    EXPECT_TRUE(record.outFlags & kOutFlagDisplayErrorMessage);
  }
  host.sim.clearInjections();
  host.sim.refuseSuiteRelease("PF World Suite", 2);
  EXPECT_EQ(renderAt(5, false), 516);
  EXPECT_EQ(host.sim.lastCommand().returnMessage, "Not able to release AEFX Suite.");
  host.sim.clearInjections();
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

TEST_F(RenderFetches, NoSequenceDataOrStateGives512) {
  ASSERT_EQ(host.sim.sequenceFlatten(clip), 0);
  EXPECT_EQ(host.sim.renderSmart(clip, 3), 512);
  EXPECT_EQ(host.sim.renderPlain(clip, 3), 512);
  EXPECT_EQ(host.sim.updateParamsUi(clip), 512);
  ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
  EXPECT_EQ(host.sim.renderSmart(clip, 3), 0);
  // A block of another size is refused by every render.
  host.sim.setSequenceBytes(clip, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(host.sim.renderSmart(clip, 3), 512);
  EXPECT_EQ(host.sim.renderPlain(clip, 3), 512);
  ASSERT_EQ(host.sim.sequenceResetup(clip), 0);
  EXPECT_EQ(host.sim.sequenceBytes(clip).size(), 62968u);
  EXPECT_EQ(host.sim.renderSmart(clip, 3), 0);
}

}  // namespace
