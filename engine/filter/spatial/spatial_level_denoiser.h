#pragma once
// The noise shrinkage of one pyramid level of one colour channel: from the
// level's band coefficients and the expected noise sigma of every sample it
// estimates what is noise (directional structure at up to three scales,
// isolated dots and lines, weak structure, block matching, a wide residual
// test) and returns the level's correction: minus the noise to remove, scaled
// by the removal amount, plus an optional sharpening term.
//
// Planes are packed float arrays of width x height samples (row stride =
// width). Thresholds are in units of the local noise: the coefficients are
// divided by the noise sigma first and the correction multiplied by it last.
#include <cstdint>

class GrowingMemoryStack;
class TerminateNotifier;
struct ChannelFilterParams;
struct NoiseParameters;

// Writes the correction of level `level` (0 finest .. 4) of `band` into
// `output` (a plane of its own). `noiseSigma` holds the expected noise
// standard deviation of every sample. The carry planes hand information from
// the next coarser level to this one and are updated for the next finer one;
// each may be null when the channel's quality record does not use it:
//   weakStructureCarry    floats, with the record's double smoothing;
//   blockMatchCarry       floats, with block matching;
//   structureWeightCarry  floats, with direction continuity;
//   directionIndexCarry   bytes, with direction continuity.
// All scratch comes from `stack` in one group and goes back on every way out.
// Returns early, the output undefined, when `cancel` answers yes at one of
// its check points. Throws std::invalid_argument for a negative size, a level
// outside 0..4, a quality index outside 0..4 or a missing plane or stack.
void denoisePyramidLevelCpu(TerminateNotifier* cancel, const float* band, float* output, const float* noiseSigma,
                            int64_t width, int64_t height, int64_t level, const ChannelFilterParams& params,
                            const NoiseParameters& model, float* weakStructureCarry, float* blockMatchCarry,
                            float* structureWeightCarry, uint8_t* directionIndexCarry,
                            GrowingMemoryStack* stack);

// destination[i] = planes[index[i] * planeStride + i] for i < count.
void gatherByIndex(const uint8_t* index, const float* planes, float* destination, int64_t planeStride,
                   int64_t count);

// The direction-continuity step, for i < count: the coarser level's
// direction candidates[i] takes over maxima[i] and indices[i] when its
// energy, planes[candidates[i] * planeStride + i] raised by the factor
// (weights[i] gain + 1), exceeds maxima[i]. With storeOwnIndex the
// element's index from before the comparison goes into candidates[i] (the
// carry for the next finer level).
void continueDirections(uint8_t* candidates, const float* weights, uint8_t* indices, float* maxima,
                        const float* planes, float gain, int64_t planeStride, int64_t count, bool storeOwnIndex);

// The device twin of denoisePyramidLevelCpu on the calling thread's device:
// band, output and noiseSigma are float views of width x height planes; the
// carries as on the processor (a null buffer for none), directionIndexCarry
// a byte view when the device limits' byteIndexKernels is set, else a 32-bit
// view. channel (0..2) selects the block-matching offsets uploaded for the
// pass; sadTables the search tables uploaded for it (used with block
// matching only). Progress items go to progress when given. Scratch from
// gpuStack in two takes (the second goes back before block matching). The
// block-matching stage asks `cancel`; on a yes the call returns early.
// Throws GPUError from the device.
struct GPUBufferRef;
class GPUMemoryStack;
class GPUProgress;
struct SADGpuTables;
void denoisePyramidLevelGpu(TerminateNotifier* cancel, const GPUBufferRef& band, const GPUBufferRef& output,
                            const GPUBufferRef& noiseSigma, int64_t width, int64_t height, int32_t channel,
                            int64_t level, const ChannelFilterParams& params, const NoiseParameters& model,
                            const GPUBufferRef& weakStructureCarry, const GPUBufferRef& blockMatchCarry,
                            const GPUBufferRef& structureWeightCarry, const GPUBufferRef& directionIndexCarry,
                            const SADGpuTables* sadTables, GPUProgress* progress, GPUMemoryStack* gpuStack);
