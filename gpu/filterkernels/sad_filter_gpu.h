#pragma once
// The block-matching filter on the device the calling worker holds: the
// twin of the processor filter (engine/filter/blockmatch/sad_filter.h),
// step for step, as kernel launches on the thread's stream or queue. Planes
// are GPUBufferRefs (float views) of width x height packed floats.
//
// Calling order (the spatial denoiser's): sadUploadSearchTables once per
// worker pass; per level sadGpuContextInit, set cancel,
// sadFilterApplyPassesGPU (twice, the second with an accumulator),
// sadFilterDenoiseGPU, sadGpuContextRelease.
//
// Launches, copies and device allocations throw GPUError; every function
// lets it pass after giving back the device memory it took.
#include <cstdint>

#include "engine/filter/blockmatch/sad_filter_params.h"
#include "engine/runtime/gpu_memory_stack.h"
#include "engine/runtime/growing_memory_stack.h"
#include "gpu/filterkernels/gpu_padded_plane.h"

class TerminateNotifier;
class GpuMemoryStackScope;

// Device copies of the search tables of the two rounds (tables A and B).
struct SADGpuTables {
  GPUBufferRef list[2];         // per round: first list, int32 dx at 0..895, dy at 896..1791
  GPUBufferRef window[2];       // per round: the B x B window, float
  GPUBufferRef sectorLists[2];  // per round: int32 [sectorCount][136]
};

struct SADGpuContext {
  TerminateNotifier* cancel = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  GPUMemoryStack* stack = nullptr;
  GpuMemoryStackScope* scope = nullptr;
  const SADGpuTables* tables = nullptr;
};

// Uploads the kernel set's constants of the calling thread's context (the
// sector counts, then the pass offsets of the three planes' params) and
// copies the search tables into buffers taken from gpuScope (one group per
// round), which live until that scope ends.
void sadUploadSearchTables(const SADFilterParams* params0, const SADFilterParams* params1,
                           const SADFilterParams* params2, SADGpuTables* tables, GrowingMemoryStack* cpuStack,
                           GpuMemoryStackScope* gpuScope);

void sadGpuContextInit(SADGpuContext* context, int64_t width, int64_t height, const SADGpuTables* tables,
                       GPUMemoryStack* gpuStack);
void sadGpuContextRelease(SADGpuContext* context);
bool sadIsCancelled(const SADGpuContext* context);

// The pattern passes of `level` from src into dst (scratch a third plane;
// accumulator, when its buffer is not 0, gets the removed parts); params are
// the host copy of the plane's block-matching record, plane (0..2) selects
// the plane's offsets in the uploaded constants. A pass whose offsets leave
// +-24 removes nothing.
void sadFilterApplyPassesGPU(SADGpuContext* context, const GPUBufferRef& src, const GPUBufferRef& dst, int64_t level,
                             const GPUBufferRef& accumulator, const GPUBufferRef& scratch,
                             const SADFilterParams* params, int32_t plane);
// The block matching of p (guide q) into r (may be p); r is not written when
// the call is cancelled.
void sadFilterDenoiseGPU(SADGpuContext* context, const GPUBufferRef& p, const GPUBufferRef& q, const GPUBufferRef& r,
                         int64_t level, const SADFilterParams* params, float strengthDivisor, float mix);

// ---- steps (exposed for the tests)

// The 8-bit version of the n = width x height packed floats of src in the
// plane's inner area, as the processor quantises (128 for a flat source);
// scratch holds 1024 bytes of partial results, minMax 16 bytes.
void sadGpuQuantizePlane(const SADGpuContext* context, const GPUBufferRef& src, const GPUPaddedPlane& plane,
                         const GPUBufferRef& scratch, const GPUBufferRef& minMax);
void sadGpuCopyIn(const GPUPaddedPlane& plane, const GPUBufferRef& packed);
void sadGpuCopyOut(const GPUPaddedPlane& plane, const GPUBufferRef& packed);
void sadGpuMirrorFloat(const GPUPaddedPlane& plane, int64_t n);
void sadGpuMirrorBytes(const GPUPaddedPlane& plane, int64_t n);
struct SADRoundConfig;
// Per block of the round: the second lists on S (border mirrored here), the
// block fractions from the match scores and, by the agreement step, the
// block weights.
void sadGpuScoreBlocks(SADGpuContext* context, const GPUPaddedPlane& S, const GPUBufferRef& list,
                       const GPUBufferRef& directions, const GPUBufferRef& secondDx, const GPUBufferRef& secondDy,
                       float t0, float t1, float strengthDivisor, const GPUBufferRef& weights,
                       const SADRoundConfig& config);
