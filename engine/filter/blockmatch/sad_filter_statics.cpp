/*
 * Builds three tables of integer search offsets (dx, dy) lying in a ring around the origin, each
 * with a tent window and a constant table. Two of them are also divided into direction sectors,
 * which hold indices into the first offset list. buildCommon fills what all three share and has to
 * run before the sector step, which reads that list. create delivers all tables or none, and
 * readers reach them through sadFilterStatics.
 */
#include "engine/filter/blockmatch/sad_filter_statics.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "engine/runtime/allocator.h"

namespace {

// Allocation codes of the tables.
constexpr uint32_t kListCode = 0x5AD70101u;
constexpr uint32_t kWindowCode = 0x5AD70102u;
constexpr uint32_t kSectorCode = 0x5AD70103u;
constexpr uint32_t kObjectCode = 0x5AD70104u;

// Doubles from 1, so 0 gives 1, 896 gives 1024 and a power of two gives itself.
int64_t nextPow2AtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// count is in elements, not bytes. The zero fill matters for the sector counts, which addToSector
// increments without setting them first.
template <class T>
T* allocateZeroed(int64_t count, uint32_t code) {
  T* block = static_cast<T*>(Malloc(count * static_cast<int64_t>(sizeof(T)), code));
  std::memset(block, 0, static_cast<size_t>(count) * sizeof(T));
  return block;
}

// The upper bound is distance <= r + 0.5 in whole numbers: (r + 0.5)^2 is r (r + 1) + 0.25, so r =
// 8 admits squared distances up to 72. buildRing must keep the same test, or its capacity check
// would not cover what it writes.
int64_t ringCount(int64_t minRadius, int64_t r) {
  int64_t count = 0;
  for (int64_t dy = -r; dy <= r; ++dy)
    for (int64_t dx = -r; dx <= r; ++dx) {
      const int64_t d2 = dx * dx + dy * dy;
      if (minRadius * minRadius <= d2 && d2 <= r * (r + 1)) ++count;
    }
  return count;
}

// Offsets with minRadius^2 <= dx^2 + dy^2 <= r (r + 1), rows outer, dx values
// at list[0..], dy values at list[capacity..].
int64_t buildRing(int32_t* list, int64_t capacity, int64_t minRadius, int64_t r) {
  if (ringCount(minRadius, r) > capacity) throw std::length_error("search ring exceeds its table");
  int64_t count = 0;
  for (int64_t dy = -r; dy <= r; ++dy)
    for (int64_t dx = -r; dx <= r; ++dx) {
      const int64_t d2 = dx * dx + dy * dy;
      if (minRadius * minRadius <= d2 && d2 <= r * (r + 1)) {
        list[count] = static_cast<int32_t>(dx);
        // The step is capacity, not count: with capacity 896, entry 5 has its dy at list[901],
        // where firstDy and secondDy expect it.
        list[capacity + count] = static_cast<int32_t>(dy);
        ++count;
      }
    }
  return count;
}

void buildWindows(SADSearchPattern* table, float fill, int64_t N) {
  table->window = allocateZeroed<float>(N * N, kWindowCode);
  table->constant = allocateZeroed<float>(N * N, kWindowCode);
  // Tent window: blocks placed every N / 2 samples sum to 1.
  const int64_t h = N / 2;
  // For even N this equals h * h, so the peak is 1: N = 16 gives h = 8, norm = 64 and 8 * 8 / 64
  // at the centre. Rows 3 and 11, which meet where two blocks overlap, weigh 3 and 5 and add up to
  // h.
  const double norm = static_cast<double>(N * h) / 2.0;
  for (int64_t i = 0; i < N; ++i)
    for (int64_t j = 0; j < N; ++j) {
      const double wi = static_cast<double>(h - std::llabs(i - h));
      const double wj = static_cast<double>(h - std::llabs(j - h));
      table->window[i * N + j] = static_cast<float>(wi * wj / norm);
      table->constant[i * N + j] = fill;
    }
}

void buildCommon(SADSearchPattern* table, int64_t minRadius, int64_t r1, int64_t r2, float fill, int64_t N,
                 int64_t capacity) {
  table->minRadius = minRadius;
  table->r1 = r1;
  table->r2 = r2;
  table->N = N;
  table->capacity = capacity;
  // Both lists belong to the table before buildRing can throw, so release can free them.
  table->firstList = allocateZeroed<int32_t>(2 * capacity, kListCode);
  table->secondList = allocateZeroed<int32_t>(2 * capacity, kListCode);
  table->firstCount = buildRing(table->firstList, capacity, minRadius, r1);
  table->secondCount = buildRing(table->secondList, capacity, minRadius, r2);
  const int64_t longest = table->firstCount > table->secondCount ? table->firstCount : table->secondCount;
  table->listPow2 = nextPow2AtLeast(longest);
  buildWindows(table, fill, N);
}

// Appends index to the sector unless it holds it already.
void addToSector(SADSearchPattern* table, int64_t sector, int32_t index) {
  int32_t* list = table->sectorLists + sector * SADSearchPattern::kSectorListCapacity;
  int32_t& count = table->sectorCounts[sector];
  // Repeats are normal: an offset can arrive by its own direction, a neighbour's half or the
  // strip, and again as the opposite of its mirror image.
  for (int32_t i = 0; i < count; ++i)
    if (list[i] == index) return;
  if (count >= SADSearchPattern::kSectorListCapacity) throw std::length_error("sector list overflow");
  list[count++] = index;
}

void addPair(SADSearchPattern* table, int64_t sector, int32_t index, int32_t opposite) {
  addToSector(table, sector, index);
  if (opposite >= 0) addToSector(table, sector, opposite);  // always present in these symmetric rings
}

}  // namespace

void SADSearchPattern::buildSectored(int64_t minRadius_, int64_t r1_, int64_t r2_, int64_t sectorCount_,
                                     bool neighbourHalves, float fill, int64_t N_) {
  buildCommon(this, minRadius_, r1_, r2_, fill, N_, kSectoredCapacity);
  sectorCount = sectorCount_;
  stripLength = r1_;
  sectorLists = allocateZeroed<int32_t>(sectorCount * kSectorListCapacity, kSectorCode);
  sectorCounts = allocateZeroed<int32_t>(sectorCount, kSectorCode);

  // Position of the first occurrence of each offset of the first list.
  const int64_t side = 2 * r1_ + 1;
  std::vector<int32_t> firstIndex(static_cast<size_t>(side * side), -1);
  for (int64_t k = firstCount - 1; k >= 0; --k)
    firstIndex[static_cast<size_t>((firstDy()[k] + r1_) * side + firstDx()[k] + r1_)] = static_cast<int32_t>(k);
  // With r1 = 8 a row has 17 cells, so (3, -2) is cell 6 * 17 + 11 = 113. Without the bounds test
  // dx = 9 would land in the next row.
  auto indexOf = [&](int64_t dx, int64_t dy) -> int32_t {
    if (dx < -r1_ || dx > r1_ || dy < -r1_ || dy > r1_) return -1;
    return firstIndex[static_cast<size_t>((dy + r1_) * side + dx + r1_)];
  };

  // Directions are taken modulo pi; sector s is centred on the angle s u.
  const double pi = std::numbers::pi;
  const double b = static_cast<double>(sectorCount);
  const double u = pi / b;
  const double O = static_cast<double>(neighbourHalves ? r1_ : r1_ / 2);
  // The shift is one constant: adding u / 2 and pi to the angle one after the
  // other rounds differently and moves the 45-degree offsets between sectors.
  const double shift = u / 2.0 + pi;
  maxSectorCount = 0;
  for (int64_t k = 0; k < firstCount; ++k) {
    const int64_t dx = firstDx()[k];
    const int64_t dy = firstDy()[k];
    const int32_t index = static_cast<int32_t>(k);
    const int32_t opposite = indexOf(-dx, -dy);

    // atan2 gives -pi to pi, so two subtractions are enough. Opposite offsets share a sector: with
    // 8 sectors of 22.5 degrees, (1, 1) starts at 236.25 and (-1, -1) at 56.25, and both end at
    // 56.25, in sector 2.
    double C = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) + shift;
    for (int i = 0; i < 2 && C >= pi; ++i) C -= pi;
    // C lies in [0, pi); the modulo only guards the last bit of the division.
    const int64_t D = static_cast<int64_t>(std::floor(C / u)) % sectorCount;
    addPair(this, D, index, opposite);

    if (neighbourHalves) {
      // Q is the centre angle of sector D. An offset beyond it also joins the next sector, one
      // before it the previous, and one exactly on it both. Adding sectorCount keeps the index
      // from going negative: with 8 sectors, D = 0 wraps to 7.
      const double Q = (static_cast<double>(D) + 0.5) * u;
      if (C >= Q) addPair(this, (D + 1) % sectorCount, index, opposite);
      if (C <= Q) addPair(this, (D - 1 + sectorCount) % sectorCount, index, opposite);
    }

    // Every offset inside the strip of half-width O sin(u / 2) around the line
    // through the origin at angle K u.
    const double px = static_cast<double>(dx);
    const double py = static_cast<double>(dy);
    for (int64_t K = 0; K < sectorCount; ++K) {
      // Two points at radius O, half a sector either side of K u, each carry a line parallel to
      // the sector axis. Cross products of opposite sign put the offset between the lines; 0 means
      // on a line and counts as inside. With O = 8 and 8 sectors the half-width is about 1.56, so
      // sector 0 takes in rows -1, 0 and 1.
      const double a = (static_cast<double>(K) - 0.5) * u;
      const double e = (static_cast<double>(K) + 0.5) * u;
      const double pax = O * std::cos(a), pay = O * std::sin(a);
      const double pex = O * std::cos(e), pey = O * std::sin(e);
      const double ddx = -(pax + pex), ddy = -(pay + pey);
      const double crossA = (px - pax) * ddy - (py - pay) * ddx;
      const double crossE = (px - pex) * ddy - (py - pey) * ddx;
      const double product = crossA * crossE;
      if (product <= 0.0 || std::isnan(product)) addPair(this, K, index, opposite);
    }

    if (sectorCounts[D] > maxSectorCount) maxSectorCount = sectorCounts[D];
  }
  maxSectorCount32 = (maxSectorCount + 31) / 32 * 32;
  maxSectorPow2 = nextPow2AtLeast(maxSectorCount);
}

void SADSearchPattern::buildRings(int64_t minRadius_, int64_t r1_, int64_t r2_, float fill, int64_t N_,
                                  int64_t capacity_) {
  buildCommon(this, minRadius_, r1_, r2_, fill, N_, capacity_);
}

void SADSearchPattern::release() {
  freeMemory(firstList);
  freeMemory(secondList);
  freeMemory(window);
  freeMemory(constant);
  // Only the pointers are reset; counts and capacity keep their old values, so the accessors must
  // not be used after this.
  firstList = secondList = nullptr;
  window = constant = nullptr;
}

void SADSearchPattern::destroySectored() {
  release();
  freeMemory(sectorLists);
  freeMemory(sectorCounts);
  sectorLists = sectorCounts = nullptr;
}

SADFilterStatics* SADFilterStatics::create() {
  void* memory = Malloc(sizeof(SADFilterStatics), kObjectCode);
  // Placement new in engine memory: the object has to be ended by an explicit destructor call and
  // freeMemory, not by delete.
  auto* statics = new (memory) SADFilterStatics();
  try {
    statics->tableA.buildSectored(1, 8, 8, 8, true, 16.0f, 16);
    statics->tableB.buildSectored(2, 16, 16, 16, true, 32.0f, 32);
    statics->tableC.buildRings(4, 24, 24, 24.0f, 32, 1856);
  } catch (...) {
    // Every pointer of an unbuilt table is null, so all three release safely.
    statics->tableC.release();
    statics->tableB.destroySectored();
    statics->tableA.destroySectored();
    statics->~SADFilterStatics();
    freeMemory(memory);
    throw;
  }
  // These point into the object itself, so a copy of it would still refer to the original's
  // tables.
  statics->roundTables[0] = &statics->tableA;
  statics->roundTables[1] = &statics->tableB;
  return statics;
}

void SADFilterStatics::destroy(SADFilterStatics* statics) {
  if (!statics) return;
  statics->tableC.release();
  statics->tableB.destroySectored();
  statics->tableA.destroySectored();
  statics->~SADFilterStatics();
  freeMemory(statics);
}

namespace {
VIStatic<SADFilterStatics> gSADFilterStatics{1000, 0x5AD7F11Eull};
}  // namespace

const SADFilterStatics& sadFilterStatics() { return *gSADFilterStatics.get(); }
