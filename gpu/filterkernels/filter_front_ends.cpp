/*
 * Turns filter requests on packed float planes into kernel launches on the device the calling
 * thread holds. A front end checks its arguments, fetches the thread's filter set and limits
 * through current(), works out a grid and block, and calls one numbered launcher. Angled box
 * filters first pass through chooseDirectionalLaunch, which weighs radius, angle and plane size
 * against a per-interface table to pick a kernel family. The two-dimensional chains are built from
 * the row and column filters plus math kernels, and order their buffers so that no pass writes the
 * plane it reads. The arguments must be checked before a shape is computed, because an empty
 * extent would give a block of 0 and a division by zero.
 */
#include "gpu/filterkernels/filter_front_ends.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/math_front_ends.h"

// ---- the directional launch tables

const DirectionalDirection directionalDirections[kDirectionalDirectionCount] = {
    {0.463647609, 2, 1},     {0.785398163397, 1, 1},  {1.107148717794, 1, 2},  {2.034443935795, -1, 2},
    {2.356194490192, -1, 1}, {2.677945044588, -2, 1}, {0.244978663126, 4, 1},  {0.643501108793, 4, 3},
    {0.927295218001, 3, 4},  {1.325817663668, 1, 4},  {1.815774989920, -1, 4}, {2.214297435588, -3, 4},
    {2.498091544795, -4, 3}, {2.896613990462, -4, 1},
};

// Both passes of directionalSizeClass divide by these sizes, so an entry must be above zero.
const int32_t directionalClassWidths[9] = {79, 143, 207, 271, 399, 527, 783, 1039, 1551};
// Row g belongs to width g and holds 1/2, 3/4, 1, 3/2 and 2 times that width, rounded down: 79
// gives 39, 59, 79, 118 and 158.
const int32_t directionalClassHeights[9][5] = {
    {39, 59, 79, 118, 158},      {71, 107, 143, 214, 286},     {103, 155, 207, 310, 414},
    {135, 203, 271, 406, 542},   {199, 299, 399, 598, 798},    {263, 395, 527, 790, 1054},
    {391, 587, 783, 1174, 1566}, {519, 779, 1039, 1558, 2078}, {775, 1163, 1551, 2326, 3102},
};

namespace {

// The tables hold the entries the kernels were first tuned with; every other
// entry has no tuned kernel (no device to measure ours on), so those sizes
// take the generic kernels.
constexpr DirectionalLaunchEntry kUntuned{-1, 128, 8};

// One exception to kUntuned, addressed by direction and size class rather than by its flat index.
struct TunedEntry {
  int direction, sizeClass;
  DirectionalLaunchEntry entry;
};

// Expands a short list of exceptions into the full 14 x 45 table. Both uses are constinit, so an
// index outside the table stops the build instead of writing past the array.
template <size_t N>
constexpr DirectionalLaunchTable tableWith(const TunedEntry (&tuned)[N]) {
  DirectionalLaunchTable table{};
  // The fill has to come first. A zeroed entry would have tunedMinRadius 0, which the chooser
  // reads as "tuned from radius 0 up", with a group width of 0.
  for (DirectionalLaunchEntry& entry : table.entries) entry = kUntuned;
  // Direction 6, class 44 lands at 6 * 45 + 44 = 314. If two exceptions name the same slot, the
  // later one wins.
  for (const TunedEntry& t : tuned) table.entries[t.direction * kDirectionalSizeClassCount + t.sizeClass] = t.entry;
  return table;
}

// Class 44 is the last one, 1551 x 3102, and class 0 is 79 x 39. The first entry therefore covers
// steps (2, 1) on the smallest planes, from radius 16 up.
constexpr TunedEntry kCudaTuned[] = {{0, 0, {16, 256, 8}}, {1, 44, {0, 128, 8}}, {6, 44, {0, 64, 64}}};
// Class 22 is 399 x 399 (22 / 5 = 4, 22 % 5 = 2). The second entry starts at radius 2, so a 1551 x
// 3102 plane at 45 degrees with radius 1, too large for the OpenCL single pass, falls through to
// the generic kernel.
constexpr TunedEntry kOpenCLTuned[] = {{1, 22, {0, 128, 8}}, {1, 44, {2, 256, 32}}, {6, 44, {16, 32, 8}}};

constexpr double kQuarterPi = 0.78539816339744830962;
constexpr double kHalfPi = 1.57079632679489661923;
// Angles arrive as floats, which between 2 and 4 lie about 2.4e-7 apart. The tolerance absorbs
// that rounding and is still far smaller than the gap between two table directions.
constexpr double kAngleTolerance = 1e-6;
// Below this many samples OpenCL runs the radius-1 diagonals in one pass.
constexpr int64_t kOpenCLSinglePassSamples = 147456;
// The largest radius allowed, 2^30 - 1, gives a window of 2r + 1 = 2^31 - 1 samples, the last
// value a signed 32-bit integer can hold.
constexpr int64_t kRadiusLimit = int64_t{1} << 30;

}  // namespace

// Constant initialisation makes both tables ready before any dynamic initialiser runs, so a launch
// made during start-up reads complete entries.
constinit const DirectionalLaunchTable cudaDirectionalLaunchTable = tableWith(kCudaTuned);
constinit const DirectionalLaunchTable openCLDirectionalLaunchTable = tableWith(kOpenCLTuned);

// The comparison is made in double so that the table's digits are not rounded away. A NaN angle
// fails each comparison and yields -1, as do 0 and pi/2, which the table leaves to the row and
// column filters.
int32_t directionalDirectionIndex(float angle) {
  const double a = angle;
  for (int32_t d = 0; d < kDirectionalDirectionCount; ++d)
    if (std::fabs(a - directionalDirections[d].angle) < kAngleTolerance) return d;
  return -1;
}

// Works in two passes, width and then height. For 300 x 300, width 271 is off by 0.107 and 399 by
// 0.248, so group 3 is chosen; within it height 271 is nearest, which gives class 3 * 5 + 2 = 17.
int32_t directionalSizeClass(int64_t w, int64_t h) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  int32_t chosen = kDirectionalSizeClassCount - 1;
  float best = INFINITY;
  // The five classes of a group share one width and so tie. Scanning downwards with a strict
  // comparison keeps the highest of them, 5g + 4, and the height pass depends on starting there:
  // from a lower class it would skip the taller heights.
  for (int32_t c = kDirectionalSizeClassCount - 1; c >= 0; --c) {
    const float wc = static_cast<float>(directionalClassWidths[c / 5]);
    // Dividing by the class width moves the boundary below the midpoint. Width 102 is 23 from 79
    // and 41 from 143, yet 23 / 79 = 0.291 exceeds 41 / 143 = 0.287, so it goes to 143.
    const float distance = std::fabs(fw - wc) / wc;
    if (distance < best) {
      best = distance;
      chosen = c;
    }
  }
  const int32_t group = chosen / 5;
  int32_t sized = chosen;
  // The width distance must not carry over, or a plane whose width matches exactly (best = 0)
  // could never select a height.
  best = INFINITY;
  for (int32_t c = chosen; c >= 0 && c / 5 == group; --c) {
    const float hc = static_cast<float>(directionalClassHeights[group][c % 5]);
    const float distance = std::fabs(fh - hc) / hc;
    if (distance < best) {
      best = distance;
      sized = c;
    }
  }
  return sized;
}

// Tries the single pass first, then the table, and returns the default generic launch with a zero
// plan whenever neither applies.
DirectionalLaunch chooseDirectionalLaunch(const DirectionalLaunchTable& table, bool openCL, int64_t w, int64_t h,
                                          int64_t r, float angle) {
  const double a = angle;
  const bool at45 = std::fabs(a - kQuarterPi) < kAngleTolerance;
  const bool at135 = std::fabs(a - 3.0 * kQuarterPi) < kAngleTolerance;
  DirectionalLaunch launch;
  // The product is taken in 64 bits. On OpenCL a 384 x 384 plane has exactly 147456 samples and
  // already fails the test, while on CUDA the size is not considered. Radius 0 does not qualify
  // and goes on to the table.
  if (r == 1 && (at45 || at135) && (!openCL || w * h < kOpenCLSinglePassSamples)) {
    launch.type = at45 ? dltSinglePass45 : dltSinglePass135;
    return launch;
  }
  const int32_t direction = directionalDirectionIndex(angle);
  if (direction < 0) return launch;
  const DirectionalLaunchEntry& entry =
      table.entries[direction * kDirectionalSizeClassCount + directionalSizeClass(w, h)];
  // The sign test is needed as well as the radius test: no valid radius is below -1, so an untuned
  // entry would otherwise be accepted for every radius.
  if (entry.tunedMinRadius < 0 || r < entry.tunedMinRadius) return launch;
  // The diagonals have a kernel family of their own, which takes dx but no dy because dy is 1 in
  // both directions.
  launch.type = at45 || at135 ? dltTunedDiagonal : dltTuned;
  launch.dx = directionalDirections[direction].dx;
  launch.dy = directionalDirections[direction].dy;
  launch.groupWidth = static_cast<int32_t>(entry.groupWidth);
  launch.linesPerGroup = static_cast<int32_t>(entry.linesPerGroup);
  return launch;
}

DirectionalLaunch chooseDirectionalLaunch(const GPUDeviceLimits& limits, int64_t w, int64_t h, int64_t r, float angle) {
  const bool openCL = limits.isOpenCLDevice != 0;
  return chooseDirectionalLaunch(openCL ? openCLDirectionalLaunchTable : cudaDirectionalLaunchTable, openCL, w, h, r,
                                 angle);
}

namespace {

// Rounds up for a of 0 or more and b above 0: 1000 over 256 gives 4. A zero divisor is not caught
// here, so callers keep b at 1 or more.
int32_t ceilDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

}  // namespace

// A shallow line needs extra groups for the rows it climbs across the plane; a steep or diagonal
// one is laid out by columns. For steps (4, 1), groupWidth 64 and 64 lines on 1551 x 3102,
// lastStep is 388 and stripRows 16, so the grid is 8 x 194.
void directionalPlanShape(const DirectionalLaunch& plan, int64_t w, int64_t h, GPUDim3* grid, GPUDim3* block) {
  const int64_t groupWidth = plan.groupWidth < 1 ? 1 : plan.groupWidth;
  const int64_t lines = plan.linesPerGroup < 1 ? 1 : plan.linesPerGroup;
  // The table keeps dy positive and puts the sign in dx, so only dx needs its magnitude. It is
  // widened before the negation.
  const int64_t adx = plan.dx < 0 ? -int64_t{plan.dx} : plan.dx;
  *block = GPUDim3{static_cast<int32_t>(groupWidth), 1, 1};
  if (plan.dy < adx) {
    // The rows the line has climbed at the last column. Shallow table directions have |dx| 2 or 4,
    // so the fraction is a multiple of a quarter; adding 0.26 before rounding to nearest sends any
    // fraction up and leaves whole numbers alone: 1550 / 4 = 387.5 becomes 388.
    const int64_t lastStep = static_cast<int64_t>(std::nearbyint(double(w - 1) * plan.dy / double(adx) + 0.26));
    // The division truncates: 2 lines at slope 1/4 would give 0 rows and a division by zero in the
    // grid, hence the floor of 1.
    int64_t stripRows = plan.dy * lines / adx;
    if (stripRows < 1) stripRows = 1;
    *grid = GPUDim3{static_cast<int32_t>((groupWidth + lastStep) / groupWidth + 1), ceilDiv(h, stripRows), 1};
  } else {
    *grid = GPUDim3{ceilDiv(w, groupWidth) + 1, ceilDiv(h, lines), 1};
  }
}

// ---- the front ends

namespace {

// The calling thread's filter set and limits; a thread without a slot (or an
// interface without the set) gets the error a launcher gives a thread
// without kernel data.
struct Launch {
  // Both pointers are borrowed, and current() returns only after finding them non-null, so the
  // front ends use them unchecked.
  GPUFilterAPI* filter;
  const GPUDeviceLimits* limits;
};

Launch current(const char* operation) {
  const GPUDeviceLimits* limits = currentDeviceLimits();
  // Serves both as the index into filterKernelSets and as the choice of device code in the error.
  // With no manager it is 0.
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  GPUFilterAPI* filter = filterKernelSets[kind];
  if (!limits || !filter) {
    const uint8_t device = kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
    throwKernelSetError(GPUError::makeCode(device, gekThreadIsNotInitialized), operation, nullptr);
  }
  return Launch{filter, limits};
}

// min(limit, n) with a limit below 1 counting as 1.
int64_t blockOf(int64_t n, int64_t limit) {
  const int64_t cap = limit < 1 ? 1 : limit;
  return n < cap ? n : cap;
}

// The launchers take 32-bit scalars. A count reaches the kernel unchanged only if it fits in a
// signed 32-bit integer.
int32_t low32(int64_t v) { return static_cast<int32_t>(v); }

// The box filters and chains call this before their empty-plane test, so a bad radius throws even
// when there is nothing to filter.
void checkRadius(int64_t r, const char* operation) {
  if (r < 0 || r >= kRadiusLimit) throw std::invalid_argument(std::string(operation) + ": radius outside 0..2^30 - 1");
}

bool emptyPlane(int64_t w, int64_t h) { return w < 1 || h < 1; }

// Column-style shape: one work item per column and columnRowsPerThread rows.
struct ColumnShape {
  GPUDim3 grid, block;
  int32_t rowsPerThread;
};
// The row count used for the grid is also handed to the kernel, and the two must agree for the
// work items to cover the height. With limit 256 and 64 rows per thread, a 1000 x 1000 plane gives
// blocks of 256 and a 4 x 16 grid.
ColumnShape columnShape(const GPUDeviceLimits& limits, int64_t w, int64_t h) {
  const int64_t rows = limits.columnRowsPerThread < 1 ? 1 : limits.columnRowsPerThread;
  const int64_t b = blockOf(w, limits.filterLimit3);
  return ColumnShape{GPUDim3{ceilDiv(w, b), ceilDiv(h, rows), 1}, GPUDim3{low32(b), 1, 1}, low32(rows)};
}

// Plan type 0, 3 and 4 shape: blocks of min(L17, max(w, 128)) per row.
void genericShape(const GPUDeviceLimits& limits, int64_t w, int64_t h, GPUDim3* grid, GPUDim3* block) {
  // A narrow plane is launched as if it were 128 wide: width 50 under a limit of 256 gives one
  // block of 128 per row, so some work items lie beyond the plane's width.
  const int64_t m = w > 128 ? w : 128;
  const int64_t b = blockOf(m, limits.filterLimit17);
  *block = GPUDim3{low32(b), 1, 1};
  *grid = GPUDim3{ceilDiv(m, b), low32(h), 1};
}

// Device-to-device copy of n floats on the calling thread's interface.
void copyPlane(const GPURef& from, const GPURef& to, int64_t n, const char* operation) {
  GPUApi* api = currentGpuApi(gpuManager);
  if (!api) {
    const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
    throwKernelSetError(
        GPUError::makeCode(kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice, gekThreadIsNotInitialized),
        operation, nullptr);
  }
  // copyBuffer takes its byte count in 32 bits. 2^28 floats are 2^30 bytes, which fit, whereas
  // 2^30 floats in one call would be 2^32 bytes and wrap to 0.
  constexpr int64_t kChunk = int64_t{1} << 28;  // floats per copy: 1 GiB
  for (int64_t done = 0; done < n; done += kChunk) {
    const int64_t count = n - done < kChunk ? n - done : kChunk;
    // The offset advances in elements, like the index itself; only the size passed to copyBuffer
    // is in bytes.
    const GPURef a{from.buffer, from.index + done, from.shift}, b{to.buffer, to.index + done, to.shift};
    api->copyBuffer(a, b, static_cast<uint32_t>(count * 4));
  }
}

bool sameBuffer(const GPURef& a, const GPURef& b) { return !gpuBufferRefsDiffer(a, b); }

}  // namespace

// Expands to two arguments, the handle and the element index. The view's shift is dropped, so the
// caller must supply a view whose element size suits the kernel.
#define VV_REF(r) (r).buffer, (r).index

void boxFilterRowsGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant, float k) {
  checkRadius(r, "boxFilterRowsGpu");
  if (emptyPlane(w, h)) return;
  const Launch l = current("boxFilterRowsGpu");
  GPUFilterAPI& f = *l.filter;
  if (r == 1) {
    const int64_t b = blockOf(w, l.limits->filterLimit11);
    const GPUDim3 grid{ceilDiv(w, b), low32(h), 1}, block{low32(b), 1, 1};
    switch (variant) {
      case 0:
        return f.filterKernel14(grid, block, VV_REF(src), VV_REF(dst), low32(w), low32(h));
      case 1:
        return f.filterKernel15(grid, block, VV_REF(src), VV_REF(dst), low32(w), low32(h));
      case 3:
        return f.filterKernel16(grid, block, VV_REF(src), VV_REF(dst), low32(w), low32(h), k);
      // Variant 2 ends here too, since the row kernels have no form for it.
      default:
        throw variant;
    }
  }
  // At least half the window's span of work items, but never above the
  // limit (radii beyond about half the limit would ask for more).
  const int64_t limit = l.limits->filterLimit12 < 1 ? 1 : l.limits->filterLimit12;
  const int64_t d = blockOf(w, limit);
  // Wide windows on narrow planes get a larger block. With limit 256, width 100 and radius 200, d
  // is 100 and b becomes (100 + 401) / 2 = 250; radius 300 would ask for 350 and is cut to 256. At
  // width 1000 and radius 20 the formula gives 148, so b stays at d = 256.
  int64_t b = (d + 2 * r + 1) / 2;
  if (b < d) b = d;
  if (b > limit) b = limit;
  const GPUDim3 grid{ceilDiv(w, b), low32(h), 1}, block{low32(b), 1, 1};
  switch (variant) {
    case 0:
      return f.filterKernel12(grid, block, VV_REF(src), VV_REF(dst), low32(w), low32(h), low32(r));
    case 1:
      return f.filterKernel13(grid, block, VV_REF(src), VV_REF(dst), low32(w), low32(h), low32(r));
    // Variants 2 and 3 both throw here, although variant 3 is accepted at radius 1.
    default:
      throw variant;
  }
}

// Unlike the rows, this has no special case for radius 1, and all four variants have a kernel.
// Variants 0 and 1 ignore k.
void boxFilterColumnsGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant,
                         float k) {
  checkRadius(r, "boxFilterColumnsGpu");
  if (emptyPlane(w, h)) return;
  const Launch l = current("boxFilterColumnsGpu");
  GPUFilterAPI& f = *l.filter;
  const ColumnShape s = columnShape(*l.limits, w, h);
  const int32_t W = low32(w), H = low32(h), R = s.rowsPerThread, radius = low32(r);
  switch (variant) {
    case 0:
      return f.filterKernel3(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R, radius);
    case 1:
      return f.filterKernel4(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R, radius);
    case 2:
      return f.filterKernel5(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R, radius, k);
    case 3:
      return f.filterKernel6(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R, radius, k);
    default:
      throw variant;
  }
}

void boxFilterAngledGpu(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, int32_t variant,
                        float angle, float k) {
  const double a = angle;
  // The two axis cases leave before the checks below because the functions they call repeat them.
  // Errors then carry the row or column function's name, and that function's set of variants
  // applies.
  if (std::fabs(a) < kAngleTolerance) return boxFilterRowsGpu(src, dst, w, h, r, variant, k);
  if (std::fabs(a - kHalfPi) < kAngleTolerance) return boxFilterColumnsGpu(src, dst, w, h, r, variant, k);
  checkRadius(r, "boxFilterAngledGpu");
  if (emptyPlane(w, h)) return;
  const Launch l = current("boxFilterAngledGpu");
  GPUFilterAPI& f = *l.filter;
  const DirectionalLaunch plan = chooseDirectionalLaunch(*l.limits, w, h, r, angle);
  const int32_t W = low32(w), H = low32(h), radius = low32(r);
  GPUDim3 grid, block;
  // The single-pass launches carry no plan, so they share the generic shape.
  if (plan.type == dltTuned || plan.type == dltTunedDiagonal)
    directionalPlanShape(plan, w, h, &grid, &block);
  else
    genericShape(*l.limits, w, h, &grid, &block);
  switch (plan.type) {
    case dltGeneric: {
      // Angles within 1e-6 of pi/2 have already gone to the columns, which keeps the tangent
      // finite. It is negative past pi/2, about -1 at 135 degrees.
      const float slope = std::tan(angle);
      switch (variant) {
        case 0:
          return f.filterKernel17(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, slope);
        case 1:
          return f.filterKernel18(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, slope);
        case 3:
          return f.filterKernel19(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, slope, k);
        default:
          throw variant;
      }
    }
    // This is the one angled family without variant 3, so whether that variant throws at a given
    // angle also depends on the plane's size and radius.
    case dltTuned:
      switch (variant) {
        case 0:
          return f.filterKernel20(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, plan.dx, plan.dy,
                                  plan.groupWidth, plan.linesPerGroup);
        case 1:
          return f.filterKernel21(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, plan.dx, plan.dy,
                                  plan.groupWidth, plan.linesPerGroup);
        default:
          throw variant;
      }
    // The sign of dx is what tells 45 degrees from 135 here.
    case dltTunedDiagonal:
      switch (variant) {
        case 0:
          return f.filterKernel22(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, plan.dx, plan.groupWidth,
                                  plan.linesPerGroup);
        case 1:
          return f.filterKernel23(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, plan.dx, plan.groupWidth,
                                  plan.linesPerGroup);
        case 3:
          return f.filterKernel24(grid, block, VV_REF(src), VV_REF(dst), W, H, radius, plan.dx, plan.groupWidth,
                                  plan.linesPerGroup, k);
        default:
          throw variant;
      }
    // No radius or slope is passed: the choice of kernel already fixes both.
    case dltSinglePass45:
      switch (variant) {
        case 0:
          return f.filterKernel25(grid, block, VV_REF(src), VV_REF(dst), W, H);
        case 1:
          return f.filterKernel26(grid, block, VV_REF(src), VV_REF(dst), W, H);
        case 3:
          return f.filterKernel27(grid, block, VV_REF(src), VV_REF(dst), W, H, k);
        default:
          throw variant;
      }
    // The chooser returns five types and four are handled above, so this is the 135-degree single
    // pass.
    default:
      switch (variant) {
        case 0:
          return f.filterKernel28(grid, block, VV_REF(src), VV_REF(dst), W, H);
        case 1:
          return f.filterKernel29(grid, block, VV_REF(src), VV_REF(dst), W, H);
        case 3:
          return f.filterKernel30(grid, block, VV_REF(src), VV_REF(dst), W, H, k);
        default:
          throw variant;
      }
  }
}

// The fixed-variant wrappers add no checks of their own. Those for variants 0 and 1 pass 0 for k,
// which these variants do not use.
void boxFilterColumnsGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r) {
  boxFilterColumnsGpu(src, dst, w, h, r, 0, 0.0f);
}
void boxFilterColumnsGpuScaled(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, float k) {
  boxFilterColumnsGpu(src, dst, w, h, r, 2, k);
}
void boxFilterRowsGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r) {
  boxFilterRowsGpu(src, dst, w, h, r, 0, 0.0f);
}
void boxFilterRowsGpuAlt(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r) {
  boxFilterRowsGpu(src, dst, w, h, r, 1, 0.0f);
}
void boxFilterAngledGpuPlain(const GPURef& src, const GPURef& dst, int64_t w, int64_t h, int64_t r, float angle) {
  boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
}

// ---- 3 x 3 forms and chains

namespace {

// The radius-1 kernels that do in one launch what the chains do in several. Only root uses k.
enum class Fused { box, rms, root, replicated };

// The operation name comes from the public caller, so an error for a thread without a device names
// the function that was called, not this helper.
void runFused(Fused form, const GPURef& src, const GPURef& dst, int64_t w, int64_t h, float k, const char* operation) {
  if (emptyPlane(w, h)) return;
  const Launch l = current(operation);
  const ColumnShape s = columnShape(*l.limits, w, h);
  const int32_t W = low32(w), H = low32(h), R = s.rowsPerThread;
  switch (form) {
    case Fused::box:
      return l.filter->filterKernel7(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R);
    case Fused::rms:
      return l.filter->filterKernel8(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R);
    case Fused::root:
      return l.filter->filterKernel9(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R, k);
    case Fused::replicated:
      return l.filter->filterKernel10(s.grid, s.block, VV_REF(src), VV_REF(dst), W, H, R);
  }
}

// The radius-1 form from src into dst; with dst the same as src through tmp
// and a copy back, so that the result ends in dst.
void runFusedInto(Fused form, const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h, float k,
                  const char* operation) {
  if (!sameBuffer(src, dst)) return runFused(form, src, dst, w, h, k, operation);
  // The kernel reads neighbouring samples, so writing over its source would feed results back in
  // as input. tmp must be a separate plane of at least w * h floats; it is left untouched when src
  // and dst differ.
  runFused(form, src, tmp, w, h, k, operation);
  copyPlane(tmp, dst, w * h, operation);
}

}  // namespace

void runFilterKernel7(const GPURef& src, const GPURef& dst, int64_t w, int64_t h) {
  runFused(Fused::box, src, dst, w, h, 0.0f, "runFilterKernel7");
}

void runFilterKernel10(const GPURef& src, const GPURef& dst, int64_t w, int64_t h) {
  runFused(Fused::replicated, src, dst, w, h, 0.0f, "runFilterKernel10");
}

// Two one-dimensional means give the square mean because the window is separable. Radius 0 is not
// special and still runs both passes.
void runFilterKernel7Chain(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h, int64_t r) {
  checkRadius(r, "runFilterKernel7Chain");
  if (emptyPlane(w, h)) return;
  if (r == 1) return runFusedInto(Fused::box, src, dst, tmp, w, h, 0.0f, "runFilterKernel7Chain");
  // The rows read src and write tmp, the columns read tmp: dst may be src.
  boxFilterRowsGpu(src, tmp, w, h, r, 0, 0.0f);
  boxFilterColumnsGpu(tmp, dst, w, h, r, 0, 0.0f);
}

void runFilterKernel9WithMath41(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h,
                                int64_t r, float k) {
  checkRadius(r, "runFilterKernel9WithMath41");
  if (emptyPlane(w, h)) return;
  if (r == 1) return runFusedInto(Fused::root, src, dst, tmp, w, h, k, "runFilterKernel9WithMath41");
  const int64_t n = w * h;
  // Either order ends in dst without a copy. The difference is which plane holds the row result:
  // it must be tmp when dst is still the source, and may be dst otherwise.
  if (sameBuffer(src, dst)) {
    // The rows may not write the plane they read: through tmp, the columns
    // back into dst, the root in place.
    boxFilterRowsGpu(src, tmp, w, h, r, 0, 0.0f);
    boxFilterColumnsGpu(tmp, dst, w, h, r, 0, 0.0f);
    runMathKernel41(dst, dst, k, n);
    return;
  }
  boxFilterRowsGpu(src, dst, w, h, r, 0, 0.0f);
  boxFilterColumnsGpu(dst, tmp, w, h, r, 0, 0.0f);
  // The math kernel works element by element over the packed plane, so it needs only the count n,
  // not the width and height.
  runMathKernel41(tmp, dst, k, n);
}

// Squares, averages and takes the root. The four steps write tmp, dst, tmp, dst in turn, so the
// result lands in dst. Where all samples in a window are 3, the squares are 9, their mean is 9 and
// the root gives 3 again.
void localRmsGpu(const GPURef& src, const GPURef& dst, const GPURef& tmp, int64_t w, int64_t h, int64_t r) {
  checkRadius(r, "localRmsGpu");
  if (emptyPlane(w, h)) return;
  if (r == 1) return runFusedInto(Fused::rms, src, dst, tmp, w, h, 0.0f, "localRmsGpu");
  // src is read only by the first step: dst may be src.
  const int64_t n = w * h;
  gpuSquare(src, tmp, n);
  boxFilterRowsGpu(tmp, dst, w, h, r, 0, 0.0f);
  boxFilterColumnsGpu(dst, tmp, w, h, r, 0, 0.0f);
  gpuSqrtAbs(tmp, dst, n);
}

// ---- plane selection

namespace {

struct Shape1D {
  GPUDim3 grid, block;
};
// Needs n of at least 1, which the callers ensure by returning early; 0 would make the block 0 and
// the division fail. With n = 1000 and limit 256 it gives 4 blocks, or 1024 work items, so the
// kernel also receives n.
Shape1D shape1D(int64_t n, int64_t limit) {
  const int64_t b = blockOf(n, limit);
  return Shape1D{GPUDim3{ceilDiv(n, b), 1, 1}, GPUDim3{low32(b), 1, 1}};
}

}  // namespace

// The indices are bytes, which can tell at most 256 planes apart; a taller stack needs kernel 32.
void runFilterKernel31(const GPURef& planes, const GPURef& indices, const GPURef& maxima, int64_t n, int64_t stride,
                       int32_t count) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel31");
  const Shape1D s = shape1D(n, l.limits->filterLimit31);
  l.filter->filterKernel31(s.grid, s.block, VV_REF(planes), VV_REF(indices), VV_REF(maxima), low32(n), low32(stride),
                           count);
}

// Uses filterLimit31 as well, so both index widths launch with the same shape.
void runFilterKernel32(const GPURef& planes, const GPURef& indices, const GPURef& maxima, int64_t n, int64_t stride,
                       int32_t count) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel32");
  const Shape1D s = shape1D(n, l.limits->filterLimit31);
  l.filter->filterKernel32(s.grid, s.block, VV_REF(planes), VV_REF(indices), VV_REF(maxima), low32(n), low32(stride),
                           count);
}

// Gathers the plane chosen for each element: with stride 1000 and indices[5] = 2, dst[5] comes
// from planes[2005]. Here stride comes before n, the reverse of kernels 31 and 32.
void runFilterKernel33(const GPURef& indices, const GPURef& planes, const GPURef& dst, int64_t stride, int64_t n) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel33");
  const Shape1D s = shape1D(n, l.limits->filterLimit33);
  l.filter->filterKernel33(s.grid, s.block, VV_REF(indices), VV_REF(planes), VV_REF(dst), low32(stride), low32(n));
}

// The counterpart for 4-byte indices, such as those kernel 32 writes.
void runFilterKernel34(const GPURef& indices, const GPURef& planes, const GPURef& dst, int64_t stride, int64_t n) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel34");
  const Shape1D s = shape1D(n, l.limits->filterLimit33);
  l.filter->filterKernel34(s.grid, s.block, VV_REF(indices), VV_REF(planes), VV_REF(dst), low32(stride), low32(n));
}

// Reads and updates maxima and indices, so both must already hold a selection, for instance from
// kernel 31. With q = 0.5 and a weight of 0.2 the factor is 1.1, so a candidate value of 10 counts
// as 11 and beats a stored maximum of 10.5.
void runFilterKernel35(const GPURef& candidates, const GPURef& weights, const GPURef& indices, const GPURef& maxima,
                       const GPURef& planes, int64_t stride, float q, int64_t n) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel35");
  const Shape1D s = shape1D(n, l.limits->filterLimit35);
  // The launcher takes q before stride, the opposite of this function's own parameter order.
  l.filter->filterKernel35(s.grid, s.block, VV_REF(candidates), VV_REF(weights), VV_REF(indices), VV_REF(maxima),
                           VV_REF(planes), q, low32(stride), low32(n));
}

// The index planes here are 4-byte views, so this belongs with kernels 32 and 34; mixing in a byte
// plane would misread the indices.
void runFilterKernel36(const GPURef& candidates, const GPURef& weights, const GPURef& indices, const GPURef& maxima,
                       const GPURef& planes, int64_t stride, float q, int64_t n) {
  if (n < 1) return;
  const Launch l = current("runFilterKernel36");
  const Shape1D s = shape1D(n, l.limits->filterLimit35);
  l.filter->filterKernel36(s.grid, s.block, VV_REF(candidates), VV_REF(weights), VV_REF(indices), VV_REF(maxima),
                           VV_REF(planes), q, low32(stride), low32(n));
}
