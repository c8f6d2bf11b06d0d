#pragma once
// Noise-level pyramids: from the three RGB planes of a tile, per-level maps
// of the noise standard deviation to expect in each converted channel of the
// profile's colour space, relative to the model's reference level. Each map
// of level i is computed from the brightness of level i + 1 (one step
// smoother) and upsampled into level i of a packed pyramid laid out by
// PyramidGeometry of the tile size.
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
struct NoiseParameters;

// Scratch group tag of one call.
inline constexpr uint32_t kNoiseLevelPyramidScratchCode = 0x2B0DC910u;

// p0, p1, p2: w x h RGB planes on the 0..255 scale; weight: a w x h plane
// that scales the maps (the temporal residual-noise map), or null. out0..out2:
// packed pyramids of converted channels 0..2 (each may be null), levels
// 0 .. levelCount - 1 written, room for pyramidBufferFloats(geometry of w x h,
// levelCount) floats. Curve and model level of output level i is
// firstLevel + i; firstLevel + levelCount must not exceed 5 (else
// std::invalid_argument). Scratch comes from stack as one group.
void buildNoiseLevelPyramid(const FilterEngine& engine, const float* p0, const float* p1, const float* p2,
                            int64_t w, int64_t h, const float* weight, float* out0, float* out1, float* out2,
                            int64_t firstLevel, int64_t levelCount, GrowingMemoryStack* stack);

// The same with the engine's inputs given directly: the noise-variance curves
// [RGB channel][level][brightness], the profile's colour space and its three
// RGB noise models (the reference noise of each level).
void buildNoiseLevelPyramid(const float curves[3][5][257], int32_t colorSpace, const NoiseParameters rgbModels[3],
                            const float* p0, const float* p1, const float* p2, int64_t w, int64_t h,
                            const float* weight, float* out0, float* out1, float* out2, int64_t firstLevel,
                            int64_t levelCount, GrowingMemoryStack* stack);

// The device twin: p0..p2, weight and out0..out2 are float views of device
// buffers (a null buffer for none), scratch from gpuStack as one group. The
// caller has copied the engine's curves into the math set's constant tables
// 0..2 (GPUMathAPI::uploadConstants). Throws GPUError from the device.
struct GPUBufferRef;
class GPUMemoryStack;
inline constexpr uint32_t kNoiseLevelPyramidGpuScratchCode = 0x48ECC885u;
void buildNoiseLevelPyramidGpu(const FilterEngine& engine, const GPUBufferRef& p0, const GPUBufferRef& p1,
                               const GPUBufferRef& p2, int64_t w, int64_t h, const GPUBufferRef& weight,
                               const GPUBufferRef& out0, const GPUBufferRef& out1, const GPUBufferRef& out2,
                               int64_t firstLevel, int64_t levelCount, GPUMemoryStack* gpuStack);
