#pragma once
// Spatial denoising of one colour channel of one tile: the plane is split
// into a Laplacian pyramid, the per-level shrinkage computes a correction for
// every processed level, coarsest first, and the corrections, brought to full
// size, are added to the plane. The coarsest low-pass remainder is never
// changed. The per-level work covers only the tile's inner rectangle plus a
// margin at every level.
#include <cstdint>

#include "engine/filter/spatial/pyramid_geometry.h"

class GrowingMemoryStack;
class TerminateNotifier;
struct ChannelFilterParams;
struct NoiseParameters;

// Band output mode that sums the filtered bands of all processed levels into one plane.
inline constexpr int32_t kSpatialBandModeSum = 1;

// source, destination: distinct width x height float planes (row stride =
// width), samples on the 0..255 scale. noiseSigma: the expected noise
// standard deviation of every sample of levels 0 .. levelCount - 1, laid out
// as a packed pyramid of the plane (PyramidGeometry offsets; at least
// pyramidBufferFloats(geometry, levelCount) floats). inner: the rectangle
// whose result counts, inside the plane. params.levelCount 1..5 and
// params.qualityIndex 0..4.
//
// bandOutput, when given, receives the filtered bands at full size: with
// bandMode kSpatialBandModeSum one plane, their sum; otherwise levelCount
// planes one after another, plane k holding band k.
//
// All scratch comes from `stack` in one group and goes back on every way out.
// Returns early, the destination undefined, when `cancel` answers yes between
// levels. Throws std::invalid_argument for a negative size, a level count or
// quality index out of range, an inner rectangle outside the plane, the same
// plane as source and destination, or a missing plane or stack.
// The size, level count and quality checks both denoisers start with; the
// message names the caller.
void checkSpatialDenoiserArguments(const char* caller, int64_t width, int64_t height,
                                   const ChannelFilterParams& params);
// Whether the channel's settings change the plane at all (bands asked for
// count as work); without work both denoisers copy the source.
bool spatialDenoiserHasWork(const ChannelFilterParams& params, bool bandOutput);
// Whether block matching runs on some level at the channel's quality.
bool spatialBlockMatchingUsed(const ChannelFilterParams& params);

void denoisePlanesSpatialCpu(TerminateNotifier* cancel, const float* source, float* destination,
                             const float* noiseSigma, int64_t width, int64_t height, const TileRect& inner,
                             const ChannelFilterParams& params, const NoiseParameters& model, float* bandOutput,
                             int32_t bandMode, GrowingMemoryStack* stack);

// The device twin on the calling thread's device, with the same inner
// rectangle and level regions: source, destination, noiseSigma and
// bandOutput (a null buffer for none) are float views of device buffers
// laid out as above.
// channel (0..2) picks the block-matching offsets of the pass; sadTables the
// pass's uploaded search tables (null: no block matching). Nothing to do
// copies the source on the device. Scratch from gpuStack in one group, given
// back on every way out; throws GPUError from the device and
// std::invalid_argument as the processor routine does.
struct GPUBufferRef;
class GPUMemoryStack;
class GPUProgress;
struct SADGpuTables;
void denoisePlanesSpatialGpu(TerminateNotifier* cancel, const GPUBufferRef& source, const GPUBufferRef& destination,
                             const GPUBufferRef& noiseSigma, int64_t width, int64_t height, const TileRect& inner,
                             int32_t channel, const ChannelFilterParams& params, const NoiseParameters& model,
                             const GPUBufferRef& bandOutput, const SADGpuTables* sadTables, GPUProgress* progress,
                             int32_t bandMode, GPUMemoryStack* gpuStack);
