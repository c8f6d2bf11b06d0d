/*
 * Checks the geometry of a six-level image pyramid, the halving and doubling of planes between its
 * levels, and the cutting of tile regions out of a level and back. computePyramidLevels fills the
 * sizes, odd flags and offsets that the resampling and region tests then pass on, so it has to run
 * first. Results are compared with hand-worked values, with a double-precision reference or with a
 * constant plane, and an extra trailing element often reveals writes past the end. A global
 * environment sets the processor flag before the tests run.
 */
#include "engine/filter/spatial/pyramid_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "tests/support/random_floats.h"

namespace {

class SseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { processorInfo.hasSSE41 = cpuHasSSE41(); }
};
// Registering from a namespace-scope initializer gets the environment in place without a main
// function here. GoogleTest takes ownership of the object, so it must not be deleted.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SseEnvironment);

std::vector<float> randomPlane(int64_t n, uint32_t seed) {
  return vvtest::uniformFloats(static_cast<size_t>(n), seed, 0.0f, 255.0f);
}

TEST(PyramidLevels, WidthsOddFlagsAndOffsets) {
  PyramidGeometry g;
  EXPECT_EQ(computePyramidLevels(g, 7, 100), 6);
  const int64_t widths[6] = {7, 3, 1, 0, 0, 0};
  const int64_t heights[6] = {100, 50, 25, 12, 6, 3};
  const uint8_t widthOdd[6] = {1, 1, 1, 0, 0, 0};
  const uint8_t heightOdd[6] = {0, 0, 1, 0, 0, 1};
  // Each level starts at the next multiple of 16 floats: 7 * 100 = 700 rounds to 704, then 3 * 50
  // = 150 takes 160 and 1 * 25 takes 32. Empty levels take no room, so the offset stays at 896.
  const int64_t offsets[6] = {0, 704, 864, 896, 896, 896};
  for (int level = 0; level < 6; ++level) {
    EXPECT_EQ(g.width[level], widths[level]) << level;
    EXPECT_EQ(g.height[level], heights[level]) << level;
    EXPECT_EQ(g.widthOdd[level], widthOdd[level]) << level;
    EXPECT_EQ(g.heightOdd[level], heightOdd[level]) << level;
    EXPECT_EQ(g.offset[level], offsets[level]) << level;
    EXPECT_EQ(g.size[level], widths[level] * heights[level]) << level;
  }
  computePyramidLevels(g, 1, 1);
  EXPECT_EQ(g.size[1], 0);
  // The single float of level 0 still reserves a full step of 16.
  EXPECT_EQ(g.offset[1], 16);
  EXPECT_THROW(computePyramidLevels(g, -1, 4), std::invalid_argument);
}

// The buffer size is exact: a pyramid written level by level into a buffer of
// that many floats ends at its last element (ASan catches one float more), for
// the small planes on which twice the level-0 size is too little.
TEST(PyramidLevels, BufferSizeHoldsEveryLevelExactly) {
  PyramidGeometry g;
  computePyramidLevels(g, 5, 5);
  EXPECT_EQ(pyramidBufferFloats(g, 5), 64);  // 25, 4, 1, 0 and 0 floats at 0, 32, 48, 64, 64
  EXPECT_GT(pyramidBufferFloats(g, 5), 2 * g.size[0]);
  // The last level is not padded, so one level needs 25 floats rather than 32.
  EXPECT_EQ(pyramidBufferFloats(g, 1), 25);
  EXPECT_THROW(pyramidBufferFloats(g, 0), std::invalid_argument);
  EXPECT_THROW(pyramidBufferFloats(g, 7), std::invalid_argument);

  for (int64_t w : {1, 3, 8, 10, 17, 64, 113, 200})
    for (int64_t h : {1, 2, 9, 31, 113}) {
      computePyramidLevels(g, w, h);
      for (int levels = 1; levels <= 6; ++levels) {
        std::vector<float> buffer(size_t(pyramidBufferFloats(g, levels)));
        std::vector<float> level = randomPlane(g.size[0], uint32_t(w * 1000 + h));
        for (int l = 0; l < levels; ++l) {
          if (l > 0) {
            // At least one element is allocated so that data() is usable even when the level is
            // empty; the resize below restores the true size.
            std::vector<float> next(size_t(std::max<int64_t>(g.size[l], 1)));
            downsamplePlane2x(level.data(), next.data(), g.width[l - 1], g.height[l - 1]);
            next.resize(size_t(g.size[l]));
            level.swap(next);
          }
          ASSERT_EQ(g.offset[l] % 16, 0);
          std::copy(level.begin(), level.end(), buffer.begin() + g.offset[l]);
        }
        // The buffer must end with the last level's final sample, with no padding after it.
        const int64_t last = levels - 1;
        EXPECT_EQ(int64_t(buffer.size()), g.offset[last] + g.size[last]);
      }
    }
}

TEST(PyramidResampling, DownsampleDropsTheOddRowAndColumn) {
  // 5 x 3: the fifth column and the third row do not contribute.
  const float source[15] = {1, 2, 3, 4, 100,  //
                            5, 6, 7, 8, 100,  //
                            100, 100, 100, 100, 100};
  float out[2] = {};
  downsamplePlane2x(source, out, 5, 3);
  // The mean of a 2 x 2 block: (1 + 2 + 5 + 6) / 4 = 3.5. Any share of a 100 would raise it.
  EXPECT_FLOAT_EQ(out[0], 3.5f);
  EXPECT_FLOAT_EQ(out[1], 5.5f);
}

// Upsampling by the separable 3/4, 1/4 rule with clamped edges, in double.
std::vector<double> referenceUpsample(const std::vector<float>& s, int64_t w, int64_t h, bool ow, bool oh) {
  const int64_t W = 2 * w + ow, H = 2 * h + oh;
  auto src = [&](int64_t x, int64_t y) {
    return double(s[size_t(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1))]);
  };
  std::vector<double> out(size_t(W * H));
  for (int64_t Y = 0; Y < H; ++Y)
    for (int64_t X = 0; X < W; ++X) {
      // An odd last row or column is clamped to the one before it, and so repeats it.
      const int64_t y = std::min(Y, 2 * h - 1), x = std::min(X, 2 * w - 1);
      // An even position leans on the previous source sample, an odd one on the next. With w = 3,
      // X = 3 gives 0.75 * s[1] + 0.25 * s[2], while X = 0 has its neighbour -1 clamped to 0 and
      // yields s[0].
      const int64_t ny = y / 2 + (y % 2 ? 1 : -1), nx = x / 2 + (x % 2 ? 1 : -1);
      auto row = [&](int64_t yy) { return 0.75 * src(x / 2, yy) + 0.25 * src(nx, yy); };
      out[size_t(Y * W + X)] = 0.75 * row(y / 2) + 0.25 * row(ny);
    }
  return out;
}

TEST(PyramidResampling, UpsampleMatchesTheWeightsOnStripAndSmallPaths) {
  // Here w x h is the smaller source plane, and ow and oh add one output column or row: {3, 1, 1,
  // 0} produces 7 x 2.
  struct Case {
    int64_t w, h;
    bool ow, oh;
  };
  // Small planes take the scalar loop, the rest the strip kernel (last strip right-aligned).
  const Case cases[] = {{1, 1, 0, 0}, {1, 1, 1, 1}, {3, 1, 1, 0}, {4, 6, 1, 1}, {2, 9, 0, 1}, {40, 1, 1, 1},
                        {5, 2, 0, 0}, {7, 3, 1, 1}, {8, 8, 0, 0}, {13, 11, 1, 0}, {64, 37, 0, 1}};
  for (const Case& c : cases) {
    const std::vector<float> source = randomPlane(c.w * c.h, uint32_t(c.w * 31 + c.h));
    const int64_t W = 2 * c.w + c.ow, H = 2 * c.h + c.oh;
    // The one extra element must keep its -1, which lies outside the 0 to 255 source range.
    std::vector<float> out(size_t(W * H) + 1, -1.0f);
    upsamplePlane2x(source.data(), out.data(), c.w, c.h, c.ow, c.oh);
    EXPECT_EQ(out.back(), -1.0f) << "wrote past " << W << "x" << H;
    const std::vector<double> expected = referenceUpsample(source, c.w, c.h, c.ow, c.oh);
    for (int64_t i = 0; i < W * H; ++i)
      ASSERT_NEAR(out[size_t(i)], expected[size_t(i)], 1e-4) << c.w << "x" << c.h << " element " << i;
  }
}

TEST(PyramidResampling, Width7OddColumnRepeatsTheLastValue) {
  const std::vector<float> level1 = randomPlane(3 * 4, 7);
  std::vector<float> out(7 * 8);
  upsamplePlane2x(level1.data(), out.data(), 3, 4, true, false);
  // Compared exactly: column 6 must equal column 5 bit for bit, not just within a tolerance.
  for (int y = 0; y < 8; ++y) EXPECT_EQ(out[size_t(y * 7 + 6)], out[size_t(y * 7 + 5)]) << y;
}

// A constant plane stays exactly constant down the pyramid and back up through
// every level, odd rows and columns included.
TEST(PyramidResampling, ConstantSurvivesDownAndUpAtOddSizes) {
  const int64_t sizes[][2] = {{7, 5}, {13, 9}, {33, 17}, {101, 77}, {3, 1}, {1, 3}, {255, 129}};
  for (const auto& size : sizes) {
    // Values such as 1/3 and 127.3 are not exact in binary, so a rounding error in the weights
    // would show up in the exact comparisons.
    for (float value : {0.0f, 1.0f / 3.0f, 127.3f, 254.99f}) {
      PyramidGeometry g;
      computePyramidLevels(g, size[0], size[1]);
      std::vector<std::vector<float>> levels(6);
      levels[0].assign(size_t(g.size[0]), value);
      for (int l = 1; l < 6; ++l) {
        levels[l].assign(size_t(g.size[l]) + 1, -1.0f);
        downsamplePlane2x(levels[l - 1].data(), levels[l].data(), g.width[l - 1], g.height[l - 1]);
        EXPECT_EQ(levels[l].back(), -1.0f);
        levels[l].pop_back();
        for (float x : levels[l]) ASSERT_EQ(x, value);
      }
      for (int l = 5; l > 0; --l) {
        // A 3 x 1 plane has a 1 x 0 level below it, which holds no constant to bring back up.
        if (g.size[l] == 0) continue;
        std::vector<float> up(size_t(g.size[l - 1]) + 1, -1.0f);
        // The odd flags come from the target level l - 1, because they decide whether its last
        // column and row exist beyond twice the source size.
        upsamplePlane2x(levels[l].data(), up.data(), g.width[l], g.height[l], g.widthOdd[l - 1],
                        g.heightOdd[l - 1]);
        EXPECT_EQ(up.back(), -1.0f);
        up.pop_back();
        for (float x : up) ASSERT_EQ(x, value) << size[0] << "x" << size[1] << " level " << l - 1;
      }
    }
  }
}

TEST(PyramidResampling, EmptyLevelUpsamplesToZeros) {
  std::vector<float> out(3, -1.0f);
  // A null source is accepted here because the level has no samples; the output is still 2 * 0 + 1
  // = 1 wide and 2 high.
  upsamplePlane2x(nullptr, out.data(), 0, 1, true, false);  // 0 x 1 to 1 x 2
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], -1.0f);
}

TEST(PyramidRegions, WholePlaneIsNeverPartial) {
  PyramidGeometry g;
  computePyramidLevels(g, 300, 200);
  // Margins are clamped to the plane, so even 32 extra samples cannot push the region outside it,
  // also on the small upper levels.
  for (int64_t margin : {0, 2, 32}) {
    LevelRegion regions[5];
    computeLevelRegions(regions, g, TileRect{0, 0, 300, 200}, margin);
    for (int l = 0; l < 5; ++l) {
      EXPECT_EQ(regions[l].partial, 0);
      EXPECT_EQ(regions[l].firstRow, 0);
      EXPECT_EQ(regions[l].firstColumn, 0);
      EXPECT_EQ(regions[l].columnCount, g.width[l]);
      EXPECT_EQ(regions[l].rowCount, g.height[l]);
    }
  }
}

TEST(PyramidRegions, InnerTileHalvesPerLevelPlusMargin) {
  PyramidGeometry g;
  computePyramidLevels(g, 1024, 768);
  LevelRegion regions[5];
  computeLevelRegions(regions, g, TileRect{320, 512, 64, 32}, 4);  // rows 320..351, columns 512..575
  for (int l = 0; l < 5; ++l) {
    EXPECT_EQ(regions[l].partial, 1);
    EXPECT_EQ(regions[l].firstRow, (320 >> l) - 4);
    // The first and last tile rows are shifted separately, then 1 is added for the inclusive end
    // and 4 for each margin. Level 0 gives 31 + 9 = 40 rows, level 4 gives 21 - 20 + 9 = 10.
    EXPECT_EQ(regions[l].rowCount, (351 >> l) - (320 >> l) + 9);
    EXPECT_EQ(regions[l].firstColumn, (512 >> l) - 4);
    EXPECT_EQ(regions[l].columnCount, (575 >> l) - (512 >> l) + 9);
  }
  // A tile at the top-left corner is clamped on two sides only: still partial.
  computeLevelRegions(regions, g, TileRect{0, 0, 64, 64}, 2);
  EXPECT_EQ(regions[0].firstRow, 0);
  // Rows 0 to 63 plus the margin of 2 below; the margin above is cut off.
  EXPECT_EQ(regions[0].rowCount, 66);
  EXPECT_EQ(regions[0].partial, 1);
}

TEST(PyramidRegions, CopiesOutAndInKeepTheRegionAndZeroTheRest) {
  const int64_t w = 37, h = 29;
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  LevelRegion regions[5];
  // Rows 10 to 16 and columns 12 to 20 widen by 3 on each side, so level 0 has 13 rows from row 7
  // and 15 columns from column 9.
  computeLevelRegions(regions, g, TileRect{10, 12, 9, 7}, 3);
  const LevelRegion& r = regions[0];
  ASSERT_EQ(r.partial, 1);
  const std::vector<float> plane = randomPlane(w * h, 5);

  std::vector<float> packed(size_t(r.columnCount * r.rowCount));
  copyRegionOut(plane.data(), w, r, packed.data(), 4);
  std::vector<float> inPlace = plane;  // the packed rows may be written over the source
  // Packed row k ends at 15 * k + 15, before its source at 37 * (7 + k) + 9, so rows taken from
  // the top down are read before they are overwritten.
  copyRegionOut(inPlace.data(), w, r, inPlace.data(), 4);
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), inPlace.begin()));

  // Prefilled with -7 so that the zeros expected outside the region must have been written by
  // copyRegionIn.
  std::vector<float> back(size_t(w * h), -7.0f);
  copyRegionIn(packed.data(), back.data(), w, h, r, 4);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const bool inside = y >= r.firstRow && y < r.firstRow + r.rowCount && x >= r.firstColumn &&
                          x < r.firstColumn + r.columnCount;
      ASSERT_EQ(back[size_t(y * w + x)], inside ? plane[size_t(y * w + x)] : 0.0f) << x << "," << y;
    }

  // Bytes, and a region equal to the whole plane: copied unchanged, nothing zeroed.
  std::vector<uint8_t> bytes(size_t(w * h));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  const LevelRegion whole{0, 0, w, h, 0};
  std::vector<uint8_t> out(bytes.size(), 0);
  copyRegionIn(bytes.data(), out.data(), w, h, whole, 1);
  EXPECT_EQ(out, bytes);
  std::vector<uint8_t> packedBytes(size_t(r.columnCount * r.rowCount));
  copyRegionOut(bytes.data(), w, r, packedBytes.data(), 1);
  EXPECT_EQ(packedBytes[0], bytes[size_t(r.firstRow * w + r.firstColumn)]);

  // Rows 20 to 29 and columns 30 to 39 both run past the 29 x 37 plane, and the call must refuse
  // them.
  const LevelRegion outside{20, 30, 10, 10, 1};
  EXPECT_THROW(copyRegionIn(packed.data(), back.data(), w, h, outside, 4), std::invalid_argument);
}

}  // namespace
