#pragma once
// The filter kernel front ends: the engine's launches of the main filter
// kernel set on the device the calling thread holds. Each reads the thread's
// launch limits (currentDeviceLimits), takes the filter set of the thread's
// interface (filterKernelSets at GPUManager::isCurrentDeviceOpenCL), sizes
// the launch and calls the set's launcher with the buffers' handles and
// element indices and the scalars in the kernel's parameter order. Nothing is
// allocated or waited for; launches run in issue order on the thread's
// stream or queue.
//
// Planes are packed w x h floats (float views, shift 2); the index planes of
// kernels 31 to 36 are byte views (31, 33, 35) or 4-byte views (32, 34, 36).
// An empty plane (w, h or n below 1) launches nothing and throws nothing.
// Box filters need a destination other than their source; the 2-D chains
// below take dst equal to src.
//
// Failures: GPUError from the launcher, or, for a thread without a device
// slot or whose interface has no filter set, {unknown device,
// gekThreadIsNotInitialized} reported with the front end's name; a box
// variant the chosen kernel family has no kernel for is thrown as a plain
// int (the variant); a radius below 0 or of 2^30 or more throws
// std::invalid_argument, as the processor filter does.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/filterkernels/gpu_dim3.h"

using GPURef = GPUBufferRef;

// ---- box filters: the device twin of DirectionalBoxFilter::apply with zero
// padding. Variants: 0 the box mean, 1 the box mean of the squared input,
// 2 k sqrt(|box mean|), 3 the same as 2 (no caller uses it).

// Along rows. r = 1: kernels 14, 15, 16 for variants 0, 1, 3, blocks of
// min(w, filterLimit11); other radii: kernels 12, 13 for variants 0, 1,
// blocks of max(d, (d + 2r + 1) / 2) with d = min(w, filterLimit12), at
// most filterLimit12. Grid (ceil(w / block), h).
void boxFilterRowsGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant, float k);
// Down columns: kernels 3 to 6 for variants 0 to 3, blocks of
// min(w, filterLimit3), grid (ceil(w / block), ceil(h / columnRowsPerThread)).
void boxFilterColumnsGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant,
                         float k);
// Along the angle (radians, 0 .. pi): rows within 1e-6 of 0, columns within
// 1e-6 of pi/2, otherwise the launch chooseDirectionalLaunch picks.
void boxFilterAngledGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant,
                        float angle, float k);

void boxFilterColumnsGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r);  // variant 0
void boxFilterColumnsGpuScaled(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r,
                               float k);                                                            // variant 2
void boxFilterRowsGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r);  // variant 0
void boxFilterRowsGpuAlt(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r);    // variant 1
void boxFilterAngledGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r,
                             float angle);  // variant 0

// ---- 3 x 3 forms and 2-D chains (zero edges unless stated). Launch shape
// of kernels 7 to 10: as the column box filters.

// 3 x 3 box mean (kernel 7).
void runFilterKernel7(const GPURef& src, const GPURef& dst, int64_t w, int64_t h);
// (2r + 1) x (2r + 1) box mean, rows then columns through tmp (kernel 7 for
// r = 1). The result ends in dst, also when dst is src.
void runFilterKernel7Chain(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h, int64_t r);
// 3 x 3 box mean with edge samples replicated (kernel 10).
void runFilterKernel10(const GPURef& src, const GPURef& dst, int64_t w, int64_t h);
// k sqrt(|(2r + 1) x (2r + 1) box mean|): kernel 9 for r = 1, else rows,
// columns and math kernel 41. The result ends in dst, also when dst is src.
void runFilterKernel9WithMath41(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h,
                                int64_t r, float k);
// Local root mean square over (2r + 1) x (2r + 1): kernel 8 for r = 1, else
// math kernel 47, rows, columns and math kernel 40. The result ends in dst,
// also when dst is src.
void localRmsGpu(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h, int64_t r);

// ---- plane selection over a stack of count planes, plane j at stride j
// elements after the first; blocks of min(n, limit), grid ceil(n / block).

// Per element the largest value across the planes (from 0) and its plane,
// later planes winning ties (filterLimit31).
void runFilterKernel31(const GPURef& planes, const GPURef& indices, const GPURef& maxima, int64_t n, int64_t stride,
                       int32_t count);
void runFilterKernel32(const GPURef& planes, const GPURef& indices, const GPURef& maxima, int64_t n, int64_t stride,
                       int32_t count);
// dst[i] = planes[i + stride indices[i]] (filterLimit33).
void runFilterKernel33(const GPURef& indices, const GPURef& planes, const GPURef& dst, int64_t stride, int64_t n);
void runFilterKernel34(const GPURef& indices, const GPURef& planes, const GPURef& dst, int64_t stride, int64_t n);
// Direction continuity (filterLimit35): V = candidates[i] is taken into
// maxima and indices when (1 + q weights[i]) planes[i + stride V] exceeds
// maxima[i]; candidates[i] receives the element's index from before.
void runFilterKernel35(const GPURef& candidates, const GPURef& weights, const GPURef& indices, const GPURef& maxima,
                       const GPURef& planes, int64_t stride, float q, int64_t n);
void runFilterKernel36(const GPURef& candidates, const GPURef& weights, const GPURef& indices, const GPURef& maxima,
                       const GPURef& planes, int64_t stride, float q, int64_t n);

// ---- the directional launch choice

inline constexpr int kDirectionalDirectionCount = 14;
inline constexpr int kDirectionalSizeClassCount = 45;

// A table direction: its angle (the line through steps (dx, dy)).
struct DirectionalDirection {
  double angle;
  int32_t dx, dy;
};
extern const DirectionalDirection directionalDirections[kDirectionalDirectionCount];
// The size classes: nine widths, each with five heights (class 5 g + i).
extern const int32_t directionalClassWidths[9];
extern const int32_t directionalClassHeights[9][5];

// {tunedMinRadius, groupWidth, linesPerGroup}; tunedMinRadius -1: no tuned
// kernel (the shape fields are then never read).
struct DirectionalLaunchEntry {
  int64_t tunedMinRadius;
  int64_t groupWidth;
  int64_t linesPerGroup;
};
// Entry index = direction x 45 + size class.
struct DirectionalLaunchTable {
  DirectionalLaunchEntry entries[kDirectionalDirectionCount * kDirectionalSizeClassCount];
};
extern const DirectionalLaunchTable cudaDirectionalLaunchTable;
extern const DirectionalLaunchTable openCLDirectionalLaunchTable;

enum DirectionalLaunchType : int32_t {
  dltGeneric = 0,        // kernels 17 to 19, the slope
  dltTuned = 1,          // kernels 20, 21, the plan
  dltTunedDiagonal = 2,  // kernels 22 to 24, the plan at 45 or 135 degrees
  dltSinglePass45 = 3,   // kernels 25 to 27, radius 1
  dltSinglePass135 = 4,  // kernels 28 to 30, radius 1
};

// The type and, for types 1 and 2, the plan (dx, dy, groupWidth, linesPerGroup).
struct DirectionalLaunch {
  int32_t type = dltGeneric;
  int32_t dx = 0, dy = 0, groupWidth = 0, linesPerGroup = 0;
};

// The launch for a w x h plane, radius r and angle: the single pass at 45
// and 135 degrees for r = 1 (on OpenCL only below 147456 samples), else the
// table of the limits' interface (isOpenCLDevice) at the angle's direction
// and the plane's size class when r reaches the entry's tunedMinRadius,
// else the generic kernels.
DirectionalLaunch chooseDirectionalLaunch(const GPUDeviceLimits& limits, int64_t w, int64_t h, int64_t r, float angle);
// The same rule over the table given.
DirectionalLaunch chooseDirectionalLaunch(const DirectionalLaunchTable& table, bool openCL, int64_t w, int64_t h,
                                          int64_t r, float angle);
// The first table direction within 1e-6 of the angle, -1 for none.
int32_t directionalDirectionIndex(float angle);
// The size class of a w x h plane: the nearest width, then among its five
// the nearest height, both by relative distance, ties to the higher class.
int32_t directionalSizeClass(int64_t w, int64_t h);
// Grid and block of a type 1 or 2 plan over a w x h plane.
void directionalPlanShape(const DirectionalLaunch& plan, int64_t w, int64_t h, GPUDim3* grid, GPUDim3* block);
