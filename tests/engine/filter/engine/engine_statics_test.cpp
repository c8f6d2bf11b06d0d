/*
 * Checks two small helpers: the mapping between window positions and signed frame offsets in both
 * directions, and the block averaging of 16-bit planes.
 */
#include "engine/filter/engine/engine_statics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(WindowIndex, OffsetsAndPositionsAreInverse) {
  const int64_t order[11] = {0, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
  for (int64_t p = 0; p < 11; ++p) {
    EXPECT_EQ(offsetOfWindowIndex(p), order[p]) << "position " << p;
    EXPECT_EQ(windowIndexOfOffset(order[p]), p) << "offset " << order[p];
  }
}

TEST(BlockMeansU16, BlockMeansOnTheEightBitScaleDropPartialBlocks) {
  // 10 x 7 samples in blocks of 3: 3 x 2 blocks; column 9 and row 6 are unused.
  const int64_t w = 10, h = 7;
  std::vector<uint16_t> plane(w * h, 65535);
  for (int64_t y = 0; y < 6; ++y) {
    // Dividing by 257 maps 65535 to 255. The last block holds 12, 13 and 14 on that scale, so its
    // mean is 13; reading the unused edge would raise it.
    for (int64_t x = 0; x < 9; ++x) plane[y * w + x] = static_cast<uint16_t>(257 * (10 * (y / 3) + (x / 3)) + 257 * (x % 3));
  }
  std::vector<float> out(6, -1.0f);
  blockMeansU16(plane.data(), out.data(), w, h, 3);
  for (int64_t j = 0; j < 2; ++j) {
    for (int64_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[j * 3 + i], 10.0f * j + i + 1.0f) << i << "," << j;
  }
}

}  // namespace
