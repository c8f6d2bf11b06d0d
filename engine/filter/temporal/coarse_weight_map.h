#pragma once
// A smooth weight map of a plane from its 8 x 8 block means: 1 where the
// coarse value is small compared with the plane's noise, falling to 0 where
// it is large. The temporal pass applies it to the chroma-like planes of the
// profile's colour space.
#include <cstdint>

class GrowingMemoryStack;
struct NoiseParameters;

inline constexpr uint32_t kCoarseWeightMapScratchCode = 0xF1214880u;

// plane: width x height floats (not changed); weights: width x height floats.
// Only bandHigh(3) of the model is read; strength scales the threshold.
// Throws std::invalid_argument for missing buffers or a side below 8.
void computeCoarseWeightMapCpu(const float* plane, float* weights, int64_t width, int64_t height,
                               const NoiseParameters& model, float strength, GrowingMemoryStack* stack);

// The device twin over float views of device buffers; scratch from gpuStack.
struct GPUBufferRef;
class GPUMemoryStack;
void computeCoarseWeightMapGpu(const GPUBufferRef& plane, const GPUBufferRef& weights, int64_t width, int64_t height,
                               const NoiseParameters& model, float strength, GPUMemoryStack* gpuStack);
