#include "engine/filter/spatial/quality_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/filter/engine/terminate_notifier.h"

namespace {

struct RegionCase {
  int64_t width, height, margin, block;
  int64_t row, column, regionWidth, regionHeight;
  bool wholePlane, reduced;
};

TEST(QualityTablesTest, SelectInnerRegionCases) {
  const RegionCase cases[] = {
      {32, 32, 4, 4, 4, 4, 24, 24, false, false},     // fits as asked
      {16, 16, 4, 16, 2, 2, 12, 12, false, true},     // both margins narrowed until 128 samples fit
      {3, 3, 2, 1, 0, 0, 3, 3, false, true},          // margins cut to 0, count then suffices
      {3, 3, 2, 2, 0, 0, 3, 3, true, true},           // whole plane and still short
      {100, 10, 8, 0, 4, 8, 84, 2, false, true},      // vertical margin cut to (10 - 1) / 2
      {40, 12, 4, 16, 4, 4, 32, 4, false, false},     // exactly 8 x block is enough
      {40, 12, 4, 20, 3, 3, 34, 6, false, true},      // columns and rows narrowed in turn
      {5, 40, 4, 20, 2, 0, 5, 36, false, true},       // rows go on narrowing once columns reach 0
      {64, 64, 0, 4, 0, 0, 64, 64, false, false},     // no margin
      {64, 64, -3, 4, 0, 0, 64, 64, false, false},    // a negative margin counts as none
      {1, 1, 4, 1, 0, 0, 1, 1, true, true},           // single sample
      {0, 0, 4, 1, 0, 0, 0, 0, true, true},           // empty map: no hang, whole (empty) plane
  };
  for (const RegionCase& c : cases) {
    InnerRegion r{};
    selectInnerRegion(&r, c.width, c.height, c.margin, c.block);
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " margin " << c.margin << " block "
                                    << c.block);
    EXPECT_EQ(r.row, c.row);
    EXPECT_EQ(r.column, c.column);
    EXPECT_EQ(r.width, c.regionWidth);
    EXPECT_EQ(r.height, c.regionHeight);
    EXPECT_EQ(r.count, c.regionWidth * c.regionHeight);
    EXPECT_EQ(r.wholePlane, c.wholePlane);
    EXPECT_EQ(r.reduced, c.reduced);
  }
}

// Over many shapes: the region lies inside the map, is centred, and holds
// 8 x block samples unless it is the whole plane.
TEST(QualityTablesTest, SelectInnerRegionStaysInsideAndIsLargeEnough) {
  for (int64_t width = 1; width <= 40; width += 3)
    for (int64_t height = 1; height <= 40; height += 5)
      for (const int64_t margin : {0, 2, 6, 12})
        for (const int64_t block : {1, 6, 16, 48}) {
          InnerRegion r{};
          selectInnerRegion(&r, width, height, margin, block);
          ASSERT_GE(r.row, 0);
          ASSERT_GE(r.column, 0);
          ASSERT_EQ(r.row * 2 + r.height, height);
          ASSERT_EQ(r.column * 2 + r.width, width);
          ASSERT_TRUE(r.wholePlane || r.count >= 8 * block) << width << "x" << height;
          if (r.wholePlane) {
            ASSERT_LT(width * height, 8 * block);
          }
        }
}

TEST(QualityTablesTest, TileTablesSpotValues) {
  EXPECT_EQ(tileSizeTable[4][4], 160);
  for (int64_t q = 0; q < 4; ++q)
    for (int64_t levels = 1; levels <= 4; ++levels) EXPECT_EQ(tileSizeTable[q][levels - 1], 96);
  EXPECT_EQ(tileSizeTable[4][1], 128);
  EXPECT_EQ(tileSizeTable[2][4], 128);
  // The uniform-area search: quality 3, 2 levels.
  EXPECT_EQ(tileSizeTable[3][1], 96);
  EXPECT_EQ(tileBorderTable[3][1], 12);
  EXPECT_EQ(tileBorderTable[0][0], 1);
  EXPECT_EQ(tileBorderTable[4][4], 128);
  // The border doubles with each level until it reaches 128 at quality 4.
  for (int64_t q = 0; q < 4; ++q)
    for (int64_t c = 1; c < 5; ++c) EXPECT_EQ(tileBorderTable[q][c], 2 * tileBorderTable[q][c - 1]);
}

TEST(QualityTablesTest, PerQualityArraysFollowTheMeasuredStages) {
  for (int64_t q = 0; q < kQualityIndexCount; ++q) {
    // A wide residual is measured exactly where it has a radius, a block and a margin.
    EXPECT_EQ(wideRadius[q] > 0, wideBlock[q] > 0) << q;
    EXPECT_EQ(wideRadius[q] > 0, wideMargin[q] > 0) << q;
  }
  EXPECT_EQ(levelRegionMargin[4], 32);
  EXPECT_EQ(wideBlock[3], 36);
  EXPECT_TRUE(wideRepeat[3]);
  EXPECT_FALSE(wideRepeat[2]);
  EXPECT_TRUE(blockMatchingEnabled[4]);
  EXPECT_FALSE(blockMatchingEnabled[3]);
}

TEST(QualityTablesTest, DirectionalRecords) {
  const int64_t counts[6] = {0, 4, 8, 16, 16, 0};
  for (int64_t q = 0; q < 6; ++q) EXPECT_EQ(directionalQualityTable[q].directionCount, counts[q]) << q;

  // The angles are those of the slopes 0, 1/4, 1/2, 3/4, 1, 4/3, 2, 4 and their mirror images.
  const double slopes[] = {0.0, 0.25, 0.5, 0.75, 1.0, 4.0 / 3.0, 2.0, 4.0};
  std::vector<double> expected;
  for (const double s : slopes) expected.push_back(std::atan(s));
  expected.push_back(std::numbers::pi / 2);
  for (int i = 7; i >= 1; --i) expected.push_back(std::numbers::pi - std::atan(slopes[i]));
  const DirectionalQualityRecord& q3 = directionalQualityTable[3];
  const DirectionalQualityRecord& q4 = directionalQualityTable[4];
  for (int d = 0; d < 16; ++d) {
    EXPECT_NEAR(q3.angles[d], expected[static_cast<size_t>(d)], 2e-7) << d;
    EXPECT_EQ(q3.angles[d], q4.angles[d]);
    EXPECT_EQ(q3.parentDirection[d], q4.parentDirection[d]);
    EXPECT_EQ(q3.parentRadius[d], q4.parentRadius[d]);
  }
  for (const int d : {0, 4, 8, 12}) EXPECT_EQ(q3.parentDirection[d], d);  // axes and diagonals are their own parent

  // Quality 1 and 2: the first four directions agree; 4..7 follow an axis.
  const DirectionalQualityRecord& q1 = directionalQualityTable[1];
  const DirectionalQualityRecord& q2 = directionalQualityTable[2];
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(q1.angles[d], q2.angles[d]);
    EXPECT_EQ(q1.parentDirection[d], -1);
    EXPECT_EQ(q1.parentRadius[d], 1);
  }
  EXPECT_FLOAT_EQ(q2.angles[5], 2.0344439f);
  EXPECT_EQ(q2.parentDirection[5], 1);
  EXPECT_EQ(q2.parentDirection[7], 0);

  // Scales and regions.
  EXPECT_EQ(q1.scales[0].radius, 4);
  EXPECT_EQ(q1.scales[1].radius, 0);
  EXPECT_EQ(q3.scales[1].radius, 6);
  EXPECT_EQ(q3.scales[1].energyRadius, 2);
  EXPECT_EQ(q3.scales[2].radius, 0);
  EXPECT_EQ(q4.scales[2].radius, 12);
  EXPECT_EQ(q4.scales[2].densityRadius, 24);
  EXPECT_FLOAT_EQ(q4.scales[2].densityFactor, 0.026f);
  EXPECT_EQ(q1.regions[0].block, 6);
  EXPECT_EQ(q2.regions[0].block, 8);
  EXPECT_EQ(q4.regions[2].block, 48);
  EXPECT_EQ(q4.regions[2].margin, 12);
  EXPECT_TRUE(q3.doubleSmoothing);
  EXPECT_FALSE(q2.doubleSmoothing);
  EXPECT_FLOAT_EQ(q4.continuityGain, 0.5f);
  EXPECT_FLOAT_EQ(directionalQualityTable[0].continuityGain, 1.0f);
  for (const DirectionalQualityRecord* r : {&directionalQualityTable[0], &directionalQualityTable[5]})
    for (const auto& scale : r->scales) EXPECT_EQ(scale.radius, 0);
}

class FixedNotifier : public TerminateNotifier {
 public:
  explicit FixedNotifier(bool answer) : answer_(answer) {}
  bool isTerminated() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  bool answer_;
};

TEST(QualityTablesTest, IsCancelRequested) {
  EXPECT_FALSE(isCancelRequested(nullptr));
  FixedNotifier no(false), yes(true);
  EXPECT_FALSE(isCancelRequested(&no));
  EXPECT_TRUE(isCancelRequested(&yes));
  EXPECT_EQ(no.asked, 1);
  EXPECT_EQ(yes.asked, 1);
}

TEST(QualityTablesTest, RampArrayMapsThresholdToItsMultiple) {
  // 2 .. 6 onto 1 .. 0, clamped; enough values for the vector path and a tail.
  const std::vector<float> in = {0.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 100.0f, -5.0f, 4.0f, 2.5f};
  const std::vector<float> want = {1.0f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.875f};
  std::vector<float> out(in.size(), -9.0f);
  rampArray(in.data(), out.data(), static_cast<int64_t>(in.size()), 2.0f, 3.0f, 1.0f, 0.0f);
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-5f) << in[i];
}

}  // namespace
