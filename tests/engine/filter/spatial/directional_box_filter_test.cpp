/*
 * Checks a box filter that averages samples along digital lines at an angle between 0 and pi. A
 * double-precision reference works each output out from the angle alone, while the filter uses
 * tables prepared by init or reinit and read by apply. The brute-force tests compare the two over
 * many directions, radii, sizes and both edge modes; the others look into the line tables, edge
 * outputs, table reuse, copies and refused arguments. A filter must be initialised for a plane's
 * size and angle before it is applied, after which radius and edge mode may change freely.
 */
#include "engine/filter/spatial/directional_box_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "tests/support/random_floats.h"

namespace {

// Fills in the processor flag before any test runs, so that code consulting processorInfo sees
// what this machine supports.
class SseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { processorInfo.hasSSE41 = cpuHasSSE41(); }
};
// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SseEnvironment);

constexpr double kPi = 3.14159265358979323846;

std::vector<float> randomPlane(int64_t n, uint32_t seed) {
  return vvtest::uniformFloats(static_cast<size_t>(n), seed, 0.0f, 255.0f);
}

// The filter by definition, in double: every sample's digital line and
// position worked out from the angle alone, the window summed directly.
std::vector<double> bruteForce(const std::vector<float>& src, int64_t w, int64_t h, float angle, int64_t r,
                               bool zeroPad) {
  std::vector<double> out(src.size());
  auto s = [&](int64_t x, int64_t y) { return double(src[size_t(y * w + x)]); };
  // Within 0.01 radians of 0 or pi/2 the line is treated as an exact row or column. Angles just
  // below pi get no such treatment and go through the general path.
  if (std::fabs(angle) < 0.01f || std::fabs(1.5707964f - angle) < 0.01f) {
    const bool rows = std::fabs(angle) < 0.01f;
    const int64_t length = rows ? w : h;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const int64_t i = rows ? x : y;
        double sum = 0;
        for (int64_t k = i - r; k <= i + r; ++k) {
          // Axis-aligned windows always divide by 2r + 1. Without zero padding, positions beyond
          // the end repeat the edge sample, so with r = 1 the first output is (2 * s0 + s1) / 3.
          if (zeroPad && (k < 0 || k >= length)) continue;
          const int64_t c = k < 0 ? 0 : k >= length ? length - 1 : k;
          sum += rows ? s(c, y) : s(x, c);
        }
        out[size_t(y * w + x)] = sum / double(2 * r + 1);
      }
    return out;
  }
  // Angles above pi/2 are folded back to pi - angle and the line is walked from the far end, so
  // one slope rule serves both halves.
  const bool mirrored = angle > 1.5707964f;
  const float a = mirrored ? 3.1415927f - angle : angle;
  // Lines up to pi/4 advance one column per step and steeper ones one row per step. This keeps the
  // slope t at about 1 or less, so a line never skips a position.
  const bool shallow = double(a) <= kPi / 4;
  const double t = std::tan(double(shallow ? a : 1.5707964f - a));
  // The added 0.26 keeps half steps away from rounding ties. With t = 0.5, positions 0 to 6 give
  // 0, 1, 1, 2, 2, 3, 3.
  auto step = [&](int64_t k) { return int64_t(std::nearbyint(double(k) * t + 0.26)); };
  const int64_t length = shallow ? w : h, across = shallow ? h : w;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      // Position k along the line, line index j across it.
      const int64_t along = shallow ? x : y;
      const int64_t k = mirrored ? length - 1 - along : along;
      // Subtracting the step leaves a number that is constant along one line. It may be negative,
      // for lines that enter the plane through its side.
      const int64_t j = (shallow ? y : x) - step(k);
      double sum = 0;
      int64_t count = 0;
      for (int64_t kk = k - r; kk <= k + r; ++kk) {
        // Angled lines drop outside positions in both modes, unlike rows and columns, which repeat
        // the edge. The modes differ only in the divisor chosen below.
        if (kk < 0 || kk >= length) continue;
        const int64_t cross = j + step(kk);
        if (cross < 0 || cross >= across) continue;
        const int64_t alongK = mirrored ? length - 1 - kk : kk;
        sum += shallow ? s(alongK, cross) : s(cross, alongK);
        ++count;
      }
      // The count is at least 1, because the window's middle position is the output sample itself.
      out[size_t(y * w + x)] = sum / double(zeroPad ? 2 * r + 1 : count);
    }
  return out;
}

// All 16 directions, radii 0..8, both edge modes, on planes inside the old
// table limits (lines of at most 512 samples, at most 1024 lines) and beyond
// them: longer lines, more lines, taller planes.
TEST(DirectionalBoxFilterBruteForce, AllDirectionsRadiiAndEdgeModes) {
  const int64_t sizes[][2] = {{61, 47}, {17, 128}, {600, 40}, {40, 700}, {1100, 24}};
  for (const auto& size : sizes) {
    const int64_t w = size[0], h = size[1];
    const std::vector<float> src = randomPlane(w * h, uint32_t(w * 7 + h));
    std::vector<float> dst(src.size());
    for (int direction = 0; direction < 16; ++direction) {
      const float angle = float(direction * kPi / 16);
      // One initialisation serves all radii and both edge modes, which also shows that apply
      // leaves the tables intact.
      DirectionalBoxFilter filter;
      filter.init(w, h, angle);
      for (int64_t r = 0; r <= 8; ++r)
        for (bool zeroPad : {false, true}) {
          // NaN fails the comparison below, so a sample the filter never wrote cannot pass with a
          // value from the previous run.
          std::fill(dst.begin(), dst.end(), std::numeric_limits<float>::quiet_NaN());
          filter.apply(src.data(), dst.data(), r, zeroPad);
          const std::vector<double> expected = bruteForce(src, w, h, angle, r, zeroPad);
          for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_NEAR(dst[i], expected[i], 2e-3)
                << w << "x" << h << " direction " << direction << " r " << r << " zeroPad " << zeroPad
                << " sample " << i % size_t(w) << "," << i / size_t(w);
        }
    }
  }
}

// Radii above 31 and windows longer than the lines, where a fixed weight
// table would have run out.
TEST(DirectionalBoxFilterBruteForce, LargeRadii) {
  const int64_t w = 45, h = 30;
  const std::vector<float> src = randomPlane(w * h, 3);
  std::vector<float> dst(src.size());
  // The angles cover a row, a shallow line, a column and a mirrored steep line. A radius of 200
  // gives a window of 401 samples on lines of at most 45.
  for (float angle : {0.0f, 0.3f, 1.5707964f, 2.2f})
    for (int64_t r : {31, 32, 50, 200})
      for (bool zeroPad : {false, true}) {
        DirectionalBoxFilter filter;
        filter.init(w, h, angle);
        filter.apply(src.data(), dst.data(), r, zeroPad);
        const std::vector<double> expected = bruteForce(src, w, h, angle, r, zeroPad);
        for (size_t i = 0; i < dst.size(); ++i)
          ASSERT_NEAR(dst[i], expected[i], 2e-3) << "angle " << angle << " r " << r << " sample " << i;
      }
}

TEST(DirectionalBoxFilterGeometry, SpecialDirectionsAndLineOffsets) {
  DirectionalBoxFilter filter;
  filter.init(20, 10, 0.005f);
  EXPECT_TRUE(filter.horizontal);
  filter.init(20, 10, 1.575f);
  EXPECT_TRUE(filter.vertical);
  // The same object was horizontal a moment ago, so init has to clear the earlier flag.
  EXPECT_FALSE(filter.horizontal);

  filter.init(20, 10, 0.4636476f);  // atan(0.5)
  ASSERT_FALSE(filter.horizontal || filter.vertical);
  EXPECT_EQ(filter.lineLength, 20);
  const int32_t rows[7] = {0, 1, 1, 2, 2, 3, 3};
  // An offset is row * width + column. At k = 3 the line has dropped 2 rows, which gives 2 * 20 +
  // 3 = 43.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(filter.lineOffsets[k], rows[k] * 20 + k) << k;
  // Besides the 10 lines that start in the first column, one more is needed for each row the line
  // drops across the width. The drop at column 19 is 10, so there are 20 lines.
  EXPECT_EQ(filter.lineCount, 10 + (filter.lineOffsets[19] / 20));

  // pi/4 (just above it in single precision: steep) steps one row per column;
  // 3pi/4 runs the same lines mirrored.
  filter.init(8, 6, 0.7853982f);
  EXPECT_EQ(filter.lineLength, 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(filter.lineOffsets[k], k * 8 + k);
  filter.init(8, 6, 2.3561945f);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(filter.lineOffsets[k], (5 - k) * 8 + k);

  // Every sample lies on exactly one line.
  for (float angle : {0.3f, 0.9f, 2.0f, 2.9f}) {
    filter.init(33, 21, angle);
    std::vector<int> hits(33 * 21, 0);
    for (int64_t l = 0; l < filter.lineCount; ++l)
      for (int32_t k = 0; k < filter.lines[l].count; ++k) {
        // A line stores a base and a first position in the shared offset table; only their sum is
        // a sample index, so the sum is what gets range-checked.
        const int64_t index = int64_t(filter.lines[l].start) + filter.lineOffsets[filter.lines[l].first + k];
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 33 * 21);
        ++hits[size_t(index)];
      }
    for (int n : hits) ASSERT_EQ(n, 1) << angle;
  }
}

TEST(DirectionalBoxFilterEdges, FirstOutputsOfRowsAndLines) {
  const int64_t w = 16, h = 4;
  const std::vector<float> src = randomPlane(w * h, 11);
  std::vector<float> dst(src.size());
  DirectionalBoxFilter filter;
  filter.init(w, h, 0.0f);
  filter.apply(src.data(), dst.data(), 1, true);
  EXPECT_FLOAT_EQ(dst[0], (src[0] + src[1]) / 3);
  filter.apply(src.data(), dst.data(), 1, false);
  EXPECT_FLOAT_EQ(dst[0], (2 * src[0] + src[1]) / 3);
  // A horizontal window at least the row long: every output is the row's sum / (2r + 1).
  filter.apply(src.data(), dst.data(), w - 1, true);
  double rowSum = 0;
  for (int64_t x = 0; x < w; ++x) rowSum += src[size_t(x)];
  for (int64_t x = 0; x < w; ++x) EXPECT_NEAR(dst[size_t(x)], rowSum / double(2 * w - 1), 1e-3);

  // An angled line's first sample without zero padding: the mean of two.
  filter.init(w, h, 0.3f);
  filter.apply(src.data(), dst.data(), 1, false);
  int64_t l = 0;
  while (l < filter.lineCount && filter.lines[l].count < 2) ++l;
  ASSERT_LT(l, filter.lineCount);
  const DirectionalLine& line = filter.lines[l];
  const int64_t s0 = line.start + filter.lineOffsets[line.first];
  const int64_t s1 = line.start + filter.lineOffsets[line.first + 1];
  EXPECT_FLOAT_EQ(dst[size_t(s0)], (src[size_t(s0)] + src[size_t(s1)]) / 2);

  for (float angle : {0.0f, 0.7f, 1.5707964f}) {
    filter.init(w, h, angle);
    filter.apply(src.data(), dst.data(), 0, true);
    // Radius 0 must copy the plane exactly, so no tolerance is allowed for a row, an angled line
    // or a column.
    EXPECT_EQ(dst, src);
  }
}

TEST(DirectionalBoxFilterTables, GrowShrinkCopyAndMove) {
  const std::vector<float> small = randomPlane(30 * 20, 1), large = randomPlane(900 * 700, 2);
  std::vector<float> a(large.size()), b(large.size());
  DirectionalBoxFilter filter;
  filter.init(30, 20, 0.6f);
  filter.reinit(900, 700, 0.6f);  // tables grow
  EXPECT_GT(filter.lineLength, 512);
  // The 900-sample line drops 615 rows at this angle, which makes 700 + 615 = 1315 lines.
  EXPECT_GT(filter.lineCount, 1024);
  filter.apply(large.data(), a.data(), 3, false);
  // The angle changes too, from shallow to mirrored, so entries left over from the larger tables
  // must not show through.
  filter.reinit(30, 20, 2.5f);  // and are reused
  filter.apply(small.data(), b.data(), 3, true);
  std::vector<double> expected = bruteForce(small, 30, 20, 2.5f, 3, true);
  for (size_t i = 0; i < small.size(); ++i) ASSERT_NEAR(b[i], expected[i], 1e-3);

  DirectionalBoxFilter original;
  original.init(900, 700, 0.6f);
  DirectionalBoxFilter copy(original);
  DirectionalBoxFilter assigned;
  assigned = original;
  // The move comes last because the copy and the assignment still need the original's tables.
  DirectionalBoxFilter moved(std::move(original));
  for (DirectionalBoxFilter* f : {&copy, &assigned, &moved}) {
    std::fill(b.begin(), b.end(), 0.0f);
    f->apply(large.data(), b.data(), 3, false);
    // Exact equality also ties the grown tables to freshly built ones, as the values in a came
    // from the filter that was resized.
    ASSERT_EQ(a, b);
  }
}

TEST(DirectionalBoxFilterErrors, BadArgumentsAreRefused) {
  DirectionalBoxFilter filter;
  EXPECT_THROW(filter.init(-1, 5, 0.5f), std::invalid_argument);
  EXPECT_THROW(filter.init(5, 5, -0.5f), std::invalid_argument);
  EXPECT_THROW(filter.init(5, 5, 3.3f), std::invalid_argument);
  EXPECT_THROW(filter.init(5, 5, std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
  // Ten rows are few, but offsets cover the whole line: about 50,500 rows down at 60,000 samples
  // each is some 3 billion, more than a signed 32-bit offset can hold.
  EXPECT_THROW(filter.init(60000, 10, 0.7f), std::length_error);  // offsets beyond 32 bits
  // A valid setup comes first so that the next call is refused for its negative radius and nothing
  // else.
  filter.init(5, 5, 0.5f);
  float plane[25] = {};
  EXPECT_THROW(filter.apply(plane, plane + 0, -1, false), std::invalid_argument);
  // An empty plane filters to nothing.
  filter.init(0, 5, 0.5f);
  EXPECT_NO_THROW(filter.apply(nullptr, nullptr, 2, true));
}

}  // namespace
