#pragma once
// Layout of the six-level float pyramids of the multiscale routines, the two
// resampling steps between neighbouring levels, and the region routines that
// restrict the work on each level to the footprint of a tile.
//
// Level 0 is the plane itself, level L + 1 half the width and height of level
// L (fractions dropped). Levels are stored row by row, stride = level width,
// each at a 16-float (64-byte) boundary of a packed buffer.
#include <cstdint>

inline constexpr int kPyramidLevels = 6;
inline constexpr int kLevelRegionCount = 5;

struct PyramidGeometry {
  int64_t width[kPyramidLevels];
  uint8_t widthOdd[kPyramidLevels];   // lowest bit of the level width
  int64_t height[kPyramidLevels];
  uint8_t heightOdd[kPyramidLevels];  // lowest bit of the level height
  int64_t offset[kPyramidLevels];     // start of the level in a packed buffer, in floats
  int64_t size[kPyramidLevels];       // width * height
};

// Part of one level a tile needs: the tile's footprint plus a margin.
struct LevelRegion {
  int64_t firstRow;
  int64_t firstColumn;
  int64_t columnCount;
  int64_t rowCount;
  uint8_t partial;  // 1 when the region is smaller than the whole level
};

// A tile rectangle in level-0 coordinates.
struct TileRect {
  int64_t firstRow;
  int64_t firstColumn;
  int64_t width;
  int64_t height;
};

// Fills all six levels of `geometry` for a width x height plane; returns the
// level count, always 6. Throws std::invalid_argument for a negative size.
int64_t computePyramidLevels(PyramidGeometry& geometry, int64_t width, int64_t height);

// Floats a packed buffer needs to hold levels 0 .. levelCount - 1 of
// `geometry` at their offsets: offset[levelCount - 1] + size[levelCount - 1].
// Use this, never a multiple of the level-0 size, to size pyramid buffers.
// Throws std::invalid_argument unless 1 <= levelCount <= 6.
int64_t pyramidBufferFloats(const PyramidGeometry& geometry, int64_t levelCount = kPyramidLevels);

// width x height source level to its (width / 2) x (height / 2) next level:
// each output the mean of a 2 x 2 block; an odd last row or column is dropped.
// Source and destination must not overlap.
void downsamplePlane2x(const float* source, float* destination, int64_t width, int64_t height);

// width x height source level to the next finer level of (2 width + oddWidth)
// x (2 height + oddHeight) samples, weights 3/4 and 1/4 with clamped edges;
// the odd flags are those of the finer level. Source and destination must not
// overlap.
void upsamplePlane2x(const float* source, float* destination, int64_t width, int64_t height,
                     bool oddWidth, bool oddHeight);

// Regions of levels 0..4 for `tile` with `margin` samples on every side that
// is not at the level's border.
void computeLevelRegions(LevelRegion regions[kLevelRegionCount], const PyramidGeometry& geometry,
                         const TileRect& tile, int64_t margin);

// The region's rows of a plane sourceWidth elements wide, one after another
// into a packed buffer (row stride = columnCount). elementSize is 4 (floats)
// or 1 (bytes); the destination may be the source itself.
void copyRegionOut(const void* source, int64_t sourceWidth, const LevelRegion& region, void* destination,
                   int64_t elementSize);

// A packed region back into a width x height plane, every element outside the
// region set to zero.
void copyRegionIn(const void* source, void* destination, int64_t width, int64_t height,
                  const LevelRegion& region, int64_t elementSize);
