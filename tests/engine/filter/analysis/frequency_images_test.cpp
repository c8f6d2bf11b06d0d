/*
 * Tests the two engine calls that turn a source image into frequency bands and find the levels for
 * showing them. Band results are compared with a low-pass built by definition or with
 * extractFrequencyBand run on the converted whole planes. Display levels are compared with
 * quantiles from estimateQuantile, passed through stretchDisplayLevels where the mode calls for
 * it. The tests change the global worker count and the engine's terminate notifier, so the fixture
 * restores the former and the tests detach the latter.
 */
#include "engine/filter/analysis/frequency_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/pyramid_reference.h"

using namespace engine_fixtures;

namespace {

using pyramid_reference::boxMean3x3;
using pyramid_reference::down;
using pyramid_reference::Plane;
using pyramid_reference::up;

// The low-pass by definition: five times a 3 x 3 box mean and a 2 x 2 mean,
// then back up through every level.
Plane lowPass(const std::vector<float>& plane, int64_t w, int64_t h) {
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  Plane level(plane.begin(), plane.end());
  // Level l is made from level l - 1, so the sizes passed on are those of the finer level, not of
  // the one being built.
  for (int l = 1; l < 6; ++l) {
    const int64_t w1 = g.width[l - 1], h1 = g.height[l - 1];
    level = down(boxMean3x3(level, w1, h1), w1, h1);
  }
  for (int l = 5; l > 0; --l) level = up(level, g, l);
  return level;
}

// The source's planes as floats, converted into colour space cs.
std::vector<std::vector<float>> convertedPlanes(const Image& source, int32_t cs) {
  const int64_t n = source.width * source.height;
  std::vector<std::vector<float>> p(3, std::vector<float>(size_t(n)));
  source.toFloatPlanes(p[0].data(), p[1].data(), p[2].data());
  // The conversion runs in place: the same three pointers serve as input and output. The source is
  // only read, so it can go to the engine before or after.
  colorSpaceTable.forward[cs](p[0].data(), p[1].data(), p[2].data(), p[0].data(), p[1].data(), p[2].data(), n);
  return p;
}

// Flat blocks, a ramp and noise: structure at every scale.
void makeSource(Image& image, int64_t w, int64_t h, int32_t sampleType, uint32_t seed) {
  makeNoisyFrame(image, w, h, sampleType, seed);
  // Only float sources get the ramp; integer ones keep the fixture's frame as it is. The vertical
  // part grows with the channel: at x = 10, y = 10 channel 0 gains 3 and channel 2 gains 3 - 4 =
  // -1.
  if (sampleType == stFloat) {
    for (int c = 0; c < 3; ++c) {
      auto* p = static_cast<float*>(image.planes[c]);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) p[y * w + x] += 0.3f * float(x) - 0.2f * float(y) * float(c);
    }
    // The samples were changed in place after the frame was made, so the signature has to be
    // renewed.
    image.updateSignature();
  }
}

// Largest absolute difference over plane k, which must hold floats and at least expected.size() of
// them.
float maxDifference(const Image& band, int64_t k, const std::vector<float>& expected) {
  const auto* p = static_cast<const float*>(band.planes[k]);
  float d = 0.0f;
  for (size_t i = 0; i < expected.size(); ++i) d = std::max(d, std::fabs(p[i] - expected[i]));
  return d;
}

// Compares bit for bit, with no tolerance, so even 0 and -0 count as different. The size is taken
// from a; b must have the same one.
bool samePlanes(const Image& a, const Image& b, int64_t planes) {
  for (int64_t k = 0; k < planes; ++k) {
    if (std::memcmp(a.planes[k], b.planes[k], size_t(a.width * a.height) * sizeof(float)) != 0) return false;
  }
  return true;
}

// Answers yes from the n-th question on.
class CountingNotifier : public TerminateNotifier {
 public:
  explicit CountingNotifier(int yesFrom) : yesFrom(yesFrom) {}
  // With yesFrom = 3 the first two questions get no, the third and later ones yes.
  bool isTerminated() override { return ++asked >= yesFrom; }
  int yesFrom;
  // Atomic because several workers may ask at the same time, and no question may be lost from the
  // count.
  std::atomic<int> asked{0};
};

class FrequencyImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useVectorPaths();
    // The worker count is global and many tests overwrite it, so it is saved here and put back in
    // TearDown, even after a failed assertion.
    savedWorkers_ = processorInfo.cpuWorkerCount;
    processorInfo.cpuWorkerCount = 4;
    profile_.reset();
    profile_.colorSpace = csLumaChroma;
    settings_ = factoryFilterSettings;
    attach(engine_, profile_, settings_);
  }
  void TearDown() override { processorInfo.cpuWorkerCount = savedWorkers_; }

  int64_t savedWorkers_ = 1;
  NoiseProfile profile_;
  FilterSettings settings_;
  // Declared last and so destroyed first, while the profile and settings it is attached to still
  // exist.
  FilterEngine engine_;
};

// ---- computeFrequencyImages

TEST_F(FrequencyImagesTest, ModeOneIsSourceMinusLowPassPerChannel) {
  for (int32_t cs : {csLumaChroma, csRGB, csOpponent}) {
    for (int32_t type : {stUInt8, stFloat}) {
      // Set after attach() and without attaching again: the engine has to pick up the profile's
      // current colour space on each call.
      profile_.colorSpace = cs;
      Image source;
      makeSource(source, 120, 100, type, 17);
      Image bands[3];
      ASSERT_TRUE(engine_.computeFrequencyImages(source, &bands[0], &bands[1], &bands[2], 1, 0));
      // With several tiles the low-pass would differ near their borders and the comparison below
      // would not hold.
      ASSERT_GE(engine_.spatialTileSide, 120);  // the frame fits one tile
      const auto converted = convertedPlanes(source, cs);
      for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(bands[c].hasBuffers);
        EXPECT_EQ(bands[c].sampleType, stFloat);
        EXPECT_TRUE(bands[c].grey);
        EXPECT_EQ(bands[c].width, 120);
        EXPECT_EQ(bands[c].height, 100);
        const Plane low = lowPass(converted[c], 120, 100);
        std::vector<float> expected(converted[c].size());
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = float(converted[c][i] - low[i]);
        EXPECT_LT(maxDifference(bands[c], 0, expected), 1e-3f)
            << "space " << cs << " type " << type << " channel " << c;
      }
      EXPECT_NEAR(engine_.progress(), 1.0f, 1e-5f);
    }
  }
}

TEST_F(FrequencyImagesTest, OneTileEqualsTheWholePlaneBands) {
  Image source;
  makeSource(source, 101, 77, stFloat, 3);
  const auto converted = convertedPlanes(source, csLumaChroma);
  GrowingMemoryStack stack;
  for (uint8_t mode : {0, 1}) {
    for (uint8_t normalize : {0, 1}) {
      // Mode 0 is compared without normalisation only, so three of the four combinations run.
      if (mode == 0 && normalize) continue;
      Image bands[3];
      ASSERT_TRUE(engine_.computeFrequencyImages(source, &bands[0], &bands[1], &bands[2], mode, normalize));
      for (int c = 0; c < 3; ++c) {
        // Mode 1 gives one grey plane per channel, mode 0 three planes, one for each of the finest
        // bands.
        EXPECT_EQ(bands[c].grey, mode == 1);
        // A fresh copy for each run, since the extraction takes a writable plane and converted[c]
        // is needed again for the next combination.
        std::vector<float> work = converted[c], out((mode == 1 ? 1 : 3) * work.size());
        extractFrequencyBand(work.data(), out.data(), mode, normalize != 0, 101, 77, &stack);
        for (int64_t k = 0; k < (mode == 1 ? 1 : 3); ++k) {
          std::vector<float> expected(out.begin() + k * 101 * 77, out.begin() + (k + 1) * 101 * 77);
          // The casts make the modes print as numbers; a uint8_t would be streamed as a character.
          EXPECT_LT(maxDifference(bands[c], k, expected), 1e-4f) << int(mode) << int(normalize) << c << k;
        }
      }
    }
  }
}

TEST_F(FrequencyImagesTest, NarrowSourceGivesFalseAndLeavesBandsAlone) {
  // One side of 47 is enough for a refusal, whichever side it is and however long the other. This
  // is reported by false, not by an exception.
  for (const auto& size : {std::pair<int64_t, int64_t>{47, 1000}, {1000, 47}}) {
    Image source;
    makeSource(source, size.first, size.second, stUInt8, 1);
    // An image without buffers must not be allocated by the refused call, and one with buffers
    // must keep its size and samples.
    Image empty, kept;
    kept.allocate(10, 10, stFloat, false, false, false);
    for (int k = 0; k < 3; ++k) std::fill_n(static_cast<float*>(kept.planes[k]), 100, 5.0f);
    EXPECT_FALSE(engine_.computeFrequencyImages(source, &empty, &kept, nullptr, 1, 0));
    EXPECT_FALSE(empty.hasBuffers);
    EXPECT_EQ(kept.width, 10);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<float*>(kept.planes[k])[99], 5.0f);
  }
  // 48 x 48 is accepted, which puts the limit between 47 and 48.
  Image source;
  makeSource(source, 48, 48, stUInt8, 1);
  Image band;
  EXPECT_TRUE(engine_.computeFrequencyImages(source, &band, nullptr, nullptr, 1, 0));
}

TEST_F(FrequencyImagesTest, ResultDoesNotDependOnWorkerCount) {
  Image source;
  makeSource(source, 517, 389, stUInt8, 5);
  for (uint8_t mode : {0, 1}) {
    Image reference[3];
    // The run with one worker is the reference. The others must match it bit for bit, so the
    // result may not depend on which worker takes a tile or on the order in which tiles finish.
    processorInfo.cpuWorkerCount = 1;
    ASSERT_TRUE(engine_.computeFrequencyImages(source, &reference[0], &reference[1], &reference[2], mode, 1));
    EXPECT_NEAR(engine_.progress(), 1.0f, 1e-4f);
    for (int64_t workers : {3, 8}) {
      processorInfo.cpuWorkerCount = workers;
      Image bands[3];
      ASSERT_TRUE(engine_.computeFrequencyImages(source, &bands[0], &bands[1], &bands[2], mode, 1));
      EXPECT_NEAR(engine_.progress(), 1.0f, 1e-4f);
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(samePlanes(bands[c], reference[c], mode == 1 ? 1 : 3)) << workers;
    }
  }
}

TEST_F(FrequencyImagesTest, ManyTilesStayCloseToTheWholePlaneAwayFromTheLowPass) {
  // Tiles see 64 samples around them: the finest bands match the whole-plane
  // bands closely; only the coarse low-pass differs near tile borders.
  Image source;
  makeSource(source, 400, 300, stFloat, 8);
  Image bands[3];
  ASSERT_TRUE(engine_.computeFrequencyImages(source, &bands[0], &bands[1], &bands[2], 0, 0));
  // The frame is 400 x 300, so a tile side under 300 splits it in both directions. With a single
  // tile the test would prove nothing about borders.
  ASSERT_LT(engine_.spatialTileSide, 300);
  const auto converted = convertedPlanes(source, csLumaChroma);
  GrowingMemoryStack stack;
  std::vector<float> work = converted[0], out(3 * work.size());
  extractFrequencyBand(work.data(), out.data(), 0, false, 400, 300, &stack);
  // The first 120000 floats are the finest band, the one that depends least on distant samples.
  std::vector<float> band0(out.begin(), out.begin() + 400 * 300);
  EXPECT_LT(maxDifference(bands[0], 0, band0), 1e-3f);
}

TEST_F(FrequencyImagesTest, OnlyGivenBandImagesAreWritten) {
  Image source;
  makeSource(source, 200, 150, stUInt8, 2);
  Image all[3], one;
  ASSERT_TRUE(engine_.computeFrequencyImages(source, &all[0], &all[1], &all[2], 1, 1));
  // A null pointer skips that channel. The remaining one must come out exactly as when all three
  // are asked for.
  ASSERT_TRUE(engine_.computeFrequencyImages(source, nullptr, &one, nullptr, 1, 1));
  EXPECT_TRUE(samePlanes(one, all[1], 1));
}

TEST_F(FrequencyImagesTest, CancelStopsAfterTheCurrentTile) {
  Image source;
  makeSource(source, 517, 389, stUInt8, 5);
  processorInfo.cpuWorkerCount = 1;
  // Says yes to the very first question. With one worker exactly one question is expected, and
  // progress above 0 but under one half shows that some work was done before it was asked.
  CountingNotifier notifier(1);
  engine_.setTerminateNotifier(&notifier);
  Image band;
  EXPECT_FALSE(engine_.computeFrequencyImages(source, &band, nullptr, nullptr, 1, 0));
  EXPECT_EQ(notifier.asked.load(), 1);
  EXPECT_GT(engine_.progress(), 0.0f);
  EXPECT_LT(engine_.progress(), 0.5f);
  // The notifier is local to the test body and is gone before the engine, so the engine must not
  // keep its address.
  engine_.setTerminateNotifier(nullptr);

  // A cancel from another thread: several workers all stop.
  processorInfo.cpuWorkerCount = 4;
  // The third question, from whichever worker, is the first to get yes. Progress below 1 shows
  // that the remaining tiles were dropped.
  CountingNotifier later(3);
  engine_.setTerminateNotifier(&later);
  EXPECT_FALSE(engine_.computeFrequencyImages(source, &band, nullptr, nullptr, 1, 0));
  EXPECT_LT(engine_.progress(), 1.0f);
  engine_.setTerminateNotifier(nullptr);

  // An abort before the operation is cleared at its start.
  engine_.abort();
  EXPECT_TRUE(engine_.computeFrequencyImages(source, &band, nullptr, nullptr, 1, 0));
  EXPECT_NEAR(engine_.progress(), 1.0f, 1e-4f);
}

TEST_F(FrequencyImagesTest, RefusesBadArguments) {
  Image source;
  makeSource(source, 64, 64, stUInt8, 2);
  Image band;
  EXPECT_THROW(engine_.computeFrequencyImages(source, &band, nullptr, nullptr, 2, 0), std::invalid_argument);
  // No profile or settings are attached to this engine, so it has nothing to work with and must
  // throw.
  FilterEngine bare;
  EXPECT_THROW(bare.computeFrequencyImages(source, &band, nullptr, nullptr, 1, 0), std::invalid_argument);
  // The size is large enough to pass the narrow-source rule, so the exception comes from the
  // missing buffers.
  Image notAllocated;
  notAllocated.width = 64;
  notAllocated.height = 64;
  EXPECT_THROW(engine_.computeFrequencyImages(notAllocated, &band, nullptr, nullptr, 1, 0), std::invalid_argument);
}

// ---- display levels

TEST(StretchDisplayLevels, CloseQuantilesCollapseToTheirMiddle) {
  // Plane 0 has a gap of 0.004, too small to stretch, so both levels become the middle, 10.002.
  // Planes 1 and 2 only fill the arrays.
  float low[3] = {10.0f, 0.0f, 0.0f}, high[3] = {10.004f, 1.0f, 1.0f};
  stretchDisplayLevels(low, high, 1);
  EXPECT_FLOAT_EQ(low[0], 10.002f);
  EXPECT_FLOAT_EQ(high[0], 10.002f);
  EXPECT_EQ(low[0], high[0]);
}

// Levels move away from their middle by a factor: 8 for plane 0, and for planes 1 and 2 16 in mode
// 1 but 8 in mode 0. From -1 and 1 that gives -8 and 8, or -16 and 16.
TEST(StretchDisplayLevels, ChromaPlanesStretchSixteenTimesInModeOne) {
  float low[3] = {-1.0f, -1.0f, -1.0f}, high[3] = {1.0f, 1.0f, 1.0f};
  stretchDisplayLevels(low, high, 1);
  EXPECT_EQ(low[0], -8.0f);
  EXPECT_EQ(high[0], 8.0f);
  EXPECT_EQ(low[1], -16.0f);
  EXPECT_EQ(high[1], 16.0f);
  EXPECT_EQ(low[2], -16.0f);
  EXPECT_EQ(high[2], 16.0f);
  float low0[3] = {-1.0f, -1.0f, 2.0f}, high0[3] = {1.0f, 1.0f, 3.0f};
  stretchDisplayLevels(low0, high0, 0);
  EXPECT_EQ(low0[1], -8.0f);
  EXPECT_EQ(high0[1], 8.0f);
  // The middle need not be 0: levels 2 and 3 have middle 2.5 and half-width 0.5, giving -1.5 and
  // 6.5. These values are exact in binary, so equality can be tested.
  EXPECT_EQ(low0[2], 2.5f - 8.0f * 0.5f);
  EXPECT_EQ(high0[2], 2.5f + 8.0f * 0.5f);
}

class DisplayLevelsTest : public FrequencyImagesTest {
 protected:
  // Three float planes of uniform values in [centre - spread, centre + spread].
  void makePlanes(Image& image, int64_t w, int64_t h, const float centre[3], const float spread[3], uint32_t seed) {
    image.allocate(w, h, stFloat, false, false, false);
    // One generator runs through the three planes in turn, so a seed fixes the whole image.
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c) {
      std::uniform_real_distribution<float> d(centre[c] - spread[c], centre[c] + spread[c]);
      auto* p = static_cast<float*>(image.planes[c]);
      for (int64_t i = 0; i < w * h; ++i) p[i] = d(rng);
    }
  }
  // Quantile over the whole plane, with the small-sample rule off and a block of 1. The tests
  // below expect exact equality with the engine's levels, so these arguments must match what the
  // engine uses.
  static float q(const Image& image, int c, float fraction) {
    return estimateQuantile(static_cast<const float*>(image.planes[c]), false, 1, image.width * image.height, fraction);
  }
};

TEST_F(DisplayLevelsTest, StretchedQuantilesOfEveryPlane) {
  const float centre[3] = {0.0f, 1.0f, -2.0f}, spread[3] = {1.0f, 0.5f, 2.0f};
  Image image;
  makePlanes(image, 160, 90, centre, spread, 4);
  float low[3], high[3];
  engine_.computeDisplayLevels(image, low, high, 0);
  float eLow[3], eHigh[3];
  for (int c = 0; c < 3; ++c) {
    eLow[c] = q(image, c, 0.3f);
    eHigh[c] = q(image, c, 0.7f);
  }
  // For plane 0, uniform in -1 to 1, the quantiles lie near -0.4 and 0.4, so the stretch by 8
  // gives about -3.2 and 3.2, well outside the data.
  stretchDisplayLevels(eLow, eHigh, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(low[c], eLow[c]) << c;
    EXPECT_EQ(high[c], eHigh[c]) << c;
  }
  // Mode 0 keeps the stretched range of plane 0 beyond its 1 % and 99 % quantiles.
  EXPECT_LT(low[0], q(image, 0, 0.01f));
  EXPECT_GT(high[0], q(image, 0, 0.99f));
}

TEST_F(DisplayLevelsTest, ModeOneCutsPlaneZeroToItsOuterQuantiles) {
  const float centre[3] = {0.0f, 0.0f, 0.0f}, spread[3] = {1.0f, 1.0f, 1.0f};
  Image image;
  makePlanes(image, 200, 100, centre, spread, 6);
  float low[3], high[3];
  engine_.computeDisplayLevels(image, low, high, 1);
  // The stretched levels, near -3.2 and 3.2, are pulled in to the 1 % and 99 % quantiles, near
  // -0.98 and 0.98.
  EXPECT_EQ(low[0], q(image, 0, 0.01f));
  EXPECT_EQ(high[0], q(image, 0, 0.99f));
  // Planes 1 and 2 are stretched 16 times and not cut.
  for (int c = 1; c < 3; ++c) {
    float l[3] = {q(image, c, 0.3f), 0, 0}, h[3] = {q(image, c, 0.7f), 0, 0};
    const float t = (l[0] + h[0]) / 2;
    // The formula is written out again here and may round differently, hence the comparison within
    // a few units in the last place.
    EXPECT_FLOAT_EQ(low[c], t - 16.0f * (t - l[0]));
    EXPECT_FLOAT_EQ(high[c], t + 16.0f * (h[0] - t));
  }
}

TEST_F(DisplayLevelsTest, NoCutWhenOuterQuantilesAreClose) {
  // Plane 0 spans 0.008: its 1 % and 99 % quantiles differ by less than 0.01,
  // and so do 0.3 and 0.7: both levels collapse to the middle.
  const float centre[3] = {10.002f, 0.0f, 0.0f}, spread[3] = {0.004f, 1.0f, 1.0f};
  Image image;
  makePlanes(image, 100, 100, centre, spread, 7);
  float low[3], high[3];
  engine_.computeDisplayLevels(image, low, high, 1);
  // The 0.3 and 0.7 quantiles lie near 10.0004 and 10.0036, only 0.0032 apart.
  const float t = (q(image, 0, 0.3f) + q(image, 0, 0.7f)) / 2;
  EXPECT_EQ(low[0], t);
  EXPECT_EQ(high[0], t);
  EXPECT_NEAR(low[0], 10.002f, 1e-3f);
}

TEST_F(DisplayLevelsTest, CancelledLevelsStayRawQuantiles) {
  const float centre[3] = {0.0f, 1.0f, -2.0f}, spread[3] = {1.0f, 0.5f, 2.0f};
  Image image;
  makePlanes(image, 64, 64, centre, spread, 8);
  // The cancel shows at the first question, yet the 0.3 and 0.7 quantiles of all three planes are
  // still delivered. Only the stretch and the cut are left out, so the caller gets usable numbers
  // and no uninitialised ones.
  CountingNotifier notifier(1);
  engine_.setTerminateNotifier(&notifier);
  float low[3], high[3];
  engine_.computeDisplayLevels(image, low, high, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(low[c], q(image, c, 0.3f));
    EXPECT_EQ(high[c], q(image, c, 0.7f));
  }
  engine_.setTerminateNotifier(nullptr);
}

TEST_F(DisplayLevelsTest, SameLevelsForAnyWorkerCount) {
  const float centre[3] = {0.0f, 1.0f, -2.0f}, spread[3] = {1.0f, 0.5f, 2.0f};
  Image image;
  makePlanes(image, 300, 200, centre, spread, 9);
  float refLow[3], refHigh[3];
  processorInfo.cpuWorkerCount = 1;
  engine_.computeDisplayLevels(image, refLow, refHigh, 1);
  // The counts include one far above the number of planes. Equality is exact, since sharing out
  // the work must not change a quantile.
  for (int64_t workers : {2, 6, 16}) {
    processorInfo.cpuWorkerCount = workers;
    float low[3], high[3];
    engine_.computeDisplayLevels(image, low, high, 1);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(low[c], refLow[c]);
      EXPECT_EQ(high[c], refHigh[c]);
    }
  }
}

TEST_F(DisplayLevelsTest, LevelsOfComputedFrequencyImages) {
  // As the editing window does it: the one plane of each band image.
  Image source;
  makeSource(source, 160, 120, stUInt8, 12);
  Image bands[3];
  ASSERT_TRUE(engine_.computeFrequencyImages(source, &bands[0], &bands[1], &bands[2], 1, 1));
  Image planes;
  // In mode 1 each band image holds a single plane, so the three together form one three-plane
  // float image. The bands are declared before it and so outlive it.
  planes.attach(bands[0].planes[0], bands[1].planes[0], bands[2].planes[0], nullptr, 160, 120, stFloat, false);
  float low[3], high[3];
  engine_.computeDisplayLevels(planes, low, high, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::isfinite(low[c]) && std::isfinite(high[c]));
    // Strictly below: the bands of this source have enough spread that the levels do not collapse
    // to their middle.
    EXPECT_LT(low[c], high[c]);
  }
  // The source itself has 8-bit samples and is refused, where the float planes above were
  // accepted.
  EXPECT_THROW(engine_.computeDisplayLevels(source, low, high, 1), std::invalid_argument);
}

}  // namespace
