/*
 * Computes a padded plane's row stride, byte size and origin; init comes first, then the buffer
 * goes into base, then attach.
 */
#include "gpu/filterkernels/gpu_padded_plane.h"

namespace {
int64_t alignUp(int64_t v, int64_t a) { return (v + a - 1) / a * a; }
int32_t shiftOf(int64_t bytesPerSample) { return bytesPerSample == 4 ? 2 : bytesPerSample == 2 ? 1 : 0; }
}  // namespace

void GPUPaddedPlane::init(int64_t w, int64_t h, int64_t b, int64_t bps, int64_t alignmentExponent) {
  width = w;
  height = h;
  border = b;
  bytesPerSample = bps;
  alignment = int64_t{1} << alignmentExponent;
  stride = alignUp(bps * (w + 2 * b), alignment);
  // The extra alignment bytes cover the at most alignment - 1 that attach adds by rounding up.
  totalBytes = alignment + stride * (h + 2 * b);
  base = GPUBufferRef{0, 0, shiftOf(bps)};
  origin = base;
}

void GPUPaddedPlane::initFloat(int64_t w, int64_t h, int64_t b, int64_t alignmentExponent) {
  init(w, h, b, 4, alignmentExponent);
}

void GPUPaddedPlane::initBytes(int64_t w, int64_t h, int64_t b, int64_t alignmentExponent) {
  init(w, h, b, 1, alignmentExponent);
}

// Floats, width 100, border 8: stride 464 becomes 512, origin byte 4128 becomes 4224, index base +
// 1056.
void GPUPaddedPlane::attach() {
  origin = base;
  if (!base.buffer) return;
  // The device stack's elements start on 256-byte boundaries: the inner area
  // starts `alignment`-aligned like the processor plane's.
  origin.index = base.index + alignUp((stride + bytesPerSample) * border, alignment) / bytesPerSample;
}
