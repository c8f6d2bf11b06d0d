/*
 * Cuts a region of a frame into a tree of tiles and hands them out to the threads of a pass. A
 * layout starts with one tile for the whole region and splits level after level until no tile
 * exceeds the tile size; the levels lie one behind the other in a single array, coarse to fine.
 * Callers with an area limit may take coarse tiles, the others take from the finest level, and the
 * done flags keep the two from covering the same pixels. Lay out first, then reset, then start the
 * threads: only taking, releasing and the final check hold the lock.
 */
#include "engine/filter/engine/tile_grid.h"

#include <algorithm>
#include <cstring>

#include "engine/runtime/allocator.h"

// Passes the value down the whole subtree, because the finer tiles cover the same pixels as this
// one. Ancestors are not touched; nextTile marks those itself.
void TileDescriptor::setDone(int32_t value) {
  done = value;
  for (int64_t i = 0; i < childCount; ++i) children[i].setDone(value);
}

// Widens the destination by the border on both sides, clipped to the frame. A span still below the
// minimum grows towards the start only, as far as coordinate 0. With d 96, n 4, frame length 100,
// border 8 and minimum 16 the borders are 8 and 0 and the length 12, so the low border becomes 12
// and the span 84..100.
TileSourceSpan tileSourceSpan(int64_t d, int64_t n, int64_t frameLength, int64_t border, int64_t minimum) {
  int64_t low = std::min(border, d);
  int64_t high = std::min(border, frameLength - (d + n));
  int64_t s = n + low + high;
  if (s >= minimum) return TileSourceSpan{d - low, s, low};
  int64_t grown = std::min(d, low + (minimum - s));
  return TileSourceSpan{d - grown, n + high + grown, grown};
}

namespace {

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Fills the source rectangle of a descriptor from its destination.
void setSource(TileDescriptor& t, int64_t frameWidth, int64_t frameHeight, int64_t border, int64_t minimum) {
  TileSourceSpan x = tileSourceSpan(t.destX, t.destWidth, frameWidth, border, minimum);
  TileSourceSpan y = tileSourceSpan(t.destY, t.destHeight, frameHeight, border, minimum);
  t.sourceX = x.start;
  t.sourceWidth = x.length;
  t.leftBorder = x.lowBorder;
  t.sourceY = y.start;
  t.sourceHeight = y.length;
  t.topBorder = y.lowBorder;
}

// Relative end of part k of n along an axis of length length cut at
// multiples of the tile size.
int64_t cutPosition(int64_t k, int64_t n, int64_t length, int64_t tile) {
  // Cuts fall on whole tiles, so only the last part can hold a partial one: length 200, tile 80
  // and two parts give 0, 160, 200. Cuts can coincide: length 100 in three parts gives 0, 80, 80,
  // 100, and splitLevel drops the empty middle part.
  int64_t f = k * length / n;
  return std::min(length, tile * ceilDiv(f, tile));
}

}  // namespace

TileGrid::TileGrid() { lock.init(); }

TileGrid::~TileGrid() {
  if (descriptorArray) freeMemory(descriptorArray);
  descriptorArray = nullptr;
  lock.checkReleased();
}

// Keeps the array and its capacity, so that a following layout of equal capacity needs no
// allocation.
void TileGrid::clearLayout() {
  descriptorCount = 0;
  levelCount = 0;
  for (TileGridLevel& level : levels) level = TileGridLevel{nullptr, 0};
  deviceCursor = deviceTakeCount = processorCursor = sequence = 0;
}

TileGridLevel TileGrid::finestLevel() const {
  return levelCount > 0 ? levels[levelCount - 1] : TileGridLevel{nullptr, 0};
}

void TileGrid::ensureCapacity(int64_t needed, uint32_t code) {
  if (needed <= descriptorCapacity && descriptorArray) return;
  int64_t capacity = std::max(needed, descriptorCapacity * 2);
  auto* moved = static_cast<TileDescriptor*>(Malloc(capacity * int64_t(sizeof(TileDescriptor)), code));
  TileDescriptor* old = descriptorArray;
  if (old) {
    std::memcpy(moved, old, size_t(descriptorCount) * sizeof(TileDescriptor));
    // Parent, child and level pointers all point into the old array. Each is carried over by its
    // index before that block is freed.
    auto rebase = [&](TileDescriptor* p) { return p ? moved + (p - old) : nullptr; };
    for (int64_t i = 0; i < descriptorCount; ++i) {
      moved[i].parent = rebase(moved[i].parent);
      moved[i].children = rebase(moved[i].children);
    }
    for (int64_t l = 0; l < levelCount; ++l) levels[l].first = rebase(levels[l].first);
    freeMemory(old);
  }
  descriptorArray = moved;
  descriptorCapacity = capacity;
}

bool TileGrid::layoutWithCode(uint32_t code, int64_t frameW, int64_t frameH, int64_t tileW, int64_t tileH,
                              int64_t borderSize, int64_t minimumSource, int64_t rx, int64_t ry, int64_t rw,
                              int64_t rh, int64_t splitCount) {
  frameWidth = frameW;
  frameHeight = frameH;
  regionX = rx;
  regionY = ry;
  regionWidth = rw;
  regionHeight = rh;
  tileWidth = tileW;
  tileHeight = tileH;
  border = borderSize;
  minimumSourceSize = minimumSource;
  startSplitCount = splitCount;
  // Clearing before the checks means a rejected layout leaves no tiles: nextTile then returns null
  // and finestLevelDone false.
  clearLayout();

  // The region's end is tested by subtraction, since rx + rw could overflow.
  bool usable = tileW >= 1 && tileH >= 1 && borderSize >= 0 && minimumSource >= 0 && rw >= 1 && rh >= 1 &&
                rx >= 0 && ry >= 0 && rx <= frameW - rw && ry <= frameH - rh;
  int64_t columns = usable ? ceilDiv(rw, tileW) : 0;
  int64_t rows = usable ? ceilDiv(rh, tileH) : 0;
  int64_t capacity = 0;
  // Room for four descriptors per finest tile. A 200 x 160 region with 80 x 80 tiles gets 3 x 2 x
  // 4 = 24; halving it uses 1 + 2 + 4 + 6 = 13. Should a layout need more, ensureCapacity grows
  // the array.
  if (usable && (__builtin_mul_overflow(columns, rows, &capacity) ||
                 __builtin_mul_overflow(capacity, int64_t(4), &capacity) ||
                 capacity > INT64_MAX / int64_t(sizeof(TileDescriptor)))) {
    usable = false;
  }
  if (!usable) {
    tileBufferSamples = 0;
    return false;
  }
  // The largest source a finest-level tile can have on each axis: its
  // destination and two borders, or the minimum when that is larger.
  tileBufferSamples = std::max(tileW + 2 * borderSize, minimumSource) * std::max(tileH + 2 * borderSize, minimumSource);

  if (!descriptorArray || capacity != descriptorCapacity) {
    if (descriptorArray) freeMemory(descriptorArray);
    descriptorArray = nullptr;
    descriptorCapacity = 0;
    ensureCapacity(capacity, code);
  }

  TileDescriptor& root = descriptorArray[0];
  root = TileDescriptor{};
  root.destX = rx;
  root.destY = ry;
  root.destWidth = rw;
  root.destHeight = rh;
  setSource(root, frameWidth, frameHeight, border, minimumSourceSize);
  levels[0] = TileGridLevel{descriptorArray, 1};
  descriptorCount = 1;
  levelCount = 1;

  // A first cut into three, then halves, can give levels of 3 and 6 tiles, which suit split counts
  // of 3, 5 and 6; halving throughout gives 2, 4, 8. Small regions give fewer.
  int64_t parts = (splitCount == 3 || splitCount == 5 || splitCount == 6) ? 3 : 2;
  for (;;) {
    const TileGridLevel& last = levels[levelCount - 1];
    bool exceeds = false;
    for (int64_t i = 0; i < last.count && !exceeds; ++i)
      exceeds = last.first[i].destWidth > tileWidth || last.first[i].destHeight > tileHeight;
    if (!exceeds) break;
    if (levelCount == kTileGridMaxLevels) {
      // The finest level would still hold tiles larger than the tile size.
      clearLayout();
      return false;
    }
    splitLevel(levelCount - 1, parts, code);
    parts = 2;
  }
  return true;
}

// Appends the next finer level behind the existing descriptors. The level passed in has to be the
// last one, as the new tiles become levels[levelCount].
bool TileGrid::splitLevel(int64_t level, int64_t parts, uint32_t code) {
  if (level < 0 || level >= levelCount || levelCount >= kTileGridMaxLevels) return false;
  auto fits = [&](const TileDescriptor& t) { return t.destWidth <= tileWidth && t.destHeight <= tileHeight; };
  // With square tiles this picks the longer side; a square tile is cut along its height.
  auto cutsX = [&](const TileDescriptor& t) { return t.destWidth > tileWidth && t.destHeight < t.destWidth; };

  // Count the children first: the array may have to move before they are written.
  int64_t needed = 0;
  bool exceeds = false;
  for (int64_t i = 0; i < levels[level].count; ++i) {
    const TileDescriptor& t = levels[level].first[i];
    if (fits(t)) {
      ++needed;
      continue;
    }
    exceeds = true;
    int64_t length = cutsX(t) ? t.destWidth : t.destHeight;
    int64_t tile = cutsX(t) ? tileWidth : tileHeight;
    for (int64_t k = 0; k < parts; ++k)
      if (cutPosition(k, parts, length, tile) != cutPosition(k + 1, parts, length, tile)) ++needed;
  }
  if (!exceeds) return false;
  // May move the array, so descriptor pointers and references are taken only after this call.
  ensureCapacity(descriptorCount + needed, code);

  TileDescriptor* first = descriptorArray + descriptorCount;
  TileDescriptor* out = first;
  for (int64_t i = 0; i < levels[level].count; ++i) {
    TileDescriptor& t = levels[level].first[i];
    TileDescriptor* childStart = out;
    // A tile that already fits is repeated on the new level, so the finest level alone covers the
    // whole region. Its parent link lets a take of the copy also block the coarser original.
    if (fits(t)) {
      *out = t;
      out->parent = &t;
      out->children = nullptr;
      out->childCount = 0;
      ++out;
    } else {
      bool alongX = cutsX(t);
      int64_t length = alongX ? t.destWidth : t.destHeight;
      int64_t tile = alongX ? tileWidth : tileHeight;
      for (int64_t k = 0; k < parts; ++k) {
        int64_t start = cutPosition(k, parts, length, tile);
        int64_t end = cutPosition(k + 1, parts, length, tile);
        if (start == end) continue;
        TileDescriptor part{};
        part.destX = alongX ? t.destX + start : t.destX;
        part.destWidth = alongX ? end - start : t.destWidth;
        part.destY = alongX ? t.destY : t.destY + start;
        part.destHeight = alongX ? t.destHeight : end - start;
        setSource(part, frameWidth, frameHeight, border, minimumSourceSize);
        part.parent = &t;
        *out++ = part;
      }
    }
    // Children are written consecutively, so the first pointer and a count describe them.
    t.children = childStart;
    t.childCount = out - childStart;
  }
  levels[levelCount] = TileGridLevel{first, out - first};
  descriptorCount += out - first;
  ++levelCount;
  return true;
}

// Takes no lock, so it has to run before any thread asks for tiles. Device takes begin at the
// coarsest level with at least startSplitCount tiles, or at the finest if none has. With levels of
// 1, 2, 4 and 6 tiles and a split count of 4, the cursor starts at index 3.
void TileGrid::resetForPass() {
  for (int64_t i = 0; i < descriptorCount; ++i) descriptorArray[i].done = 0;
  deviceTakeCount = 0;
  processorCursor = 0;
  sequence = 0;
  deviceCursor = 0;
  if (levelCount == 0) return;
  TileDescriptor* start = levels[levelCount - 1].first;
  for (int64_t l = 0; l + 1 < levelCount; ++l) {
    if (levels[l].count >= startSplitCount) {
      start = levels[l].first;
      break;
    }
  }
  deviceCursor = start - descriptorArray;
}

// An area limit of 0 asks for the next free finest-level tile; any other value is the largest
// source area the caller can take. Returns null, leaving sequenceOut unwritten, when nothing
// suits.
TileDescriptor* TileGrid::nextTile(int64_t areaLimit, int64_t minimumArea, int64_t* sequenceOut) {
  CriticalSectionLock hold(lock);
  if (levelCount == 0) return nullptr;
  TileDescriptor* chosen = nullptr;
  if (areaLimit == 0) {
    const TileGridLevel& finest = levels[levelCount - 1];
    while (processorCursor < finest.count) {
      TileDescriptor* t = finest.first + processorCursor++;
      if (t->done != 1) {
        chosen = t;
        break;
      }
    }
    if (!chosen) return nullptr;
    chosen->done = 1;
  } else {
    auto area = [](const TileDescriptor* t) { return t->sourceWidth * t->sourceHeight; };
    // The first two calls look for the largest free tile that fits and leave the cursor in place.
    // On equal areas the earlier, coarser tile wins. Later calls walk the array in order.
    if (deviceTakeCount < 2) {
      for (int64_t i = deviceCursor; i < descriptorCount; ++i) {
        TileDescriptor* t = descriptorArray + i;
        if (t->done == 1 || area(t) > areaLimit) continue;
        if (!chosen || area(t) > area(chosen)) chosen = t;
      }
      ++deviceTakeCount;
    } else {
      while (deviceCursor < descriptorCount) {
        TileDescriptor* t = descriptorArray + deviceCursor++;
        if (t->done != 1 && area(t) <= areaLimit) {
          chosen = t;
          break;
        }
      }
    }
    // A tile below minimumArea stays unmarked, so a caller with limit 0 can still take its
    // finest-level tiles.
    if (!chosen || area(chosen) < minimumArea) return nullptr;
    chosen->setDone(1);
  }
  // An ancestor marked done is not finished, only no longer available as a whole, because part of
  // its area has been handed out.
  for (TileDescriptor* p = chosen->parent; p; p = p->parent) p->done = 1;
  if (sequenceOut) *sequenceOut = sequence;
  ++sequence;
  return chosen;
}

// Makes the tile and its descendants available again, for a caller that could not process it.
// Ancestors stay marked, since other parts of them may be taken.
void TileGrid::releaseTile(TileDescriptor* tile) {
  if (!tile) return;
  CriticalSectionLock hold(lock);
  tile->setDone(0);
  // Both cursors may have passed the tile, so the searches restart from the beginning and skip
  // what is done.
  deviceCursor = 0;
  processorCursor = 0;
  sequence -= 1;
}

// The flags are set when a tile is handed out, so true means that nothing is left to take, not
// that the work on the tiles has ended.
bool TileGrid::finestLevelDone() {
  CriticalSectionLock hold(lock);
  if (levelCount == 0) return false;
  const TileGridLevel& finest = levels[levelCount - 1];
  for (int64_t i = 0; i < finest.count; ++i)
    if (finest.first[i].done != 1) return false;
  return true;
}

TileDescriptor* TemporalTileGrid::descriptors() { return descriptorArray; }

bool TemporalTileGrid::layout(int64_t frameW, int64_t frameH, int64_t tileW, int64_t tileH, int64_t borderSize,
                              int64_t minimumSource, int64_t rx, int64_t ry, int64_t rw, int64_t rh,
                              int64_t splitCount) {
  return layoutWithCode(kTemporalTileGridAllocCode, frameW, frameH, tileW, tileH, borderSize, minimumSource, rx,
                        ry, rw, rh, splitCount);
}

TileDescriptor* SpatialTileGrid::descriptors() { return descriptorArray; }

bool SpatialTileGrid::layout(int64_t frameW, int64_t frameH, int64_t tileW, int64_t tileH, int64_t borderSize,
                             int64_t minimumSource, int64_t rx, int64_t ry, int64_t rw, int64_t rh,
                             int64_t splitCount) {
  // The two grid kinds lay out and hand out tiles alike; they differ in the code their descriptor
  // memory is allocated under.
  return layoutWithCode(kSpatialTileGridAllocCode, frameW, frameH, tileW, tileH, borderSize, minimumSource, rx,
                        ry, rw, rh, splitCount);
}
