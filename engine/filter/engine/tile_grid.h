#pragma once
// Hierarchical tile grids. A grid cuts a region of a frame into tiles for the
// workers of one pass: the region is the root tile, split into 2 or 3 parts,
// each of those into 2, and so on until every tile of the finest level fits
// the tile size. Device workers take large tiles from any level, processor
// workers take finest-level tiles; taking a tile marks it, its ancestors and
// its descendants done, so no sample is filtered twice. Every tile carries a
// source rectangle (its destination grown by the border, clamped to the frame
// and never smaller than the minimum source size) so that it can be filtered
// on its own.
#include <cstdint>

#include "engine/runtime/critical_section.h"

struct TileDescriptor {
  int64_t sourceX, sourceY, sourceWidth, sourceHeight;  // rectangle the filter reads
  int64_t destX, destY, destWidth, destHeight;          // rectangle the tile writes
  int64_t leftBorder, topBorder;                        // destX - sourceX, destY - sourceY
  TileDescriptor* parent;    // null for the root
  TileDescriptor* children;  // first child (children are contiguous), null when none
  int64_t childCount;
  int32_t done;              // 1 when the tile, an ancestor or a descendant was taken

  // Sets or clears the done flag of this tile and, recursively, of all its descendants.
  void setDone(int32_t value);
};

// Calls f for each finest-level tile under tile, in layout order (for a
// finest-level tile, the tile itself). Every leaf of a tile is filtered with
// its own source rectangle, so that every sample sees the borders the
// processor's workers give it, whoever takes the tile.
template <class F>
void forEachLeaf(const TileDescriptor& tile, F&& f) {
  if (tile.childCount == 0) {
    f(tile);
    return;
  }
  for (int64_t i = 0; i < tile.childCount; ++i) forEachLeaf(tile.children[i], f);
}

struct TileGridLevel {
  TileDescriptor* first;  // the level's first descriptor
  int64_t count;          // tiles of the level
};

inline constexpr int64_t kTileGridMaxLevels = 32;
inline constexpr uint32_t kTemporalTileGridAllocCode = 0xF26831D5u;
inline constexpr uint32_t kSpatialTileGridAllocCode = 0xF26831D6u;

class TileGrid {
 public:
  TileGrid();
  TileGrid(const TileGrid&) = delete;
  TileGrid& operator=(const TileGrid&) = delete;

  // The flat descriptor array: all levels in order, level 0 (the root) first.
  virtual TileDescriptor* descriptors() = 0;
  // Builds the hierarchy. Returns false, leaving the grid without tiles (level
  // count 0: no take succeeds and the finest level is never done), when the
  // arguments are unusable (empty region or region outside the frame, tile
  // size below 1, negative border) or the split would need more than 32 levels.
  virtual bool layout(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
                      int64_t border, int64_t minimumSourceSize, int64_t regionX, int64_t regionY,
                      int64_t regionWidth, int64_t regionHeight, int64_t splitCount) = 0;
  // Frees the descriptor array; alerts when the lock is still held.
  virtual ~TileGrid();

  // Before the pass's workers start (no lock): clears every done flag and the
  // counters; the device cursor starts at the first level holding at least
  // the start split count of tiles (the finest level when none does).
  void resetForPass();
  // Hands out one tile, or null. An area limit of 0 is a processor take (the
  // next undone finest-level tile); otherwise a device take of a tile whose
  // source area is at most areaLimit and at least minimumArea. Writes the
  // tile's sequence number when sequenceOut is given. Takes the lock.
  TileDescriptor* nextTile(int64_t areaLimit, int64_t minimumArea, int64_t* sequenceOut);
  // Gives back a taken tile (a device worker that cannot finish it): clears
  // its done flags and those of its descendants, rewinds both cursors and
  // takes 1 from the sequence. Takes the lock.
  void releaseTile(TileDescriptor* tile);
  // True when every tile of the finest level is done. Takes the lock.
  bool finestLevelDone();

  // The finest level (count 0 when the grid holds no layout).
  TileGridLevel finestLevel() const;

  int64_t frameWidth = 0, frameHeight = 0;
  int64_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  int64_t tileWidth = 0, tileHeight = 0;  // largest destination of a finest-level tile
  int64_t border = 0;
  int64_t minimumSourceSize = 0;
  // Largest source area of a finest-level tile: the size of per-tile buffers.
  int64_t tileBufferSamples = 0;
  int64_t descriptorCount = 0;
  int64_t descriptorCapacity = 0;
  TileGridLevel levels[kTileGridMaxLevels] = {};
  int64_t levelCount = 0;
  VICommonCriticalSection lock;
  int64_t deviceCursor = 0;     // index into the whole array where device takes continue
  int64_t deviceTakeCount = 0;  // device take requests of this pass
  int64_t processorCursor = 0;  // index into the finest level
  int64_t sequence = 0;         // tiles handed out in this pass
  int64_t startSplitCount = 0;  // split count of the last layout
  TileDescriptor* descriptorArray = nullptr;

 protected:
  // The layout shared by both kinds; code is the allocation code of the array.
  bool layoutWithCode(uint32_t code, int64_t frameWidth, int64_t frameHeight, int64_t tileWidth,
                      int64_t tileHeight, int64_t border, int64_t minimumSourceSize, int64_t regionX,
                      int64_t regionY, int64_t regionWidth, int64_t regionHeight, int64_t splitCount);
  // Produces the level after level `level` with `parts` parts per cut; false
  // when no tile of the level exceeds the tile size (nothing produced).
  bool splitLevel(int64_t level, int64_t parts, uint32_t code);

 private:
  // Makes room for `needed` descriptors, moving the array (and every pointer
  // into it) when it is too small.
  void ensureCapacity(int64_t needed, uint32_t code);
  void clearLayout();
};

// Grid of the temporal pass and of the stand-alone frame filtering.
class TemporalTileGrid final : public TileGrid {
 public:
  TileDescriptor* descriptors() override;
  bool layout(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight, int64_t border,
              int64_t minimumSourceSize, int64_t regionX, int64_t regionY, int64_t regionWidth,
              int64_t regionHeight, int64_t splitCount) override;
  ~TemporalTileGrid() override = default;
};

// Grid of the spatial pass.
class SpatialTileGrid final : public TileGrid {
 public:
  TileDescriptor* descriptors() override;
  bool layout(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight, int64_t border,
              int64_t minimumSourceSize, int64_t regionX, int64_t regionY, int64_t regionWidth,
              int64_t regionHeight, int64_t splitCount) override;
  ~SpatialTileGrid() override = default;
};

// The source interval of one axis: destination start d and length n in a
// frame of length frameLength, grown by border on each side as the frame
// allows, and by the shortfall on the low side when shorter than minimum.
struct TileSourceSpan {
  int64_t start;
  int64_t length;
  int64_t lowBorder;  // d - start
};
TileSourceSpan tileSourceSpan(int64_t d, int64_t n, int64_t frameLength, int64_t border, int64_t minimum);
