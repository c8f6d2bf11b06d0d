#pragma once
// The math front ends: the engine's one-call launches of math kernels on
// the device the calling thread holds. Each reads the thread's launch limits
// (currentDeviceLimits), takes the math set of the thread's interface
// (gpuMathAPIs at GPUManager::isCurrentDeviceOpenCL), sizes the launch and
// calls one launcher with the buffers' handles and element indices and the
// scalars in the kernel's parameter order. Nothing is allocated, copied or
// waited for; launches run in issue order on the thread's stream or queue.
//
// Shapes. 1-D (most): block.x = min(L, n), grid.x = ceil(n / block.x), L
// being the named limits field (several front ends read a neighbouring
// kernel's field). Counts are 64-bit; the kernel gets their low 32 bits.
// A count, width or height below 1 launches nothing and throws nothing.
//
// Failures throw GPUError: the launcher's (reported there), or, for a
// thread without a device slot or whose interface has no math set,
// {unknown device, gekThreadIsNotInitialized}, reported with the front
// end's name. Float buffers are float views; byte planes (kernel 35's
// destination, 54) byte views and word planes (55) 4-byte views.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_device_limits.h"

using GPURef = GPUBufferRef;

// Zeroes bytes from the range's start: in 16-byte units (kernel 0) when the
// limits' clearInWideUnits is set, else in 4-byte units (kernel 1). Whole
// units are written, so up to 15 (3) bytes beyond the count are zeroed; the
// range starts on a unit boundary and has room for the rounded size.
void gpuClearBuffer(const GPURef& buffer, int64_t bytes);

// ---- three planes (limit mathLimit12, kernel 25 mathLimit25)
void runMathKernel12(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, int64_t n);
// Output c = colour space 0, 1, 2 forward conversion of (fa_c a_c - fb_c b_c).
void runMathKernel13(const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1,
                     float bFactor1, const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2,
                     float gFactor2, float bFactor2, const GPURef& dst0, const GPURef& dst1, const GPURef& dst2,
                     int64_t n);
void runMathKernel14(const GPURef& g1, float gFactor1, const GPURef& g2, float gFactor2, const GPURef& dst, int64_t n);
void runMathKernel15(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, int64_t n);
void runMathKernel16(const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1,
                     float bFactor1, const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2,
                     float gFactor2, float bFactor2, const GPURef& dst0, const GPURef& dst1, const GPURef& dst2,
                     int64_t n);
void runMathKernel18(const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1,
                     float bFactor1, const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2,
                     float gFactor2, float bFactor2, const GPURef& dst, int64_t n);
void runMathKernel19(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, int64_t n);
void runMathKernel20(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, int64_t n);
void runMathKernel21(const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1,
                     float bFactor1, const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2,
                     float gFactor2, float bFactor2, const GPURef& dst0, const GPURef& dst1, const GPURef& dst2,
                     int64_t n);
void runMathKernel23(const GPURef& r1, const GPURef& g1, const GPURef& b1, float rFactor1, float gFactor1,
                     float bFactor1, const GPURef& r2, const GPURef& g2, const GPURef& b2, float rFactor2,
                     float gFactor2, float bFactor2, const GPURef& dst, int64_t n);
void runMathKernel24(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, int64_t n);
// Noise-level mix: m[3 i + r] weighs input i in output r; curve row of the
// constant tables uploaded with GPUMathAPI::uploadConstants.
void runMathKernel25(const GPURef& src0, const GPURef& src1, const GPURef& src2, const GPURef& dst0, const GPURef& dst1,
                     const GPURef& dst2, const float m[9], int32_t curveRow, int64_t n);

// ---- element-wise (the kernels' formulas, each step rounded to float)
void runMathKernel26(const GPURef& src, const GPURef& dst, int64_t n);                           // |src|
void gpuAdd(const GPURef& a, const GPURef& b, const GPURef& dst, int64_t n);                     // a + b
void runMathKernel28(const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n);   // a + b k
void gpuAddSquaredPic(const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n);  // a + (b b) k
void runMathKernel30(const GPURef& a, const GPURef& b, const GPURef& dst, float koef1, float koef2,
                     int64_t n);                                                                // a koef1 + b koef2
void gpuDivideOffset(const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n);  // a / (b + k)
void runMathKernel34(const GPURef& src, const GPURef& dst, float factor, float addend, int64_t n);
void runMathKernel36(const GPURef& a, const GPURef& b, const GPURef& dst, int64_t n);  // a > b ? a : b
void runMathKernel37(const GPURef& a, const GPURef& b, const GPURef& c, const GPURef& dst, float k,
                     int64_t n);                                                   // (a b) k + c
void runMathKernel38(const GPURef& src, const GPURef& dst, float k, int64_t n);    // src k
void gpuMultiply(const GPURef& a, const GPURef& b, const GPURef& dst, int64_t n);  // a b
void gpuSqrtAbs(const GPURef& src, const GPURef& dst, int64_t n);                  // sqrt(|src|)
void runMathKernel41(const GPURef& src, const GPURef& dst, float k, int64_t n);    // sqrt(|src|) k
void runMathKernel42(const GPURef& src, const GPURef& dst, int64_t n);             // 1 / src
// v = src factor + addend; lo if v < lo, else hi if v > hi, else v.
void gpuRemapRangeClamp(const GPURef& src, const GPURef& dst, float factor, float addend, float lo, float hi,
                        int64_t n);
// Maps a..b linearly onto c..d and clamps to the range between c and d; a
// source range with b - a not above b 0.00001 is widened to a 0.99999 -
// 0.00001 .. b 1.00001 + 0.00001 first.
void gpuRemapRangeClampPair(const GPURef& src, const GPURef& dst, int64_t n, float a, float b, float c, float d);
void gpuSquare(const GPURef& src, const GPURef& dst, int64_t n);                   // src src
void gpuSubtract(const GPURef& a, const GPURef& b, const GPURef& dst, int64_t n);  // a - b
// Division by q = max(|x k|, 1): the processor twins (limitByMagnitude...)
// divide by a k' instead, so device callers pass k = 1 / k'.
void runMathKernel49(const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n);  // a / q, x = b
void runMathKernel50(const GPURef& a, const GPURef& b, const GPURef& dst, float k, int64_t n);  // a / (q q), x = b
void runMathKernel51(const GPURef& src, const GPURef& delta, const GPURef& dst, float k,
                     int64_t n);  // src / (q q), x = src - delta

// ---- bytes and reductions
// A width x height float plane (row pitches in bytes) to bytes, v K + B
// rounded and clamped to 0..255, (K, B) read at the range record's index + 2.
void runMathKernel35(const GPURef& src, const GPURef& rangeRecord, int32_t srcPitch, const GPURef& dst,
                     int32_t dstPitch, int32_t width, int64_t height);
// The most stage-1 groups of the reduction: 64 on OpenCL; on CUDA 32 up to
// 65536 elements, 128 above.
int64_t chooseReductionGroupSize(const GPUDeviceLimits& limits, int64_t n);
// Minimum and maximum of n floats, NaNs ignored, into the range record
// (min, max, K, B) as kernel 35 reads it: kernel 45 over g1 groups of
// min(n, 256) into partials (g1 minima, then g1 maxima; room for 2 g1 <= 256
// floats), then kernel 46 as one group of g1 work items. A range whose
// spread is not above 1e-5 of its larger magnitude counts as flat (K 0,
// B 128), as the processor's quantisation has it.
void runMathKernels45and46(const GPURef& src, const GPURef& partials, const GPURef& rangeRecord, int64_t n);

// ---- pyramid steps on dense planes (source sizes)
// width x height to (width / 2) x (height / 2), 2 x 2 means.
void runMathKernel52(const GPURef& src, const GPURef& dst, int32_t width, int32_t height);
// width x height to (2 width + extraColumn) x (2 height + extraRow):
// bilinear (53), bytes replicated (54), 32-bit words replicated (55).
void runMathKernel53(const GPURef& src, const GPURef& dst, int64_t width, int32_t height, bool extraColumn,
                     bool extraRow);
void runMathKernel54(const GPURef& src, const GPURef& dst, int64_t width, int32_t height, bool extraColumn,
                     bool extraRow);
void runMathKernel55(const GPURef& src, const GPURef& dst, int64_t width, int32_t height, bool extraColumn,
                     bool extraRow);
