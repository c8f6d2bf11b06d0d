#pragma once
// The device twin of PaddedPlane: the geometry of a padded plane (border on
// every side, rows aligned to 2^7 = 128 bytes, origin at the first inner
// sample) with the two references of its device buffer: the base and the
// origin. Float planes count their references in floats (shift 2), byte
// planes in bytes (shift 0). The buffer is taken later, from a device
// memory stack, into `base`; attach then places the origin.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"

struct GPUPaddedPlane {
  static constexpr int64_t kAlignmentExponent = 7;

  int64_t width = 0;
  int64_t height = 0;
  int64_t border = 0;
  int64_t bytesPerSample = 0;
  int64_t stride = 0;      // bytes per row, a multiple of the alignment
  int64_t alignment = 0;   // bytes
  int64_t totalBytes = 0;  // alignment + stride * (height + 2 border)
  GPUBufferRef base;       // the buffer (element index of its first byte or float)
  GPUBufferRef origin;     // the first inner sample

  // Geometry of a float or a byte plane; both references cleared, with the
  // element shift of the sample type.
  void initFloat(int64_t width, int64_t height, int64_t border, int64_t alignmentExponent = kAlignmentExponent);
  void initBytes(int64_t width, int64_t height, int64_t border, int64_t alignmentExponent = kAlignmentExponent);
  // Places the origin in the buffer that `base` names.
  void attach();
  // Row stride in samples.
  int64_t strideSamples() const { return stride / bytesPerSample; }

 private:
  void init(int64_t width, int64_t height, int64_t border, int64_t bytesPerSample, int64_t alignmentExponent);
};
