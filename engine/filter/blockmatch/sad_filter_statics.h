#pragma once
// The block-matching search tables: offset rings, tent windows, constant
// tables and (for the two block-matching rounds) direction sectors. Built once
// per process on first use and read-only afterwards, so any number of threads
// read them without locking.
#include <cstdint>

#include "engine/runtime/vi_static.h"

// One offset table. Table memory comes from the engine allocator.
struct SADSearchPattern {
  static constexpr int64_t kSectoredCapacity = 896;    // entries per coordinate array of sectored tables
  static constexpr int64_t kSectorListCapacity = 136;  // entries per sector list

  // Inner ring set (radius r1): capacity dx values, then capacity dy values.
  int32_t* firstList = nullptr;
  // Outer ring set (radius r2), laid out the same way.
  int32_t* secondList = nullptr;
  int64_t firstCount = 0;
  int64_t secondCount = 0;
  int64_t minRadius = 0;
  int64_t r1 = 0;
  int64_t r2 = 0;
  int64_t N = 0;         // side of the window and constant tables
  int64_t capacity = 0;  // entries reserved per coordinate array
  int64_t listPow2 = 0;  // smallest power of two >= max(firstCount, secondCount), at least 1
  float* window = nullptr;    // [N][N] tent window
  float* constant = nullptr;  // [N][N], every entry the fill value
  // Sectored tables only.
  int32_t* sectorLists = nullptr;   // [sectorCount][136] indices into the first list
  int32_t* sectorCounts = nullptr;  // [sectorCount]
  int64_t maxSectorCount = 0;
  int64_t maxSectorCount32 = 0;  // rounded up to a multiple of 32
  int64_t maxSectorPow2 = 0;     // smallest power of two >= maxSectorCount, at least 1
  int64_t sectorCount = 0;
  int64_t stripLength = 0;  // r1

  const int32_t* firstDx() const { return firstList; }
  const int32_t* firstDy() const { return firstList + capacity; }
  const int32_t* secondDx() const { return secondList; }
  const int32_t* secondDy() const { return secondList + capacity; }
  const int32_t* sectorList(int64_t sector) const { return sectorLists + sector * kSectorListCapacity; }

  // Builds a sectored table (capacity 896). Throws std::length_error when a
  // ring or a sector list would not fit, leaving what was built for release.
  void buildSectored(int64_t minRadius, int64_t r1, int64_t r2, int64_t sectorCount, bool neighbourHalves,
                     float fill, int64_t N);
  // Builds a table without sectors; throws std::length_error when a ring would
  // not fit in capacity.
  void buildRings(int64_t minRadius, int64_t r1, int64_t r2, float fill, int64_t N, int64_t capacity);
  // Frees the two lists, the window and the constant table.
  void release();
  // release, and also frees the sector lists and counts.
  void destroySectored();
};

struct SADFilterStatics {
  SADSearchPattern tableA;  // round 0: minRadius 1, r 8, 8 sectors, N 16
  SADSearchPattern tableB;  // round 1: minRadius 2, r 16, 16 sectors, N 32
  SADSearchPattern tableC;  // pattern measurement: minRadius 4, r 24, N 32
  // Table of each round, indexed by the round's search-table number.
  SADSearchPattern* roundTables[2] = {nullptr, nullptr};

  // Allocates the object and builds A, B and C in this order; when a build
  // throws, what was built is released and the object freed.
  static SADFilterStatics* create();
  // Releases C, B and A and frees the object.
  static void destroy(SADFilterStatics* statics);
};

template <>
struct VIStaticTraits<SADFilterStatics> {
  static SADFilterStatics* create() { return SADFilterStatics::create(); }
  static void destroy(SADFilterStatics* statics) { SADFilterStatics::destroy(statics); }
};

// The process-wide tables (a global object of order 1000), built on first use.
const SADFilterStatics& sadFilterStatics();
