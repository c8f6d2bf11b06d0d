#pragma once
// A plane descriptor with a border of extra samples on every side and rows
// aligned in memory, so that filters and block searches may read a fixed
// distance beyond the plane's edge without tests. The descriptor owns no
// memory: the caller allocates totalBytes (aligned to `alignment`) and
// attaches it.
//
// Sample (x, y), -border <= x < width + border and -border <= y < height +
// border, lies at origin + y * stride + x * bytesPerSample.
#include <cstdint>

struct PaddedPlane {
  uint8_t* base = nullptr;    // start of the attached buffer; null when none
  int64_t totalBytes = 0;     // alignment + stride * (height + 2 * border)
  uint8_t* origin = nullptr;  // first inner sample (column 0, row 0)
  int64_t width = 0;          // inner size in samples
  int64_t height = 0;
  int64_t border = 0;         // extra samples on each side, both directions
  int64_t stride = 0;         // bytes per row: bytesPerSample * (width + 2 * border), aligned up
  int64_t bytesPerSample = 0; // 1, 2 or 4
  int64_t rowBytes = 0;       // width * bytesPerSample
  int64_t alignment = 0;      // a power of two, in bytes

  // Fills the geometry and totalBytes for a plane whose rows and buffer are
  // aligned to 2^alignmentExponent bytes; base and origin become null.
  // Throws std::invalid_argument for negative sizes, a bytesPerSample below 1
  // or an exponent outside 0..16.
  void init(int64_t width, int64_t height, int64_t border, int64_t bytesPerSample,
            int64_t alignmentExponent);
  // All fields of `source`, then base and origin null: a second plane of the same shape.
  void copyGeometry(const PaddedPlane& source);
  // Attaches a buffer of at least totalBytes; origin = buffer +
  // ((stride + bytesPerSample) * border rounded up to the alignment).
  void attach(void* buffer);
  // Zeroes every field but the alignment.
  void clear();

  // Border fills by reflection about the edge sample (row -k takes row k, row
  // height - 1 + k takes row height - 1 - k, columns alike), k = 1..n.
  // mirrorBorders fills n rows above and below, then n columns left and right
  // of every row including the new ones, so corners reflect both ways.
  // mirrorColumns fills the columns of rows -n .. height + n - 1 only;
  // mirrorRows the rows (inner width) only. Columns are filled for 1-, 2- and
  // 4-byte samples only. n <= 0 fills nothing. Throws std::invalid_argument
  // when n exceeds the border or the plane has fewer than n + 1 rows or
  // columns, std::logic_error when no buffer is attached.
  void mirrorBorders(int64_t n);
  void mirrorColumns(int64_t n);
  void mirrorRows(int64_t n);

  // The inner rows one after another to / from a packed buffer (rowBytes
  // each). Throw std::logic_error when no buffer is attached.
  void copyRowsOut(void* destination) const;
  void copyRowsIn(const void* source);

  // Address of sample (x, y); no range test.
  uint8_t* sampleAddress(int64_t x, int64_t y) const { return origin + y * stride + x * bytesPerSample; }
  template <class T>
  T* row(int64_t y) const {
    return reinterpret_cast<T*>(origin + y * stride);
  }
};
