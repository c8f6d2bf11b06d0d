/*
 * Lays out a bordered plane inside a caller's buffer and fills its borders by reflection. init
 * fixes the strides and the byte count, the caller allocates, and attach derives the origin
 * through which the fills and row copies address samples. Geometry and buffer are separate steps,
 * so a shape can be reused with another buffer.
 */
#include "engine/filter/spatial/padded_plane.h"

#include <stdexcept>

#include "engine/runtime/vector_kernels.h"

namespace {

// Works for powers of two only, since the mask clears the low bits: 13 aligned to 8 is 20 with the
// low three bits cleared, 16.
int64_t alignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The edge sample itself is not repeated: with width 5 and n = 2, columns -1 and -2 take 1 and 2,
// columns 5 and 6 take 3 and 2. Needs width > n.
template <class T>
void mirrorRowColumns(uint8_t* rowStart, int64_t width, int64_t n) {
  T* row = reinterpret_cast<T*>(rowStart);
  for (int64_t k = 1; k <= n; ++k) {
    row[-k] = row[k];
    row[width - 1 + k] = row[width - 1 - k];
  }
}

}  // namespace

void PaddedPlane::init(int64_t width_, int64_t height_, int64_t border_, int64_t bytesPerSample_,
                       int64_t alignmentExponent) {
  if (width_ < 0 || height_ < 0 || border_ < 0 || bytesPerSample_ < 1 || alignmentExponent < 0 ||
      alignmentExponent > 16)
    throw std::invalid_argument("PaddedPlane::init: bad plane geometry");
  width = width_;
  height = height_;
  border = border_;
  bytesPerSample = bytesPerSample_;
  alignment = int64_t{1} << alignmentExponent;
  rowBytes = width * bytesPerSample;
  stride = alignUp(bytesPerSample * (width + 2 * border), alignment);
  // The additional alignment bytes make room for the rounding of the origin in attach, which can
  // push all rows forward by up to alignment - 1 bytes.
  totalBytes = alignment + stride * (height + 2 * border);
  base = nullptr;
  origin = nullptr;
}

void PaddedPlane::copyGeometry(const PaddedPlane& source) {
  *this = source;
  // The copied pointers are dropped so that two descriptors don't write to one buffer.
  base = nullptr;
  origin = nullptr;
}

void PaddedPlane::attach(void* buffer) {
  base = static_cast<uint8_t*>(buffer);
  // With stride 512, 4-byte samples, border 8 and alignment 64, the offset 4128 becomes 4160. Only
  // the offset is rounded, so column 0 is aligned only if the buffer is.
  origin = base ? base + alignUp((stride + bytesPerSample) * border, alignment) : nullptr;
}

void PaddedPlane::clear() {
  const int64_t keep = alignment;
  *this = PaddedPlane{};
  alignment = keep;
}

void PaddedPlane::mirrorRows(int64_t n) {
  if (n <= 0) return;
  if (!origin) throw std::logic_error("PaddedPlane::mirrorRows: no buffer attached");
  if (n > border || height < n + 1) throw std::invalid_argument("PaddedPlane::mirrorRows: border too wide");
  for (int64_t k = 1; k <= n; ++k) {
    copyMemory(row<uint8_t>(-k), row<uint8_t>(k), rowBytes, false);
    copyMemory(row<uint8_t>(height - 1 + k), row<uint8_t>(height - 1 - k), rowBytes, false);
  }
}

void PaddedPlane::mirrorColumns(int64_t n) {
  if (n <= 0) return;
  if (!origin) throw std::logic_error("PaddedPlane::mirrorColumns: no buffer attached");
  if (n > border || width < n + 1) throw std::invalid_argument("PaddedPlane::mirrorColumns: border too wide");
  // Border rows are included, so they must hold their inner samples before this runs.
  for (int64_t y = -n; y < height + n; ++y) {
    uint8_t* r = row<uint8_t>(y);
    switch (bytesPerSample) {
      case 1: mirrorRowColumns<uint8_t>(r, width, n); break;
      case 2: mirrorRowColumns<uint16_t>(r, width, n); break;
      case 4: mirrorRowColumns<uint32_t>(r, width, n); break;
      default: break;  // other sample sizes are not filled
    }
  }
}

void PaddedPlane::mirrorBorders(int64_t n) {
  if (n <= 0) return;
  if (!origin) throw std::logic_error("PaddedPlane::mirrorBorders: no buffer attached");
  if (n > border || width < n + 1 || height < n + 1)
    throw std::invalid_argument("PaddedPlane::mirrorBorders: border too wide");
  // Rows go first: the column pass then reflects the new rows too and thereby fills the corners.
  mirrorRows(n);
  mirrorColumns(n);
}

void PaddedPlane::copyRowsOut(void* destination) const {
  // An empty plane returns before the buffer test, so it needs no buffer.
  if (height <= 0 || rowBytes <= 0) return;
  if (!origin) throw std::logic_error("PaddedPlane::copyRowsOut: no buffer attached");
  auto* out = static_cast<uint8_t*>(destination);
  for (int64_t y = 0; y < height; ++y) copyMemory(out + y * rowBytes, row<uint8_t>(y), rowBytes, false);
}

void PaddedPlane::copyRowsIn(const void* source) {
  if (height <= 0 || rowBytes <= 0) return;
  if (!origin) throw std::logic_error("PaddedPlane::copyRowsIn: no buffer attached");
  const auto* in = static_cast<const uint8_t*>(source);
  for (int64_t y = 0; y < height; ++y) copyMemory(row<uint8_t>(y), in + y * rowBytes, rowBytes, false);
}
