/*
 * Checks a plane of samples stored with a border on all four sides: its layout arithmetic, the
 * mirroring of inner samples into the border, and row copies to and from packed memory. A plane
 * needs init before PlaneBuffer, which sizes its storage from totalBytes, and needs that memory
 * attached before samples are touched. Inner samples get position-dependent values and the rest
 * keeps a sentinel, so a wrong source sample or a stray write shows up.
 */
#include "engine/filter/spatial/padded_plane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// A 32-byte aligned buffer for a plane, filled with a sentinel byte.
struct PlaneBuffer {
  // The 32 spare bytes leave room to shift up to the next multiple of 32: an address 8 past one
  // moves by 24, an aligned one by 0. The plane points into storage afterwards, so this object
  // must outlive its use.
  explicit PlaneBuffer(PaddedPlane& plane, uint8_t sentinel = 0xEE) : storage(size_t(plane.totalBytes) + 32, sentinel) {
    auto address = reinterpret_cast<uintptr_t>(storage.data());
    plane.attach(storage.data() + ((32 - (address & 31)) & 31));
  }
  std::vector<uint8_t> storage;
};

// T must have the sample size given to init; negative x or y reach into the border.
template <class T>
T& at(const PaddedPlane& plane, int64_t x, int64_t y) {
  return *reinterpret_cast<T*>(plane.sampleAddress(x, y));
}

template <class T>
void fillInner(const PaddedPlane& plane) {
  for (int64_t y = 0; y < plane.height; ++y)
    for (int64_t x = 0; x < plane.width; ++x) at<T>(plane, x, y) = T(1 + x + 37 * y);
}

// Mirrors once around the edge sample: for size 5, -2 gives 2 and 5 gives 3. It holds for at most
// size - 1 samples beyond either edge.
int64_t reflect(int64_t v, int64_t size) { return v < 0 ? -v : v >= size ? 2 * (size - 1) - v : v; }

TEST(PaddedPlaneGeometry, StrideTotalAndOrigin) {
  PaddedPlane plane;
  plane.init(100, 10, 8, 1, 4);
  EXPECT_EQ(plane.stride, 128);
  EXPECT_EQ(plane.totalBytes, 3344);
  EXPECT_EQ(plane.rowBytes, 100);
  EXPECT_EQ(plane.alignment, 16);
  EXPECT_EQ(plane.base, nullptr);
  alignas(32) static uint8_t buffer[3344 + 32];
  plane.attach(buffer);
  // Eight border rows of 128 bytes plus 16 bytes left of the first sample: 8 * 128 + 16.
  EXPECT_EQ(plane.origin - plane.base, 1040);
  // Every sample of the padded area lies inside the buffer.
  EXPECT_GE(plane.sampleAddress(-8, -8), plane.base);
  EXPECT_LE(plane.sampleAddress(107, 17) + 1, plane.base + plane.totalBytes);

  plane.init(5, 5, 8, 4, 4);
  EXPECT_EQ(plane.stride, 96);
  EXPECT_EQ(plane.rowBytes, 20);

  PaddedPlane twin;
  twin.copyGeometry(plane);
  EXPECT_EQ(twin.stride, 96);
  EXPECT_EQ(twin.totalBytes, plane.totalBytes);
  EXPECT_EQ(twin.origin, nullptr);

  twin.clear();
  EXPECT_EQ(twin.width, 0);
  EXPECT_EQ(twin.totalBytes, 0);
  EXPECT_EQ(twin.alignment, 16);

  EXPECT_THROW(plane.init(-1, 5, 2, 4, 4), std::invalid_argument);
}

template <class T>
void checkMirror(int64_t width, int64_t height, int64_t border, int64_t n) {
  PaddedPlane plane;
  plane.init(width, height, border, int64_t(sizeof(T)), 4);
  PlaneBuffer buffer(plane);
  fillInner<T>(plane);
  plane.mirrorBorders(n);
  // Built from bytes to match the buffer fill for any T. As a float the pattern is finite, not
  // NaN, so it compares equal to itself.
  const T sentinel = [] { T v; std::memset(&v, 0xEE, sizeof v); return v; }();
  for (int64_t y = -border; y < height + border; ++y)
    for (int64_t x = -border; x < width + border; ++x) {
      const bool filled = x >= -n && x < width + n && y >= -n && y < height + n;
      const T expected = filled ? at<T>(plane, reflect(x, width), reflect(y, height)) : sentinel;
      ASSERT_EQ(at<T>(plane, x, y), expected) << "sample " << x << "," << y << " of " << width << "x" << height;
    }
  EXPECT_EQ(at<T>(plane, -1, -1), at<T>(plane, 1, 1));
  EXPECT_EQ(at<T>(plane, width, 0), at<T>(plane, width - 2, 0));
}

TEST(PaddedPlaneMirror, ReflectsWithoutRepeatingTheEdgeForEverySampleSize) {
  checkMirror<uint8_t>(100, 10, 8, 8);
  checkMirror<uint16_t>(13, 9, 8, 5);
  // The widest mirror 5 samples allow: sample 8 comes from sample 0.
  checkMirror<uint32_t>(5, 5, 8, 4);
  checkMirror<float>(31, 17, 4, 4);
}

TEST(PaddedPlaneMirror, RowsAndColumnsAlone) {
  PaddedPlane plane;
  plane.init(9, 7, 3, 2, 4);
  PlaneBuffer buffer(plane);
  fillInner<uint16_t>(plane);
  plane.mirrorRows(2);
  EXPECT_EQ(at<uint16_t>(plane, 4, -2), at<uint16_t>(plane, 4, 2));
  EXPECT_EQ(at<uint16_t>(plane, 4, 8), at<uint16_t>(plane, 4, 4));
  EXPECT_EQ(at<uint16_t>(plane, -1, -1), 0xEEEE);  // columns untouched
  EXPECT_EQ(at<uint16_t>(plane, 4, -3), 0xEEEE);   // beyond n untouched
  plane.mirrorColumns(2);
  // The rows filled before are covered by the column fill of rows -n .. height + n - 1.
  EXPECT_EQ(at<uint16_t>(plane, -2, -2), at<uint16_t>(plane, 2, 2));
  // Column 10 reflects to 2 * 8 - 10 = 6 and row 8 to 2 * 6 - 8 = 4. Corners need the rows
  // mirrored first, since the column fill reads the border rows.
  EXPECT_EQ(at<uint16_t>(plane, 10, 8), at<uint16_t>(plane, 6, 4));
  EXPECT_EQ(at<uint16_t>(plane, -3, 0), 0xEEEE);
}

TEST(PaddedPlaneMirror, RefusesFillsThatLeaveTheBuffer) {
  PaddedPlane plane;
  plane.init(4, 3, 4, 4, 4);
  EXPECT_THROW(plane.mirrorBorders(2), std::logic_error);  // nothing attached
  PlaneBuffer buffer(plane);
  EXPECT_THROW(plane.mirrorBorders(5), std::invalid_argument);  // wider than the border
  EXPECT_THROW(plane.mirrorRows(3), std::invalid_argument);     // 3 rows cannot reflect 3
  EXPECT_THROW(plane.mirrorColumns(4), std::invalid_argument);
  // The largest fill that 3 rows can supply, as row -2 reads row 2.
  EXPECT_NO_THROW(plane.mirrorBorders(2));
  EXPECT_NO_THROW(plane.mirrorColumns(3));
}

TEST(PaddedPlaneRows, CopyOutAndInAcrossStrides) {
  PaddedPlane a, b;
  a.init(23, 11, 3, 4, 4);
  b.init(23, 11, 9, 4, 6);
  ASSERT_NE(a.stride, b.stride);
  PlaneBuffer bufferA(a), bufferB(b);
  fillInner<uint32_t>(a);
  std::vector<uint32_t> packed(23 * 11);
  a.copyRowsOut(packed.data());
  EXPECT_EQ(packed[22], 23u);
  // Row 1 follows the 23 samples of row 0 without a gap: 1 + 0 + 37 = 38.
  EXPECT_EQ(packed[23], 38u);
  b.copyRowsIn(packed.data());
  for (int64_t y = 0; y < 11; ++y)
    for (int64_t x = 0; x < 23; ++x) ASSERT_EQ(at<uint32_t>(b, x, y), at<uint32_t>(a, x, y));
  EXPECT_EQ(at<uint32_t>(b, -1, 0), 0xEEEEEEEEu);  // borders untouched
  EXPECT_EQ(at<uint32_t>(b, 23, 10), 0xEEEEEEEEu);
}

}  // namespace
