/*
 * Pins the numeric results of the statistics helpers: shuffling, normal quantiles, determinants,
 * polynomial fits, a ratio ramp, selection by rank and level extrapolation. Small cases carry
 * results worked out by hand, while the quantile table and the radix selection are compared with
 * an independent computation. Degenerate input such as zero counts, NaN, ranks out of range and
 * too many coefficients has a defined result here, which callers may come to depend on. The tests
 * share no state, and the random keys come from a fixed seed.
 */
#include "engine/runtime/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(ShuffledIndices, FixedOrders) {
  const std::vector<std::vector<int64_t>> expected = {
      {0}, {0, 1}, {2, 0, 1}, {1, 2, 4, 3, 0}, {1, 2, 0, 6, 7, 3, 5, 4}};
  for (const auto& want : expected) {
    const int64_t n = static_cast<int64_t>(want.size());
    // The second call must give the same order as the first, so no generator state may carry over
    // between calls. The order depends on n alone, and the -7 fill exposes an entry that was not
    // written.
    for (int call = 0; call < 2; ++call) {
      std::vector<int64_t> got(want.size(), -7);
      shuffledIndices(got.data(), n);
      EXPECT_EQ(got, want) << "n=" << n << " call " << call;
    }
  }
}

TEST(ShuffledIndices, LargeIsPermutationAndZeroWritesNothing) {
  std::vector<int64_t> v(1000);
  shuffledIndices(v.data(), 1000);
  std::vector<int64_t> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
  // The identity order would pass the permutation check above, so this confirms that elements
  // really moved.
  EXPECT_FALSE(std::is_sorted(v.begin(), v.end()));

  int64_t untouched = 42;
  shuffledIndices(&untouched, 0);
  EXPECT_EQ(untouched, 42);
}

TEST(NormalQuantile, Edges) {
  // p is rounded to a hundredth and looked up: 0.004 becomes 0 and gives the end value -2.5, while
  // 0.006 becomes 0.01 and gives -2.326. Values outside 0..1 take the nearer end.
  struct Case { float p; float want; };
  // Halves round up: 0.975 and 0.025 take the entries of 0.98 and 0.03.
  const Case cases[] = {{0.5f, 0.0f},     {0.0f, -2.5f},  {1.0f, 2.5f},    {-3.0f, -2.5f},
                        {7.0f, 2.5f},     {0.004f, -2.5f}, {0.006f, -2.326f}, {0.01f, -2.326f},
                        {0.99f, 2.326f}, {0.996f, 2.5f},  {0.975f, 2.054f}, {0.025f, -1.881f},
                        {0.974f, 1.881f}, {0.0249f, -2.054f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(normalQuantile(c.p), c.want) << "p=" << c.p;
  EXPECT_TRUE(std::isnan(normalQuantile(std::nanf(""))));
}

// Every inner table entry is the true quantile of k / 100 to three decimals.
TEST(NormalQuantile, TableMatchesComputedQuantiles) {
  for (int k = 1; k <= 99; ++k) {
    const double p = k / 100.0;
    double lo = -10, hi = 10;
    // Bisection on the normal distribution function, written as 0.5 * erfc(-x / sqrt(2)): a
    // midpoint whose probability is below p raises lo, otherwise it lowers hi. 200 halvings of an
    // interval 20 wide go far beyond double precision, so lo and hi end up practically equal.
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    const double want = std::round(0.5 * (lo + hi) * 1000.0) / 1000.0;
    EXPECT_FLOAT_EQ(normalQuantile(static_cast<float>(p)), static_cast<float>(want)) << "k=" << k;
  }
}

// Start of row i. Rows lie kDeterminantStride apart whatever order is passed to determinant, so a
// matrix of lower order uses only the first entries of each row.
double* row(std::vector<double>& m, int i) { return m.data() + i * kDeterminantStride; }

TEST(Determinant, KnownMatrices) {
  std::vector<double> m(36, 0.0);
  for (int i = 0; i < 5; ++i) row(m, i)[i] = 1.0;
  EXPECT_DOUBLE_EQ(determinant(m.data(), 5), 1.0);

  // Two equal rows.
  const double rows[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4}, {2, 9, 4, 1}};
  std::fill(m.begin(), m.end(), 0.0);
  for (int i = 0; i < 4; ++i) std::copy(rows[i], rows[i] + 4, row(m, i));
  EXPECT_DOUBLE_EQ(determinant(m.data(), 4), 0.0);

  // 2 (3 * 2 - 2 * 1) - 0 + 1 (1 * 1 - 3 * 1) = 6.
  const double r3[3][3] = {{2, 0, 1}, {1, 3, 2}, {1, 1, 2}};
  std::fill(m.begin(), m.end(), 0.0);
  for (int i = 0; i < 3; ++i) std::copy(r3[i], r3[i] + 3, row(m, i));
  EXPECT_DOUBLE_EQ(determinant(m.data(), 3), 6.0);

  // Lower triangular 6 x 6 with rows swapped once: minus the diagonal product.
  std::fill(m.begin(), m.end(), 0.0);
  // The diagonal is 1, 2, ..., 6 with zeros above it, so the determinant is 6! = 720 whatever the
  // entries below the diagonal are.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) row(m, i)[j] = (i == j) ? i + 1.0 : 0.5 * (i + j);
  std::vector<double> swapped = m;
  // Rows 1 and 4 trade places, which flips the sign. It also leaves a zero at diagonal position
  // (4, 4), so multiplying the diagonal as it stands would give 0 instead of -720.
  std::copy(row(m, 1), row(m, 1) + 6, row(swapped, 4));
  std::copy(row(m, 4), row(m, 4) + 6, row(swapped, 1));
  EXPECT_DOUBLE_EQ(determinant(m.data(), 6), 720.0);
  EXPECT_DOUBLE_EQ(determinant(swapped.data(), 6), -720.0);

  // Order 1 reads just the top left entry, which is 1. Orders of zero and below give 0, not the 1
  // that an empty product would suggest.
  EXPECT_DOUBLE_EQ(determinant(m.data(), 1), 1.0);
  EXPECT_EQ(determinant(m.data(), 0), 0.0);
  EXPECT_EQ(determinant(m.data(), -2), 0.0);
}

TEST(Polynomial, EvaluateAndFit) {
  const double c[3] = {1, 2, 3};
  // Coefficients run from the constant term upwards: 1 + 2 * 2 + 3 * 4 = 17. With no coefficients
  // the sum is 0.
  EXPECT_DOUBLE_EQ(evalPolynomial(c, 3, 2.0), 17.0);
  EXPECT_DOUBLE_EQ(evalPolynomial(c, 3, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(evalPolynomial(c, 0, 5.0), 0.0);

  const float xf[3] = {0, 1, 2}, yf[3] = {1, 3, 5};
  double line[2] = {};
  fitPolynomialF(xf, yf, 3, line, 2);
  EXPECT_NEAR(line[0], 1.0, 1e-12);
  EXPECT_NEAR(line[1], 2.0, 1e-12);

  // A true least-squares line: (0,0), (1,1), (2,1) gives 1/6 + x/2.
  const double xd[3] = {0, 1, 2}, yd[3] = {0, 1, 1};
  // The means are x = 1 and y = 2/3, so the slope is (2/3 + 1/3) / 2 = 1/2 and the intercept 2/3 -
  // 1/2 = 1/6. No line meets all three points, unlike the float case above.
  fitPolynomialD(xd, yd, 3, line, 2);
  EXPECT_NEAR(line[0], 1.0 / 6.0, 1e-12);
  EXPECT_NEAR(line[1], 0.5, 1e-12);

  // Quartic recovered exactly from samples on it.
  const double want[5] = {0.5, -1.0, 0.25, 2.0, -0.125};
  std::vector<double> xs, ys;
  // Nine points from x = -2 to 2 for five unknowns: more than needed, but all on one quartic, so
  // the least-squares residual is zero and the fit must return the original coefficients.
  for (int i = 0; i < 9; ++i) {
    xs.push_back(-2.0 + 0.5 * i);
    ys.push_back(evalPolynomial(want, 5, xs.back()));
  }
  double got[5] = {};
  fitPolynomialD(xs.data(), ys.data(), 9, got, 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;

  // More coefficients than the fit supports: not a number, no overrun.
  double six[6] = {};
  fitPolynomialD(xs.data(), ys.data(), 9, six, 6);
  for (double v : six) EXPECT_TRUE(std::isnan(v));
}

TEST(RatioRamp, Table) {
  struct Case { float v, ref, w, want; };
  // The results follow a line in v / ref that rises from 0 at 1 - w to 1 at 1 + w: for 0.75, 1 and
  // 0.5 that is (0.75 - 0.5) / 1 = 0.25. With ref 0 a positive v gives 1 and other values 0; NaN
  // gives 0.
  const Case cases[] = {{1, 1, 0.5f, 0.5f}, {0.5f, 1, 0.5f, 0},  {2, 1, 0.5f, 1},   {3, 0, 1, 1},
                        {0, 0, 1, 0},       {-1, 0, 1, 0},       {0.75f, 1, 0.5f, 0.25f},
                        {2, 2, 0.25f, 0.5f}, {0.9f, 1, 0, 0},    {std::nanf(""), 1, 0.5f, 0}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ratioRamp(c.v, c.ref, c.w), c.want) << c.v << " " << c.ref << " " << c.w;
}

TEST(RadixSelect, SmallCases) {
  const uint32_t keys[4] = {5, 300, 7, 300};
  // Ranks count from 0 and duplicates occupy a rank each, so 300 answers both rank 0 and rank 1
  // before 7 follows at rank 2.
  EXPECT_EQ(radixSelectLargest(keys, 4, 0, 300), 300u);
  EXPECT_EQ(radixSelectLargest(keys, 4, 1, 300), 300u);
  EXPECT_EQ(radixSelectLargest(keys, 4, 2, 300), 7u);
  EXPECT_EQ(radixSelectLargest(keys, 4, 3, 300), 5u);
  EXPECT_EQ(radixSelectSmallest(keys, 4, 0, 300), 5u);
  EXPECT_EQ(radixSelectSmallest(keys, 4, 3, 300), 300u);
  const uint32_t one = 0xFFFFFFFFu;
  EXPECT_EQ(radixSelectSmallest(&one, 1, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(RadixSelect, MatchesNthElement) {
  std::mt19937 rng(2024);
  // The limits sit on both sides of each byte boundary (255 and 256, 0xFFFF and 0x10000, 0xFFFFFF
  // and 0x1000000), where the keys need one more byte. A limit of 0 makes all keys equal.
  const uint32_t maxKeys[] = {0u, 13u, 255u, 256u, 300u, 0xFFFFu, 0x10000u, 0xABCDEFu, 0xFFFFFFu, 0x1000000u, 0xFFFFFFFFu};
  for (uint32_t maxKey : maxKeys) {
    for (int64_t n : {1, 2, 17, 5000}) {
      std::uniform_int_distribution<uint32_t> dist(0, maxKey);
      std::vector<uint32_t> keys(static_cast<size_t>(n));
      for (auto& k : keys) k = dist(rng);
      for (int32_t k : {0, 1, static_cast<int32_t>(n / 2), static_cast<int32_t>(n - 1)}) {
        if (k >= n) continue;
        std::vector<uint32_t> s = keys;
        // nth_element puts at position k the value a full sort would put there. The second call
        // can reuse the reordered copy because only the order of its elements has changed.
        std::nth_element(s.begin(), s.begin() + k, s.end());
        EXPECT_EQ(radixSelectSmallest(keys.data(), n, k, maxKey), s[static_cast<size_t>(k)])
            << "maxKey=" << maxKey << " n=" << n << " k=" << k;
        std::nth_element(s.begin(), s.begin() + k, s.end(), std::greater<uint32_t>());
        EXPECT_EQ(radixSelectLargest(keys.data(), n, k, maxKey), s[static_cast<size_t>(k)])
            << "maxKey=" << maxKey << " n=" << n << " k=" << k;
      }
    }
  }
}

TEST(RadixSelect, RankOutsideRangeIsClamped) {
  const uint32_t keys[3] = {9, 4, 6};
  // Rank -1 acts as 0, and ranks 3 and 50 act as 2, the last of three keys. With no keys there is
  // no rank to clamp to and the result is 0.
  EXPECT_EQ(radixSelectLargest(keys, 3, -1, 9), 9u);
  EXPECT_EQ(radixSelectLargest(keys, 3, 3, 9), 4u);
  EXPECT_EQ(radixSelectSmallest(keys, 3, 50, 9), 9u);
  EXPECT_EQ(radixSelectSmallest(keys, 0, 0, 9), 0u);
}

TEST(ExtrapolateLevelValue, Table) {
  // -1e6 comes back unchanged instead of being multiplied. Other values give minus their magnitude
  // times the factor, so 3 and -3 both give -6.
  EXPECT_EQ(extrapolateLevelValue(-1e6f, 2.0f), -1e6f);
  EXPECT_EQ(extrapolateLevelValue(3.0f, 2.0f), -6.0f);
  EXPECT_EQ(extrapolateLevelValue(-3.0f, 2.0f), -6.0f);
  EXPECT_EQ(extrapolateLevelValue(0.1f, 3.0f), static_cast<float>(-(static_cast<double>(0.1f) * 3.0)));
}

}  // namespace
