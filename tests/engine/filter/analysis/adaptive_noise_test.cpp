/*
 * Checks how a frame's noise is measured against a profile and written into its equalizer levels,
 * from single rules up to the whole engine call. The first tests feed hand-made records, sample
 * lists and parameter sets to the free functions that pick a brightness point, merge levels and
 * score a block. The fixture then runs the engine on synthetic grey frames whose noise is a known
 * multiple of kSigma, so the expected gain is that multiple. The engine sees the fixture's own
 * profile and settings, which some tests change after attaching them.
 */
#include "engine/filter/analysis/adaptive_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_level_record.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

namespace {

using engine_fixtures::kSigma;

// Band factors start at 0.5, a value absent from the factors the tests merge in, so copied,
// averaged and untouched factors can be told apart.
NoiseLevelRecord record(float value, int32_t count, uint8_t setWithout = 0, uint8_t doubtful = 0) {
  NoiseLevelRecord r{};
  r.value = value;
  for (float& f : r.bandFactors) f = 0.5f;
  r.measurementCount = count;
  r.setWithoutMeasurement = setWithout;
  r.doubtful = doubtful;
  r.aboveThree = value > 3.0f;
  return r;
}

// Points lie 32 apart and the border is halfway between them, with the half going up: 47.9 belongs
// to point 1 and 48.0 to point 2. Means beyond either end take the end point, and NaN takes point
// 0.
TEST(BrightnessPointIndex, NearestPointClampedToTheEqualizer) {
  const std::pair<float, int> cases[] = {{-40.0f, 0}, {0.0f, 0},  {15.9f, 0},   {16.0f, 1},  {47.9f, 1},
                                         {48.0f, 2},  {128.0f, 4}, {239.9f, 7}, {240.0f, 8}, {255.0f, 8},
                                         {1e6f, 8},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [mean, point] : cases) EXPECT_EQ(brightnessPointIndex(mean), point) << mean;
}

TEST(MergeEqualizerLevel, RuleTable) {
  struct Case {
    const char* what;
    NoiseLevelRecord r;
    // Marks the new level x as doubtful. Such a level does not displace a measured one in modes 0
    // and 2, but where it is stored the record becomes doubtful too.
    uint8_t flagged;
    int32_t mode;
    float x;
    float value;   // expected
    int32_t count;
    uint8_t doubtful;
  };
  // Modes 0 to 3 keep the larger, keep the smaller, average and replace. The average is not
  // weighted by the count: 2.0 from two measurements and a new 3.0 give 2.5, where weighting would
  // give 2.33.
  const Case cases[] = {
      {"larger keeps a larger measured value", record(2.0f, 1), 0, 0, 1.5f, 2.0f, 1, 0},
      {"larger takes a larger new value", record(2.0f, 1), 0, 0, 3.5f, 3.5f, 1, 0},
      {"larger ignores a flagged value", record(2.0f, 1), 1, 0, 3.5f, 2.0f, 1, 0},
      {"larger replaces an unmeasured record", record(2.0f, 0), 1, 0, 1.5f, 1.5f, 1, 1},
      {"smaller keeps a smaller measured value", record(2.0f, 3), 0, 1, 2.5f, 2.0f, 3, 0},
      {"smaller takes a smaller new value", record(2.0f, 3), 0, 1, 1.0f, 1.0f, 1, 0},
      {"smaller replaces a hand-set record", record(2.0f, 3, 1), 0, 1, 2.5f, 2.5f, 1, 0},
      {"average of measured values", record(2.0f, 2), 0, 2, 3.0f, 2.5f, 3, 0},
      {"average ignores a flagged value", record(2.0f, 2), 1, 2, 3.0f, 2.0f, 2, 0},
      {"average replaces a doubtful record", record(2.0f, 2, 0, 1), 0, 2, 3.0f, 3.0f, 1, 0},
      {"replace always sets", record(2.0f, 5), 1, 3, 0.5f, 0.5f, 1, 1},
      {"unknown mode changes nothing", record(2.0f, 5), 0, 7, 0.5f, 2.0f, 5, 0},
  };
  const float f[5] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
  for (const Case& c : cases) {
    NoiseLevelRecord r = c.r;
    mergeEqualizerLevel(r, f, c.flagged, c.mode, c.x);
    EXPECT_FLOAT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(r.measurementCount, c.count) << c.what;
    EXPECT_EQ(r.doubtful, c.doubtful) << c.what;
    EXPECT_EQ(r.aboveThree, r.value > 3.0f ? 1 : 0) << c.what;
    if (c.value != c.r.value || c.count != c.r.measurementCount) {
      EXPECT_EQ(r.setWithoutMeasurement, 0) << c.what;
    }
  }
  // Averaging halves the factors' sum too; setting copies them.
  NoiseLevelRecord averaged = record(2.0f, 2);
  // The level becomes (2 + 4) / 2 = 3.0, which must not count as above three, and the last factor
  // becomes 1.75.
  mergeEqualizerLevel(averaged, f, 0, 2, 4.0f);
  EXPECT_FLOAT_EQ(averaged.bandFactors[4], (0.5f + 3.0f) / 2);
  EXPECT_EQ(averaged.aboveThree, 0);
  NoiseLevelRecord set = record(2.0f, 0, 1);
  mergeEqualizerLevel(set, f, 0, 3, 3.5f);
  EXPECT_FLOAT_EQ(set.bandFactors[1], 1.5f);
  EXPECT_EQ(set.aboveThree, 1);
}

// Sample lists around a target value; the merge reads their 0.66 quantile.
struct Lists {
  std::vector<float> storage[kProfileLevelCount];
  BlockSampleList lists[kProfileLevelCount] = {};
  // Five samples around 1.2 run from 1.18 to 1.22. The pointer is taken after the last push_back
  // because growth can move the samples. Fill a point once: a second call appends, but the count
  // covers just its own n.
  void fill(int point, float centre, int n) {
    for (int i = 0; i < n; ++i) storage[point].push_back(centre + 0.01f * static_cast<float>(i - n / 2));
    lists[point].count = n;
    lists[point].values = storage[point].data();
  }
  float quantile(int point) const {
    return estimateQuantile(lists[point].values, false, 1, lists[point].count, 0.66f);
  }
};

TEST(MergeChannelLevels, UnmeasuredPointsFollowTheMeanChange) {
  NoiseLevelRecord records[kProfileLevelCount];
  // Old levels of 1.0 make a point's relative change equal to its new level, so the two new levels
  // can be averaged directly below.
  for (auto& r : records) r = record(1.0f, 1);
  records[6] = record(2.0f, 0, 1);  // hand-set: scaled too
  records[7] = record(2.0f, 0, 0);  // never set: left alone
  Lists l;
  l.fill(2, 1.2f, 5);
  l.fill(3, 1.4f, 5);
  const float m2 = l.quantile(2), m3 = l.quantile(3);
  ASSERT_NEAR(m2, 1.2f, 0.05f);
  ASSERT_NEAR(m3, 1.4f, 0.05f);
  mergeChannelLevels(records, l.lists, 0);

  const float scale = (m2 + m3) / 2;  // about 1.3
  EXPECT_FLOAT_EQ(records[2].value, m2);
  EXPECT_EQ(records[2].measurementCount, 1);
  EXPECT_FLOAT_EQ(records[2].bandFactors[3], 1.0f);
  for (int p : {0, 1, 4, 5, 8}) {
    EXPECT_FLOAT_EQ(records[p].value, scale) << p;
    EXPECT_EQ(records[p].measurementCount, 0) << p;
    EXPECT_EQ(records[p].setWithoutMeasurement, 1) << p;
    EXPECT_FLOAT_EQ(records[p].bandFactors[0], 1.0f) << p;
  }
  EXPECT_FLOAT_EQ(records[6].value, 2.0f * scale);
  EXPECT_FLOAT_EQ(records[7].value, 2.0f);
  EXPECT_EQ(records[7].setWithoutMeasurement, 0);
}

// Five samples measure the point in mode 0 but are too few in mode 1. Even when point 4 is set,
// its record had no earlier measurement to form a ratio with, so its neighbours stay at 1.0.
TEST(MergeChannelLevels, SampleMinimumDependsOnMode) {
  for (int32_t mode : {0, 1}) {
    NoiseLevelRecord records[kProfileLevelCount];
    for (auto& r : records) r = record(1.0f, 0, 1);
    Lists l;
    l.fill(4, 1.5f, 5);  // enough for mode 0 only
    mergeChannelLevels(records, l.lists, mode);
    EXPECT_EQ(records[4].measurementCount, mode == 0 ? 1 : 0) << mode;
    // No earlier measurement: nothing else is scaled.
    EXPECT_FLOAT_EQ(records[0].value, 1.0f) << mode;
  }
}

TEST(BlockScore, FitsScaledNoiseAndRejectsOtherShapes) {
  NoiseParameters q{};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(1.0f, 2.0f);
  for (float& v : q.values) v = u(rng);
  AFT_NoiseParams v{};
  // Fills the structure as a flat run of kFloatCount floats, so it must hold nothing but floats.
  float* vf = reinterpret_cast<float*>(&v);
  for (int i = 0; i < AFT_NoiseParams::kFloatCount; ++i) vf[i] = 0.25f;

  NoiseParameters p = q;
  EXPECT_FLOAT_EQ(blockScore(p, q, v, 3.0f, 4.0f), 1.0f);
  for (float& x : p.values) x *= 1.5f;  // the same noise, stronger
  EXPECT_FLOAT_EQ(blockScore(p, q, v, 3.0f, 4.0f), 1.0f);
  for (float& x : p.values) x *= 3.0f;  // 4.5 x the level: beyond tolerance A = 3
  EXPECT_FLOAT_EQ(blockScore(p, q, v, 3.0f, 4.0f), 0.0f);

  p = q;
  p.values[6] = q.values[6] * 3.0f;  // level 1 out of proportion with level 0
  EXPECT_LT(blockScore(p, q, v, 3.0f, 4.0f), 0.5f);
  // A profile without corrections fits nothing.
  EXPECT_FLOAT_EQ(blockScore(q, q, AFT_NoiseParams{}, 3.0f, 4.0f), 0.0f);
}

// A profile measured from flat noise of kSigma, with analysis corrections
// that let same-noise blocks through.
class AutoFineTune : public ::testing::Test {
 protected:
  // Built once for the suite and used as a master: SetUp copies it, so levels changed by one test
  // do not reach the next.
  static void SetUpTestSuite() {
    profile_ = new NoiseProfile;
    engine_fixtures::makeProfile(*profile_, 0);
    engine_fixtures::allowBlockMeasurement(*profile_);
  }
  static void TearDownTestSuite() { delete profile_; }
  void SetUp() override {
    // The worker count is global state; TearDown puts the old contents back, also after a failed
    // ASSERT, so other suites are not affected.
    saved_ = processorInfo;
    processorInfo.analysisWorkerCount = 3;
    profile.copyFrom(*profile_);  // the levels are the test's to change
    settings = factoryFilterSettings;
    settings.adaptToChangingNoise = 1;
    engine_fixtures::attach(engine, profile, settings);
  }
  void TearDown() override { processorInfo = saved_; }

  // Flat grey 128 plus noise of factor x kSigma; the red channel of the top
  // clippedRows rows of every block is at 255.
  static void makeFrame(Image& image, int64_t w, int64_t h, float factor, uint32_t seed, int clippedRows = 0) {
    image.allocate(w, h, stFloat, false, false, false);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, kSigma * factor);
    for (int c = 0; c < 3; ++c) {
      auto* plane = static_cast<float*>(image.planes[c]);
      for (int64_t i = 0; i < w * h; ++i) {
        // Rows repeat in groups of 32, so each complete block gets the same clipped share. Clipped
        // pixels draw no random number, so clippedRows also changes the noise of the pixels that
        // follow.
        const bool clipped = c == 0 && (i / w) % 32 < clippedRows;
        plane[i] = clipped ? 255.0f : 128.0f + noise(rng);
      }
    }
    image.updateSignature();
  }

  static NoiseProfile* profile_;
  ProcessorInfo saved_;
  NoiseProfile profile;
  FilterSettings settings;
  FilterEngine engine;
};
NoiseProfile* AutoFineTune::profile_ = nullptr;

// Mode 2 reports one gain per channel and merges nothing. The tolerance is a tenth of the factor,
// so 1.5 may come out as 1.35 to 1.65.
TEST_F(AutoFineTune, ModeTwoGainsFollowTheNoiseRatio) {
  for (float factor : {1.0f, 1.5f}) {
    Image frame;
    makeFrame(frame, 256, 192, factor, 11);
    float g[3] = {0, 0, 0};
    ASSERT_EQ(engine.autoFineTune(&frame, 2, nullptr, &g[0], &g[1], &g[2], nullptr), 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], factor, 0.1f * factor) << factor << " channel " << c;
    EXPECT_NEAR(engine.progress(), 1.0f, 1e-3f);
    EXPECT_EQ(profile.snapshotValid, 0);  // nothing merged
  }
}

TEST_F(AutoFineTune, GainsAreRelativeToTheEqualizer) {
  // The frame has 1.5 times the noise, so with its levels raised to 1.5 channel 1 gets a gain of
  // 1.5 / 1.5 = 1, while channel 0 shows the full 1.5.
  for (auto& r : profile.levels[1]) r.value = 1.5f;
  Image frame;
  makeFrame(frame, 256, 192, 1.5f, 12);
  float g[3];
  ASSERT_EQ(engine.autoFineTune(&frame, 2, nullptr, &g[0], &g[1], &g[2], nullptr), 1);
  EXPECT_NEAR(g[0], 1.5f, 0.15f);
  EXPECT_NEAR(g[1], 1.0f, 0.1f);
}

// A gain of -1 means that none was found, and the run still returns 1. Clipping in red alone drops
// a block for all three channels, and 31 pixels are too narrow for a block of 32.
TEST_F(AutoFineTune, ClippedBlocksAndTinyFramesGiveNoGain) {
  Image clipped, tiny;
  makeFrame(clipped, 128, 128, 1.0f, 13, 13);  // 13 of 32 rows: 40 % clipped in red
  makeFrame(tiny, 31, 64, 1.0f, 14);
  for (Image* frame : {&clipped, &tiny}) {
    float g[3] = {0, 0, 0};
    ASSERT_EQ(engine.autoFineTune(frame, 2, nullptr, &g[0], &g[1], &g[2], nullptr), 1);
    for (float gain : g) EXPECT_EQ(gain, -1.0f) << frame->width;
  }
}

// Mode 0 keeps the larger of two measured levels, yet the 7.0 gives way to about 1.2, because the
// profile's records have no measurement behind them. The 7.0 also tells the old value in the
// snapshot from the merged one.
TEST_F(AutoFineTune, ModeZeroMergesTheMeasuredPointAndKeepsAnUndoCopy) {
  profile.levels[0][4].value = 7.0f;
  const NoiseLevelRecord before = profile.levels[0][4];
  Image frame;
  makeFrame(frame, 256, 128, 1.2f, 15);
  ASSERT_EQ(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(profile.snapshotValid, 1);
  EXPECT_EQ(profile.levelsSnapshot[4].value, before.value);
  for (int c = 0; c < 3; ++c) {
    const NoiseLevelRecord& r = profile.levels[c][4];
    EXPECT_EQ(r.measurementCount, 1) << c;
    EXPECT_EQ(r.setWithoutMeasurement, 0) << c;
    EXPECT_NEAR(r.value, 1.2f, 0.12f) << c;
    // Completion spreads the single measurement over the other points.
    EXPECT_FLOAT_EQ(profile.levels[c][0].value, r.value) << c;
  }
}

// Twenty rows are too few for a block, so no level is merged, but the undo copy is made all the
// same. A valid snapshot therefore does not prove that levels changed.
TEST_F(AutoFineTune, TinyFrameInModeOneTakesTheSnapshotOnly) {
  Image tiny;
  makeFrame(tiny, 40, 20, 1.0f, 16);
  ASSERT_EQ(engine.autoFineTune(&tiny, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(profile.snapshotValid, 1);
  for (const auto& channel : profile.levels) {
    for (const NoiseLevelRecord& r : channel) EXPECT_EQ(r.measurementCount, 0);
  }
}

TEST_F(AutoFineTune, CancelMergesNothing) {
  struct Always : TerminateNotifier {
    bool isTerminated() override { return true; }
  } stop;
  engine.setTerminateNotifier(&stop);
  Image frame;
  makeFrame(frame, 128, 128, 1.0f, 17);
  // Preset to 5 to show that a cancelled run leaves the gain unwritten.
  float g[3] = {5, 5, 5};
  EXPECT_EQ(engine.autoFineTune(&frame, 2, nullptr, &g[0], &g[1], &g[2], nullptr), 0);
  EXPECT_EQ(g[0], 5.0f);
  EXPECT_EQ(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(profile.snapshotValid, 0);
  // The notifier is local to this test while the engine lives as long as the fixture, so the
  // engine must let go of it here.
  engine.setTerminateNotifier(nullptr);
}

// Independent noise of 1.5 in both frames differs by about 2.1 (1.5 times the square root of 2),
// yet the gain stays near 1.5: it describes the frame, not the difference.
TEST_F(AutoFineTune, ReferenceRejectsBlocksThatDoNotDifferLikeNoise) {
  Image frame, same, independent;
  makeFrame(frame, 256, 192, 1.5f, 18);
  same.copyFrom(frame);  // difference 0: no block is accepted
  makeFrame(independent, 256, 192, 1.5f, 19);
  float g[3];
  ASSERT_EQ(engine.autoFineTune(&frame, 2, &same, &g[0], &g[1], &g[2], nullptr), 1);
  EXPECT_EQ(g[1], -1.0f);
  ASSERT_EQ(engine.autoFineTune(&frame, 2, &independent, &g[0], &g[1], &g[2], nullptr), 1);
  EXPECT_NEAR(g[1], 1.5f, 0.15f);
}

TEST_F(AutoFineTune, ResetAdaptiveStateMeasuresOncePerImageAndProfile) {
  Image frame;
  makeFrame(frame, 256, 128, 1.5f, 20);
  // These values differ from what a reset writes, so the checks show that it sets the first two
  // fields and leaves referenceDistance alone.
  engine.adaptive.countdown = 3;
  engine.adaptive.lastFrameIndex = 12;
  engine.adaptive.referenceDistance = 2.0f;
  engine.resetAdaptiveState(frame);
  EXPECT_EQ(engine.adaptive.countdown, 1);
  EXPECT_EQ(engine.adaptive.lastFrameIndex, INT64_MAX);
  EXPECT_EQ(engine.adaptive.referenceDistance, 2.0f);
  for (float g : engine.adaptive.gains) EXPECT_NEAR(g, 1.5f, 0.15f);

  // The same image and profile again: reset only.
  engine.resetAdaptiveState(frame);
  for (float g : engine.adaptive.gains) EXPECT_EQ(g, 1.0f);

  // Adaptation off: never measured.
  settings.adaptToChangingNoise = 0;
  // The new signature makes the profile look changed, so gains of 1 show that the switch prevents
  // the measurement, not the repeated pair.
  profile.signature += 1;
  engine.resetAdaptiveState(frame);
  for (float g : engine.adaptive.gains) EXPECT_EQ(g, 1.0f);
}

}  // namespace
