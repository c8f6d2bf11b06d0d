/*
 * Checks the score that tells plain noise from structure, and the engine call that applies it to a
 * picture area. The first group sets single fields of a noise model and compares the score with a
 * ratio worked out by hand; a score below 2 counts as uniform. The second group generates areas
 * with or without a step edge and compares the engine's flags and magnitude with a reference that
 * repeats the analysis step by step. The engine reads the colour space from the fixture's profile,
 * so tests set it before inspecting.
 */
#include "engine/filter/analysis/area_uniformity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

NoiseParameters resetModel() {
  NoiseParameters m;
  m.reset();
  return m;
}

// Levels first..4 measured with bandHigh / bandMedian = ratio and every
// variation at `variation`.
NoiseParameters modelWithRatio(float ratio, float variation, int64_t first = 0) {
  // Levels below first keep their reset state. With a median of 2, a ratio of 1.8 gives a bandHigh
  // of 3.6.
  NoiseParameters m = resetModel();
  for (int64_t p = first; p < 5; ++p) {
    m.bandMedian(p) = 2.0f;
    m.bandHigh(p) = 2.0f * ratio;
    for (int64_t s = 0; s < 8; ++s) m.bandVariation(p, s) = variation;
  }
  return m;
}

// ---- areaNonUniformity: the score table

TEST(AreaNonUniformity, NoLevelScoresOne) {
  const NoiseParameters m = resetModel();
  EXPECT_EQ(areaNonUniformity(m, 1), 1.0f);
  EXPECT_EQ(areaNonUniformity(m, 0), 1.0f);
  EXPECT_LT(areaNonUniformity(m, 1), 2.0f);  // counts as uniform
}

TEST(AreaNonUniformity, TailRatioAgainstAllowedRatio) {
  // The ratio is divided by what the kind allows: 2.7 / 2.6999998 is just above 1 for chroma, and
  // 2.7 / 1.8 = 1.5 for brightness. The small variation keeps the other criterion out of play.
  const NoiseParameters m = modelWithRatio(2.7f, 0.01f);
  const float chroma = areaNonUniformity(m, 0);
  EXPECT_GT(chroma, 1.0f);
  EXPECT_NEAR(chroma, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(chroma, std::fabs(m.bandHigh(2) / m.bandMedian(2)) / 2.6999998f);
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 1), 1.5f);
}

TEST(AreaNonUniformity, FirstVariationStepAgainstPointSix) {
  NoiseParameters m = modelWithRatio(1.0f, 0.01f);
  // The chroma limit at step 1 is 0.6, so 0.9 scores 1.5. The tail ratio of 1.0 lies below its
  // limit and does not lower the result, as a level scores at least 1.
  m.bandVariation(2, 1) = 0.9f;
  m.bandHigh(3) = NoiseParameters::kNotSet;  // level 2 alone is scored
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 0), 1.5f);
  m.bandHigh(3) = 2.0f;  // levels 2, 3 and 4: (1.5 + 1 + 1) / 3
  EXPECT_GE(areaNonUniformity(m, 0), (1.5f + 1.0f + 1.0f) / 3.0f - 1e-6f);
}

TEST(AreaNonUniformity, AllowedSpreadShrinksPerStep) {
  // Brightness: 0.3, 0.18, 0.108, ... at steps 1, 2, 3.
  NoiseParameters m = modelWithRatio(1.0f, 0.0f);
  for (int64_t p = 2; p < 5; ++p) m.bandHigh(p) = 0.0f;  // level 1 alone
  // Each limit is 0.6 times the one before. Three times the limit of step 2 scores 3; that step is
  // then cleared so that step 3 alone decides the next score.
  m.bandVariation(1, 2) = 0.18f * 3.0f;
  EXPECT_NEAR(areaNonUniformity(m, 1), 3.0f, 1e-5f);
  m.bandVariation(1, 2) = 0.0f;
  m.bandVariation(1, 3) = 0.108f * 2.0f;
  EXPECT_NEAR(areaNonUniformity(m, 1), 2.0f, 1e-5f);
  // Step 0 is not looked at.
  m.bandVariation(1, 3) = 0.0f;
  m.bandVariation(1, 0) = 100.0f;
  EXPECT_EQ(areaNonUniformity(m, 1), 1.0f);
}

TEST(AreaNonUniformity, NegativeVariationEndsTheWalk) {
  NoiseParameters m = modelWithRatio(1.0f, 0.0f);
  for (int64_t p = 2; p < 5; ++p) m.bandHigh(p) = 0.0f;
  m.bandVariation(1, 2) = -1.0f;
  // Were the walk to go on past the negative step, this value would score about 93 (10 / 0.108).
  m.bandVariation(1, 3) = 10.0f;
  EXPECT_EQ(areaNonUniformity(m, 1), 1.0f);
}

TEST(AreaNonUniformity, FirstSmallBandHighEndsTheLevels) {
  NoiseParameters m = modelWithRatio(1.8f * 4.0f, 0.0f);  // every level scores 4 for brightness
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 1), 4.0f);
  m.bandHigh(2) = 0.5e-5f;  // levels 3 and 4 are no longer looked at
  // A large value behind the cut-off: if level 3 were still read, the mean would be far above 4.
  // Level 1 alone remains, with 7.2 / 1.8 = 4.
  m.bandHigh(3) = 1e6f;
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 1), 4.0f);
  m.bandHigh(1) = NoiseParameters::kNotSet;
  EXPECT_EQ(areaNonUniformity(m, 1), 1.0f);
}

TEST(AreaNonUniformity, MeanOfTheLevelScores) {
  NoiseParameters m = modelWithRatio(1.0f, 0.0f);
  const float scores[5] = {0, 1.0f, 2.0f, 3.0f, 4.0f};
  // The factor 1.8 cancels the brightness limit, so level p scores exactly scores[p] and the mean
  // of 1 to 4 is 2.5. Entry 0 has no effect because level 0 is not scored.
  for (int64_t p = 1; p < 5; ++p) m.bandHigh(p) = 2.0f * 1.8f * scores[p];
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 1), 2.5f);
  // Chroma starts at level 2 with its own ratio.
  EXPECT_FLOAT_EQ(areaNonUniformity(m, 0), 1.8f * (2.0f + 3.0f + 4.0f) / 3.0f / 2.6999998f);
}

TEST(AreaNonUniformity, AnyNonZeroKindIsBrightness) {
  const NoiseParameters m = modelWithRatio(2.7f, 0.01f);
  EXPECT_EQ(areaNonUniformity(m, 2), areaNonUniformity(m, 1));
  EXPECT_EQ(areaNonUniformity(m, 255), areaNonUniformity(m, 1));
}

// The percentage is 100 divided by the score: 1.25 gives 80, and the uniformity limit of 2 would
// give 50.
TEST(AreaNonUniformity, ViewerPercentage) {
  const NoiseParameters m = modelWithRatio(1.8f * 1.25f, 0.01f);
  const float score = areaNonUniformity(m, 1);
  EXPECT_FLOAT_EQ(score, 1.25f);
  EXPECT_NEAR(100.0f / score, 80.0f, 1e-4f);
}

// ---- FilterEngine::inspectArea

// A float area: flat 128 plus Gaussian noise of sigma, optionally with a
// vertical step edge of 80 in every channel (strong structure).
void makeArea(Image& area, int64_t w, int64_t h, float sigma, bool structure, uint32_t seed, bool grey = false) {
  area.allocate(w, h, stFloat, grey, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  // A grey area has its first plane filled and no other. The same seed gives the same noise
  // pattern at any sigma, which lets tests compare strengths.
  for (int c = 0; c < (grey ? 1 : 3); ++c) {
    auto* p = static_cast<float*>(area.planes[c]);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        float v = 128.0f + noise(rng);
        if (structure) v += x < w / 2 ? -40.0f : 40.0f;
        p[y * w + x] = v;
      }
    }
  }
  area.updateSignature();
}

// The measure by hand: analyses with the same functions, flags from the score.
struct Expected {
  uint8_t uniform[3];
  float magnitude;
};
// The order matters. The magnitude comes from the planes as converted from the image, summed over
// five levels and three channels, and must be taken before the colour transform overwrites those
// planes in place. The uniformity flags come from the transformed planes, with the brightness or
// chroma limits chosen per channel.
Expected expectedInspection(const Image& area, int32_t colorSpace) {
  const int64_t n = area.width * area.height;
  std::vector<float> planes(3 * n);
  area.toFloatPlanes(planes.data(), planes.data() + n, planes.data() + 2 * n);
  NoiseParameters models[3];
  GrowingMemoryStack stack;
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    analyzePlaneNoise(planes.data() + c * n, area.width, area.height, &models[c], 5, 0, &stack);
    for (int p = 0; p < 5; ++p) sum += double(models[c].bandMean(p)) * models[c].bandMean(p);
  }
  colorSpaceTable.forward[colorSpace](planes.data(), planes.data() + n, planes.data() + 2 * n, planes.data(),
                                      planes.data() + n, planes.data() + 2 * n, n);
  Expected e{};
  for (int c = 0; c < 3; ++c) {
    analyzePlaneLevels(planes.data() + c * n, area.width, area.height, &models[c]);
    e.uniform[c] = areaNonUniformity(models[c], luminanceChannelFlags[colorSpace][c]) < 2.0f;
  }
  e.magnitude = float(std::sqrt(sum));
  return e;
}

class InspectAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useVectorPaths();
    profile_.reset();
    engine_.setNoiseProfile(&profile_);
  }
  // The start values are ones the tests do not expect from inspectArea, so an output left
  // unwritten shows up as a failure.
  struct Result {
    uint8_t u[3] = {7, 7, 7};
    float magnitude = -1.0f;
  };
  Result inspect(const Image& area) {
    Result r;
    engine_.inspectArea(area, &r.u[0], &r.u[1], &r.u[2], &r.magnitude);
    return r;
  }
  NoiseProfile profile_;
  FilterEngine engine_;
};

// With a side below 16 the area is reported as uniform with magnitude 0. Strong noise and a step
// edge are put in so that a measurement, if made, would show.
TEST_F(InspectAreaTest, NarrowAreaIsNotMeasured) {
  for (const auto& size : {std::pair<int64_t, int64_t>{15, 200}, {200, 15}, {0, 0}}) {
    Image area;
    makeArea(area, size.first, size.second, 8.0f, true, 1);
    const Result r = inspect(area);
    EXPECT_EQ(r.u[0], 1);
    EXPECT_EQ(r.u[1], 1);
    EXPECT_EQ(r.u[2], 1);
    EXPECT_EQ(r.magnitude, 0.0f);
  }
  // Without a profile too: nothing is looked at.
  FilterEngine bare;
  Image area;
  makeArea(area, 15, 200, 8.0f, false, 1);
  uint8_t u[3] = {0, 0, 0};
  float m = -1.0f;
  // The size check comes before the profile check: this engine has no profile, yet it answers here
  // and throws for the 32 x 32 area in RefusesMissingInputs.
  bare.inspectArea(area, &u[0], &u[1], &u[2], &m);
  EXPECT_EQ(u[0] + u[1] + u[2], 3);
  EXPECT_EQ(m, 0.0f);
}

TEST_F(InspectAreaTest, FlatNoisyAreaIsUniform) {
  for (int32_t cs : {csRGB, csLumaChroma, csOpponent}) {
    profile_.colorSpace = cs;
    Image area;
    makeArea(area, 128, 96, 6.0f, false, 5);
    const Result r = inspect(area);
    EXPECT_EQ(r.u[0], 1) << cs;
    EXPECT_EQ(r.u[1], 1) << cs;
    EXPECT_EQ(r.u[2], 1) << cs;
    EXPECT_GT(r.magnitude, 0.0f);
    const Expected e = expectedInspection(area, cs);
    EXPECT_FLOAT_EQ(r.magnitude, e.magnitude);
  }
}

// Both areas share a seed, so the second holds the same noise at twice the strength, and the
// magnitude must double with it.
TEST_F(InspectAreaTest, MagnitudeFollowsTheNoise) {
  profile_.colorSpace = csLumaChroma;
  Image low, high;
  makeArea(low, 128, 128, 4.0f, false, 11);
  makeArea(high, 128, 128, 8.0f, false, 11);
  const float a = inspect(low).magnitude, b = inspect(high).magnitude;
  EXPECT_NEAR(b / a, 2.0f, 0.1f);
}

// The step runs from 88 to 168 in every channel. In RGB all three flags drop, while in luma-chroma
// the equal steps cancel out of the chroma channels and just the first flag drops.
TEST_F(InspectAreaTest, StructuredAreaIsNotUniform) {
  for (int32_t cs : {csRGB, csLumaChroma}) {
    profile_.colorSpace = cs;
    Image area;
    makeArea(area, 128, 128, 4.0f, true, 3);
    const Result r = inspect(area);
    const Expected e = expectedInspection(area, cs);
    EXPECT_EQ(r.u[0], 0) << cs;
    if (cs == csRGB) {
      EXPECT_EQ(r.u[1], 0);
      EXPECT_EQ(r.u[2], 0);
    } else {
      // The same step in R, G and B: no structure in the chroma channels.
      EXPECT_EQ(r.u[1], 1);
      EXPECT_EQ(r.u[2], 1);
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(r.u[c], e.uniform[c]) << cs << " channel " << c;
    EXPECT_FLOAT_EQ(r.magnitude, e.magnitude);
  }
}

TEST_F(InspectAreaTest, SmallestMeasuredAreaAndGreyArea) {
  profile_.colorSpace = csLumaChroma;
  Image small;
  // Sixteen is the smallest side that is measured; the five-level analysis must still give a
  // finite magnitude there.
  makeArea(small, 16, 16, 8.0f, false, 9);
  const Result r = inspect(small);
  EXPECT_GT(r.magnitude, 0.0f);
  EXPECT_TRUE(std::isfinite(r.magnitude));
  EXPECT_FLOAT_EQ(r.magnitude, expectedInspection(small, csLumaChroma).magnitude);

  Image grey;
  makeArea(grey, 64, 64, 8.0f, false, 9, true);
  const Result g = inspect(grey);
  const Expected e = expectedInspection(grey, csLumaChroma);
  EXPECT_FLOAT_EQ(g.magnitude, e.magnitude);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(g.u[c], e.uniform[c]);
}

TEST_F(InspectAreaTest, EightBitAreaAsOnTheProfilePage) {
  profile_.colorSpace = csLumaChroma;
  Image area;
  makeNoisyFrame(area, 100, 100, stUInt8, 21);  // one flat block of the fixtures
  const Result r = inspect(area);
  // A flag is 0 or 1, so a sum of 3 means that all three channels are uniform.
  EXPECT_EQ(r.u[0] + r.u[1] + r.u[2], 3);
  EXPECT_FLOAT_EQ(r.magnitude, expectedInspection(area, csLumaChroma).magnitude);
}

TEST_F(InspectAreaTest, RefusesMissingInputs) {
  Image area;
  // The area is large enough to be measured, so the early answer for narrow areas cannot hide the
  // refusals: a null output, an engine without a profile and an unknown colour space.
  makeArea(area, 32, 32, 8.0f, false, 1);
  float m;
  uint8_t u;
  EXPECT_THROW(engine_.inspectArea(area, &u, &u, nullptr, &m), std::invalid_argument);
  FilterEngine bare;
  EXPECT_THROW(bare.inspectArea(area, &u, &u, &u, &m), std::invalid_argument);
  profile_.colorSpace = 7;
  EXPECT_THROW(engine_.inspectArea(area, &u, &u, &u, &m), std::invalid_argument);
}

}  // namespace
