#include "engine/filter/analysis/uniform_area_measurements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/processor_info.h"

namespace {

std::vector<float> noisePlane(int64_t width, int64_t height, float mean, float sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(mean, sigma);
  std::vector<float> v(static_cast<size_t>(width * height));
  for (float& x : v) x = d(rng);
  return v;
}

// ---- computeLocalDetailMap

struct Candidates {
  explicit Candidates(int64_t total)
      : columns(static_cast<size_t>(total), 99), rows(static_cast<size_t>(total), 99),
        means(static_cast<size_t>(total), 99.0f), scores(static_cast<size_t>(total), 99.0f) {}
  int64_t found() const {
    return std::count_if(columns.begin(), columns.end(), [](int64_t c) { return c != -1; });
  }
  // Every entry from `first` on is -1 in all four arrays.
  bool emptyFrom(int64_t first) const {
    for (size_t g = static_cast<size_t>(first); g < columns.size(); ++g)
      if (columns[g] != -1 || rows[g] != -1 || means[g] != -1.0f || scores[g] != -1.0f) return false;
    return true;
  }
  std::vector<int64_t> columns, rows;
  std::vector<float> means, scores;
};

Candidates detailMap(const std::vector<float>& plane, int64_t w, int64_t h, int64_t hw, int64_t hh, int64_t blur,
                     int64_t bins, int64_t perBin) {
  Candidates c(bins * perBin);
  computeLocalDetailMap(plane.data(), w, h, hw, hh, blur, bins, perBin, c.columns.data(), c.rows.data(),
                        c.means.data(), c.scores.data());
  return c;
}

TEST(ComputeLocalDetailMap, NoInteriorGivesNoCandidates) {
  const std::vector<float> plane = noisePlane(40, 30, 100.0f, 3.0f, 1);
  // Windows of 2 x 20 + 1 = 41 columns, or 31 rows, do not fit.
  EXPECT_TRUE(detailMap(plane, 40, 30, 20, 2, 1, 16, 4).emptyFrom(0));
  EXPECT_TRUE(detailMap(plane, 40, 30, 2, 15, 1, 16, 4).emptyFrom(0));
  // Exactly fitting: one window position.
  const Candidates one = detailMap(plane, 40, 30, 2, 14, 1, 16, 4);
  EXPECT_EQ(one.rows[0], 14);
  EXPECT_GE(one.found(), 1);
}

TEST(ComputeLocalDetailMap, OneBrightnessGivesAtMostOneBinOfCandidates) {
  // Noise around 100 (bin 6 of 16): after 4 candidates the bin is full and
  // every sample of its brightness range is taken.
  const std::vector<float> plane = noisePlane(200, 150, 100.0f, 2.0f, 2);
  const Candidates c = detailMap(plane, 200, 150, 8, 8, 3, 16, 4);
  EXPECT_EQ(c.found(), 4);
  EXPECT_TRUE(c.emptyFrom(4));
  for (int g = 0; g < 4; ++g) {
    EXPECT_NEAR(c.means[g], 100.0f, 2.0f);
    EXPECT_GT(c.scores[g], 0.0f);
    if (g > 0) {
      EXPECT_GE(c.scores[g], c.scores[g - 1]);  // best first
    }
    for (int o = 0; o < g; ++o)  // no centre inside an earlier window
      EXPECT_TRUE(std::llabs(c.columns[g] - c.columns[o]) > 8 || std::llabs(c.rows[g] - c.rows[o]) > 8);
  }
}

TEST(ComputeLocalDetailMap, BrightnessBinsSpreadTheCandidates) {
  // Four vertical stripes of brightness 24, 88, 168, 232 (the middles of bins
  // 1, 5, 10, 14 of 16), equally noisy: the eight best candidates are two per stripe; the
  // windows across stripe edges (more detail, brightness of other bins) come
  // later, and no bin ever holds more than two.
  const int64_t w = 240, h = 100;
  const float brightness[4] = {24.0f, 88.0f, 168.0f, 232.0f};
  std::vector<float> plane = noisePlane(w, h, 0.0f, 1.0f, 3);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) plane[static_cast<size_t>(y * w + x)] += brightness[x / 60];
  const Candidates c = detailMap(plane, w, h, 6, 6, 2, 16, 2);
  ASSERT_GE(c.found(), 8);
  int perStripe[4] = {};
  for (int g = 0; g < 8; ++g) ++perStripe[c.columns[g] / 60];
  for (int s = 0; s < 4; ++s) EXPECT_EQ(perStripe[s], 2) << s;
  int perBin[16] = {};
  for (int64_t g = 0; g < c.found(); ++g) ++perBin[std::clamp(int(16 * c.means[g] / 256), 0, 15)];
  for (int b = 0; b < 16; ++b) EXPECT_LE(perBin[b], 2) << b;
  EXPECT_TRUE(c.emptyFrom(c.found()));
}

TEST(ComputeLocalDetailMap, TiesGoToTheLowerRowThenFurtherRight) {
  // A flat black plane: every score is 0. The scan keeps the first of equal
  // scores from the bottom right: the last interior row (27), rightmost first
  // (37); then, with the centres of that window taken, the same row three
  // columns further left beats every higher row further right.
  const std::vector<float> flat(40 * 30, 0.0f);
  const Candidates c = detailMap(flat, 40, 30, 2, 2, 1, 16, 4);
  ASSERT_EQ(c.found(), 4);
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(c.rows[g], 27) << g;
    EXPECT_EQ(c.columns[g], 37 - 3 * g) << g;
    EXPECT_EQ(c.scores[g], 0.0f);
    EXPECT_EQ(c.means[g], 0.0f);
  }
  EXPECT_TRUE(c.emptyFrom(4));
}

TEST(ComputeLocalDetailMap, RejectsInvalidArguments) {
  const std::vector<float> plane(100, 1.0f);
  Candidates c(4);
  EXPECT_THROW(computeLocalDetailMap(plane.data(), 10, 10, -1, 1, 1, 2, 2, c.columns.data(), c.rows.data(),
                                     c.means.data(), c.scores.data()),
               std::invalid_argument);
  EXPECT_THROW(computeLocalDetailMap(nullptr, 10, 10, 1, 1, 1, 2, 2, c.columns.data(), c.rows.data(),
                                     c.means.data(), c.scores.data()),
               std::invalid_argument);
}

// ---- measureAreaPyramidStats

class MeasureAreaPyramidStats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    detectProcessorInfo();
    // The noise reference: a pure noise plane analysed at quality 3.
    const std::vector<float> reference = noisePlane(256, 256, 128.0f, 4.0f, 50);
    GrowingMemoryStack stack;
    analyzePlaneNoise(reference.data(), 256, 256, &model, 2, 3, &stack);
  }

  struct Result {
    std::vector<float> weights, lowPass, residualRms;
  };
  Result measure(const std::vector<float>& plane, int64_t w, int64_t h, float initialWeight = 1.0f) {
    const size_t n = static_cast<size_t>(w * h);
    Result r{std::vector<float>(n, initialWeight), std::vector<float>(n, -5.0f), std::vector<float>(n, -5.0f)};
    measureAreaPyramidStats(plane.data(), r.weights.data(), r.lowPass.data(), r.residualRms.data(), w, h, &model,
                            &stack);
    EXPECT_EQ(stack.groupCount, 0);
    return r;
  }
  static double mean(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += x;
    return s / static_cast<double>(v.size());
  }

  static NoiseParameters model;
  GrowingMemoryStack stack;
};

NoiseParameters MeasureAreaPyramidStats::model;

TEST_F(MeasureAreaPyramidStats, LowPassIsTheUpsampledNextLevel) {
  const int64_t w = 75, h = 50;  // odd width
  const std::vector<float> plane = noisePlane(w, h, 90.0f, 5.0f, 6);
  const Result r = measure(plane, w, h);
  // 3 x 3 blur with edge replication, 2 x 2 down, 2x up with level 0's odd flags.
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  DirectionalBoxFilter rows, columns;
  rows.init(w, h, 0.0f);
  columns.init(w, h, 1.5707964f);
  std::vector<float> a(plane.size()), b(plane.size()), level1(static_cast<size_t>(g.size[1])), want(plane.size());
  rows.apply(plane.data(), a.data(), 1, false);
  columns.apply(a.data(), b.data(), 1, false);
  downsamplePlane2x(b.data(), level1.data(), w, h);
  upsamplePlane2x(level1.data(), want.data(), g.width[1], g.height[1], g.widthOdd[0], g.heightOdd[0]);
  EXPECT_EQ(r.lowPass, want);
}

TEST_F(MeasureAreaPyramidStats, NoiseKeepsWeightStructureLosesIt) {
  const int64_t w = 128, h = 128;
  const std::vector<float> noise = noisePlane(w, h, 128.0f, 4.0f, 7);
  std::vector<float> stripes = noise;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      stripes[static_cast<size_t>(y * w + x)] += 12.0f * std::sin(0.9f * float(x) + 0.45f * float(y));
  const Result flat = measure(noise, w, h), structured = measure(stripes, w, h);
  for (const Result* r : {&flat, &structured})
    for (size_t i = 0; i < r->weights.size(); ++i) {
      ASSERT_GE(r->weights[i], 0.0f);
      ASSERT_LE(r->weights[i], 1.0f);
      ASSERT_GE(r->residualRms[i], 0.0f);
    }
  // About 0.88 and 0.004 here.
  EXPECT_GT(mean(flat.weights), 0.7);
  EXPECT_LT(mean(structured.weights), 0.1);

  // The residual's local RMS follows the noise.
  const std::vector<float> louder = noisePlane(w, h, 128.0f, 8.0f, 7);
  EXPECT_NEAR(mean(measure(louder, w, h).residualRms) / mean(flat.residualRms), 2.0, 0.1);
}

TEST_F(MeasureAreaPyramidStats, MultipliesIntoTheCallersWeights) {
  const int64_t w = 64, h = 48;
  const std::vector<float> plane = noisePlane(w, h, 60.0f, 3.0f, 8);
  const Result one = measure(plane, w, h, 1.0f), half = measure(plane, w, h, 0.5f);
  for (size_t i = 0; i < one.weights.size(); ++i) ASSERT_EQ(half.weights[i], 0.5f * one.weights[i]) << i;
  EXPECT_EQ(half.residualRms, one.residualRms);
}

TEST_F(MeasureAreaPyramidStats, RejectsAreasUnderFourByFour) {
  const std::vector<float> plane(12, 1.0f);
  std::vector<float> a(12), b(12), c(12);
  EXPECT_THROW(measureAreaPyramidStats(plane.data(), a.data(), b.data(), c.data(), 3, 4, &model, &stack),
               std::invalid_argument);
  EXPECT_EQ(stack.groupCount, 0);
  // The smallest area works.
  const std::vector<float> small = noisePlane(4, 4, 10.0f, 1.0f, 9);
  const Result r = measure(small, 4, 4);
  for (float x : r.weights) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
