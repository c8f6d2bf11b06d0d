/*
 * Checks the spline and linear interpolators against curves worked out by hand or by finite
 * differences. The tests load points with setPoints and then sample value, also beyond both ends,
 * where the outermost piece carries on. A new build replaces the one before it, and an
 * interpolator without points answers 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/runtime/linear_interpolator.h"
#include "engine/runtime/spline_interpolator.h"

namespace {

TEST(SplineInterpolator, ThreePointValues) {
  const double xs[3] = {0, 1, 2}, ys[3] = {0, 1, 0};
  std::unique_ptr<BaseInterpolator<double>> s = std::make_unique<SplineInterpolator<double>>();
  s->setPoints(xs, ys, 3);
  // Zero curvature at both ends gives a second derivative of -3 at x = 1, so the first cubic is
  // 1.5x - 0.5x^3: 0.75 - 0.0625 = 0.6875 at 0.5, and -1.5 + 0.5 = -1 at -1.
  EXPECT_DOUBLE_EQ(s->value(1), 1.0);
  EXPECT_DOUBLE_EQ(s->value(0.5), 0.6875);
  EXPECT_DOUBLE_EQ(s->value(1.5), 0.6875);
  EXPECT_DOUBLE_EQ(s->value(0), 0.0);
  EXPECT_DOUBLE_EQ(s->value(2), 0.0);
  EXPECT_DOUBLE_EQ(s->value(-1), -1.0);  // first cubic extended
  EXPECT_DOUBLE_EQ(s->value(3), -1.0);   // last cubic extended
}

TEST(SplineInterpolator, TwoPointsAreALine) {
  const double xs[2] = {1, 3}, ys[2] = {2, 6};
  SplineInterpolator<double> s;
  s.setPoints(xs, ys, 2);
  for (double x : {-2.0, 0.0, 1.0, 1.5, 2.0, 3.0, 4.0}) EXPECT_NEAR(s.value(x), 2 * x, 1e-12) << x;
}

// Through every point, smooth at the inner points, straight at the ends.
TEST(SplineInterpolator, NaturalSplineProperties) {
  const std::vector<double> xs = {-1.0, 0.25, 1.0, 2.5, 3.0, 4.75};
  const std::vector<double> ys = {2.0, -1.0, 0.5, 3.0, 2.0, -2.0};
  SplineInterpolator<double> s;
  s.setPoints(xs.data(), ys.data(), static_cast<int32_t>(xs.size()));
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(s.value(xs[i]), ys[i], 1e-12) << i;
  const double e = 1e-5;
  for (size_t i = 1; i + 1 < xs.size(); ++i) {
    const double x = xs[i];
    // Even on a smooth curve the two quotients differ by about e times the curvature, which the
    // tolerance has to absorb.
    const double left = (s.value(x) - s.value(x - e)) / e;
    const double right = (s.value(x + e) - s.value(x)) / e;
    EXPECT_NEAR(left, right, 1e-3) << "slope at point " << i;
  }
  // The three samples run forwards from x, so the second start sits 2e before the last point to
  // keep them all within the data.
  for (double x : {xs.front(), xs.back() - 2 * e}) {
    const double second = (s.value(x + 2 * e) - 2 * s.value(x + e) + s.value(x)) / (e * e);
    EXPECT_NEAR(second, 0.0, 0.05) << "curvature at " << x;
  }
}

TEST(SplineInterpolator, RebuildClearAndTooFewPoints) {
  SplineInterpolator<double> s;
  EXPECT_EQ(s.value(1.0), 0.0);  // never built
  const double xs[3] = {0, 1, 2}, ys[3] = {0, 1, 0};
  s.setPoints(xs, ys, 3);
  const double ys2[3] = {5, 5, 5};
  s.setPoints(xs, ys2, 3);
  EXPECT_DOUBLE_EQ(s.value(0.5), 5.0);
  s.clear();
  // clear drops the curve but not the count: pointCount still says 3 while value falls back to 0.
  EXPECT_EQ(s.pointCount(), 3);
  EXPECT_EQ(s.value(0.5), 0.0);

  const double one = 7.0, at = 2.0;
  s.setPoints(&at, &one, 1);
  for (double x : {-1.0, 2.0, 9.0}) EXPECT_EQ(s.value(x), 7.0);
  s.setPoints(nullptr, nullptr, 0);
  EXPECT_EQ(s.value(1.0), 0.0);
}

TEST(LinearInterpolator, ValuesAndEndLines) {
  const double xs[3] = {0, 1, 3}, ys[3] = {0, 2, 3};
  std::unique_ptr<BaseInterpolator<double>> l = std::make_unique<LinearInterpolator<double>>();
  l->setPoints(xs, ys, 3);
  struct Case { double x, want; };
  // The slopes are 2 and then 0.5: 2 + 0.5 = 2.5 at x = 2, 0 - 2 = -2 at -1, and 3 + 2 * 0.5 = 4
  // at 5.
  const Case cases[] = {{2, 2.5}, {-1, -2}, {5, 4}, {3, 3}, {0, 0}, {1, 2}, {0.5, 1}, {-0.5, -1}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(l->value(c.x), c.want) << "x=" << c.x;
}

TEST(LinearInterpolator, RebuildClearAndTooFewPoints) {
  LinearInterpolator<double> l;
  EXPECT_EQ(l.value(1.0), 0.0);
  const double xs[2] = {0, 1}, ys[2] = {0, 1};
  l.setPoints(xs, ys, 2);
  const double ys2[2] = {4, 2};
  l.setPoints(xs, ys2, 2);
  // The rebuilt line is 4 - 2x, so 0 at 2 and 6 at -1; the first line would give 2 and -1.
  EXPECT_DOUBLE_EQ(l.value(2.0), 0.0);
  EXPECT_DOUBLE_EQ(l.value(-1.0), 6.0);
  l.clear();
  EXPECT_EQ(l.value(0.5), 0.0);

  const double one = 7.0, at = 2.0;
  l.setPoints(&at, &one, 1);
  for (double x : {-1.0, 2.0, 9.0}) EXPECT_EQ(l.value(x), 7.0);
}

}  // namespace
