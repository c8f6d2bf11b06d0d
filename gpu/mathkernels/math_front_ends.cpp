/*
 * Issues math kernel launches on the calling thread's device. A front end rejects empty sizes,
 * gets the thread's limits and math set from current(), derives a grid and group size, and hands
 * buffers and scalars to a GPUMathAPI method. Macros stamp out most front ends from a kernel
 * number, a limits field and a parameter list. The math set must be registered in gpuMathAPIs
 * before the first launch. Kernels 45 and 46 form one reduction, whose second launch depends on
 * the first.
 */
#include "gpu/mathkernels/math_front_ends.h"

#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_math_launch.h"

namespace {

// The calling thread's math set and limits; a thread without a slot (or an
// interface without the set) gets the error a launcher gives a thread
// without kernel data.
struct Launch {
  GPUMathAPI* math;
  const GPUDeviceLimits* limits;
};

// Callers dereference both pointers with no test of their own, so the check here has to end in a
// throw. Without a manager, kind falls back to 0 and the lookup stays inside the table.
Launch current(const char* operation) {
  const GPUDeviceLimits* limits = currentDeviceLimits();
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  GPUMathAPI* math = gpuMathAPIs[kind];
  if (!limits || !math) {
    const uint8_t device = kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
    throwKernelSetError(GPUError::makeCode(device, gekThreadIsNotInitialized), operation, nullptr);
  }
  return Launch{math, limits};
}

struct Shape {
  GPUDim3 grid, block;
};

// The 1-D rule over n with the limit read from the field given; false (and
// no limits read) for n below 1.
bool shape1D(int64_t n, int64_t GPUDeviceLimits::*field, const char* operation, Launch& launch, Shape& shape) {
  // The size test comes before current(), so an empty call returns quietly even on a thread that
  // holds no device.
  if (n < 1) return false;
  launch = current(operation);
  // The field is a pointer to member because the caller has no limits object yet; it is resolved
  // once current() has checked the pointer. With n 1000 and a limit of 256 the block is 256 and
  // the grid 4.
  return mathLaunchShape1D(n, launch.limits->*field, &shape.grid, &shape.block);
}

int32_t low32(int64_t n) { return static_cast<int32_t>(n); }

// Full-size 2-D rule: block.x = min(L, width), grid (ceil(width / block.x), height, 1).
bool shapeFullSize(int64_t width, int32_t height, int64_t GPUDeviceLimits::*field, const char* operation,
                   Launch& launch, Shape& shape) {
  if (width < 1 || height < 1) return false;
  launch = current(operation);
  if (!mathLaunchShape1D(width, launch.limits->*field, &shape.grid, &shape.block)) return false;
  // The 1-D rule shaped one row of groups across the width; repeating it per image row makes it
  // 2-D. Width 1000, height 600 and a limit of 256 give a grid of 4 x 600.
  shape.grid.y = height;
  return true;
}

}  // namespace

// A buffer reference as its two kernel arguments.
#define VV_REF(r) (r).buffer, (r).index

void gpuClearBuffer(const GPURef& buffer, int64_t bytes) {
  if (bytes < 1) return;
  const Launch launch = current("gpuClearBuffer");
  const bool wide = launch.limits->clearInWideUnits != 0;
  // Rounds up to whole units: 20 bytes become 2 units of 16 (32 bytes cleared) or 5 units of 4
  // (exactly 20).
  const int64_t units = wide ? (bytes + 15) / 16 : (bytes + 3) / 4;
  Shape s;
  if (!mathLaunchShape1D(units, launch.limits->mathLimit0, &s.grid, &s.block)) return;
  // Turns the element index into bytes. With shift 2, index 8 is byte 32, which is unit 2 for
  // kernel 0 and unit 8 for kernel 1. The right shifts below drop any remainder, so a start off a
  // unit boundary would move the clear back onto earlier bytes.
  const int64_t byteOffset = buffer.index << buffer.shift;
  if (wide)
    launch.math->mathKernel0(s.grid, s.block, buffer.buffer, byteOffset >> 4, low32(units));
  else
    launch.math->mathKernel1(s.grid, s.block, buffer.buffer, byteOffset >> 2, low32(units));
}

// ---- three planes

#define VV_SIX_PLANE_FRONT_END(N, LIMIT)                                                                         \
  void runMathKernel##N(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0,          \
                        const GPURef& dst1, const GPURef& dst2, int64_t n) {                                     \
    Launch l;                                                                                                    \
    Shape s;                                                                                                     \
    if (!shape1D(n, &GPUDeviceLimits::LIMIT, "runMathKernel" #N, l, s)) return;                                  \
    l.math->mathKernel##N(s.grid, s.block, VV_REF(src0), VV_REF(src1), VV_REF(src2), VV_REF(dst0), VV_REF(dst1), \
                          VV_REF(dst2), low32(n));                                                               \
  }

// These five share the limits field of kernel 12. Both the launched method and the name in the
// error are built from the number given here.
VV_SIX_PLANE_FRONT_END(12, mathLimit12)
VV_SIX_PLANE_FRONT_END(15, mathLimit12)
VV_SIX_PLANE_FRONT_END(19, mathLimit12)
VV_SIX_PLANE_FRONT_END(20, mathLimit12)
VV_SIX_PLANE_FRONT_END(24, mathLimit12)

#define VV_TWO_TRIPLE_PARAMETERS                                                                        \
  const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1, float bFactor1, \
      const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2, float gFactor2, float bFactor2
#define VV_TWO_TRIPLE_ARGUMENTS                                                                                   \
  VV_REF(r1), VV_REF(g1), VV_REF(b1), rFactor1, gFactor1, bFactor1, VV_REF(r2), VV_REF(g2), VV_REF(b2), rFactor2, \
      gFactor2, bFactor2

#define VV_TRIPLE_OUT_FRONT_END(N)                                                                            \
  void runMathKernel##N(VV_TWO_TRIPLE_PARAMETERS, const GPURef& dst0, const GPURef& dst1, const GPURef& dst2, \
                        int64_t n) {                                                                          \
    Launch l;                                                                                                 \
    Shape s;                                                                                                  \
    if (!shape1D(n, &GPUDeviceLimits::mathLimit12, "runMathKernel" #N, l, s)) return;                         \
    l.math->mathKernel##N(s.grid, s.block, VV_TWO_TRIPLE_ARGUMENTS, VV_REF(dst0), VV_REF(dst1), VV_REF(dst2), \
                          low32(n));                                                                          \
  }

VV_TRIPLE_OUT_FRONT_END(13)
VV_TRIPLE_OUT_FRONT_END(16)
VV_TRIPLE_OUT_FRONT_END(21)

#define VV_BRIGHTNESS_FRONT_END(N)                                                          \
  void runMathKernel##N(VV_TWO_TRIPLE_PARAMETERS, const GPURef& dst, int64_t n) {           \
    Launch l;                                                                               \
    Shape s;                                                                                \
    if (!shape1D(n, &GPUDeviceLimits::mathLimit12, "runMathKernel" #N, l, s)) return;       \
    l.math->mathKernel##N(s.grid, s.block, VV_TWO_TRIPLE_ARGUMENTS, VV_REF(dst), low32(n)); \
  }

VV_BRIGHTNESS_FRONT_END(18)
VV_BRIGHTNESS_FRONT_END(23)

void runMathKernel14(const GPURef& g1, float gFactor1, const GPURef& g2, float gFactor2, const GPURef& dst, int64_t n) {
  Launch l;
  Shape s;
  if (!shape1D(n, &GPUDeviceLimits::mathLimit12, "runMathKernel14", l, s)) return;
  l.math->mathKernel14(s.grid, s.block, VV_REF(g1), gFactor1, VV_REF(g2), gFactor2, VV_REF(dst), low32(n));
}

void runMathKernel25(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, const float m[9], int32_t curveRow, int64_t n) {
  Launch l;
  Shape s;
  if (!shape1D(n, &GPUDeviceLimits::mathLimit25, "runMathKernel25", l, s)) return;
  l.math->mathKernel25(s.grid, s.block, VV_REF(src0), VV_REF(src1), VV_REF(src2), VV_REF(dst0), VV_REF(dst1),
                       VV_REF(dst2), m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], curveRow, low32(n));
}

// ---- element-wise

// name (parameters) launches kernel N over n with the limit given and the
// arguments listed.
#define VV_FRONT_END(NAME, N, LIMIT, PARAMETERS, ARGUMENTS)                     \
  void NAME PARAMETERS {                                                        \
    Launch l;                                                                   \
    Shape s;                                                                    \
    if (!shape1D(n, &GPUDeviceLimits::LIMIT, #NAME, l, s)) return;              \
    l.math->mathKernel##N(s.grid, s.block, VV_MATH_EXPAND ARGUMENTS, low32(n)); \
  }

// The lists are parenthesised so that their commas pass through VV_FRONT_END as one macro
// argument. The names matter: each entry's ARGUMENTS refer to them, and the macro body needs a
// parameter called n.
#define VV_SRC_DST (const GPURef& src, const GPURef& dst, int64_t n)
#define VV_SRC_DST_K (const GPURef& src, const GPURef& dst, float k, int64_t n)
#define VV_AB_DST (const GPURef& a, const GPURef& b, const GPURef& dst, int64_t n)
#define VV_AB_DST_K (const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n)

// Kernel number and limits field are given separately since they can differ: 28, 29 and 30 read
// mathLimit28, and 51 reads mathLimit49. Arguments must stand in the launcher's order, because two
// swapped buffers or floats would still compile.
VV_FRONT_END(runMathKernel26, 26, mathLimit26, VV_SRC_DST, (VV_REF(src), VV_REF(dst)))
VV_FRONT_END(gpuAdd, 27, mathLimit27, VV_AB_DST, (VV_REF(a), VV_REF(b), VV_REF(dst)))
VV_FRONT_END(runMathKernel28, 28, mathLimit28, VV_AB_DST_K, (VV_REF(a), VV_REF(b), VV_REF(dst), k))
VV_FRONT_END(gpuAddSquaredPic, 29, mathLimit28, VV_AB_DST_K, (VV_REF(a), VV_REF(b), VV_REF(dst), k))
VV_FRONT_END(runMathKernel30, 30, mathLimit28,
             (const GPURef& a, const GPURef& b, const GPURef& dst, float koef1, float koef2, int64_t n),
             (VV_REF(a), VV_REF(b), VV_REF(dst), koef1, koef2))
VV_FRONT_END(gpuDivideOffset, 31, mathLimit31, VV_AB_DST_K, (VV_REF(a), VV_REF(b), VV_REF(dst), k))
VV_FRONT_END(runMathKernel34, 34, mathLimit34,
             (const GPURef& src, const GPURef& dst, float factor, float addend, int64_t n),
             (VV_REF(src), VV_REF(dst), factor, addend))
VV_FRONT_END(runMathKernel36, 36, mathLimit36, VV_AB_DST, (VV_REF(a), VV_REF(b), VV_REF(dst)))
VV_FRONT_END(runMathKernel37, 37, mathLimit37,
             (const GPURef& a, const GPURef& b, const GPURef& c, const GPURef& dst, float k, int64_t n),
             (VV_REF(a), VV_REF(b), VV_REF(c), VV_REF(dst), k))
VV_FRONT_END(runMathKernel38, 38, mathLimit38, VV_SRC_DST_K, (VV_REF(src), VV_REF(dst), k))
VV_FRONT_END(gpuMultiply, 39, mathLimit39, VV_AB_DST, (VV_REF(a), VV_REF(b), VV_REF(dst)))
VV_FRONT_END(gpuSqrtAbs, 40, mathLimit40, VV_SRC_DST, (VV_REF(src), VV_REF(dst)))
VV_FRONT_END(runMathKernel41, 41, mathLimit41, VV_SRC_DST_K, (VV_REF(src), VV_REF(dst), k))
VV_FRONT_END(runMathKernel42, 42, mathLimit42, VV_SRC_DST, (VV_REF(src), VV_REF(dst)))
VV_FRONT_END(gpuRemapRangeClamp, 43, mathLimit43,
             (const GPURef& src, const GPURef& dst, float factor, float addend, float lo, float hi, int64_t n),
             (VV_REF(src), VV_REF(dst), factor, addend, lo, hi))
VV_FRONT_END(gpuSquare, 47, mathLimit47, VV_SRC_DST, (VV_REF(src), VV_REF(dst)))
VV_FRONT_END(gpuSubtract, 48, mathLimit48, VV_AB_DST, (VV_REF(a), VV_REF(b), VV_REF(dst)))
VV_FRONT_END(runMathKernel49, 49, mathLimit49, VV_AB_DST_K, (VV_REF(a), VV_REF(b), VV_REF(dst), k))
VV_FRONT_END(runMathKernel50, 50, mathLimit50, VV_AB_DST_K, (VV_REF(a), VV_REF(b), VV_REF(dst), k))
VV_FRONT_END(runMathKernel51, 51, mathLimit49,
             (const GPURef& src, const GPURef& delta, const GPURef& dst, float k, int64_t n),
             (VV_REF(src), VV_REF(delta), VV_REF(dst), k))

void gpuRemapRangeClampPair(const GPURef& src, const GPURef& dst, int64_t n, float a, float b, float c, float d) {
  // Single precision throughout; the constants are the floats nearest
  // 0.00001, 0.99999 and 1.00001.
  float start = a, span = b - a;
  // For b of 0 or more, widens a source range that is empty or very narrow beside b, so the
  // division below does not meet a zero span. With a = b = 100, start is about 99.99899 and span
  // about 0.00202; mapped to 0..1, a value of 100 lands near 0.5. The equality covers a = b = 0,
  // where span becomes about 0.00002.
  if (b * 0.00001f >= b - a) {
    start = a * 0.99999f - 0.00001f;
    span = (0.00001f + b * 1.00001f) - start;
  }
  // Chosen so that start maps to c. For 10..20 onto 0..1 the factor is 0.1 and the addend -1, so
  // 15 becomes 0.5.
  const float factor = (d - c) / span;
  const float addend = c - start * factor;
  // An inverted mapping such as 0..255 onto 1..0 has d below c, so the bounds are sorted. The
  // clamp tests lo first, and with lo 1 and hi 0 a value of 0.5 would come out as 1.
  const float lo = d > c ? c : d, hi = d > c ? d : c;
  gpuRemapRangeClamp(src, dst, factor, addend, lo, hi, n);
}

// ---- bytes and reductions

void runMathKernel35(const GPURef& src, const GPURef& rangeRecord, int32_t srcPitch, const GPURef& dst,
                     int32_t dstPitch, int32_t width, int64_t height) {
  // Each size is tested by itself, because two negative sizes would multiply to a positive count
  // and pass the test inside shape1D.
  if (width < 1 || height < 1) return;
  const int64_t n = int64_t{width} * height;
  Launch l;
  Shape s;
  if (!shape1D(n, &GPUDeviceLimits::mathLimit34, "runMathKernel35", l, s)) return;
  // Steps over the record's minimum and maximum to reach K and B. An earlier launch, such as
  // kernel 46, must have filled the record.
  l.math->mathKernel35(s.grid, s.block, VV_REF(src), rangeRecord.buffer, rangeRecord.index + 2, srcPitch, VV_REF(dst),
                       dstPitch, width, low32(height));
}

// The cap also bounds the scratch space, since partials holds two floats per group. The element
// count matters only on CUDA: 65536 still gets 32 groups, 65537 gets 128.
int64_t chooseReductionGroupSize(const GPUDeviceLimits& limits, int64_t n) {
  if (limits.apiKind == gakOpenCL) return 64;
  return n <= 65536 ? 32 : 128;
}

void runMathKernels45and46(const GPURef& src, const GPURef& partials, const GPURef& rangeRecord, int64_t n) {
  if (n < 1) return;
  const Launch l = current("runMathKernels45and46");
  // Fewer than 256 elements shrink the group to the count itself. n 1000 gives 4 groups of 256; n
  // 65536 would need 256 groups but is capped at 32 on CUDA or 64 on OpenCL.
  const int64_t b1 = n < 256 ? n : 256;
  const int64_t most = chooseReductionGroupSize(*l.limits, n);
  int64_t g1 =
      static_cast<int64_t>((static_cast<uint64_t>(n) + static_cast<uint64_t>(b1) - 1) / static_cast<uint64_t>(b1));
  // From here g1 must stay fixed: it is the grid of the first launch, the group size and count of
  // the second, and the distance from the minima to the maxima in partials.
  if (most < g1) g1 = most;
  const GPUDim3 one{1, 1, 1};
  l.math->mathKernel45(GPUDim3{static_cast<int32_t>(g1), 1, 1}, GPUDim3{static_cast<int32_t>(b1), 1, 1}, VV_REF(src),
                       VV_REF(partials), low32(n));
  // Reads what kernel 45 has just been asked to write, with no wait in between, so it depends on
  // launches running in issue order. The partials buffer is passed twice, at the minima and at the
  // maxima.
  l.math->mathKernel46(one, GPUDim3{static_cast<int32_t>(g1), 1, 1}, VV_REF(partials), partials.buffer,
                       partials.index + g1, VV_REF(rangeRecord), static_cast<int32_t>(g1));
}

// ---- pyramid steps

void runMathKernel52(const GPURef& src, const GPURef& dst, int32_t width, int32_t height) {
  // Integer halving leaves an odd last column or row out of the output size: 5 x 7 gives 2 x 3,
  // and a side of 1 gives nothing to launch.
  const int32_t outWidth = width / 2, outHeight = height / 2;
  if (outWidth < 1 || outHeight < 1) return;
  const Launch l = current("runMathKernel52");
  Shape s;
  if (!mathLaunchShape1D(outWidth, l.limits->mathLimit52, &s.grid, &s.block)) return;
  s.grid.y = outHeight;
  l.math->mathKernel52(s.grid, s.block, VV_REF(src), VV_REF(dst), width, height);
}

// The grid is sized by the source plane, not by the doubled output, so extraColumn and extraRow do
// not change the shape; they reach the kernel as 1 or 0.
#define VV_UPSAMPLE_FRONT_END(N, LIMIT)                                                                         \
  void runMathKernel##N(const GPURef& src, const GPURef& dst, int64_t width, int32_t height, bool extraColumn,  \
                        bool extraRow) {                                                                        \
    Launch l;                                                                                                   \
    Shape s;                                                                                                    \
    if (!shapeFullSize(width, height, &GPUDeviceLimits::LIMIT, "runMathKernel" #N, l, s)) return;               \
    l.math->mathKernel##N(s.grid, s.block, VV_REF(src), VV_REF(dst), low32(width), height, extraColumn ? 1 : 0, \
                          extraRow ? 1 : 0);                                                                    \
  }

VV_UPSAMPLE_FRONT_END(53, mathLimit53)
VV_UPSAMPLE_FRONT_END(54, mathLimit54)
VV_UPSAMPLE_FRONT_END(55, mathLimit54)
