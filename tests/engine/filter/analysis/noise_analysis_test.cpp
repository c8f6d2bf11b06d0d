#include "engine/filter/analysis/noise_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/blockmatch/sad_filter_params.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/statistics.h"

namespace {

std::vector<float> gaussian(int64_t n, float sigma, uint32_t seed, float mean = 0.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(mean, sigma);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(rng);
  return v;
}

std::vector<float> arithmetic(int n, float first, float step) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = first + step * static_cast<float>(i);
  return v;
}

void meanAndSd(const std::vector<float>& v, double* mean, double* sd) {
  double s = 0, q = 0;
  for (float x : v) s += x;
  *mean = s / static_cast<double>(v.size());
  for (float x : v) q += (x - *mean) * (x - *mean);
  *sd = std::sqrt(q / static_cast<double>(v.size()));
}

// ---- estimateQuantile

struct QuantileCase {
  const char* name;
  std::vector<float> values;
  bool smallSampleRule;
  int64_t block;
  float fraction;
  float expected;
  float tolerance;
};

TEST(EstimateQuantile, Table) {
  std::vector<float> shuffled = arithmetic(49, 0.0f, 10.0f);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  const std::vector<QuantileCase> cases = {
      // No spread: 0, not the constant.
      {"constant", std::vector<float>(64, 7.5f), false, 1, 0.99f, 0.0f, 0.0f},
      {"constant, small-sample rule", std::vector<float>(10, 3.0f), true, 4, 0.99f, 0.0f, 0.0f},
      // A fraction of 1 or more is the largest value.
      {"fraction 1", {3.0f, -2.0f, 9.5f, 1.0f}, false, 1, 1.0f, 9.5f, 0.0f},
      {"fraction above 1", {3.0f, -2.0f, 9.5f, 1.0f}, true, 1, 1.5f, 9.5f, 0.0f},
      {"fraction 1, constant", std::vector<float>(8, 4.0f), false, 1, 1.0f, 4.0f, 0.0f},
      // Under 50 values: interpolated between the samples around the threshold,
      // which on an evenly spaced set is the straight line through the ranks.
      {"49 even, median", arithmetic(49, 0.0f, 10.0f), false, 1, 0.5f, 235.0f, 1e-3f},
      {"49 shuffled, median", shuffled, false, 1, 0.5f, 235.0f, 1e-3f},
      {"20 even, quarter", arithmetic(20, 1.0f, 1.0f), false, 1, 0.25f, 5.0f, 1e-4f},
      {"20 even, 0.9", arithmetic(20, 1.0f, 1.0f), false, 1, 0.9f, 18.0f, 1e-4f},
      // 50 values and more: the bisection's threshold, within its last steps.
      {"1000 even, median", arithmetic(1000, 0.0f, 1.0f), false, 1, 0.5f, 499.0f, 2.5f},
      {"1000 even, 0.99", arithmetic(1000, 0.0f, 1.0f), false, 1, 0.99f, 989.0f, 2.5f},
      {"normal 0.99", gaussian(200000, 1.0f, 11), false, 1, 0.99f, 2.3263f, 0.03f},
      {"normal 0.5", gaussian(200000, 2.0f, 12, 10.0f), false, 1, 0.5f, 10.0f, 0.03f},
      // Enough independent samples: the rule changes nothing.
      {"normal 0.99, rule, enough samples", gaussian(200000, 1.0f, 11), true, 16, 0.99f, 2.3263f, 0.03f},
  };
  for (const QuantileCase& c : cases) {
    const float got = estimateQuantile(c.values.data(), c.smallSampleRule, c.block,
                                       static_cast<int64_t>(c.values.size()), c.fraction);
    EXPECT_NEAR(got, c.expected, c.tolerance) << c.name;
  }
}

TEST(EstimateQuantile, FiftyValuesGiveTheBisectionThresholdNotASample) {
  // Samples 0, 10, ..., 490 and a target count of 25.5: the count passes it
  // at 250; the threshold lands within the final steps of it, on no sample.
  const std::vector<float> v = arithmetic(50, 0.0f, 10.0f);
  const float got = estimateQuantile(v.data(), false, 1, 50, 0.51f);
  EXPECT_NEAR(got, 250.0f, 2.0f);
  EXPECT_NE(std::fmod(got, 10.0f), 0.0f);
  // One value fewer: interpolated on the line through the ranks, 24.99 x 10.
  EXPECT_NEAR(estimateQuantile(v.data(), false, 1, 49, 0.51f), 239.9f, 1e-3f);
}

TEST(EstimateQuantile, SmallSampleFloor) {
  const std::vector<float> v = gaussian(10, 3.0f, 21, 50.0f);
  double mean, sd;
  meanAndSd(v, &mean, &sd);
  // 10 values in blocks of 4: two independent samples, factor 1.691.
  const double floor99 = mean + 1.691 * sd * normalQuantile(0.99f);
  const float withRule = estimateQuantile(v.data(), true, 4, 10, 0.99f);
  const float without = estimateQuantile(v.data(), false, 4, 10, 0.99f);
  EXPECT_GE(withRule, floor99 - 1e-3);
  EXPECT_NEAR(withRule, floor99, 1e-3);  // far above every sample
  EXPECT_LE(without, *std::max_element(v.begin(), v.end()));

  // The limit is max(10, 1 / (1 - x)): 100 independent samples at 0.99 turn
  // the rule off, 99 do not (neff 99 takes the factor of 10).
  const std::vector<float> w = gaussian(400, 1.0f, 22);
  double wMean, wSd;
  meanAndSd(w, &wMean, &wSd);
  EXPECT_EQ(estimateQuantile(w.data(), true, 4, 400, 0.99f), estimateQuantile(w.data(), false, 4, 400, 0.99f));
  const double floor396 = wMean + 1.008 * wSd * normalQuantile(0.99f);
  EXPECT_GE(estimateQuantile(w.data(), true, 4, 396, 0.99f), floor396 - 1e-4);

  // At 0.5 the limit is 10 and the floor is the mean: a skewed set with a
  // median far below its mean is lifted to the mean.
  std::vector<float> skewed(36, 1.0f);
  for (int i = 0; i < 36; ++i) skewed[static_cast<size_t>(i)] = static_cast<float>(i) * 0.01f;
  skewed[35] = 100.0f;
  double sMean, sSd;
  meanAndSd(skewed, &sMean, &sSd);
  EXPECT_LT(estimateQuantile(skewed.data(), false, 4, 36, 0.5f), 1.0f);
  EXPECT_NEAR(estimateQuantile(skewed.data(), true, 4, 36, 0.5f), sMean, 1e-4);
  EXPECT_LT(estimateQuantile(skewed.data(), true, 4, 40 - 4, 0.5f), 100.0f);
}

TEST(EstimateQuantile, TiedSamplesStayInsideTheData) {
  // Runs of equal samples below 50 values: the interpolation between the
  // samples around the threshold, weighted by the ranks of the tie, stays
  // inside the data.
  for (int ties = 10; ties < 45; ++ties) {
    for (float fraction : {0.2f, 0.5f, 0.8f}) {
      std::vector<float> v(static_cast<size_t>(ties), 50.0f);
      v.push_back(0.0f);
      for (int i = 0; i < 4; ++i) v.push_back(100.0f + static_cast<float>(i));
      const float got = estimateQuantile(v.data(), false, 1, static_cast<int64_t>(v.size()), fraction);
      EXPECT_GE(got, 0.0f) << ties << " " << fraction;
      EXPECT_LE(got, 103.0f) << ties << " " << fraction;
    }
  }
}

TEST(EstimateQuantile, DegenerateInputs) {
  EXPECT_EQ(estimateQuantile(nullptr, true, 4, 0, 0.99f), 0.0f);
  const float one = 5.0f;
  EXPECT_EQ(estimateQuantile(&one, true, 4, 1, 0.99f), 0.0f);  // no spread
  const std::vector<float> v = gaussian(30, 1.0f, 3);
  // A block below 1 counts as 1; a fraction that is not a number ends.
  EXPECT_EQ(estimateQuantile(v.data(), true, 0, 30, 0.9f), estimateQuantile(v.data(), true, 1, 30, 0.9f));
  (void)estimateQuantile(v.data(), true, 4, 30, std::nanf(""));
}

// ---- analysis

using NP = NoiseParameters;

// A fixed-seed Gaussian noise plane around mid grey.
std::vector<float> noisePlane(int64_t width, int64_t height, float sigma, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<float> v(static_cast<size_t>(width * height));
  for (float& x : v) x = 128.0f + sigma * d(rng);
  return v;
}

enum class State { NotSet, Measured, Extrapolated };

State stateOf(float v) {
  if (v == NP::kNotSet) return State::NotSet;
  return v > 0.0f ? State::Measured : State::Extrapolated;
}

const char* stateName(State s) {
  return s == State::NotSet ? "not set" : s == State::Measured ? "measured" : "extrapolated";
}

class AnalyzePlaneNoise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { detectProcessorInfo(); }

  NoiseParameters analyze(const std::vector<float>& plane, int64_t width, int64_t height, int64_t levels,
                          int32_t quality) {
    NoiseParameters model;
    std::memset(&model, 0x5A, sizeof model);  // every float must come from the analysis
    analyzePlaneNoise(plane.data(), width, height, &model, levels, quality, &stack);
    return model;
  }

  GrowingMemoryStack stack;
};

// Which floats a 256 x 256 analysis fills. For each stage and quality index:
// the number of finest levels measured on a 256 x 256 plane (levels 256, 128,
// 64, 32, 16); the coarser analysed levels are extrapolated, and a stage that
// measures no level (0) stays not set.
struct StageLevels {
  int64_t block;  // first float of the [q][p][d] or [q][p] block
  bool perDirection;
  int measured[5];  // by quality index
};

// Scale steps of each level's 2 x 2 halvings over its region (margin 4):
// 248, 120, 56, 24 and 8 samples wide.
constexpr int kVariationSteps[5] = {7, 6, 5, 4, 3};
constexpr int kDirections[5] = {0, 4, 8, 16, 16};

const StageLevels kStages[] = {
    // Fine stage (and best residual): at 16 x 16 the region of block 16 does
    // not fit with margin 4.
    {NP::kFineDirectional, true, {0, 5, 5, 4, 4}},
    {NP::kBestResidual, false, {0, 5, 5, 4, 4}},
    // Wide residual: none at qualities 0 and 1; at 16 x 16 the region of
    // block 16 / 36 does not fit.
    {NP::kWideResidual, false, {0, 0, 4, 4, 4}},
    {NP::kMidDirectional, true, {0, 0, 0, 4, 4}},
    // Coarse stage: margin 12 and 384 samples do not fit at 32 x 32.
    {NP::kCoarseDirectional, true, {0, 0, 0, 0, 3}},
};

std::vector<State> expectedStates(int64_t levels, int32_t quality) {
  std::vector<State> e(NP::kModelFloatCount, State::NotSet);
  for (int64_t p = 0; p < levels; ++p) {
    e[NP::bandMeanIndex(p)] = e[NP::bandHighIndex(p)] = e[NP::bandMedianIndex(p)] = State::Measured;
    for (int s = 0; s < kVariationSteps[p]; ++s) e[NP::bandVariationIndex(p, s)] = State::Measured;
  }
  for (int32_t q = 0; q < 5; ++q) {
    if (quality >= 0 && q != quality) continue;
    for (const StageLevels& stage : kStages) {
      const int m = stage.measured[q];
      if (m == 0) continue;
      for (int64_t p = 0; p < levels; ++p) {
        const State s = p < m ? State::Measured : State::Extrapolated;
        if (stage.perDirection)
          for (int d = 0; d < kDirections[q]; ++d) e[stage.block + 80 * q + 16 * p + d] = s;
        else
          e[stage.block + 5 * q + p] = s;
      }
    }
  }
  return e;
}

// The block-matching record: written only when quality 4 is analysed, and
// then only for the levels whose coarse stage ran (levels 0..2 of a 256 x 256
// plane); every other level keeps its reset values.
void expectBlockMatchingRecord(const NoiseParameters& model, int32_t quality) {
  SADFilterParams reset;
  resetSADFilterParams(&reset);
  const SADFilterParams& got = model.sadFilterParams;
  const bool analysed = quality == 4 || quality == -1;
  for (int64_t level = 0; level < kSADLevelCount; ++level) {
    const bool written = analysed && level < 3;
    bool scoresSet = true, levelReset = true;
    for (int64_t round = 0; round < kSADRoundCount; ++round) {
      scoresSet = scoresSet && got.scoreLow[round][level] != -1.0f && got.scoreHigh[round][level] != -1.0f;
      levelReset = levelReset && got.scoreLow[round][level] == -1.0f && got.scoreHigh[round][level] == -1.0f;
    }
    levelReset = levelReset &&
                 std::memcmp(got.passWeight[level], reset.passWeight[level], sizeof reset.passWeight[level]) == 0 &&
                 std::memcmp(got.passOffsets[level], reset.passOffsets[level], sizeof reset.passOffsets[level]) == 0;
    if (written)
      EXPECT_TRUE(scoresSet) << "quality " << quality << " level " << level;
    else
      EXPECT_TRUE(levelReset) << "quality " << quality << " level " << level;
  }
}

TEST_F(AnalyzePlaneNoise, FillsExactlyTheFloatsOfTheAnalysedLevelsAndQualities) {
  const std::vector<float> plane = noisePlane(256, 256, 4.0f);
  struct Config {
    int64_t levels;
    int32_t quality;
  };
  for (const Config c : {Config{5, -1}, Config{2, 0}, Config{2, 2}, Config{3, 1}, Config{5, 3}, Config{4, 4}}) {
    const NoiseParameters model = analyze(plane, 256, 256, c.levels, c.quality);
    const std::vector<State> want = expectedStates(c.levels, c.quality);
    int wrong = 0;
    for (int64_t i = 0; i < NP::kModelFloatCount; ++i) {
      const State got = stateOf(model.values[i]);
      if (got != want[i] && ++wrong <= 10)
        ADD_FAILURE() << "levels " << c.levels << " quality " << c.quality << " float " << i << ": "
                      << stateName(got) << " (" << model.values[i] << "), expected " << stateName(want[i]);
      ASSERT_TRUE(std::isfinite(model.values[i])) << i;
    }
    expectBlockMatchingRecord(model, c.quality);
  }
}

TEST_F(AnalyzePlaneNoise, ExtrapolatesWithTheLevelRatio) {
  const std::vector<float> plane = noisePlane(256, 256, 4.0f, 3);
  const NoiseParameters m = analyze(plane, 256, 256, 5, -1);
  auto ratio = [&](int64_t p) {
    return std::clamp(std::fabs(m.bandHigh(p) / m.bandHigh(p - 1)), 0.5f, 1.0f);
  };
  for (int d = 0; d < 16; ++d) {
    EXPECT_EQ(m.fineDirectional(3, 4, d), extrapolateLevelValue(m.fineDirectional(3, 3, d), ratio(4))) << d;
    EXPECT_EQ(m.midDirectional(4, 4, d), extrapolateLevelValue(m.midDirectional(4, 3, d), ratio(4))) << d;
    EXPECT_EQ(m.coarseDirectional(4, 3, d), extrapolateLevelValue(m.coarseDirectional(4, 2, d), ratio(3))) << d;
    EXPECT_EQ(m.coarseDirectional(4, 4, d), extrapolateLevelValue(m.coarseDirectional(4, 3, d), ratio(4))) << d;
  }
  EXPECT_EQ(m.wideResidual(2, 4), extrapolateLevelValue(m.wideResidual(2, 3), ratio(4)));
  EXPECT_EQ(m.bestResidual(4, 4), extrapolateLevelValue(m.bestResidual(4, 3), ratio(4)));
}

TEST_F(AnalyzePlaneNoise, MeasuredValuesScaleWithSigma) {
  // The same noise at twice the amplitude: every value that carries the
  // noise's unit doubles, the dimensionless spreads stay. Tolerance: each
  // value within 3 % (a 0.99 quantile of a few hundred samples may land
  // anywhere in the gap between two tail samples), their median within 0.1 %.
  const std::vector<float> a = noisePlane(256, 256, 3.0f, 9), b = noisePlane(256, 256, 6.0f, 9);
  const NoiseParameters ma = analyze(a, 256, 256, 5, -1), mb = analyze(b, 256, 256, 5, -1);
  std::vector<double> ratios;
  for (int64_t i = 0; i < NP::kModelFloatCount; ++i) {
    ASSERT_EQ(stateOf(ma.values[i]), stateOf(mb.values[i])) << i;
    if (ma.values[i] == NP::kNotSet) continue;
    const bool dimensionless = i >= NP::kBandVariation && i < NP::kWideResidual;
    const double ratio = mb.values[i] / ma.values[i] / (dimensionless ? 1.0 : 2.0);
    EXPECT_NEAR(ratio, 1.0, 0.03) << "float " << i;
    ratios.push_back(ratio);
  }
  ASSERT_GT(ratios.size(), 500u);
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  EXPECT_NEAR(ratios[ratios.size() / 2], 1.0, 1e-3);
}

TEST_F(AnalyzePlaneNoise, WhiteNoiseMeasuresPlausibly) {
  const std::vector<float> plane = noisePlane(512, 512, 5.0f, 4);
  const NoiseParameters m = analyze(plane, 512, 512, 5, 3);
  for (int64_t p = 0; p < 5; ++p) {
    EXPECT_GT(m.bandHigh(p), m.bandMean(p)) << p;
    EXPECT_GT(m.bandMean(p), 0.7f * m.bandMedian(p)) << p;
    EXPECT_GT(m.bandMedian(p), 0.0f) << p;
  }
  // White noise looks the same in mirrored and transposed directions, whose
  // parent passes are mirrored and transposed too: d and 16 - d, d and 8 - d,
  // rows and columns. (Directions with other parent passes smooth noise by
  // other amounts, up to 1.5 times.) Level 0, where the region is largest.
  for (int64_t block : {NP::kFineDirectional, NP::kMidDirectional}) {
    const float* v = &m.values[block + 80 * 3];
    const float tolerance = block == NP::kFineDirectional ? 0.04f : 0.08f;
    for (int d = 1; d < 8; ++d) {
      EXPECT_NEAR(v[16 - d] / v[d], 1.0f, tolerance) << "mirror " << d << " block " << block;
      EXPECT_NEAR(v[8 - d] / v[d], 1.0f, tolerance) << "transpose " << d << " block " << block;
    }
    EXPECT_NEAR(v[8] / v[0], 1.0f, tolerance) << "rows and columns, block " << block;
    EXPECT_NEAR(v[12] / v[4], 1.0f, tolerance) << "diagonals, block " << block;
  }
}

TEST_F(AnalyzePlaneNoise, SmallPlanesAndLevels) {
  // 32 x 32, 3 levels: regions 24 x 24 and 8 x 8; level 2 (8 x 8) is too
  // small for margin 4 and is extrapolated with the ratio of level 1.
  const std::vector<float> plane = noisePlane(32, 32, 4.0f, 5);
  const NoiseParameters m = analyze(plane, 32, 32, 3, 0);
  EXPECT_GT(m.bandHigh(1), 0.0f);
  const float ratio = std::clamp(std::fabs(m.bandHigh(1) / m.bandHigh(0)), 0.5f, 1.0f);
  EXPECT_EQ(m.bandHigh(2), extrapolateLevelValue(m.bandHigh(1), ratio));
  EXPECT_EQ(m.bandMean(2), extrapolateLevelValue(m.bandMean(1), ratio));
  // 24 -> 12 -> 6 -> 3: four steps; 8 -> 4 -> 2: three; level 2 copies level 1.
  for (int s = 0; s < 8; ++s) {
    EXPECT_EQ(stateOf(m.bandVariation(0, s)), s < 4 ? State::Measured : State::NotSet) << s;
    EXPECT_EQ(stateOf(m.bandVariation(1, s)), s < 3 ? State::Measured : State::NotSet) << s;
    EXPECT_EQ(m.bandVariation(2, s), m.bandVariation(1, s)) << s;
  }

  // 48 x 48 (levels 48, 24, 12, 6, 3): the 12 x 12 level is extrapolated by
  // the full analysis but measured by the level analysis, which stops at 6 x 6.
  const std::vector<float> p48 = noisePlane(48, 48, 4.0f, 6);
  const NoiseParameters full = analyze(p48, 48, 48, 5, 0);
  NoiseParameters levels;
  analyzePlaneLevels(p48.data(), 48, 48, &levels);
  EXPECT_EQ(stateOf(full.bandHigh(2)), State::Extrapolated);
  EXPECT_EQ(stateOf(levels.bandHigh(2)), State::Measured);
  for (int64_t p = 3; p < 5; ++p) {
    EXPECT_EQ(levels.bandMean(p), NP::kNotSet);
    EXPECT_EQ(levels.bandHigh(p), NP::kNotSet);
    EXPECT_EQ(levels.bandMedian(p), NP::kNotSet);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(levels.bandVariation(p, s), NP::kNotSet);
  }
  for (int64_t i = NP::kWideResidual; i < NP::kModelFloatCount; ++i) ASSERT_EQ(levels.values[i], NP::kNotSet) << i;
  expectBlockMatchingRecord(levels, 0);
}

TEST_F(AnalyzePlaneNoise, LevelAnalysisMatchesTheFullAnalysisWhereRegionsAgree) {
  // At 256 x 256 both use block 4 and the small-sample rule; only the margin
  // differs (2 against 4), so the values are close but not the same.
  const std::vector<float> plane = noisePlane(256, 256, 4.0f, 8);
  const NoiseParameters full = analyze(plane, 256, 256, 5, 0);
  NoiseParameters levels;
  analyzePlaneLevels(plane.data(), 256, 256, &levels);
  for (int64_t p = 0; p < 5; ++p) {
    EXPECT_NEAR(levels.bandHigh(p), full.bandHigh(p), 0.05f * full.bandHigh(p)) << p;
    EXPECT_NEAR(levels.bandMean(p), full.bandMean(p), 0.05f * full.bandMean(p)) << p;
  }
}

TEST_F(AnalyzePlaneNoise, TinyAndFlatPlanesStayFinite) {
  struct Size {
    int64_t w, h;
  };
  for (const Size s : {Size{1, 1}, Size{3, 5}, Size{7, 2}, Size{9, 9}, Size{17, 40}, Size{0, 10}}) {
    const std::vector<float> plane = noisePlane(s.w, s.h, 4.0f, 2);
    const NoiseParameters m = analyze(plane, s.w, s.h, 5, -1);
    for (int64_t i = 0; i < NP::kModelFloatCount; ++i) ASSERT_TRUE(std::isfinite(m.values[i])) << s.w << "x" << s.h;
    if (s.w < 9 || s.h < 9) {
      EXPECT_EQ(m.bandHigh(0), NP::kNotSet) << s.w << "x" << s.h;
    }
    NoiseParameters levels;
    analyzePlaneLevels(plane.data(), s.w, s.h, &levels);
    for (int64_t i = 0; i < NP::kModelFloatCount; ++i) ASSERT_TRUE(std::isfinite(levels.values[i]));
  }
  const std::vector<float> flat(128 * 96, 77.0f);
  const NoiseParameters m = analyze(flat, 128, 96, 5, -1);
  for (int64_t i = 0; i < NP::kModelFloatCount; ++i) ASSERT_TRUE(std::isfinite(m.values[i])) << i;
  EXPECT_GT(m.bandHigh(0), 0.0f);
  EXPECT_LT(m.bandHigh(0), 1e-3f);
}

TEST_F(AnalyzePlaneNoise, LeavesInputAloneAndRepeatsExactly) {
  const std::vector<float> plane = noisePlane(100, 75, 4.0f, 12);
  const std::vector<float> copy = plane;
  const NoiseParameters first = analyze(plane, 100, 75, 5, -1);
  const NoiseParameters second = analyze(plane, 100, 75, 5, -1);  // the stack's cached blocks
  EXPECT_EQ(plane, copy);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  EXPECT_EQ(stack.groupCount, 0);
  // One quality alone gives the values of the all-quality run.
  const NoiseParameters q4 = analyze(plane, 100, 75, 5, 4);
  for (int64_t i = 0; i < NP::kModelFloatCount; ++i) {
    const bool ofQuality4 = (i >= 75 && i < 80) || (i >= 400 && i < 480) || (i >= 500 && i < 505) ||
                            (i >= 825 && i < 905) || i >= 1225;
    if (i < NP::kWideResidual || ofQuality4) {
      ASSERT_EQ(q4.values[i], first.values[i]) << i;
    }
  }
}

TEST_F(AnalyzePlaneNoise, RejectsInvalidArguments) {
  const std::vector<float> plane = noisePlane(16, 16, 1.0f);
  NoiseParameters m;
  EXPECT_THROW(analyzePlaneNoise(plane.data(), -1, 16, &m, 2, 0, &stack), std::invalid_argument);
  EXPECT_THROW(analyzePlaneNoise(plane.data(), 16, 16, nullptr, 2, 0, &stack), std::invalid_argument);
  EXPECT_THROW(analyzePlaneNoise(nullptr, 16, 16, &m, 2, 0, &stack), std::invalid_argument);
  for (int64_t levels : {0, 6}) EXPECT_THROW(analyzePlaneNoise(plane.data(), 16, 16, &m, levels, 0, &stack), std::invalid_argument);
  for (int32_t q : {-2, 5}) EXPECT_THROW(analyzePlaneNoise(plane.data(), 16, 16, &m, 2, q, &stack), std::invalid_argument);
  EXPECT_THROW(analyzePlaneLevels(plane.data(), 16, -3, &m), std::invalid_argument);
  EXPECT_EQ(stack.groupCount, 0);
}

TEST(ComputeScaleVariation, SpreadPerHalvingRelativeToTheFirstMean) {
  // Mean 4; samples 1, 3, 5, 7 give an RMS deviation of sqrt(5); the 2 x 2
  // means 2 and 6 one of 2; the 1 x 1 map ends the list.
  const float map[16] = {1, 3, 1, 3, 1, 3, 1, 3, 5, 7, 5, 7, 5, 7, 5, 7};
  std::vector<float> scratch(16, -7.0f);
  float out[8];
  std::fill(out, out + 8, -1e6f);
  computeScaleVariation(map, scratch.data(), out, 4, 4);
  EXPECT_NEAR(out[0], std::sqrt(5.0) / 4, 1e-6);
  EXPECT_NEAR(out[1], 0.5, 1e-6);
  for (int s = 2; s < 8; ++s) EXPECT_EQ(out[s], -1e6f);

  // Odd sides: 5 x 3 halves to 2 x 1 (under 4 samples): one value.
  const float odd[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::fill(out, out + 8, -1e6f);
  computeScaleVariation(odd, scratch.data(), out, 5, 3);
  EXPECT_GT(out[0], 0.0f);
  EXPECT_EQ(out[1], -1e6f);

  // A zero mean or fewer than 4 samples write nothing.
  const float zeros[16] = {};
  std::fill(out, out + 8, -1e6f);
  computeScaleVariation(zeros, scratch.data(), out, 4, 4);
  computeScaleVariation(map, scratch.data(), out, 3, 1);
  for (float v : out) EXPECT_EQ(v, -1e6f);

  // A 256 x 256 map stops after 8 values.
  std::vector<float> big = noisePlane(256, 256, 10.0f);
  std::vector<float> bigScratch(256 * 256);
  float many[9];
  std::fill(many, many + 9, -1e6f);
  computeScaleVariation(big.data(), bigScratch.data(), many, 256, 256);
  for (int s = 0; s < 8; ++s) EXPECT_GT(many[s], 0.0f) << s;
  EXPECT_EQ(many[8], -1e6f);
}

}  // namespace
