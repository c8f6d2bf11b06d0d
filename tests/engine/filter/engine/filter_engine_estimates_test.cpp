/*
 * Pins the work estimates of the filter jobs, the slow-shutter distance between distinct frames,
 * and the check that a window of input frames matches. Estimates are whole units of 1024 weighted
 * pixels with the remainder dropped. The free functions are tested with explicit sizes first, then
 * the engine members, which take size and greyness from an image and settings from the engine or
 * an argument. The worker count is shared process state, so the test that changes it puts it back.
 * The window tests share a fixture whose set-up can be run again to undo damage to a frame.
 */
#include "engine/filter/engine/filter_engine_estimates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/support/alert_sinks.h"

namespace {

TEST(WorkEstimates, FilterWork) {
  FilterSettings s = factoryFilterSettings;  // three levels, Normal quality
  s.temporalFilterOn = 0;
  EXPECT_EQ(estimateFilterWork(32, 32, 0, s), 1);
  // One pixel is far below 1024, so this result shows a floor of one unit.
  EXPECT_EQ(estimateFilterWork(1, 1, 1, s), 1);
  EXPECT_EQ(estimateFilterWork(1920, 1080, 0, s), 2025);
  EXPECT_EQ(estimateFilterWork(1920, 1080, 1, s), 1012);  // factor 0.5 for grey
  s.frequencyReductionAmounts[4] = 1.0f;                  // five levels: factor 1.15
  s.spatialQualityMode = 2;
  EXPECT_EQ(estimateFilterWork(1920, 1080, 0, s), 6986);  // trunc(1920 x 1080 x 1.15 x 3) / 1024
  EXPECT_EQ(estimateFilterWork(1920, 1080, 1, s), 3948);  // factor 0.65
  // With a temporal tuning assist the assist record's quality mode and level count count.
  FilterSettings assisted = factoryFilterSettings;
  assisted.temporalFilterOn = 1;
  assisted.noiseLevelTuningAssistOn = 1;
  // Must have no effect: the expected value uses the factory quality mode, and 1.15 is the
  // five-level factor although these settings have three levels.
  assisted.spatialQualityMode = 2;
  EXPECT_EQ(estimateFilterWork(1920, 1080, 0, assisted),
            int64_t(1920.0 * 1080.0 * 1.15 * (factoryFilterSettings.spatialQualityMode + 1)) >> 10);
}

TEST(WorkEstimates, TemporalPreviewAndFineTune) {
  FilterSettings s = factoryFilterSettings;
  s.temporalRadius = 2;
  // The weight is 0.2 per frame of radius: 2073600 x 0.4 / 1024 = 810. The 40 x 40 frame gives 640
  // / 1024, which is raised to 1, as is the zero work of radius 0.
  EXPECT_EQ(estimateTemporalPreviewWork(1920, 1080, s), 810);
  EXPECT_EQ(estimateTemporalPreviewWork(40, 40, s), 1);
  s.temporalRadius = 0;
  EXPECT_EQ(estimateTemporalPreviewWork(1920, 1080, s), 1);
  const int64_t saved = processorInfo.analysisWorkerCount;
  processorInfo.analysisWorkerCount = 4;
  EXPECT_EQ(estimateAutoFineTuneWork(1920, 1080), 50);  // trunc(1920 x 1080 x 0.2 / 4 x 0.5) / 1024
  EXPECT_EQ(estimateAutoFineTuneWork(64, 64), 0);       // no floor of one unit
  processorInfo.analysisWorkerCount = 0;                // counts as one worker
  EXPECT_EQ(estimateAutoFineTuneWork(1920, 1080), 202);
  processorInfo.analysisWorkerCount = saved;
  EXPECT_EQ(benchmarkWarmupRuns(1), 7);
  EXPECT_EQ(benchmarkWarmupRuns(0), 0);
}

TEST(WorkEstimates, EngineMembersUseTheImageAndTheEngineSettings) {
  FilterSettings own = factoryFilterSettings;
  own.temporalRadius = 2;
  FilterSettings other = own;
  other.temporalRadius = 4;
  FilterEngine engine;
  engine.setFilterSettings(&own);
  Image image;
  ASSERT_TRUE(image.allocate(1920, 1080, stUInt8, true, false, true));
  EXPECT_EQ(engine.estimateTemporalPreviewWork(image, nullptr), 810);
  // Settings passed in win over the engine's own: radius 4 doubles the 810 of radius 2.
  EXPECT_EQ(engine.estimateTemporalPreviewWork(image, &other), 1620);
  EXPECT_EQ(engine.estimateFilterWork(image, nullptr), estimateFilterWork(1920, 1080, 1, own));
  EXPECT_EQ(engine.estimateAreaProfileWork(image), 300);
  // The image is grey, yet three channels are counted: 6075 units.
  EXPECT_EQ(engine.estimateBuildProfileWork(image), 1920 * 3 * 1080 / 1024);
  // Written in terms of the other estimate, so it holds for whatever worker count the machine has
  // set.
  EXPECT_EQ(engine.estimateUniformAreaSearchWork(image), 2 * estimateAutoFineTuneWork(1920, 1080));
}

TEST(FrameRules, DistinctFrameDistance) {
  struct Case {
    uint8_t slowShutter;
    int32_t detection;
    // Detection 0 takes the manual fraction, 1 the measured one; the rows give the two different
    // values so that a mix-up shows.
    float manual, measured;
    int32_t dustMode;
    int distance, progressive;
    float fraction;
  } cases[] = {
      {0, 0, 0.5f, 0.5f, 1, 2, 1, 1.0f},     // slow shutter off, Aggressive: trunc(1.95) doubled
      {0, 0, 0.5f, 0.5f, 0, 1, 1, 1.0f},     // off, Normal
      {1, 0, 0.25f, 0.9f, 0, 4, 4, 0.25f},   // manual fraction 0.25: trunc(4.95)
      {1, 0, 0.05f, 0.9f, 0, 5, 5, 0.1f},    // clamped to 0.1: a = 10, capped at 5
      {1, 1, 0.25f, 0.5f, 0, 2, 2, 0.5f},    // adaptive uses the measured fraction
      {1, 1, 0.25f, 0.5f, 1, 4, 2, 0.5f},    // doubled by Aggressive
      {1, 0, 0.25f, 0.5f, 7, 1, 4, 0.25f},   // any other dust mode: 1
  };
  for (const Case& c : cases) {
    FilterSettings s = factoryFilterSettings;
    s.slowShutterOn = c.slowShutter;
    s.slowShutterMode = c.detection;
    s.slowShutterFrameRate = c.manual;
    s.dustAndScratchesMode = c.dustMode;
    // An impossible fraction, so a call that leaves it unwritten fails below.
    float used = -1.0f;
    EXPECT_EQ(distinctFrameDistance(s, c.measured, &used), c.distance) << c.manual << " " << c.dustMode;
    EXPECT_FLOAT_EQ(used, c.fraction);
    // The progressive distance is trunc(1 / fraction + 0.95) without the dust mode: fraction 0.5
    // gives 2 where Aggressive gives 4.
    EXPECT_EQ(distinctFrameDistanceProgressive(s, c.measured), c.progressive);
  }
}

class CheckInputFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& f : frames) {
      f = std::make_unique<Image>();
      ASSERT_TRUE(f->allocate(64, 48, stUInt8, false, false, true));
    }
    // Needed on every run of SetUp, because the frames were just replaced and the old pointers
    // would dangle.
    for (int i = 0; i < 5; ++i) window[i] = frames[size_t(i)].get();
  }
  std::unique_ptr<Image> frames[5];
  const Image* window[5];
  // Not passed to checkInputFrames, yet its messages arrive here, so it has to live as long as the
  // test.
  vvtest::RecordingLog log;
};

TEST_F(CheckInputFrames, MatchingWindowPasses) {
  EXPECT_EQ(checkInputFrames(window, 2, "Filter Video"), 1);
  // The second argument is a radius: 2 covers five frames, 0 just the first.
  EXPECT_EQ(checkInputFrames(window, 0, "Filter Video"), 1);
  EXPECT_TRUE(log.entries.empty());
}

TEST_F(CheckInputFrames, FirstMismatchCountingDownIsLogged) {
  frames[1]->gammaMode = gmLinear;
  frames[3]->gammaMode = gmLinear;
  // Set on frame 3 alone, so the logged Field value also tells it from frame 1, which differs in
  // gamma too.
  frames[3]->fieldLayout = flStackedFields;
  EXPECT_EQ(checkInputFrames(window, 2, "Filter Video"), 0);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0],
            "Filter Video: Incorrect Input Data.\n0: X=64, Y=48, BD=0, Field=0, Gamma=0 \n3: X=64, Y=48, BD=0, "
            "Field=3, Gamma=1\n");
  EXPECT_EQ(checkInputFrames(window, 2, nullptr), 0);  // no name: nothing logged
  EXPECT_EQ(log.entries.size(), 1u);
}

TEST_F(CheckInputFrames, EveryPropertyAndMissingBuffersCount) {
  // Rebuilds the frames and the window after each case, so a rejection comes from one defect and
  // not from an earlier one.
  auto expectRejected = [&](const char* what) {
    EXPECT_EQ(checkInputFrames(window, 2, nullptr), 0) << what;
    SetUp();
  };
  frames[4]->freeBuffers();
  expectRejected("no buffers");
  ASSERT_TRUE(frames[2]->allocate(64, 48, stFloat, false, false, true));
  expectRejected("sample type");
  ASSERT_TRUE(frames[1]->allocate(64, 48, stUInt8, true, false, true));
  expectRejected("grey");
  ASSERT_TRUE(frames[2]->allocate(64, 40, stUInt8, false, false, true));
  expectRejected("height");
  window[3] = nullptr;
  expectRejected("no frame");
  // The first frame is checked too, also for a window of one.
  frames[0]->freeBuffers();
  EXPECT_EQ(checkInputFrames(window, 0, "Filter Video"), 0);
  // One entry in total, since the rejections above passed no name.
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].rfind("Filter Video: Incorrect Input Data.\n0: X=", 0), 0u);
  EXPECT_NE(log.entries[0].find(" \n0: X="), std::string::npos);  // frame 0 is the mismatch
}

}  // namespace
