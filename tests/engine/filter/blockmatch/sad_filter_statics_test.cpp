/*
 * Checks the prebuilt search tables of the block matching filter against expected numbers and
 * against rings, windows and sector rules worked out again here. The expectations sit in one
 * shared list whose entries carry a function that fetches the live table, so the looping tests run
 * the same checks on the three tables. Offsets are stored as parallel dx and dy arrays, which a
 * helper pairs up for comparison. The last test builds patterns of its own and therefore has to
 * release them, while the others read the shared global object.
 */
#include "engine/filter/blockmatch/sad_filter_statics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

// Expected values for one table. The single r stands for both r1 and r2, and an empty sectorCounts
// means the table has no sectors, in which case maxSectorPow2 and the strip length go unchecked.
struct TableFacts {
  const char* name;
  const SADSearchPattern& (*table)();
  // listPow2 is count rounded up to a power of two, and it may exceed capacity: table B has 852
  // entries, a capacity of 896 and a listPow2 of 1024.
  int64_t minRadius, r, capacity, N, count, listPow2;
  int32_t firstDx, firstDy;
  float fill;
  std::vector<int32_t> sectorCounts;
  // The largest sector count, then that count rounded up to a multiple of 32 and to a power of
  // two: 132 gives 160 and 256.
  int64_t maxSector, maxSector32, maxSectorPow2;
};

const std::vector<TableFacts>& facts() {
  static const std::vector<TableFacts> all = {
      {"A", []() -> const SADSearchPattern& { return sadFilterStatics().tableA; }, 1, 8, 896, 16, 224, 256, -2, -8,
       16.0f, {66, 68, 70, 68, 66, 76, 70, 68}, 76, 96, 128},
      {"B", []() -> const SADSearchPattern& { return sadFilterStatics().tableB; }, 2, 16, 896, 32, 852, 1024, -4, -16,
       32.0f, {118, 132, 126, 116, 128, 128, 126, 132, 118, 132, 126, 128, 128, 128, 126, 132}, 132, 160, 256},
      {"C", []() -> const SADSearchPattern& { return sadFilterStatics().tableC; }, 4, 24, 1856, 32, 1840, 2048, -4,
       -24, 24.0f, {}, 0, 0, 0},
  };
  return all;
}

std::vector<std::pair<int32_t, int32_t>> listOf(const int32_t* dx, const int32_t* dy, int64_t count) {
  std::vector<std::pair<int32_t, int32_t>> list;
  for (int64_t k = 0; k < count; ++k) list.emplace_back(dx[k], dy[k]);
  return list;
}

TEST(SADFilterStaticsTest, TableFacts) {
  for (const TableFacts& f : facts()) {
    SCOPED_TRACE(f.name);
    const SADSearchPattern& t = f.table();
    EXPECT_EQ(t.minRadius, f.minRadius);
    EXPECT_EQ(t.r1, f.r);
    EXPECT_EQ(t.r2, f.r);
    EXPECT_EQ(t.capacity, f.capacity);
    EXPECT_EQ(t.N, f.N);
    EXPECT_EQ(t.firstCount, f.count);
    EXPECT_EQ(t.secondCount, f.count);
    EXPECT_EQ(t.listPow2, f.listPow2);
    EXPECT_EQ(t.firstDx()[0], f.firstDx);
    EXPECT_EQ(t.firstDy()[0], f.firstDy);
    EXPECT_EQ(t.sectorCount, static_cast<int64_t>(f.sectorCounts.size()));
    for (size_t s = 0; s < f.sectorCounts.size(); ++s) EXPECT_EQ(t.sectorCounts[s], f.sectorCounts[s]) << s;
    EXPECT_EQ(t.maxSectorCount, f.maxSector);
    EXPECT_EQ(t.maxSectorCount32, f.maxSector32);
    if (!f.sectorCounts.empty()) {
      EXPECT_EQ(t.maxSectorPow2, f.maxSectorPow2);
      EXPECT_EQ(t.stripLength, f.r);
    }
    for (int64_t i = 0; i < t.N * t.N; ++i) ASSERT_EQ(t.constant[i], f.fill);
  }
  const SADSearchPattern& a = sadFilterStatics().tableA;
  // In the row dy = -8 the squared length must stay within 8 * 9 = 72. dx = 2 gives 68 and is in,
  // dx = 3 gives 73 and is out, so the list starts with five offsets.
  const std::vector<std::pair<int32_t, int32_t>> start = {{-2, -8}, {-1, -8}, {0, -8}, {1, -8}, {2, -8}};
  EXPECT_EQ(listOf(a.firstDx(), a.firstDy(), 5), start);
}

// Each list holds every offset of the ring exactly once, rows outer, and the
// second list (r2 = r1) equals the first.
TEST(SADFilterStaticsTest, ListsAreTheRingsInRasterOrder) {
  for (const TableFacts& f : facts()) {
    SCOPED_TRACE(f.name);
    const SADSearchPattern& t = f.table();
    std::vector<std::pair<int32_t, int32_t>> ring;
    for (int32_t dy = static_cast<int32_t>(-f.r); dy <= f.r; ++dy)
      for (int32_t dx = static_cast<int32_t>(-f.r); dx <= f.r; ++dx) {
        const int64_t d2 = dx * dx + dy * dy;
        // The outer bound is r * (r + 1), slightly more than r squared, and both bounds are
        // inclusive. For r = 16 the limit is 272, which (-4, -16) meets exactly, so it is the
        // first entry of table B.
        if (f.minRadius * f.minRadius <= d2 && d2 <= f.r * (f.r + 1)) ring.emplace_back(dx, dy);
      }
    EXPECT_EQ(listOf(t.firstDx(), t.firstDy(), t.firstCount), ring);
    EXPECT_EQ(listOf(t.secondDx(), t.secondDy(), t.secondCount), ring);
    // The ring reaches the axes at +-r and never (0, 0).
    EXPECT_NE(std::find(ring.begin(), ring.end(), std::make_pair(static_cast<int32_t>(f.r), 0)), ring.end());
    EXPECT_EQ(std::find(ring.begin(), ring.end(), std::make_pair(0, 0)), ring.end());
    // Entries past the count stay zero, so uploads of the whole capacity are defined.
    for (int64_t k = t.firstCount; k < t.capacity; ++k) ASSERT_EQ(t.firstDx()[k] | t.firstDy()[k], 0);
  }
}

// A sector list holds indices into the first ring list, not offsets. The test asks that the
// indices are in range, distinct and closed under negation of the offset.
TEST(SADFilterStaticsTest, SectorListsAreSymmetricAndHoldTheirOwnOffsets) {
  for (const TableFacts& f : facts()) {
    const SADSearchPattern& t = f.table();
    if (t.sectorCount == 0) continue;
    SCOPED_TRACE(f.name);
    // Index of each offset, and of its opposite.
    auto opposite = [&](int32_t k) {
      // A missing opposite yields -1, which cannot be a member because negative indices are
      // rejected first, so the symmetry check fails as intended.
      for (int32_t j = 0; j < t.firstCount; ++j)
        if (t.firstDx()[j] == -t.firstDx()[k] && t.firstDy()[j] == -t.firstDy()[k]) return j;
      return -1;
    };
    std::vector<int> sectorsHolding(static_cast<size_t>(t.firstCount), 0);
    for (int64_t s = 0; s < t.sectorCount; ++s) {
      const int32_t* list = t.sectorList(s);
      const int32_t count = t.sectorCounts[s];
      // This has to stop the test before the set below reads count entries from the list.
      ASSERT_LE(count, SADSearchPattern::kSectorListCapacity);
      const std::set<int32_t> members(list, list + count);
      ASSERT_EQ(static_cast<int64_t>(members.size()), count) << "duplicates in sector " << s;
      for (const int32_t k : members) {
        ASSERT_GE(k, 0);
        ASSERT_LT(k, t.firstCount);
        ASSERT_TRUE(members.count(opposite(k))) << "sector " << s << " index " << k;
        ++sectorsHolding[static_cast<size_t>(k)];
      }
    }
    // Every offset lies in its own sector and at least one neighbour half.
    for (size_t k = 0; k < sectorsHolding.size(); ++k) ASSERT_GE(sectorsHolding[k], 2) << k;
  }
  // Table A's sector 0 is centred on the rows: it holds (8, 0) and (-8, 0), not (0, 8).
  const SADSearchPattern& a = sadFilterStatics().tableA;
  // Goes through the sector's indices to the offsets they name, since the sector itself stores no
  // dx or dy.
  auto holds = [&](int64_t sector, int32_t dx, int32_t dy) {
    for (int32_t i = 0; i < a.sectorCounts[sector]; ++i) {
      const int32_t k = a.sectorList(sector)[i];
      if (a.firstDx()[k] == dx && a.firstDy()[k] == dy) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(0, 8, 0));
  EXPECT_TRUE(holds(0, -8, 0));
  EXPECT_FALSE(holds(0, 0, 8));
  // Opposite offsets share a sector, so the eight sectors cover half a turn and four steps from
  // sector 0 lead from the rows to the columns.
  EXPECT_TRUE(holds(4, 0, 8));
}

TEST(SADFilterStaticsTest, TentWindows) {
  const SADSearchPattern& a = sadFilterStatics().tableA;
  // The peak lies at index N / 2, not midway between two samples. The window falls to 0.5 four
  // samples away and to 0 at index 0, so the first row and column contribute nothing.
  EXPECT_EQ(a.window[8 * 16 + 8], 1.0f);
  EXPECT_EQ(a.window[8 * 16 + 4], 0.5f);
  for (int64_t i = 0; i < 16; ++i) {
    EXPECT_EQ(a.window[i], 0.0f);
    EXPECT_EQ(a.window[i * 16], 0.0f);
  }
  // Windows of blocks placed every N / 2 samples sum to 1 away from the edges.
  for (const SADSearchPattern* t : {&sadFilterStatics().tableA, &sadFilterStatics().tableB}) {
    const int64_t N = t->N, h = N / 2;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < h; ++x) {
        // With blocks N / 2 apart, one sample sits at four window positions, one in each quarter.
        // For N = 16 and x = y = 0 these are 0, 0, 0 and the peak of 1.
        const float sum = t->window[y * N + x] + t->window[y * N + x + h] + t->window[(y + h) * N + x] +
                          t->window[(y + h) * N + x + h];
        ASSERT_FLOAT_EQ(sum, 1.0f) << "N " << N << " at " << y << "," << x;
      }
  }
}

TEST(SADFilterStaticsTest, GlobalObjectAndRoundTables) {
  const SADFilterStatics& statics = sadFilterStatics();
  EXPECT_EQ(&statics, &sadFilterStatics());
  // The round entries point into the object itself, so a round and its named table share the same
  // storage.
  EXPECT_EQ(statics.roundTables[0], &statics.tableA);
  EXPECT_EQ(statics.roundTables[1], &statics.tableB);
}

TEST(SADFilterStaticsTest, BuildersReleaseAndRefuseOversizedRings) {
  SADSearchPattern t;
  // A minRadius of 0 lets (0, 0) into the ring, unlike the three global tables.
  t.buildRings(0, 1, 2, 3.0f, 4, 32);
  EXPECT_EQ(t.firstCount, 9);    // the 3 x 3 square minus nothing: 1 x 2 = 2 admits the corners
  // The limit is 2 * 3 = 6: (1, 2) with 5 is in, a corner with 8 is out.
  EXPECT_EQ(t.secondCount, 21);  // 5 x 5 minus its 4 corners
  EXPECT_EQ(t.listPow2, 32);
  EXPECT_EQ(t.sectorLists, nullptr);
  t.release();
  EXPECT_EQ(t.firstList, nullptr);
  EXPECT_EQ(t.window, nullptr);

  // A ring larger than the table is refused, not written past its end.
  SADSearchPattern small;
  // Radius 8 with the centre gives 225 offsets, more than the 100 allowed. Releasing after the
  // throw must still work.
  EXPECT_THROW(small.buildRings(0, 8, 8, 1.0f, 16, 100), std::length_error);
  small.release();
  EXPECT_EQ(small.firstList, nullptr);
}

}  // namespace
