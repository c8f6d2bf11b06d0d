#include "engine/filter/engine/tile_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

int64_t area(const TileDescriptor& t) { return t.sourceWidth * t.sourceHeight; }

int64_t indexOf(TileGrid& g, const TileDescriptor* t) { return t - g.descriptors(); }

// Structural invariants of a laid-out grid: levels are contiguous in the
// array, children partition their parent's destination, finest tiles cover
// the region exactly once and fit the tile size, and every source rectangle
// follows the border rule.
void expectSoundHierarchy(TileGrid& g) {
  ASSERT_GE(g.levelCount, 1);
  ASSERT_LE(g.descriptorCount, g.descriptorCapacity);
  TileDescriptor* d = g.descriptors();
  int64_t next = 0;
  for (int64_t l = 0; l < g.levelCount; ++l) {
    EXPECT_EQ(indexOf(g, g.levels[l].first), next) << "level " << l;
    next += g.levels[l].count;
  }
  EXPECT_EQ(next, g.descriptorCount);
  EXPECT_EQ(g.levels[0].count, 1);
  EXPECT_EQ(d[0].parent, nullptr);
  for (int64_t i = 0; i < g.descriptorCount; ++i) {
    const TileDescriptor& t = d[i];
    for (int axis = 0; axis < 2; ++axis) {
      int64_t dest = axis ? t.destY : t.destX, n = axis ? t.destHeight : t.destWidth;
      int64_t frame = axis ? g.frameHeight : g.frameWidth;
      TileSourceSpan s = tileSourceSpan(dest, n, frame, g.border, g.minimumSourceSize);
      EXPECT_EQ(axis ? t.sourceY : t.sourceX, s.start);
      EXPECT_EQ(axis ? t.sourceHeight : t.sourceWidth, s.length);
      EXPECT_EQ(axis ? t.topBorder : t.leftBorder, dest - s.start);
    }
    EXPECT_GE(t.sourceX, 0);
    EXPECT_LE(t.sourceX + t.sourceWidth, g.frameWidth);
    if (t.childCount == 0) continue;
    int64_t covered = 0;
    for (int64_t k = 0; k < t.childCount; ++k) {
      const TileDescriptor& c = t.children[k];
      EXPECT_EQ(c.parent, &t);
      EXPECT_GE(c.destX, t.destX);
      EXPECT_GE(c.destY, t.destY);
      EXPECT_LE(c.destX + c.destWidth, t.destX + t.destWidth);
      EXPECT_LE(c.destY + c.destHeight, t.destY + t.destHeight);
      covered += c.destWidth * c.destHeight;
    }
    EXPECT_EQ(covered, t.destWidth * t.destHeight) << "tile " << i;
  }
  TileGridLevel finest = g.finestLevel();
  std::vector<uint8_t> hits(size_t(g.frameWidth * g.frameHeight), 0);
  for (int64_t i = 0; i < finest.count; ++i) {
    const TileDescriptor& t = finest.first[i];
    EXPECT_EQ(t.childCount, 0);
    EXPECT_LE(t.destWidth, g.tileWidth);
    EXPECT_LE(t.destHeight, g.tileHeight);
    EXPECT_LE(area(t), g.tileBufferSamples);
    for (int64_t y = t.destY; y < t.destY + t.destHeight; ++y)
      for (int64_t x = t.destX; x < t.destX + t.destWidth; ++x) ++hits[size_t(y * g.frameWidth + x)];
  }
  for (int64_t y = 0; y < g.frameHeight; ++y)
    for (int64_t x = 0; x < g.frameWidth; ++x) {
      bool inside = x >= g.regionX && x < g.regionX + g.regionWidth && y >= g.regionY && y < g.regionY + g.regionHeight;
      ASSERT_EQ(hits[size_t(y * g.frameWidth + x)], inside ? 1 : 0) << x << "," << y;
    }
}

TEST(TileSourceSpan, BorderClampAndMinimum) {
  struct Case {
    int64_t d, n, frame, border, minimum, start, length, low;
  } cases[] = {
      {0, 80, 1920, 8, 48, 0, 88, 0},        // frame corner: no low border
      {80, 80, 1920, 8, 48, 72, 96, 8},      // interior: border on both sides
      {1840, 80, 1920, 8, 48, 1832, 88, 8},  // right edge
      {100, 20, 1000, 8, 48, 80, 48, 20},    // narrow: low border grows by the shortfall
      {980, 20, 1000, 8, 48, 952, 48, 28},   // narrow at the right edge
      {0, 20, 1000, 8, 48, 0, 28, 0},        // narrow at the left edge: cannot grow
      {5, 20, 1000, 8, 48, 0, 33, 5},        // grows only as far as the frame allows
  };
  for (const Case& c : cases) {
    TileSourceSpan s = tileSourceSpan(c.d, c.n, c.frame, c.border, c.minimum);
    EXPECT_EQ(s.start, c.start) << c.d << "+" << c.n;
    EXPECT_EQ(s.length, c.length) << c.d << "+" << c.n;
    EXPECT_EQ(s.lowBorder, c.low) << c.d << "+" << c.n;
  }
}

TEST(TileGridLayout, RegionOfOneTileIsTheRootAlone) {
  SpatialTileGrid g;
  ASSERT_TRUE(g.layout(60, 50, 96, 96, 8, 48, 0, 0, 60, 50, 2));
  EXPECT_EQ(g.levelCount, 1);
  expectSoundHierarchy(g);
  g.resetForPass();
  int64_t seq = -1;
  TileDescriptor* t = g.nextTile(0, 0, &seq);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, g.descriptors());
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(t->sourceWidth, 60);
  EXPECT_EQ(t->sourceHeight, 50);
  EXPECT_EQ(g.nextTile(0, 0, &seq), nullptr);
  EXPECT_TRUE(g.finestLevelDone());
}

TEST(TileGridLayout, HdFrameWith80TilesSplitInTwo) {
  TemporalTileGrid g;
  ASSERT_TRUE(g.layout(1920, 1080, 80, 80, 8, 48, 0, 0, 1920, 1080, 2));
  expectSoundHierarchy(g);
  ASSERT_EQ(g.levels[1].count, 2);
  EXPECT_EQ(g.levels[1].first[0].destWidth, 960);
  EXPECT_EQ(g.levels[1].first[1].destX, 960);
  EXPECT_EQ(g.levels[1].first[1].destHeight, 1080);
  // Every cut lies on a multiple of 80 from the region start; 24 x 14 finest tiles.
  for (int64_t i = 0; i < g.descriptorCount; ++i) {
    EXPECT_EQ(g.descriptors()[i].destX % 80, 0);
    EXPECT_EQ(g.descriptors()[i].destY % 80, 0);
  }
  EXPECT_EQ(g.finestLevel().count, 24 * 14);
  EXPECT_EQ(g.tileBufferSamples, 96 * 96);
}

TEST(TileGridLayout, FirstSplitPartsFollowTheSplitCount) {
  const int64_t expectedParts[7] = {0, 2, 2, 3, 2, 3, 3};
  for (int64_t split = 1; split <= 6; ++split) {
    SpatialTileGrid g;
    ASSERT_TRUE(g.layout(1920, 1080, 80, 80, 16, 48, 0, 0, 1920, 1080, split));
    EXPECT_EQ(g.levels[1].count, expectedParts[split]) << split;
    expectSoundHierarchy(g);
  }
  SpatialTileGrid three;
  three.layout(1920, 1080, 80, 80, 16, 48, 0, 0, 1920, 1080, 3);
  EXPECT_EQ(three.levels[1].first[1].destX, 640);
  EXPECT_EQ(three.levels[1].first[2].destX, 1280);
}

TEST(TileGridLayout, SubRegionsAndAwkwardSizesStaySound) {
  struct Case {
    int64_t fw, fh, tile, border, rx, ry, rw, rh, split;
  } cases[] = {
      {1920, 1080, 160, 128, 0, 0, 1920, 1080, 1}, {1000, 1000, 96, 4, 0, 0, 1000, 1000, 6},
      {1281, 721, 96, 16, 0, 0, 1281, 721, 3},     {640, 480, 80, 8, 100, 50, 333, 201, 4},
      {49, 2000, 48, 8, 0, 0, 49, 2000, 2},        {3000, 97, 128, 64, 0, 0, 3000, 97, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " tile " << c.tile << " split " << c.split);
    SpatialTileGrid g;
    ASSERT_TRUE(g.layout(c.fw, c.fh, c.tile, c.tile, c.border, 48, c.rx, c.ry, c.rw, c.rh, c.split));
    expectSoundHierarchy(g);
  }
}

TEST(TileGridLayout, UnusableArgumentsAndTheLevelLimitFailCleanly) {
  SpatialTileGrid g;
  EXPECT_FALSE(g.layout(100, 100, 0, 0, 8, 48, 0, 0, 100, 100, 2));      // no tile size
  EXPECT_FALSE(g.layout(100, 100, 80, 80, 8, 48, 50, 0, 100, 100, 2));   // region outside the frame
  EXPECT_FALSE(g.layout(100, 100, 80, 80, -1, 48, 0, 0, 100, 100, 2));   // negative border
  EXPECT_FALSE(g.layout(100, 100, 80, 80, 8, 48, 0, 0, 0, 100, 2));      // empty region
  // A tile as tall as wide but no taller than the tile height is cut across y
  // without getting narrower: the split never ends and runs into the limit.
  EXPECT_FALSE(g.layout(60, 50, 10, 100, 8, 48, 0, 0, 60, 50, 2));
  EXPECT_EQ(g.levelCount, 0);
  g.resetForPass();
  EXPECT_EQ(g.nextTile(0, 0, nullptr), nullptr);
  EXPECT_EQ(g.nextTile(1 << 30, 0, nullptr), nullptr);
  EXPECT_FALSE(g.finestLevelDone());
  // The grid is usable again after a good layout.
  ASSERT_TRUE(g.layout(200, 200, 80, 80, 8, 48, 0, 0, 200, 200, 2));
  expectSoundHierarchy(g);
}

TEST(TileGridLayout, ArrayKeptForTheSameGeometryAndGrownWhenTooSmall) {
  SpatialTileGrid g;
  ASSERT_TRUE(g.layout(1920, 1080, 80, 80, 8, 48, 0, 0, 1920, 1080, 2));
  TileDescriptor* first = g.descriptors();
  ASSERT_TRUE(g.layout(1920, 1080, 80, 80, 8, 48, 0, 0, 1920, 1080, 3));
  EXPECT_EQ(g.descriptors(), first);
  // Sweep sizes: whatever the estimate of the capacity, the layout holds.
  for (int64_t w = 48; w <= 1200; w += 37)
    for (int64_t h = 48; h <= 1200; h += 53) {
      ASSERT_TRUE(g.layout(w, h, 48, 48, 8, 48, 0, 0, w, h, 6));
      ASSERT_LE(g.descriptorCount, g.descriptorCapacity);
      ASSERT_EQ(g.descriptors()[0].destWidth, w);
    }
}

// A grid whose tile size a test can shrink after the layout, so that further
// splits outgrow the array sized for the first layout.
class ShrinkableGrid : public TileGrid {
 public:
  TileDescriptor* descriptors() override { return descriptorArray; }
  bool layout(int64_t fw, int64_t fh, int64_t tw, int64_t th, int64_t b, int64_t m, int64_t rx, int64_t ry,
              int64_t rw, int64_t rh, int64_t split) override {
    return layoutWithCode(kSpatialTileGridAllocCode, fw, fh, tw, th, b, m, rx, ry, rw, rh, split);
  }
  bool split() { return splitLevel(levelCount - 1, 2, kSpatialTileGridAllocCode); }
};

TEST(TileGridLayout, SplitsBeyondTheCapacityMoveTheArrayIntact) {
  ShrinkableGrid g;
  ASSERT_TRUE(g.layout(400, 300, 400, 400, 8, 48, 0, 0, 400, 300, 2));
  EXPECT_EQ(g.descriptorCapacity, 4);
  g.tileWidth = g.tileHeight = 48;
  while (g.split()) {
  }
  EXPECT_GT(g.descriptorCount, 4);
  expectSoundHierarchy(g);
}

class TileGridTakes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g.layout(1920, 1080, 80, 80, 8, 48, 0, 0, 1920, 1080, 2));
    g.resetForPass();
  }
  bool anyDone() {
    for (int64_t i = 0; i < g.descriptorCount; ++i)
      if (g.descriptors()[i].done) return true;
    return false;
  }
  SpatialTileGrid g;
};

TEST_F(TileGridTakes, ResetStartsDeviceTakesAtTheFirstLevelWithEnoughTiles) {
  EXPECT_EQ(g.deviceCursor, 1);  // level 1 holds 2 tiles
  g.startSplitCount = 4;
  g.resetForPass();
  EXPECT_EQ(g.deviceCursor, 3);  // level 2 holds 4
  g.startSplitCount = 100000;
  g.resetForPass();
  EXPECT_EQ(g.deviceCursor, indexOf(g, g.finestLevel().first));
}

TEST_F(TileGridTakes, DeviceTakeOfTheRootLeavesNothingForTheProcessor) {
  g.deviceCursor = 0;
  int64_t seq = -1;
  TileDescriptor* root = g.nextTile(int64_t(1) << 40, 0, &seq);
  ASSERT_EQ(root, g.descriptors());
  EXPECT_EQ(seq, 0);
  EXPECT_TRUE(g.finestLevelDone());
  EXPECT_EQ(g.nextTile(0, 0, nullptr), nullptr);
}

TEST_F(TileGridTakes, DeviceTakeBelowEveryAreaOrMinimumMarksNothing) {
  EXPECT_EQ(g.nextTile(100, 0, nullptr), nullptr);
  EXPECT_FALSE(anyDone());
  EXPECT_EQ(g.nextTile(int64_t(1) << 40, int64_t(1) << 39, nullptr), nullptr);
  EXPECT_FALSE(anyDone());
  EXPECT_EQ(g.sequence, 0);
}

TEST_F(TileGridTakes, FirstTwoDeviceTakesPickTheLargestThenTheCursorScans) {
  const int64_t halfArea = area(g.levels[1].first[0]);
  TileDescriptor* a = g.nextTile(halfArea, 0, nullptr);
  TileDescriptor* b = g.nextTile(halfArea, 0, nullptr);
  EXPECT_EQ(a, g.levels[1].first);
  EXPECT_EQ(b, g.levels[1].first + 1);
  EXPECT_TRUE(g.finestLevelDone());
  EXPECT_EQ(g.deviceCursor, 1);  // the largest-area search leaves the cursor
  // From the third request on the cursor moves past what it looks at; all done.
  EXPECT_EQ(g.nextTile(halfArea, 0, nullptr), nullptr);
  EXPECT_EQ(g.deviceCursor, g.descriptorCount);
}

TEST_F(TileGridTakes, SmallerLimitTakesADescendantAndMarksItsAncestors) {
  // Source areas of level 2 (960 x 540 destinations) fit, level 1 does not.
  TileDescriptor* quarter = g.levels[2].first;
  TileDescriptor* t = g.nextTile(area(*quarter), 0, nullptr);
  ASSERT_EQ(t, quarter);
  EXPECT_EQ(t->parent->done, 1);
  EXPECT_EQ(g.descriptors()[0].done, 1);
  EXPECT_EQ(g.levels[1].first[1].done, 0);
  // The processor takes exactly the finest tiles outside it.
  int64_t taken = 0;
  int64_t seq = 0;
  while (TileDescriptor* p = g.nextTile(0, 0, &seq)) {
    EXPECT_FALSE(p->destX < 960 && p->destY < 560) << p->destX << "," << p->destY;
    EXPECT_EQ(seq, taken + 1);
    ++taken;
  }
  EXPECT_EQ(taken, 24 * 14 - 12 * 7);
  EXPECT_TRUE(g.finestLevelDone());
}

TEST_F(TileGridTakes, ReleasedTileGoesBackToTheProcessor) {
  TileDescriptor* half = g.nextTile(area(g.levels[1].first[0]), 0, nullptr);
  ASSERT_NE(half, nullptr);
  while (g.nextTile(0, 0, nullptr)) {
  }
  EXPECT_TRUE(g.finestLevelDone());
  const int64_t before = g.sequence;
  g.releaseTile(half);
  EXPECT_EQ(g.sequence, before - 1);
  EXPECT_EQ(half->done, 0);
  EXPECT_FALSE(g.finestLevelDone());
  int64_t taken = 0;
  while (TileDescriptor* p = g.nextTile(0, 0, nullptr)) {
    EXPECT_LT(p->destX, 960);
    ++taken;
  }
  EXPECT_EQ(taken, 12 * 14);
  EXPECT_TRUE(g.finestLevelDone());
}

TEST(TileGridConcurrency, EveryFinestTileGoesToOneWorker) {
  SpatialTileGrid g;
  ASSERT_TRUE(g.layout(1920, 1080, 48, 48, 8, 48, 0, 0, 1920, 1080, 3));
  for (int round = 0; round < 3; ++round) {
    g.resetForPass();
    const int64_t finest = g.finestLevel().count;
    std::vector<std::atomic<int>> hits(size_t(g.descriptorCount));
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
      workers.emplace_back([&, w] {
        // Two of the workers act as devices first, taking a few large tiles.
        if (w < 2)
          for (int k = 0; k < 3; ++k)
            if (TileDescriptor* t = g.nextTile(300 * 300, 0, nullptr)) ++hits[size_t(indexOf(g, t))];
        while (TileDescriptor* t = g.nextTile(0, 0, nullptr)) ++hits[size_t(indexOf(g, t))];
      });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_TRUE(g.finestLevelDone());
    // Each finest tile was written once: by itself or by exactly one taken ancestor.
    TileGridLevel level = g.finestLevel();
    for (int64_t i = 0; i < finest; ++i) {
      int owners = 0;
      for (const TileDescriptor* t = level.first + i; t; t = t->parent) owners += hits[size_t(indexOf(g, t))];
      ASSERT_EQ(owners, 1) << "tile " << i;
    }
  }
}

}  // namespace
