/*
 * Runs the pyramid level choice, the plane conversion and the CPU tile loop of the spatial filter
 * on small synthetic frames and compares the results with known numbers. The fixture joins one
 * engine, its settings, a tile grid and a scratch stack; setUp prepares them and filter sends a
 * frame through them. Settings can be changed between two filter calls, since the tests expect the
 * engine to see the fixture's own record. The grid and the progress must be reset before another
 * run over the same grid, which filter does and the cancellation test does by hand.
 */
#include "engine/filter/spatial/spatial_tile_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

// The last band with an amount above zero sets the count, with a floor of 3: index 3 gives 4
// levels, index 4 gives 5. A negative amount counts as no reduction, so {1, 1, 1, 1, -0.5} stays
// at 4, while {0, 0, 0, 0, 0.2} gives 5 although index 3 is zero.
TEST(PyramidLevelCount, FollowsTheCoarsestReducedBand) {
  struct Case {
    float amounts[5];
    int64_t levels;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 3},      {{1, 0, 0, 0, 0}, 3},      {{0, 1, 0, 0, 0}, 3},  {{0, 0, 0.5f, 0, 0}, 3},
      {{1, 1, 1, 0.1f, 0}, 4},   {{0, 0, 0, 0, 0.2f}, 5},   {{1, 1, 1, -1, -1}, 3}, {{1, 1, 1, 1, -0.5f}, 4},
  };
  for (const Case& c : cases) {
    FilterSettings s = factoryFilterSettings;
    s.temporalFilterOn = 0;
    for (int i = 0; i < 5; ++i) s.frequencyReductionAmounts[i] = c.amounts[i];
    EXPECT_EQ(pyramidLevelCount(s, 0), c.levels) << c.amounts[3] << " " << c.amounts[4];
    // With 1 as the second argument the amounts have no influence: the count is 5 even where they
    // are all zero.
    EXPECT_EQ(pyramidLevelCount(s, 1), 5);
  }
  // A temporal tuning assist takes the level count of the assist's record.
  FilterSettings assist = factoryFilterSettings;
  // Zero amounts alone would give 3, so a 5 below can only come from an assist.
  for (float& v : assist.frequencyReductionAmounts) v = 0;
  assist.temporalFilterOn = 1;
  assist.noiseLevelTuningAssistOn = 1;
  EXPECT_EQ(pyramidLevelCount(assist, 0), 5);
  assist.noiseLevelTuningAssistOn = 0;
  assist.slowShutterOn = 1;
  assist.slowShutterTuningAssistOn = 1;
  EXPECT_EQ(pyramidLevelCount(assist, 0), 5);
  // The slow shutter assist flag is still set here; without slow shutter itself it has no effect
  // and the count falls back to 3.
  assist.slowShutterOn = 0;
  EXPECT_EQ(pyramidLevelCount(assist, 0), 3);
}

TEST(ConvertPlaneRect, PlacesTheRectangleAsFloats) {
  std::vector<uint16_t> plane(30 * 20);
  // 257 x 199 = 51143 still fits 16 bits, and 65535 / 257 = 255, so the float result is expected
  // to be i % 200 itself.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint16_t>(257 * (i % 200));
  std::vector<float> out(12 * 10, -1.0f);
  // Strides 30 and 12, source corner (5, 7), target corner (2, 3), size 6 x 4. The first target
  // sample (2, 3) thus reads source index 7 x 30 + 5 = 215 and must hold 215 % 200 = 15; the -1
  // fill shows a write outside the rectangle.
  convertPlaneRect(nullptr, plane.data(), stUInt16, out.data(), 30, 12, 5, 7, 2, 3, 6, 4);
  for (int64_t y = 0; y < 10; ++y) {
    for (int64_t x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 3 && y < 7;
      const float expected = inside ? static_cast<float>((((y - 3 + 7) * 30) + (x - 2 + 5)) % 200) : -1.0f;
      EXPECT_FLOAT_EQ(out[y * 12 + x], expected) << x << "," << y;
    }
  }
}

// One engine with a profile, settings and a grid over a small frame; the
// tile loop runs on the calling thread.
class TileLoopTest : public ::testing::Test {
 protected:
  // Builds a profile on first request and keeps it until the process ends, so tests with the same
  // colour space and grey flag share one. colorSpace is used as an index and must lie in 0..2.
  static NoiseProfile& profile(int32_t colorSpace, bool grey) {
    static NoiseProfile* p[2][3] = {};
    NoiseProfile*& slot = p[grey][colorSpace];
    if (!slot) {
      slot = new NoiseProfile;
      makeProfile(*slot, colorSpace, 99, grey);
    }
    return *slot;
  }

  void setUp(const FilterSettings& s, int32_t colorSpace, int64_t w, int64_t h, bool greyProfile = false) {
    // The copy comes first because the engine is attached to the member, not to the argument s.
    // Tests rely on this when they edit settings after setUp.
    settings = s;
    attach(engine, profile(colorSpace, greyProfile), settings);
    engine.buildNoiseCurves(0);
    engine.deriveChannelParams(0);
    engine.passWeight = 1.0f;
    ASSERT_TRUE(grid.layout(w, h, engine.spatialTileSide, engine.spatialTileSide, engine.spatialTileBorder, 48, 0, 0,
                            w, h, 1));
  }

  // The whole frame through the tile loop into an output of sampleType.
  void filter(const Image& source, Image& out, int32_t sampleType, Image* bands = nullptr, uint8_t bandMode = 0) {
    out.allocate(source.width, source.height, sampleType, source.grey, false, false);
    if (bands) {
      // Band images are float and grey only in mode 1; in mode 0 they keep three channels even for
      // a grey source.
      for (int i = 0; i < 3; ++i) bands[i].allocate(source.width, source.height, stFloat, bandMode == 1, false, false);
    }
    // The previous run used up the grid's tiles and its progress, so both start again; one fixture
    // can then filter several times.
    grid.resetForPass();
    engine.resetProgress();
    filterSpatialTilesCpu(&engine, &source, &source, &out, nullptr, bands ? &bands[0] : nullptr,
                          bands ? &bands[1] : nullptr, bands ? &bands[2] : nullptr, bandMode, &grid, &stack);
  }

  FilterSettings settings{};
  FilterEngine engine;
  SpatialTileGrid grid;
  GrowingMemoryStack stack;
};

TEST_F(TileLoopTest, MixWithOriginalBlendsBeforeTheInverseConversion) {
  Image frame;
  makeNoisyFrame(frame, 200, 160, stFloat, 31);
  FilterSettings s = fullAmountSettings();
  s.mixWithOriginalOn = 0;
  setUp(s, csLumaChroma, 200, 160);
  Image plain, allOnes, mixed;
  filter(frame, plain, stFloat);
  EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);

  // On, but every mix value 1.0: the filtered frame unchanged.
  settings.mixWithOriginalOn = 1;
  settings.mixAmount = 1.0f;
  filter(frame, allOnes, stFloat);
  EXPECT_TRUE(samePixels(plain, allOnes));

  // 0.75 x channel mix 1.0: a quarter of the original, three quarters
  // filtered; the colour conversion is linear, so it holds in RGB too.
  settings.mixAmount = 0.75f;
  filter(frame, mixed, stFloat);
  double worst = 0;
  for (int c = 0; c < 3; ++c) {
    const auto* f = static_cast<const float*>(plain.planes[c]);
    const auto* o = static_cast<const float*>(frame.planes[c]);
    const auto* m = static_cast<const float*>(mixed.planes[c]);
    // Example: original 100 and filtered 80 must give 0.25 x 100 + 0.75 x 80 = 85. The largest
    // error over the three channels is kept and checked once after the loops.
    for (int64_t i = 0; i < 200 * 160; ++i) worst = std::max(worst, std::fabs(m[i] - (0.25 * o[i] + 0.75 * f[i])));
  }
  EXPECT_LT(worst, 2e-3);
}

TEST_F(TileLoopTest, IntegerDestinationsGetTheDitheredFloatResult) {
  Image frame;
  makeNoisyFrame(frame, 200, 160, stUInt16, 32);
  setUp(fullAmountSettings(), csLumaChroma, 200, 160);
  Image asFloat, as16, as8;
  filter(frame, asFloat, stFloat);
  filter(frame, as16, stUInt16);
  filter(frame, as8, stUInt8);
  int64_t changed8 = 0;
  for (int c = 0; c < 3; ++c) {
    const auto* f = static_cast<const float*>(asFloat.planes[c]);
    const auto* w = static_cast<const uint16_t*>(as16.planes[c]);
    const auto* b = static_cast<const uint8_t*>(as8.planes[c]);
    for (int64_t i = 0; i < 200 * 160; ++i) {
      // 16-bit samples are 257 times the 0..255 scale of the float output.
      ASSERT_NEAR(w[i], 257.0 * f[i], 1.5) << i;
      // Plain rounding would stay within 0.5; the limit 0.75 leaves room for the dither. A value
      // of 100.4 may come out as 101, which is 0.6 away and counts as changed below.
      ASSERT_NEAR(b[i], f[i], 0.75) << i;
      changed8 += b[i] != static_cast<uint8_t>(std::lrint(f[i]));
    }
  }
  EXPECT_GT(changed8, 0);  // dithered, not plainly rounded
}

TEST_F(TileLoopTest, GreySourceIsFilteredInEveryColourSpace) {
  Image frame;
  makeNoisyFrame(frame, 240, 200, stUInt8, 33, /*grey=*/true);
  const double before = flatAreaNoise(frame);
  for (int32_t space : {csRGB, csLumaChroma, csOpponent}) {
    setUp(fullAmountSettings(), space, 240, 200, /*greyProfile=*/true);
    Image out, bands[3];
    filter(frame, out, stUInt8, bands, 0);
    ASSERT_TRUE(out.grey);
    EXPECT_LT(flatAreaNoise(out), before / 3.0) << "colour space " << space;
    const int64_t n = 240 * 200;
    for (int j = 0; j < 3; ++j) {
      const auto* b0 = static_cast<const float*>(bands[0].planes[j]);
      const auto* b1 = static_cast<const float*>(bands[1].planes[j]);
      const auto* b2 = static_cast<const float*>(bands[2].planes[j]);
      double energy0 = 0, energy12 = 0, apart = 0;
      for (int64_t i = 0; i < n; ++i) {
        // Sums of absolute values, so positive and negative band samples cannot cancel; a sum of
        // exactly zero means that each term was zero.
        energy0 += std::fabs(b0[i]);
        energy12 += std::fabs(b1[i]) + std::fabs(b2[i]);
        apart += std::fabs(b1[i] - b0[i]) + std::fabs(b2[i] - b0[i]);
      }
      // Guards the checks below: bands that were left empty would pass the comparisons with zero.
      EXPECT_GT(energy0, 0.0);
      if (space == csRGB) {
        EXPECT_EQ(apart, 0.0) << "band " << j;  // channels 1 and 2 of a grey image are channel 0
      } else {
        EXPECT_EQ(energy12, 0.0) << "colour space " << space << " band " << j;  // no chroma in grey
      }
    }
  }
}

// Says no at the first question of every tile and yes afterwards, so the
// cancellation arrives while the first channel is filtered.
class CancelInsideTile : public TerminateNotifier {
 public:
  bool isTerminated() override { return ++questions > 1; }
  // The count is never reset, so only the first call on an object returns false; the test uses a
  // fresh one.
  int questions = 0;
};

TEST_F(TileLoopTest, CancelledTileWritesNothing) {
  Image frame;
  makeNoisyFrame(frame, 120, 100, stUInt8, 34);
  setUp(fullAmountSettings(), csLumaChroma, 120, 100);
  CancelInsideTile cancel;
  engine.setTerminateNotifier(&cancel);
  Image out;
  out.allocate(120, 100, stUInt8, false, false, false);
  // The zero fill lets the loop at the end notice a pixel that the cancelled tile wrote.
  out.fillZero();
  grid.resetForPass();
  engine.resetProgress();
  try {
    filterSpatialTilesCpu(&engine, &frame, &frame, &out, nullptr, nullptr, nullptr, nullptr, 0, &grid, &stack);
    // FAIL returns from the test, so the checks after the catch run only when a ProcessingError
    // was thrown.
    FAIL() << "no cancellation";
  } catch (const ProcessingError& error) {
    EXPECT_EQ(error.code, kProcessingCancelled);
  }
  EXPECT_TRUE(engine.isCancelled());
  // The cancelled tile must not count as finished work.
  EXPECT_EQ(engine.progress(), 0.0f);
  for (int c = 0; c < 3; ++c) {
    const auto* p = static_cast<const uint8_t*>(out.planes[c]);
    for (int64_t i = 0; i < 120 * 100; ++i) ASSERT_EQ(p[i], 0) << i;
  }
  // Every scratch group went back.
  EXPECT_EQ(stack.groupCount, 0);
}

// Three separate reasons for refusal: an output of another width, a band image that is not float,
// and an engine to which nothing was attached. The other arguments fit the frame, so each
// exception has one cause.
TEST_F(TileLoopTest, BadInputsAreRefused) {
  Image frame, other;
  makeNoisyFrame(frame, 120, 100, stUInt8, 35);
  makeNoisyFrame(other, 100, 100, stUInt8, 36);
  setUp(fullAmountSettings(), csLumaChroma, 120, 100);
  EXPECT_THROW(filterSpatialTilesCpu(&engine, &frame, &frame, &other, nullptr, nullptr, nullptr, nullptr, 0, &grid,
                                     &stack),
               std::invalid_argument);
  Image bandOf8Bit;
  bandOf8Bit.allocate(120, 100, stUInt8, false, false, false);
  Image out;
  out.allocateLike(frame, false);
  EXPECT_THROW(filterSpatialTilesCpu(&engine, &frame, &frame, &out, nullptr, &bandOf8Bit, nullptr, nullptr, 0, &grid,
                                     &stack),
               std::invalid_argument);
  FilterEngine bare;
  EXPECT_THROW(filterSpatialTilesCpu(&bare, &frame, &frame, &out, nullptr, nullptr, nullptr, nullptr, 0, &grid,
                                     &stack),
               std::invalid_argument);
}

}  // namespace
