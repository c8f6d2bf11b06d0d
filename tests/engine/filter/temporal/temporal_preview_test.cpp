/*
 * Runs the temporal preview of the engine on a short window of synthetic frames and checks the
 * output, the residual map, the log and the reported frame rate. The fixture owns the frames and
 * hands the engine raw pointers in time order with the centre in the middle. The last two tests
 * call single decision steps directly; these use slot order instead, +1, -1, +2, -2, nearest
 * neighbours first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/profile_suite_fixtures.h"
#include "tests/support/alert_sinks.h"

namespace {

using namespace engine_fixtures;

class TemporalPreview : public SharedProfileTest {
 protected:
  void SetUp() override {
    // The base class must run first: attach below dereferences profile_, which it supplies.
    SharedProfileTest::SetUp();
    processorInfo.cpuWorkerCount = 2;
    settings = factoryFilterSettings;
    settings.temporalFilterOn = 0;  // not looked at by the preview
    settings.adaptToChangingNoise = 0;
    attach(engine, *profile_, settings);
  }
  // A window of 2r + 1 noisy frames of one scene (independent noise).
  void makeWindow(int64_t r, int64_t w, int64_t h, int32_t sampleType = stUInt8) {
    // window points at images owned by frames, so the two are emptied and rebuilt together.
    frames.clear();
    window.clear();
    for (int64_t i = 0; i < 2 * r + 1; ++i) {
      frames.push_back(std::make_unique<Image>());
      makeNoisyFrame(*frames.back(), w, h, sampleType, static_cast<uint32_t>(30 + i));
      window.push_back(frames.back().get());
    }
    // The value -5 lies outside the 0..1 range of a residual, so a sample that the preview fails
    // to write is noticed.
    residual.assign(static_cast<size_t>(w * h), -5.0f);
  }
  uint8_t run(uint8_t* flags = nullptr, float* rate = nullptr) {
    // Returns 1 when an output was made and 0 when the input was refused; flags and rate may be
    // null.
    return engine.temporalPreview(window.data(), &output, residual.data(), flags, rate);
  }
  const Image& centre() const { return *window[window.size() / 2]; }

  FilterSettings settings;
  FilterEngine engine;
  std::vector<std::unique_ptr<Image>> frames;
  std::vector<Image*> window;
  std::vector<float> residual;
  Image output;
};

TEST_F(TemporalPreview, RadiusZeroGivesTheCentre) {
  settings.temporalRadius = 0;
  makeWindow(0, 96, 64);
  float rate = 0;
  ASSERT_EQ(run(nullptr, &rate), 1);
  ASSERT_EQ(output.sampleType, stFloat);
  ASSERT_EQ(output.width, 96);
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < 96 * 64; ++i) {
      // Exact equality holds because a window of one frame has nothing to mix, and 8-bit values
      // convert to float without loss.
      ASSERT_EQ(loadSample(output, c, i), loadSample(centre(), c, i)) << c << " " << i;
    }
  }
  for (float v : residual) ASSERT_EQ(v, 1.0f);
  EXPECT_EQ(rate, 1.0f);
  EXPECT_NEAR(engine.progress(), 0.5f, 0.01f);  // the pass's half; no motion stage
}

TEST_F(TemporalPreview, SmallAreaIsCopied) {
  settings.temporalRadius = 2;
  // At 40 x 40 the preview still reports success but passes the centre through, and the residual
  // of 1 says that no noise was removed.
  makeWindow(2, 40, 40);
  ASSERT_EQ(run(), 1);
  EXPECT_TRUE(samePixels(output, centre()));
  for (float v : residual) ASSERT_EQ(v, 1.0f);
}

TEST_F(TemporalPreview, MismatchedWindowIsLoggedAndRefused) {
  settings.temporalRadius = 1;
  makeWindow(1, 64, 64);
  // Frame 2 is remade in place as 16-bit, so window keeps its pointer but now mixes two sample
  // types.
  makeNoisyFrame(*frames[2], 64, 64, stUInt16, 77);
  vvtest::RecordingLog log;
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(log.entries.size(), 1u);
  // rfind with start position 0 can only match at the beginning, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(log.entries[0].rfind("Temporal Preview: Incorrect Input Data.\n", 0), 0u);
  EXPECT_FALSE(output.hasBuffers);  // nothing copied
}

TEST_F(TemporalPreview, StaticSceneIsSmoothedAndSlowShutterRateReported) {
  settings.temporalRadius = 1;
  settings.slowShutterOn = 1;
  settings.slowShutterMode = 0;
  settings.slowShutterFrameRate = 0.5f;
  makeWindow(1, 128, 96);
  float rate = 0;
  ASSERT_EQ(run(nullptr, &rate), 1);
  EXPECT_EQ(rate, 0.5f);
  // A frame rate of 0.5 means a new picture in every second frame, hence the distance 1 / 0.5 = 2.
  EXPECT_EQ(engine.adaptive.referenceDistance, 2.0f);
  // A mean of three frames with independent noise could reach 1 / sqrt(3), about 0.58; 0.7 leaves
  // room for weights below 1.
  EXPECT_LT(flatAreaNoise(output), 0.7 * flatAreaNoise(centre()));
  EXPECT_EQ(output.fieldLayout, centre().fieldLayout);
  for (float v : residual) ASSERT_TRUE(v > 0.0f && v <= 1.0f) << v;
  EXPECT_NEAR(engine.progress(), 1.0f, 0.02f);
}

TEST_F(TemporalPreview, RepeatedNeighboursAndFrameDistance) {
  // Window order: centre, +1, -1, +2, -2.
  makeWindow(2, 48, 48);
  Image* ordered[5] = {window[2], window[3], window[1], window[4], window[0]};
  window[3]->signature = window[2]->signature;  // +1 repeats the centre
  window[0]->signature = window[4]->signature;  // -2 repeats +2
  uint8_t skip[4] = {0, 0, 0, 0};
  // Of two equal frames the one later in this order is skipped: +1 against the centre, -2 against
  // +2.
  engine.markRepeatedFrames(ordered, skip, 2);
  EXPECT_EQ(skip[0], 1);
  EXPECT_EQ(skip[1], 0);
  EXPECT_EQ(skip[2], 0);
  EXPECT_EQ(skip[3], 1);

  // Static differences alternate: every second pair shows the same frame.
  NeighbourMotionRecord records[4] = {};
  const uint64_t diffs[4] = {0, 900, 1000, 0};  // slots +1, -1, +2, -2
  for (int k = 0; k < 4; ++k) records[k].staticDifference = diffs[k];
  // f must be a reference: its address minus that of the first element gives the index. The
  // signatures 1000 to 1004 differ, so repeats can be seen only through the static differences.
  for (auto& f : frames) f->signature = 1000u + static_cast<uint32_t>(&f - &frames[0]);
  uint8_t flags[4] = {9, 9, 9, 9};
  EXPECT_EQ(engine.estimateFrameDistance(ordered, records, flags, 2), 2.0f);
  // Time order -2, -1, +1, +2.
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(flags[3], 0);
  for (auto& r : records) r.staticDifference = 500;  // no repeats
  // Equal differences show no pattern, so the distance is 1; a null flags pointer is accepted.
  EXPECT_EQ(engine.estimateFrameDistance(ordered, records, nullptr, 2), 1.0f);
}

TEST_F(TemporalPreview, PoorMatchesAreSkippedAndCutsSeen) {
  NeighbourMotionRecord records[4] = {};
  const float after[4] = {1.0f, 50.0f, 1.2f, 1.1f};  // -1 matches badly
  for (int k = 0; k < 4; ++k) {
    // The same value goes to each channel, so the outcome does not hang on how channels are
    // combined. 50 stands out against 1.0 to 1.2.
    for (auto& ch : records[k].channels) ch.differenceAfterGain = after[k];
  }
  uint8_t skip[4] = {0, 0, 0, 0};
  EXPECT_EQ(engine.rejectPoorMatches(records, skip, 2), 1);
  EXPECT_EQ(skip[1], 1);
  EXPECT_EQ(skip[0] + skip[2] + skip[3], 0);
}

}  // namespace
