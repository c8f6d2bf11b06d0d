/*
 * Computes where the levels of a packed pyramid lie, moves planes between neighbouring levels and
 * cuts tile regions out of levels or puts them back. The geometry comes first: its odd flags let
 * upsampling restore a size that halving truncated, and its level sizes bound the regions. The
 * copy routines then pack a region's rows tightly for processing and return them to a plane that
 * is zero elsewhere.
 */
#include "engine/filter/spatial/pyramid_geometry.h"

#include <cstring>
#include <stdexcept>

#include "engine/runtime/window_kernels.h"

int64_t computePyramidLevels(PyramidGeometry& geometry, int64_t width, int64_t height) {
  if (width < 0 || height < 0) throw std::invalid_argument("computePyramidLevels: negative plane size");
  int64_t offset = 0;
  // A 100 x 75 plane has 7500 samples, so level 1 (50 x 37) starts at 7504 and level 2 at 7504 +
  // 1856 = 9360. Small planes reach width or height 0 at deeper levels; these have size 0 and
  // share their offset with the level after them.
  for (int level = 0; level < kPyramidLevels; ++level) {
    geometry.width[level] = width;
    geometry.widthOdd[level] = uint8_t(width & 1);
    geometry.height[level] = height;
    geometry.heightOdd[level] = uint8_t(height & 1);
    geometry.offset[level] = offset;
    geometry.size[level] = width * height;
    offset += (geometry.size[level] + 15) & ~int64_t{15};
    width >>= 1;
    height >>= 1;
  }
  return kPyramidLevels;
}

int64_t pyramidBufferFloats(const PyramidGeometry& geometry, int64_t levelCount) {
  if (levelCount < 1 || levelCount > kPyramidLevels)
    throw std::invalid_argument("pyramidBufferFloats: level count outside 1..6");
  // The last level is not rounded up to 16 floats: two levels of the 100 x 75 plane need 7504 +
  // 1850 = 9354.
  return geometry.offset[levelCount - 1] + geometry.size[levelCount - 1];
}

void downsamplePlane2x(const float* source, float* destination, int64_t width, int64_t height) {
  const int64_t outWidth = width / 2;
  if (outWidth <= 0) return;
  // The width passed on is the source stride, which still counts an odd last column, though no
  // output is made from it.
  for (int64_t y = 0; y < height / 2; ++y)
    downsample2x2(source + 2 * y * width, destination + y * outWidth, width);
}

namespace {

// The scalar form of the strip kernel for planes too small for it, with the
// same operations in the same order and so the same results. Widened source
// row y is parked in output row 2y + 1, then neighbouring widened rows are
// mixed top down; row 2h - 1 keeps the last widened row as it is.
void upsampleSmall(const float* source, float* destination, int64_t width, int64_t height,
                   int64_t outWidth) {
  const int64_t wide = 2 * width;
  for (int64_t y = 0; y < height; ++y) {
    const float* x = source + y * width;
    float* out = destination + (2 * y + 1) * outWidth;
    for (int64_t c = 0; c < width; ++c) {
      // A missing neighbour is replaced by the edge sample, so the weights still add up to 1 and
      // the outermost outputs equal the edge sample.
      const float left = c > 0 ? x[c - 1] : x[0];
      const float right = c + 1 < width ? x[c + 1] : x[width - 1];
      out[2 * c] = 0.75f * x[c] + 0.25f * left;
      out[2 * c + 1] = 0.75f * x[c] + 0.25f * right;
    }
  }
  std::memcpy(destination, destination + outWidth, size_t(wide) * sizeof(float));
  // Widened rows holding 0 and 8 give output rows 0, 2, 6, 8. Both inputs are read before upper is
  // overwritten, and lower is an even row that holds no parked data. Going down keeps widened row
  // y intact until the next step has used it.
  for (int64_t y = 1; y < height; ++y) {
    float* upper = destination + (2 * y - 1) * outWidth;  // widened row y - 1
    float* lower = destination + 2 * y * outWidth;
    const float* next = destination + (2 * y + 1) * outWidth;  // widened row y
    for (int64_t c = 0; c < wide; ++c) {
      const float p = upper[c], q = next[c];
      upper[c] = 0.75f * p + 0.25f * q;
      lower[c] = 0.25f * p + 0.75f * q;
    }
  }
}

}  // namespace

void upsamplePlane2x(const float* source, float* destination, int64_t width, int64_t height,
                     bool oddWidth, bool oddHeight) {
  const int64_t outWidth = 2 * width + (oddWidth ? 1 : 0);
  const int64_t outHeight = 2 * height + (oddHeight ? 1 : 0);
  if (outWidth <= 0 || outHeight <= 0) return;
  // Happens when the finer level is one sample wide or high, since 1 halves to 0.
  if (width <= 0 || height <= 0) {
    // Nothing to interpolate from: an empty level carries no low-pass part.
    std::memset(destination, 0, size_t(outWidth * outHeight) * sizeof(float));
    return;
  }
  if (width >= 5 && height >= 2) {
    for (int64_t c = 0; c < width; c += 4) {
      // Width 10 gives strips at 0, 4 and 6; the last overlaps its predecessor instead of reading
      // past the edge. The two flags tell the kernel which strips touch the left and right
      // borders.
      const int64_t strip = c + 4 <= width ? c : width - 4;  // the last strip ends at the right edge
      upsample2x(source + strip, destination + 2 * strip, width, height, outWidth, strip == 0,
                 strip + 4 == width);
    }
  } else {
    upsampleSmall(source, destination, width, height, outWidth);
  }
  // The additional column repeats its left neighbour. It must be filled before the last row is
  // copied, or the bottom right corner would be copied unset.
  if (oddWidth)
    for (int64_t y = 0; y < 2 * height; ++y) {
      float* row = destination + y * outWidth;
      row[outWidth - 1] = row[outWidth - 2];
    }
  if (oddHeight)
    std::memcpy(destination + (outHeight - 1) * outWidth, destination + (outHeight - 2) * outWidth,
                size_t(outWidth) * sizeof(float));
}

void computeLevelRegions(LevelRegion regions[kLevelRegionCount], const PyramidGeometry& geometry,
                         const TileRect& tile, int64_t margin) {
  for (int level = 0; level < kLevelRegionCount; ++level) {
    int clamped = 0;
    // Maps one side pair of the tile to this level. A tile from 100 with extent 64 and margin 4
    // gives at level 2 first = 25 - 4 = 21 and last = 40 + 4 = 44. Merely touching a border counts
    // as clamped.
    auto span = [&](int64_t start, int64_t extent, int64_t levelSize, int64_t& first, int64_t& last) {
      first = (start >> level) - margin;
      if (first <= 0) {
        first = 0;
        ++clamped;
      }
      last = ((start + extent - 1) >> level) + margin;
      if (last >= levelSize - 1) {
        last = levelSize - 1;
        ++clamped;
      }
    };
    int64_t rowStart, rowEnd, colStart, colEnd;
    span(tile.firstRow, tile.height, geometry.height[level], rowStart, rowEnd);
    span(tile.firstColumn, tile.width, geometry.width[level], colStart, colEnd);
    LevelRegion& r = regions[level];
    r.firstRow = rowStart;
    r.firstColumn = colStart;
    // An empty level has last = -1 and first = 0, hence count 0; a tile beyond the level is cut to
    // 0 as well.
    r.columnCount = colEnd - colStart + 1 > 0 ? colEnd - colStart + 1 : 0;
    r.rowCount = rowEnd - rowStart + 1 > 0 ? rowEnd - rowStart + 1 : 0;
    // All four sides clamped means that the region covers the whole level.
    r.partial = clamped < 4 ? 1 : 0;
  }
}

namespace {

// The upper bounds are tested only for a region with samples, so an empty one may start beyond the
// plane.
void checkRegion(const LevelRegion& region, int64_t width, int64_t height, int64_t elementSize,
                 const char* what) {
  if (elementSize < 1 || width < 0 || height < 0 || region.firstRow < 0 || region.firstColumn < 0 ||
      region.rowCount < 0 || region.columnCount < 0 ||
      (region.rowCount > 0 && region.columnCount > 0 &&
       (region.firstRow + region.rowCount > height || region.firstColumn + region.columnCount > width)))
    throw std::invalid_argument(what);
}

}  // namespace

void copyRegionOut(const void* source, int64_t sourceWidth, const LevelRegion& region, void* destination,
                   int64_t elementSize) {
  // No plane height is passed in, so the row bound is met by construction; the caller must ensure
  // that the source has these rows.
  checkRegion(region, sourceWidth, region.firstRow + region.rowCount, elementSize,
              "copyRegionOut: region outside the plane");
  if (region.rowCount <= 0 || region.columnCount <= 0) return;
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  const int64_t rowBytes = region.columnCount * elementSize;
  for (int64_t r = 0; r < region.rowCount; ++r) {
    // In place every packed row starts at or before its source row: memmove copes.
    const uint8_t* from = in + ((region.firstRow + r) * sourceWidth + region.firstColumn) * elementSize;
    std::memmove(out + r * rowBytes, from, size_t(rowBytes));
  }
}

void copyRegionIn(const void* source, void* destination, int64_t width, int64_t height,
                  const LevelRegion& region, int64_t elementSize) {
  checkRegion(region, width, height, elementSize, "copyRegionIn: region outside the plane");
  const auto* in = static_cast<const uint8_t*>(source);
  auto* out = static_cast<uint8_t*>(destination);
  const int64_t planeBytes = width * height * elementSize;
  if (region.rowCount <= 0 || region.columnCount <= 0) {
    std::memset(out, 0, size_t(planeBytes));
    return;
  }
  const int64_t rowBytes = region.columnCount * elementSize;
  // Only the gaps between rows are cleared. For 4-byte elements, width 10 and five columns from
  // (1, 2), the first gap is 48 bytes and later ones 20. The packed source must not overlap the
  // plane, as clearing would destroy rows not yet copied.
  int64_t cursor = 0;  // bytes of the destination written so far
  for (int64_t r = 0; r < region.rowCount; ++r) {
    const int64_t start = ((region.firstRow + r) * width + region.firstColumn) * elementSize;
    std::memset(out + cursor, 0, size_t(start - cursor));
    std::memcpy(out + start, in + r * rowBytes, size_t(rowBytes));
    cursor = start + rowBytes;
  }
  std::memset(out + cursor, 0, size_t(planeBytes - cursor));
}
