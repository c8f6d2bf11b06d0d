/*
 * Pins down the 32 x 32 window of blending weights, first with picked entries and then with every
 * cell computed afresh from the formula. Further tests check the property the blending relies on,
 * that overlapped windows add up to almost the same total everywhere, and that callers share one
 * set of tables.
 */
#include "engine/filter/motion/blend_weights.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(BlendWeightFuncsTest, NamedEntries) {
  const BlendWeightFuncs& w = blendWeightFuncs();
  struct Entry {
    int row, column, value;
  };
  // The product of the two ramps is divided by 16 and truncated: (24, 12) gives 8 * 12 / 16 = 6,
  // while (31, 31) gives 1 * 1 / 16 = 0.
  const Entry entries[] = {{16, 16, 16}, {8, 8, 4}, {31, 31, 0}, {16, 1, 1}, {16, 31, 1},
                           {1, 16, 1},   {0, 16, 0}, {16, 0, 0},  {0, 0, 0},  {24, 12, 6}};
  for (const Entry& e : entries) {
    SCOPED_TRACE(testing::Message() << "w(" << e.row << ", " << e.column << ")");
    EXPECT_EQ(w.weights16[e.row * 32 + e.column], e.value);
    EXPECT_EQ(w.weights32[e.row * 32 + e.column], e.value);
    EXPECT_EQ(w.weightsFloat[e.row * 32 + e.column], static_cast<float>(e.value));
  }
}

TEST(BlendWeightFuncsTest, TablesAgreeWithTentFormula) {
  const BlendWeightFuncs& w = blendWeightFuncs();
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      const int expected = (16 - std::abs(i - 16)) * (16 - std::abs(j - 16)) / 16;
      ASSERT_EQ(w.weights16[i * 32 + j], expected) << i << "," << j;
      ASSERT_EQ(w.weights32[i * 32 + j], expected) << i << "," << j;
      ASSERT_EQ(w.weightsFloat[i * 32 + j], static_cast<float>(expected)) << i << "," << j;
      ASSERT_EQ(BlendWeightFuncs::weight(i, j), expected);
    }
}

// Windows 16 samples apart: every sample inside the frame is covered by four
// of them, whose weights add up to 16 before truncation.
TEST(BlendWeightFuncsTest, OverlappingWindowsSumNearlyConstant) {
  const int16_t* w = blendWeightFuncs().weights16;
  for (int i = 16; i < 32; ++i)
    for (int j = 16; j < 32; ++j) {
      // Truncation happens per window, so the total can fall short of 16: at (17, 17) the four
      // weights are 14, 0, 0 and 0, which is the lower bound of 14.
      const int sum = w[i * 32 + j] + w[i * 32 + j - 16] + w[(i - 16) * 32 + j] + w[(i - 16) * 32 + j - 16];
      EXPECT_GE(sum, 14) << i << "," << j;
      EXPECT_LE(sum, 16) << i << "," << j;
    }
}

TEST(BlendWeightFuncsTest, OneSharedInstance) {
  EXPECT_EQ(&blendWeightFuncs(), &blendWeightFuncs());
}

}  // namespace
