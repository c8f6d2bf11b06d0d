/*
 * Checks the CPU tile loop of the temporal filter, its reads of the settings and its row kernels.
 * The fixture builds an engine with a profile, noise curves and neutral gains; a test fills
 * neighbour slots, sets skip flags and calls run, which lets one or more threads draw tiles from
 * the shared grid. Slots follow the order +1, -1, +2, -2, and a slot in use needs an image. The
 * output is a weighted mean of the centre and its neighbours; the residual map tells how much
 * noise is left, 1 meaning that none was removed.
 */
#include "engine/filter/temporal/temporal_tile_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

constexpr int64_t kW = 320, kH = 160;

// Pins the settings that steer the temporal filter, so results do not hang on their factory
// values: full amount, dust removal and both tuning assists off. Tests switch single fields on
// afterwards.
FilterSettings temporalSettings(int32_t radius) {
  FilterSettings s = factoryFilterSettings;
  s.temporalFilterOn = 1;
  s.temporalRadius = radius;
  s.temporalNoiseLevel = 1.0f;
  s.temporalAmount = 1.0f;
  s.temporalQualityMode = 0;
  s.dustAndScratchesOn = 0;
  s.dustAndScratchesMode = 0;
  s.dustAndScratchesThreshold = 1.0f;
  s.dustAndScratchesAmount = 1.0f;
  s.slowShutterOn = 0;
  s.noiseLevelTuningAssistOn = 0;
  s.slowShutterTuningAssistOn = 0;
  return s;
}

// An engine with a measured profile, its noise curves and a temporal grid
// over a kW x kH frame; neighbours are owned by the engine.
class TemporalTilesTest : public ::testing::Test {
 protected:
  static NoiseProfile& sharedProfile() {
    // The lambda runs once, at the first call, and C++ guards that against several threads. The
    // profile is kept until the process ends, and the tests share it.
    static NoiseProfile* p = [] {
      auto* profile = new NoiseProfile;
      makeProfile(*profile, csLumaChroma, 99);
      return profile;
    }();
    return *p;
  }

  void SetUp() override {
    useVectorPaths();
    settings = temporalSettings(2);
    attach(engine, sharedProfile(), settings);
    engine.buildNoiseCurves(0);
    engine.passWeight = 1.0f;
    ASSERT_TRUE(grid.layout(kW, kH, 80, 80, 8, 48, 0, 0, kW, kH, 1));
    for (auto& r : engine.neighbourRecords) {
      // The filter divides a neighbour by its gain, so 1.0 leaves the samples as they are until a
      // test sets something else.
      for (auto& c : r.channels) c.gain = 1.0f;
    }
  }

  Image* neighbour(int64_t slot) {
    // The image is made at first use and stays in the engine's slot, so a test writes pixels
    // through the pointer without taking ownership.
    if (!engine.compensated[slot]) engine.compensated[slot] = new Image;
    return engine.compensated[slot];
  }

  // The frame through the tile loop of `workers` threads into out and residual.
  void run(const Image& centre, Image& out, std::vector<float>& residual, int workers = 1) {
    out.allocate(centre.width, centre.height, stFloat, false, false, false);
    // -1 is no possible residual, so it marks samples that no tile has written; the cancellation
    // test reads it for this purpose.
    residual.assign(centre.width * centre.height, -1.0f);
    // A second run over the same grid needs its tiles handed out again.
    grid.resetForPass();
    engine.resetProgress();
    // One scratch stack per thread, since they work at the same time. The vector has its full size
    // before a thread starts, so references to its elements stay valid.
    std::vector<GrowingMemoryStack> stacks(workers);
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is worker 0 below; with workers = 1 no thread is
    // created.
    for (int i = 1; i < workers; ++i) {
      // i is captured by value because the loop changes it while the thread runs; the rest may be
      // references, as the threads are joined before run returns.
      threads.emplace_back([&, i] {
        filterTemporalTilesCpu(&engine, &centre, &out, residual.data(), &grid, &stacks[i]);
      });
    }
    filterTemporalTilesCpu(&engine, &centre, &out, residual.data(), &grid, &stacks[0]);
    for (auto& t : threads) t.join();
  }

  FilterSettings settings{};
  FilterEngine engine;
  TemporalTileGrid grid;
};

void copyImage(const Image& from, Image& to) {
  // Size, sample type and grey flag are taken over first, so the planes can receive the copied
  // bytes. For a grey image only plane 0 is copied.
  to.allocate(from.width, from.height, from.sampleType, from.grey, false, false);
  for (int c = 0; c < (from.grey ? 1 : 3); ++c) std::memcpy(to.planes[c], from.planes[c], from.planeBytes());
}

TEST_F(TemporalTilesTest, AllSlotsSkippedGiveTheCentreAndResidualOne) {
  // Out-of-range radius and quality mode from a stored record are clamped.
  settings.temporalRadius = 9;
  settings.temporalQualityMode = 77;
  // With the slots skipped no neighbour image is needed, so this run works without having created
  // one.
  for (auto& f : engine.skipFlags) f = 1;
  Image centre, out;
  makeNoisyFrame(centre, kW, kH, stUInt8, 1);
  std::vector<float> residual;
  run(centre, out, residual);
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < kW * kH; ++i) {
      // Exact equality, not a tolerance: a centre without neighbours must come back unchanged.
      ASSERT_EQ(static_cast<const float*>(out.planes[c])[i], loadSample(centre, c, i)) << c << " " << i;
    }
  }
  for (float v : residual) ASSERT_EQ(v, 1.0f);
  EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);
}

TEST_F(TemporalTilesTest, NeighboursEqualToTheCentreHaveWeightOne) {
  // The residual of four neighbours with weight 1: sqrt(1 + 4 x 0.64) / 5.
  const float expected = std::sqrt(1.0f + 4.0f * 0.64000005f) / 5.0f;
  for (int32_t type : {stUInt8, stUInt16, stFloat}) {
    SCOPED_TRACE(type);
    Image centre, out;
    makeNoisyFrame(centre, kW, kH, type, 2);
    for (int64_t s = 0; s < 4; ++s) {
      engine.skipFlags[s] = 0;
      copyImage(centre, *neighbour(s));
    }
    std::vector<float> residual;
    run(centre, out, residual);
    for (int c = 0; c < 3; ++c) {
      // Step 7 shares no factor with the width 320, so the samples wander over the columns instead
      // of hitting the same ones in each row.
      for (int64_t i = 0; i < kW * kH; i += 7) {
        ASSERT_NEAR(static_cast<const float*>(out.planes[c])[i], loadSample(centre, c, i), 2e-4f);
      }
    }
    // The expected value is sqrt(3.56) / 5, about 0.3774. A neighbour whose weight fell below 1
    // would raise it.
    for (float v : residual) ASSERT_NEAR(v, expected, 1e-5f);
  }
}

TEST_F(TemporalTilesTest, BrightnessGainsAreDividedOut) {
  Image centre, out;
  makeNoisyFrame(centre, kW, kH, stFloat, 3);
  for (int64_t s = 0; s < 4; ++s) {
    Image* n = neighbour(s);
    copyImage(centre, *n);
    for (int c = 0; c < 3; ++c) {
      // Runs from 1.0 at slot 0, channel 0 to 1.5 at slot 3, channel 2, so the gains differ
      // between slots and between channels.
      const float gain = 1.0f + 0.1f * static_cast<float>(s + c);
      engine.neighbourRecords[s].channels[c].gain = gain;
      auto* p = static_cast<float*>(n->planes[c]);
      // The pixels carry the gain stored in the record: a centre value of 100 becomes 150 at gain
      // 1.5, and the filter must divide it back to 100 to see a match.
      for (int64_t i = 0; i < kW * kH; ++i) p[i] *= gain;
    }
  }
  std::vector<float> residual;
  run(centre, out, residual);
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < kW * kH; i += 5) {
      ASSERT_NEAR(static_cast<const float*>(out.planes[c])[i], loadSample(centre, c, i), 1e-3f);
    }
  }
  // About 0.377 again, the value for four neighbours at weight 1; a gain left in would lower the
  // weights and raise it.
  EXPECT_NEAR(residual[kW * 80 + 100], std::sqrt(1.0f + 4.0f * 0.64000005f) / 5.0f, 1e-4f);
}

// A static noisy scene: the centre and four neighbours with their own noise.
class StaticSceneTest : public TemporalTilesTest {
 protected:
  void SetUp() override {
    // The base must run first: it prepares the engine whose slots are filled here.
    TemporalTilesTest::SetUp();
    makeNoisyFrame(centre, kW, kH, stUInt8, 10);
    // Six slots serve radius 3; at the fixture's radius of 2 four are enough. Seeds 11 to 16
    // differ from the centre's 10, so the noise is independent.
    for (int64_t s = 0; s < 6; ++s) makeNoisyFrame(*neighbour(s), kW, kH, stUInt8, 11 + uint32_t(s));
  }
  Image centre;
};

TEST_F(StaticSceneTest, FiveFramesCutTheNoiseByHalf) {
  Image out;
  std::vector<float> residual;
  run(centre, out, residual);
  const double before = flatAreaNoise(centre);
  const double after = flatAreaNoise(out);
  // Five equal weights would leave 1 / sqrt(5), about 0.447, of the noise; 0.5 leaves room for
  // some weights below 1.
  EXPECT_LE(after, 0.5 * before) << before << " -> " << after;
  EXPECT_GE(after, 0.44 * before);  // a mean of five frames cannot do better than 1 / sqrt(5)
  // Over flat areas the residual map says about as much.
  EXPECT_LT(residual[kW * 80 + 80], 0.6f);
  EXPECT_GE(residual[kW * 80 + 80], 0.377f);  // all four at weight 1
}

TEST_F(StaticSceneTest, NoiseLevelTuningAssistGivesTheCentre) {
  // The neighbours are present, yet with this assist none of them may contribute: the pixels equal
  // the centre exactly and the residual is 1.
  settings.noiseLevelTuningAssistOn = 1;
  Image out;
  std::vector<float> residual;
  run(centre, out, residual);
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < kW * kH; ++i) {
      ASSERT_EQ(static_cast<const float*>(out.planes[c])[i], loadSample(centre, c, i));
    }
  }
  for (float v : residual) ASSERT_EQ(v, 1.0f);
}

TEST_F(StaticSceneTest, OneAndEightWorkersGiveTheSameOutput) {
  // Aggressive dust removal and quality 1 are on, so their steps are covered too. Eight threads
  // take tiles in an unknown order, so exact equality requires that a tile's result depends
  // neither on that order nor on the thread that filters it.
  settings.dustAndScratchesOn = 1;
  settings.dustAndScratchesMode = 1;
  settings.temporalQualityMode = 1;
  Image one, eight;
  std::vector<float> residualOne, residualEight;
  run(centre, one, residualOne, 1);
  run(centre, eight, residualEight, 8);
  EXPECT_TRUE(samePixels(one, eight));
  EXPECT_EQ(residualOne, residualEight);
  EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);
}

TEST_F(StaticSceneTest, DustOnTheCentreIsReplacedByTheAgreeingNeighbours) {
  // A bright speck on the centre in a flat area; the neighbours agree.
  auto* p = static_cast<uint8_t*>(centre.planes[0]);
  for (int64_t y = 78; y < 82; ++y) {
    for (int64_t x = 78; x < 82; ++x) p[y * kW + x] = 255;
  }
  // Sample (80, 80) lies inside the 4 x 4 speck, which covers 78 to 81 in both directions.
  const int64_t speck = 80 * kW + 80;
  const float clean = cleanValue(0, 80, 80);
  struct Case {
    int32_t radius;
    int32_t mode;  // 1 Aggressive
  };
  // Radius 1 has the single pair (-1, +1); aggressive mode needs a radius of two steps.
  for (Case c : {Case{1, 0}, Case{2, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " mode " << c.mode);
    settings.temporalRadius = c.radius;
    // Radius 1 with mode 1 asks for aggressive removal without the radius for it; the speck must
    // go all the same.
    settings.dustAndScratchesMode = c.mode;
    Image withoutDust, withDust;
    std::vector<float> residual;
    settings.dustAndScratchesOn = 0;
    run(centre, withoutDust, residual);
    // Plain filtering must leave the speck more than 60 above the clean value; otherwise the check
    // with dust removal on would prove nothing.
    EXPECT_GT(static_cast<const float*>(withoutDust.planes[0])[speck], clean + 60.0f);
    settings.dustAndScratchesOn = 1;
    run(centre, withDust, residual);
    EXPECT_LT(std::fabs(static_cast<const float*>(withDust.planes[0])[speck] - clean), 15.0f);
    // A division by a zero weight sum would show up here as infinity or NaN.
    for (float v : residual) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST_F(StaticSceneTest, DustWithoutAValidPairFiltersAsWithoutDust) {
  // Slots 0 and 1 (offsets +1 and -1) skipped: every normal pair names one of them.
  engine.skipFlags[0] = engine.skipFlags[1] = 1;
  Image off, on;
  std::vector<float> residualOff, residualOn;
  run(centre, off, residualOff);
  settings.dustAndScratchesOn = 1;
  run(centre, on, residualOn);
  // No pair is left to judge dust, so switching it on must change neither the pixels nor the
  // residual.
  EXPECT_TRUE(samePixels(off, on));
  EXPECT_EQ(residualOff, residualOn);
  // Slots 2 and 3 still contribute: three frames could reach about 0.58 of the noise, so 0.8 tells
  // filtering from a plain copy.
  EXPECT_LT(flatAreaNoise(on), 0.8 * flatAreaNoise(centre));
}

TEST_F(StaticSceneTest, AReferenceDistanceNamingNoNeighbourStillFilters) {
  // A stored record with a slow-shutter rate outside 0..1 can leave a
  // distance below 0.05: the step still names the nearest neighbours, so the
  // dust pairs and weights are those of distance 1 (only the squared-weight
  // factor, and with it the residual map, follows the distance).
  Image withoutDust, nearest, broken;
  std::vector<float> residualWithout, residualNearest, residualBroken;
  engine.adaptive.referenceDistance = 1.0f;
  run(centre, withoutDust, residualWithout);
  settings.dustAndScratchesOn = 1;
  run(centre, nearest, residualNearest);
  // Without this difference the comparison below would also pass if dust removal did nothing.
  ASSERT_FALSE(samePixels(nearest, withoutDust));  // the pair (-1, +1) takes part
  engine.adaptive.referenceDistance = 0.01f;
  run(centre, broken, residualBroken);
  // Only the pixels must match; the residual maps may differ, so the broken one is just checked
  // for finite values.
  EXPECT_TRUE(samePixels(nearest, broken));
  EXPECT_LT(flatAreaNoise(broken), 0.6 * flatAreaNoise(centre));
  for (float v : residualBroken) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(StaticSceneTest, CancelledEngineThrowsBeforeTheFirstTile) {
  // run uses one worker here, so the exception is thrown on this thread and reaches the catch.
  engine.abort();
  Image out;
  std::vector<float> residual;
  try {
    run(centre, out, residual);
    FAIL() << "no exception";
  } catch (const ProcessingError& e) {
    EXPECT_EQ(e.code, kProcessingCancelled);
  }
  // run filled the map with -1 before it entered the tile loop; the value is still there, so the
  // first sample was not written.
  EXPECT_EQ(residual[0], -1.0f);
}

TEST_F(TemporalTilesTest, MissingInputsAreRefused) {
  Image centre, out;
  makeNoisyFrame(centre, kW, kH, stUInt8, 1);
  std::vector<float> residual(kW * kH);
  // An 8-bit output is refused, as the loop writes float results.
  out.allocate(kW, kH, stUInt8, false, false, false);
  GrowingMemoryStack stack;
  EXPECT_THROW(filterTemporalTilesCpu(&engine, &centre, &out, residual.data(), &grid, &stack), std::invalid_argument);
  // Now the output has the right type, so the next exception can only come from slot 0.
  out.allocate(kW, kH, stFloat, false, false, false);
  engine.skipFlags[0] = 0;  // a used slot without an image
  EXPECT_THROW(filterTemporalTilesCpu(&engine, &centre, &out, residual.data(), &grid, &stack), std::invalid_argument);
}

TEST(TemporalSettings, ClampedReadsAndDistinctFrameStep) {
  FilterSettings s = temporalSettings(2);
  struct RadiusCase {
    int32_t stored;
    int64_t used;
  };
  // Stored radii are limited to 1..5: -3 and 0 become 1, while 6 and 2^30 become 5.
  for (RadiusCase c : {RadiusCase{-3, 1}, {0, 1}, {1, 1}, {5, 5}, {6, 5}, {1 << 30, 5}}) {
    s.temporalRadius = c.stored;
    EXPECT_EQ(clampedTemporalRadius(s), c.used) << c.stored;
  }
  s.temporalQualityMode = 0;
  EXPECT_EQ(clampedTemporalQualityMode(s), 0);
  s.temporalQualityMode = 1;
  EXPECT_EQ(clampedTemporalQualityMode(s), 1);
  // The largest unsigned value must end at 1; taken as a signed -1 it would be clamped to 0
  // instead.
  s.temporalQualityMode = 0xFFFFFFFFu;
  EXPECT_EQ(clampedTemporalQualityMode(s), 1);

  struct StepCase {
    int64_t radius;
    float distance;
    int64_t step;
  };
  // The distance is rounded up and kept between 1 and the radius: 2.1 gives 3, 2.0 stays 2, and
  // 3.0 at radius 2 gives 2. Converting 1e30 or NaN to an integer is undefined in C++, so those
  // cases need a limit on the float before the cast.
  const StepCase steps[] = {{5, 1.0f, 1},  {5, 2.1f, 3},  {5, 2.0f, 2}, {2, 3.0f, 2},
                            {5, 0.05f, 1}, {5, 0.04f, 1}, {5, -3.0f, 1}, {5, 1e30f, 5},
                            {5, std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const StepCase& c : steps) EXPECT_EQ(distinctFrameStep(c.radius, c.distance), c.step) << c.distance;
}

// An assist replaces the stored amount by a fixed one, the slow shutter assist only while slow
// shutter itself is on. With the temporal filter off neither counts: the last check has both
// assists set and still gets 0.7.
TEST(TemporalSettings, EffectiveStrengthFollowsTheTuningAssists) {
  FilterSettings s = temporalSettings(2);
  s.temporalAmount = 0.7f;
  EXPECT_EQ(effectiveTemporalStrength(s), 0.7f);
  s.noiseLevelTuningAssistOn = 1;
  EXPECT_EQ(effectiveTemporalStrength(s), noiseAssistTemporalAmount);
  s.noiseLevelTuningAssistOn = 0;
  s.slowShutterTuningAssistOn = 1;
  EXPECT_EQ(effectiveTemporalStrength(s), 0.7f);  // slow shutter itself is off
  s.slowShutterOn = 1;
  EXPECT_EQ(effectiveTemporalStrength(s), slowShutterAssistTemporalAmount);
  s.temporalFilterOn = 0;
  s.noiseLevelTuningAssistOn = 1;
  EXPECT_EQ(effectiveTemporalStrength(s), 0.7f);
}

TEST(TemporalRowKernels, ScaleSamplesOntoTheCommonRange) {
  // A 4 x 3 plane of each sample type holding 10 x (column + 1) + row.
  constexpr int64_t pw = 4, ph = 3;
  std::vector<uint8_t> bytes(pw * ph);
  std::vector<uint16_t> words(pw * ph);
  std::vector<float> floats(pw * ph);
  for (int64_t i = 0; i < pw * ph; ++i) {
    // The largest value is 4 x 10 + 2 = 42; times 257 it is 10794, so it fits each sample type
    // without loss.
    const float v = 10.0f * static_cast<float>(i % pw + 1) + static_cast<float>(i / pw);
    bytes[i] = static_cast<uint8_t>(v);
    words[i] = static_cast<uint16_t>(v * 257.0f);
    floats[i] = v;
  }
  const void* planes[3] = {bytes.data(), words.data(), floats.data()};
  for (int32_t type : {stUInt8, stUInt16, stFloat}) {
    SCOPED_TRACE(type);
    // The 2 x 2 rectangle at (1, 1): values 21, 31 / 22, 32.
    float loaded[4], diff[4], acc[4] = {1, 1, 1, 1};
    const float minuend[4] = {100, 100, 100, 100};
    // The three types must land on the same 0..255 range: the 16-bit sample 21 x 257 counts as 21,
    // and the scale 0.5 makes it 10.5.
    loadScaledRect(planes[type], type, pw, 1, 1, 2, 2, 0.5f, loaded);
    subtractScaledRect(planes[type], type, pw, 1, 1, 2, 2, 2.0f, minuend, diff);
    const float weights[9] = {0, 0, 0, 0, 1, 2, 0, 3, 4};  // 3 wide, read from (1, 1)
    // The accumulator starts at 1, which shows that the kernel adds and does not overwrite: the
    // last element becomes 1 + 32 x 4 = 129.
    accumulateWeightedRect(planes[type], type, pw, 1, 1, 2, 2, 1.0f, weights, 3, 1, 1, acc);
    const float values[4] = {21, 31, 22, 32};
    const float w[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(loaded[i], 0.5f * values[i], 1e-4f);
      EXPECT_NEAR(diff[i], 100.0f - 2.0f * values[i], 1e-3f);
      EXPECT_NEAR(acc[i], 1.0f + values[i] * w[i], 1e-3f);
    }
  }
  float sums[4], squared[4];
  const float weights[9] = {0, 0, 0, 0, 1, 2, 0, 3, 4};
  // Reads the 2 x 2 weights from (1, 1). For the last one, weight 4, the sum starts at 4 and the
  // squared sum at 0.5 x 4 x 4 = 8.
  initWeightSums(weights, 3, 1, 1, 0.5f, sums, squared, 2, 2);
  EXPECT_EQ(sums[3], 4.0f);
  EXPECT_EQ(squared[3], 8.0f);
  std::vector<float> out(pw * ph, -1.0f);
  const float accumulator[4] = {2, 6, 12, 20};
  // Divides by the weight sum plus 1, the centre's own share: 2 / (1 + 1) = 1, up to 20 / (4 + 1)
  // = 4. The rectangle starts at (2, 1), so the first result lands at index 1 x 4 + 2 = 6.
  normalizeWeightedRect(accumulator, out.data(), pw, 2, 1, 2, 2, 1.0f, sums);
  EXPECT_EQ(out[1 * pw + 2], 1.0f);
  EXPECT_EQ(out[1 * pw + 3], 2.0f);
  EXPECT_EQ(out[2 * pw + 2], 3.0f);
  EXPECT_EQ(out[2 * pw + 3], 4.0f);
  // Samples outside the rectangle must stay untouched, since in a tiled run they belong to other
  // tiles.
  EXPECT_EQ(out[0], -1.0f);
}

}  // namespace
