#pragma once
// Per-sample judgement of a difference plane of the temporal pass: does a
// difference between frames look like noise (weight 1) or like image
// structure (weight 0)? The plane is split into three detail bands and a
// remainder; every level is judged against the plane's noise model and a
// per-sample noise reference (energy and, where the quality index has
// directions, directional structure), and the per-level weights are
// multiplied into one full-size map.
#include <cstdint>

class GrowingMemoryStack;
struct NoiseParameters;

// Scratch group tags.
inline constexpr uint32_t kPlanePyramidScratchCode = 0xF1214870u;
inline constexpr uint32_t kPlanePyramidLevelScratchCode = 0xF1214871u;

// plane: width x height floats (not changed). reference: a packed pyramid of
// per-sample noise scales of the plane's size (a noise-level pyramid, levels
// 0..3 read). weights: width x height floats, written with values 0..1.
// strength: the noise level the judgement allows. model: the noise model of
// the plane's channel. quality: quality index 0..4. Scratch comes from stack
// as one group. Throws std::invalid_argument for a missing buffer, a size
// below 1 or a quality index outside 0..4.
void filterPlanePyramidCpu(const float* plane, const float* reference, float* weights, int64_t width,
                           int64_t height, float strength, const NoiseParameters& model, int64_t quality,
                           GrowingMemoryStack* stack);

// The judgement of one level p (0..4) of size width x height: band (changed:
// normalised by the reference and signal-limited) against levelReference;
// writes the level's weights. scratchA and scratchB are planes of the level
// size or null, in which case the step takes its own from the stack.
void filterPlanePyramidLevelCpu(float* band, float* weights, const float* levelReference, float* scratchA,
                                float* scratchB, float strength, int64_t width, int64_t height, int64_t level,
                                const NoiseParameters& model, int64_t quality, GrowingMemoryStack* stack);

// The device twins over float views of device buffers (scratch planes with
// a null buffer are taken from gpuStack); throw GPUError from the device.
struct GPUBufferRef;
class GPUMemoryStack;
void filterPlanePyramidGpu(const GPUBufferRef& plane, const GPUBufferRef& reference, const GPUBufferRef& weights,
                           int64_t width, int64_t height, float strength, const NoiseParameters& model,
                           int64_t quality, GPUMemoryStack* gpuStack);
void filterPlanePyramidLevelGpu(const GPUBufferRef& band, const GPUBufferRef& weights,
                                const GPUBufferRef& levelReference, const GPUBufferRef& scratchA,
                                const GPUBufferRef& scratchB, float strength, int64_t width, int64_t height,
                                int64_t level, const NoiseParameters& model, int64_t quality,
                                GPUMemoryStack* gpuStack);
