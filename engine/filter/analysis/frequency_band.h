#pragma once
// Detail bands of a five-level pyramid of a float plane: the three finest
// bands at full size, or one full-size plane summing all five bands
// (optionally contrast-normalised and weighted towards coarse levels).
#include <cstdint>

class GrowingMemoryStack;

// plane: width x height floats, used as a work plane (its content is lost;
// pass a copy). out: 3 planes (mode 0) or 1 plane (mode 1) of width x height.
// mode 0: bands 0, 1, 2, each brought to full size, one after another.
// mode 1: sum over p = 0..4 of g_p * band p at full size, g_p = 1, or 1.25^p
// with normalize, each band then first divided by (sqrt of its local RMS +
// 0.01). Three scratch planes come from `stack` in one group. Throws
// std::invalid_argument for a mode other than 0 or 1 or a negative size.
void extractFrequencyBand(float* plane, float* out, int32_t mode, bool normalize, int64_t width,
                          int64_t height, GrowingMemoryStack* stack);

// The device twin over float views of device buffers (plane is used as a
// work plane); three scratch planes from gpuStack. Throws GPUError.
struct GPUBufferRef;
class GPUMemoryStack;
void extractFrequencyBandGpu(const GPUBufferRef& plane, const GPUBufferRef& out, int32_t mode, bool normalize,
                             int64_t width, int64_t height, GPUMemoryStack* gpuStack);
