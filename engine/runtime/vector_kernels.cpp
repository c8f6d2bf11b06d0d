// Element-wise float kernels and reductions: SSE4.1 groups of 4 or 8 with the
// remainder one element at a time, chosen at run time.
#include "engine/runtime/vector_kernels.h"

#include <immintrin.h>

#include <cstring>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/vector_kernel_scalars.h"
#include "engine/runtime/vector_kernels_reference.h"

using namespace kernel_scalars;

namespace {

// ---- one-step operations, as a vector of four and as one element

VV_SSE41 inline __m128 absVec(__m128 x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// The operation structs pair vec, used for groups of four, with one, used for leftover elements.
// Both must do the same arithmetic in the same order, or a value's result would depend on its
// position in the array.
struct Square {
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_mul_ps(x, x); }
  float one(float x) const { return x * x; }
};
// Clearing the sign before the root makes -9 give 3 instead of NaN.
struct SqrtAbs {
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_sqrt_ps(absVec(x)); }
  float one(float x) const { return std::sqrt(std::fabs(x)); }
};
// k multiplies after the root, so its sign survives: k = -2 and x = -9 give -6.
struct ScaledSqrtAbs {
  float k;
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_mul_ps(_mm_set1_ps(k), _mm_sqrt_ps(absVec(x))); }
  float one(float x) const { return k * std::sqrt(std::fabs(x)); }
};
// This is a full division rather than the approximate reciprocal instruction, so the vector and
// single-element results can agree. A zero gives an infinity with the sign of that zero.
struct Reciprocal {
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_div_ps(_mm_set1_ps(1.0f), x); }
  float one(float x) const { return 1.0f / x; }
};
struct Scale {
  float k;
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_mul_ps(_mm_set1_ps(k), x); }
  float one(float x) const { return k * x; }
};
struct Abs {
  VV_SSE41 __m128 vec(__m128 x) const { return absVec(x); }
  float one(float x) const { return clearSign(x); }
};
// vec rounds once after the product and again after the sum. A fused multiply-add would round once
// and could change the last bit.
struct ScaleOffset {
  float k, o;
  VV_SSE41 __m128 vec(__m128 x) const { return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k), x), _mm_set1_ps(o)); }
  float one(float x) const { return k * x + o; }
};
// With k = 2, o = 1, lo = 0 and hi = 5, x = 3 becomes 7 and is cut to 5, while x = -4 becomes -7
// and is raised to 0.
struct ScaleOffsetClamp {
  float k, o, lo, hi;
  VV_SSE41 __m128 vec(__m128 x) const {
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(k), x), _mm_set1_ps(o));
    // The operand order matters: maxps returns its second operand when either is NaN, so a NaN in
    // v turns into lo here. The upper bound is applied last, so hi wins if lo is above it.
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(lo)), _mm_set1_ps(hi));
  }
  float one(float x) const { return minOf(maxOf(k * x + o, lo), hi); }
};
struct OffsetScaleClamp {  // offset + scale * x, clamped (the range remapping)
  // Built once per call, by rangeMap in remapRangeClampArray, so each element costs one multiply,
  // one add and the clamp.
  RangeMap m;
  VV_SSE41 __m128 vec(__m128 x) const {
    const __m128 v = _mm_add_ps(_mm_set1_ps(m.offset), _mm_mul_ps(_mm_set1_ps(m.scale), x));
    return _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(m.lo)), _mm_set1_ps(m.hi));
  }
  float one(float x) const { return minOf(maxOf(m.offset + m.scale * x, m.lo), m.hi); }
};

struct Multiply {
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_mul_ps(a, b); }
  float one(float a, float b) const { return a * b; }
};
// k shifts the divisor, not the quotient: a = 6, b = 1, k = 2 gives 2. Where b equals -k the
// division is by zero.
struct DivideOffset {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_div_ps(a, _mm_add_ps(b, _mm_set1_ps(k))); }
  float one(float a, float b) const { return a / (b + k); }
};
struct Subtract {
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_sub_ps(a, b); }
  float one(float a, float b) const { return a - b; }
};
struct Add {
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_add_ps(a, b); }
  float one(float a, float b) const { return a + b; }
};
struct AddScaled {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(k), b)); }
  float one(float a, float b) const { return a + k * b; }
};
// The product is grouped as (k * b) * b in both forms; k * (b * b) could round differently. With a
// = 1, k = 0.5 and b = 4 the result is 1 + 8 = 9.
struct AddScaledSquare {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const {
    return _mm_add_ps(a, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(k), b), b));
  }
  float one(float a, float b) const { return a + k * b * b; }
};
struct LinearCombine {
  float j, k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const {
    return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(j), a), _mm_mul_ps(_mm_set1_ps(k), b));
  }
  float one(float a, float b) const { return j * a + k * b; }
};
// maxps returns b when either operand is NaN, so swapping a and b would change which NaN gets
// through.
struct Max {
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const { return _mm_max_ps(a, b); }
  float one(float a, float b) const { return maxOf(a, b); }
};
// For a positive k the divisor is at least 1, so a is left alone while |b| <= k and shrinks beyond
// that. With k = 2 and a = 12, b = 1 gives 12 and b = -6 gives 12 / 3 = 4.
struct LimitByMagnitude {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const {
    return _mm_div_ps(a, _mm_max_ps(_mm_div_ps(absVec(b), _mm_set1_ps(k)), _mm_set1_ps(1.0f)));
  }
  float one(float a, float b) const { return a / maxOf(clearSign(b) / k, 1.0f); }
};
// The ratio is raised to 1 before it is squared, so the limit starts at the same |b| as in
// LimitByMagnitude. With k = 2, b = 6 and a = 18, m is 3 and the result is 2.
struct LimitByMagnitudeSquared {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b) const {
    const __m128 m = _mm_max_ps(_mm_div_ps(absVec(b), _mm_set1_ps(k)), _mm_set1_ps(1.0f));
    return _mm_div_ps(a, _mm_mul_ps(m, m));
  }
  float one(float a, float b) const {
    const float m = maxOf(clearSign(b) / k, 1.0f);
    return a / (m * m);
  }
};

// k scales the product but not c: a = 2, b = 3, k = 0.5, c = 1 gives 4.
struct MultiplyScaleAdd {
  float k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b, __m128 c) const {
    return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, b), _mm_set1_ps(k)), c);
  }
  float one(float a, float b, float c) const { return a * b * k + c; }
};
// The first two products are summed before the third is added, matching the left-to-right order in
// one. Float addition is not associative, so regrouping could change the last bit.
struct LinearCombine3 {
  float i, j, k;
  VV_SSE41 __m128 vec(__m128 a, __m128 b, __m128 c) const {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(i), a), _mm_mul_ps(_mm_set1_ps(j), b)),
                      _mm_mul_ps(_mm_set1_ps(k), c));
  }
  float one(float a, float b, float c) const { return i * a + j * b + k * c; }
};

// ---- loops: groups of 8, then 4, then one at a time. Every group is loaded
// before it is stored, so a target may be one of the sources.

template <class Op>
VV_SSE41 void map1(const float* a, float* d, int64_t n, Op op) {
  // One index runs through all three loops. With n = 15 they handle 8, 4 and 3 elements; with n of
  // 0 or less none of them starts.
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 x0 = _mm_loadu_ps(a + i), x1 = _mm_loadu_ps(a + i + 4);
    _mm_storeu_ps(d + i, op.vec(x0));
    _mm_storeu_ps(d + i + 4, op.vec(x1));
  }
  // At most one group of 4 is left at this point, then at most three single elements.
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(d + i, op.vec(_mm_loadu_ps(a + i)));
  for (; i < n; ++i) d[i] = op.one(a[i]);
}

// The same walk as map1 with both sources read at the same index. The target may be exactly a or
// b, but one that starts a few elements after a source would overwrite input that later groups
// still need.
template <class Op>
VV_SSE41 void map2(const float* a, const float* b, float* d, int64_t n, Op op) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a0 = _mm_loadu_ps(a + i), a1 = _mm_loadu_ps(a + i + 4);
    const __m128 b0 = _mm_loadu_ps(b + i), b1 = _mm_loadu_ps(b + i + 4);
    _mm_storeu_ps(d + i, op.vec(a0, b0));
    _mm_storeu_ps(d + i + 4, op.vec(a1, b1));
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(d + i, op.vec(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  for (; i < n; ++i) d[i] = op.one(a[i], b[i]);
}

// The sources reach op in the order a, b, c, which matters for operations such as MultiplyScaleAdd
// that treat c differently.
template <class Op>
VV_SSE41 void map3(const float* a, const float* b, const float* c, float* d, int64_t n, Op op) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a0 = _mm_loadu_ps(a + i), a1 = _mm_loadu_ps(a + i + 4);
    const __m128 b0 = _mm_loadu_ps(b + i), b1 = _mm_loadu_ps(b + i + 4);
    const __m128 c0 = _mm_loadu_ps(c + i), c1 = _mm_loadu_ps(c + i + 4);
    _mm_storeu_ps(d + i, op.vec(a0, b0, c0));
    _mm_storeu_ps(d + i + 4, op.vec(a1, b1, c1));
  }
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(d + i, op.vec(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), _mm_loadu_ps(c + i)));
  for (; i < n; ++i) d[i] = op.one(a[i], b[i], c[i]);
}

// Gives the same products as map2 with Multiply, but writes them around the cache. That suits
// large targets that are not read again soon.
VV_SSE41 void multiplyStreamingSse41(const float* a, const float* b, float* d, int64_t n) {
  // _mm_stream_ps faults on an address that is not 16-byte aligned, so other targets take the
  // ordinary stores.
  if (!isAligned16(d)) return map2(a, b, d, n, Multiply{});
  int64_t i = 0;
  // The index advances by 4 or 8 floats, which is 16 or 32 bytes, so an aligned d stays aligned
  // for each streamed group.
  for (; i + 8 <= n; i += 8) {
    const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i));
    const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4));
    _mm_stream_ps(d + i, p0);
    _mm_stream_ps(d + i + 4, p1);
  }
  for (; i + 4 <= n; i += 4) _mm_stream_ps(d + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
  // Non-temporal stores are weakly ordered. The fence makes them visible before any later store,
  // such as a flag telling another thread that the data is ready.
  _mm_sfence();
  for (; i < n; ++i) d[i] = a[i] * b[i];
}

// ---- fast power, four at a time (see fastPow for the steps)

VV_SSE41 __m128 fastPowVec(__m128 x, __m128 e, __m128 s) {
  // The logarithm works on the magnitude, so the sign of x is set aside and put back at the end.
  const __m128i signMask = _mm_set1_epi32(int32_t(0x80000000u));
  const __m128 m = absVec(x);
  // Lanes at or below kPowTiny, and NaN lanes, compare false. They still run through the
  // arithmetic below, and the last step turns them into 0.
  const __m128 valid = _mm_cmpgt_ps(m, _mm_set1_ps(kPowTiny));
  const __m128i bits = _mm_castps_si128(m);
  // With the sign cleared, shifting by 23 leaves the biased exponent. For 10 = 1.25 * 2^3 the
  // field is 130, giving 3.
  const __m128 exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  // Keeps the mantissa bits and puts in the exponent of 1.0, so f lies in [1, 2). For 10 it is
  // 1.25.
  const __m128 f = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 one = _mm_set1_ps(1.0f);
  // ln(f) equals 2 * atanh((f - 1) / (f + 1)), and z is the first term of that series. For f =
  // 1.25, z is 0.2222 while ln(f) is 0.2231; p / q below supplies the difference.
  const __m128 z = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(f, one)), _mm_add_ps(f, one));
  const __m128 h = _mm_mul_ps(z, z);
  const __m128 p =
      _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kPowP0), h), _mm_set1_ps(kPowP1)), h),
                 _mm_set1_ps(kPowP2));
  const __m128 q =
      _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kPowQ0), h), _mm_set1_ps(kPowQ1)), h),
                 _mm_set1_ps(kPowQ2));
  const __m128 c = _mm_mul_ps(_mm_set1_ps(kPowLog2e), z);
  // c is z converted to base two, and c * h * p / q corrects it. Adding the exponent gives log2 of
  // the magnitude, about 3.3219 for 10.
  const __m128 log2m = _mm_add_ps(_mm_add_ps(exponent, c), _mm_div_ps(_mm_mul_ps(_mm_mul_ps(c, h), p), q));
  // Bounds the power of two before it is written into exponent bits below. An unbounded value
  // would spill out of that field.
  const __m128 y =
      _mm_min_ps(_mm_max_ps(_mm_mul_ps(e, log2m), _mm_set1_ps(-kPowLimit)), _mm_set1_ps(kPowLimit));
  // Splits y into the nearest integer l and a remainder g within about half of zero, where the
  // fraction below is accurate. For y = 3.7, l is 4 and g is -0.3.
  const __m128 l = _mm_floor_ps(_mm_add_ps(y, _mm_set1_ps(0.5f)));
  const __m128 g = _mm_sub_ps(y, l);
  const __m128 g2 = _mm_mul_ps(g, g);
  const __m128 r = _mm_mul_ps(
      g, _mm_add_ps(_mm_mul_ps(g2, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kPowE0), g2), _mm_set1_ps(kPowE1))),
                    _mm_set1_ps(kPowE2)));
  const __m128 den = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(kPowF0), g2), _mm_set1_ps(kPowF1)), r);
  // 2^g is computed as 1 + 2r / (den), where r is odd in g and den already has r subtracted.
  const __m128 exp2g = _mm_add_ps(one, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(2.0f), r), den));
  // Builds 2^l straight from its bits: l = 4 gives a biased exponent of 131, which is the float
  // 16. For y = 3.7 the product is about 0.8123 * 16 = 12.996.
  const __m128 exp2l =
      _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(l), _mm_set1_epi32(127)), 23));
  const __m128 magnitude = _mm_mul_ps(exp2g, exp2l);
  // The magnitude is positive, so OR is enough to give it the sign of x: x = -8 with e = 1/3 gives
  // about -2.
  const __m128 signedResult = _mm_or_ps(magnitude, _mm_and_ps(x, _mm_castsi128_ps(signMask)));
  // s is applied after the sign, so a negative s flips it. The mask is all ones or all zeros per
  // lane, keeping the value or replacing it with +0.
  return _mm_and_ps(_mm_mul_ps(signedResult, s), valid);
}

// k multiplies the input before the power, so its sign carries into the result. No single-element
// loop follows: with n = 10, d[8] and d[9] keep what they held.
VV_SSE41 void powSse41(const float* a, float* d, int64_t n, float k, float e, float s) {
  const __m128 kv = _mm_set1_ps(k), ev = _mm_set1_ps(e), sv = _mm_set1_ps(s);
  for (int64_t i = 0; i + 4 <= n; i += 4) _mm_storeu_ps(d + i, fastPowVec(_mm_mul_ps(kv, _mm_loadu_ps(a + i)), ev, sv));
}

// ---- reductions

VV_SSE41 void meanSse41(const float* a, float* out, int64_t n) {
  // Each lane holds a single-precision sum of every fourth element. n must be positive, which
  // meanArray ensures, as the last step divides by it.
  __m128 acc = _mm_setzero_ps();
  // Rounds n down to a multiple of 4: 11 becomes 8, leaving three elements for the tail.
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; i += 4) acc = _mm_add_ps(acc, _mm_loadu_ps(a + i));
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, acc);
  // From here on the sum is in double. The lanes are joined in fixed pairs because the order of
  // additions affects rounding.
  double sum = (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
  for (int64_t i = groups; i < n; ++i) sum += a[i];
  *out = float(sum / double(n));
}

// v comes from the caller and is not derived here; passing the mean gives the standard deviation.
// For elements 1 and 3 with v = 2 the squares add to 2, and sqrt(2 / 2) is 1.
VV_SSE41 void rmsDeviationSse41(const float* a, float* out, int64_t n, float v) {
  const __m128 vv = _mm_set1_ps(v);
  __m128 acc = _mm_setzero_ps();
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; i += 4) {
    const __m128 t = _mm_sub_ps(_mm_loadu_ps(a + i), vv);
    acc = _mm_add_ps(acc, _mm_mul_ps(t, t));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, acc);
  double sum = (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
  for (int64_t i = groups; i < n; ++i) {
    // The tail squares in float, as the lanes do, and widens to double when adding to sum.
    const float t = a[i] - v;
    sum += t * t;
  }
  *out = float(std::sqrt(sum / double(n)));
}

VV_SSE41 void countNotAboveSse41(const float* a, int64_t* out, int64_t n, float v) {
  // Compare masks are -1 per passing lane: subtracting them counts in four
  // 32-bit lanes (no population-count instruction needed). The lanes are
  // emptied into the 64-bit total before they could overflow.
  const __m128 vv = _mm_set1_ps(v);
  // Each lane gains at most one per four elements, so a chunk of 2^30 adds at most 2^28 to it.
  constexpr int64_t kChunk = int64_t{1} << 30;
  int64_t count = 0, i = 0;
  while (i + 8 <= n) {
    // A full chunk is taken if at least kChunk + 8 elements remain; otherwise this pass runs to n.
    // A last pass slightly longer than kChunk is still far from filling a lane.
    const int64_t end = i + 8 <= n - kChunk ? i + kChunk : n;
    __m128i lanes = _mm_setzero_si128();
    for (; i + 8 <= end; i += 8) {
      // NaN compares false and is not counted. With v = 2, the group 1, 2, 3, NaN adds 1, 1, 0, 0
      // to the lanes.
      lanes = _mm_sub_epi32(lanes, _mm_castps_si128(_mm_cmple_ps(_mm_loadu_ps(a + i), vv)));
      lanes = _mm_sub_epi32(lanes, _mm_castps_si128(_mm_cmple_ps(_mm_loadu_ps(a + i + 4), vv)));
    }
    alignas(16) uint32_t parts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(parts), lanes);
    // The first cast makes the whole sum 64-bit, so four large lanes cannot wrap.
    count += int64_t(parts[0]) + parts[1] + parts[2] + parts[3];
  }
  for (; i < n; ++i) count += a[i] <= v ? 1 : 0;
  *out = count;
}

VV_SSE41 void minMaxSse41(const float* a, float* outMin, float* outMax, int64_t n) {
  // The lowest and highest finite floats are swapped as starting points, so any finite element
  // replaces them.
  __m128 lo = _mm_set1_ps(3.4028235e38f), hi = _mm_set1_ps(-3.4028235e38f);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(a + i);
    // x must be the first operand: minps and maxps return the second when either is NaN, so a NaN
    // element leaves the running value unchanged.
    lo = _mm_min_ps(x, lo);
    hi = _mm_max_ps(x, hi);
  }
  alignas(16) float los[4], his[4];
  _mm_store_ps(los, lo);
  _mm_store_ps(his, hi);
  float l = los[0], h = his[0];
  for (int k = 1; k < 4; ++k) {
    l = minOf(los[k], l);
    h = maxOf(his[k], h);
  }
  for (; i < n; ++i) {
    l = minOf(a[i], l);
    h = maxOf(a[i], h);
  }
  *outMin = l;
  *outMax = h;
}

VV_SSE41 void argMaxSse41(const float* first, uint8_t* outIndex, float* outValue, int64_t n, int64_t stride,
                          int32_t planeCount) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Columns whose values are all negative keep value 0 and index 0, as does a planeCount of 0.
    __m128 best = _mm_setzero_ps();
    __m128i index = _mm_setzero_si128();
    const float* p = first + i;
    // The same four columns are followed down through the planes; stride counts floats, not bytes.
    for (int32_t j = 0; j < planeCount; ++j, p += stride) {
      const __m128 v = _mm_loadu_ps(p);
      // The comparison includes equality, so a later plane wins a tie: values 5, 7, 7 give index
      // 2. NaN compares false and is passed over.
      const __m128 reach = _mm_cmpge_ps(v, best);
      best = _mm_blendv_ps(best, v, reach);
      // This blend works per byte, and the compare mask fills all four bytes of a lane, so each
      // index moves as a whole.
      index = _mm_blendv_epi8(index, _mm_set1_epi32(j), _mm_castps_si128(reach));
    }
    _mm_storeu_ps(outValue + i, best);
    // Narrows the indexes from 32 to 16 to 8 bits with saturation. This is exact because an index
    // fits a byte while planeCount is at most 255.
    const __m128i words = _mm_packus_epi32(index, index);
    const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    // Writes exactly four bytes, and outIndex + i need not be 4-byte aligned.
    std::memcpy(outIndex + i, &packed, 4);
  }
  // Moving first by i moves the start of every plane, so stride stays the same for the last one to
  // three columns.
  if (i < n) reference::argMaxAcrossPlanes(first + i, outIndex + i, outValue + i, n - i, stride, planeCount);
}

}  // namespace

// ---- public kernels: a count of 0 or less writes nothing

void squareArray(const float* a, float* d, int64_t n) {
  // The first argument is the SSE4.1 path and the second the single-element one. A change to
  // either must be made in the other to keep results independent of the processor.
  VV_DISPATCH(map1(a, d, n, Square{}), reference::squareArray(a, d, n));
}
void sqrtAbsArray(const float* a, float* d, int64_t n) {
  VV_DISPATCH(map1(a, d, n, SqrtAbs{}), reference::sqrtAbsArray(a, d, n));
}
void scaledSqrtAbsArray(const float* a, float* d, int64_t n, float k) {
  VV_DISPATCH(map1(a, d, n, ScaledSqrtAbs{k}), reference::scaledSqrtAbsArray(a, d, n, k));
}
void reciprocalArray(const float* a, float* d, int64_t n) {
  VV_DISPATCH(map1(a, d, n, Reciprocal{}), reference::reciprocalArray(a, d, n));
}
void scaleArray(const float* a, float* d, int64_t n, float k) {
  VV_DISPATCH(map1(a, d, n, Scale{k}), reference::scaleArray(a, d, n, k));
}
void multiplyArrays(const float* a, const float* b, float* d, int64_t n) {
  VV_DISPATCH(map2(a, b, d, n, Multiply{}), reference::multiplyArrays(a, b, d, n));
}
void multiplyArrays2(const float* a, const float* b, float* d, int64_t n) {
  // Returns the same values as multiplyArrays; the difference is how an aligned target is written.
  VV_DISPATCH(multiplyStreamingSse41(a, b, d, n), reference::multiplyArrays2(a, b, d, n));
}
void multiplyScaleAddArrays(const float* a, const float* b, const float* c, float* d, int64_t n, float k) {
  VV_DISPATCH(map3(a, b, c, d, n, MultiplyScaleAdd{k}), reference::multiplyScaleAddArrays(a, b, c, d, n, k));
}
void scaleOffsetArray(const float* a, float* d, int64_t n, float k, float o) {
  VV_DISPATCH(map1(a, d, n, ScaleOffset{k, o}), reference::scaleOffsetArray(a, d, n, k, o));
}
void divideOffsetArrays(const float* a, const float* b, float* d, int64_t n, float k) {
  VV_DISPATCH(map2(a, b, d, n, DivideOffset{k}), reference::divideOffsetArrays(a, b, d, n, k));
}
void subtractArrays(const float* a, const float* b, float* d, int64_t n) {
  VV_DISPATCH(map2(a, b, d, n, Subtract{}), reference::subtractArrays(a, b, d, n));
}
void addArrays(const float* a, const float* b, float* d, int64_t n) {
  VV_DISPATCH(map2(a, b, d, n, Add{}), reference::addArrays(a, b, d, n));
}
void addScaledArray(const float* a, const float* b, float* d, int64_t n, float k) {
  VV_DISPATCH(map2(a, b, d, n, AddScaled{k}), reference::addScaledArray(a, b, d, n, k));
}
void addScaledSquareArray(const float* a, const float* b, float* d, int64_t n, float k) {
  VV_DISPATCH(map2(a, b, d, n, AddScaledSquare{k}), reference::addScaledSquareArray(a, b, d, n, k));
}
void linearCombineArrays(const float* a, const float* b, float* d, int64_t n, float j, float k) {
  VV_DISPATCH(map2(a, b, d, n, LinearCombine{j, k}), reference::linearCombineArrays(a, b, d, n, j, k));
}
void linearCombine3Arrays(const float* a, const float* b, const float* c, float* d, int64_t n, float i,
                          float j, float k) {
  VV_DISPATCH(map3(a, b, c, d, n, LinearCombine3{i, j, k}),
              reference::linearCombine3Arrays(a, b, c, d, n, i, j, k));
}
void maxArrays(const float* a, const float* b, float* d, int64_t n) {
  VV_DISPATCH(map2(a, b, d, n, Max{}), reference::maxArrays(a, b, d, n));
}
void absArray(const float* a, float* d, int64_t n) {
  VV_DISPATCH(map1(a, d, n, Abs{}), reference::absArray(a, d, n));
}
void scaleOffsetClampArray(const float* a, float* d, int64_t n, float k, float o, float lo, float hi) {
  VV_DISPATCH(map1(a, d, n, ScaleOffsetClamp{k, o, lo, hi}),
              reference::scaleOffsetClampArray(a, d, n, k, o, lo, hi));
}
void remapRangeClampArray(const float* a, float* d, int64_t n, float srcLo, float srcHi, float dstLo,
                          float dstHi) {
  // The map is built from the two ranges here, before the loop, and is passed by value inside the
  // operation.
  VV_DISPATCH(map1(a, d, n, OffsetScaleClamp{rangeMap(srcLo, srcHi, dstLo, dstHi)}),
              reference::remapRangeClampArray(a, d, n, srcLo, srcHi, dstLo, dstHi));
}
void limitByMagnitude(const float* a, const float* b, float* d, int64_t n, float k) {
  VV_DISPATCH(map2(a, b, d, n, LimitByMagnitude{k}), reference::limitByMagnitude(a, b, d, n, k));
}
void limitByMagnitudeSquared(const float* a, const float* b, float* d, int64_t n, float k) {
  VV_DISPATCH(map2(a, b, d, n, LimitByMagnitudeSquared{k}), reference::limitByMagnitudeSquared(a, b, d, n, k));
}
void powArray(const float* a, float* d, int64_t n, float k, float e, float s) {
  VV_DISPATCH(powSse41(a, d, n, k, e, s), reference::powArray(a, d, n, k, e, s));
}

// Reductions store their neutral result for an empty array.
void meanArray(const float* a, float* out, int64_t n) {
  // Without this exit an empty array would divide 0 by 0 and store NaN.
  if (n <= 0) {
    *out = 0.0f;
    return;
  }
  VV_DISPATCH(meanSse41(a, out, n), reference::meanArray(a, out, n));
}
void rmsDeviation(const float* a, float* out, int64_t n, float v) {
  if (n <= 0) {
    *out = 0.0f;
    return;
  }
  VV_DISPATCH(rmsDeviationSse41(a, out, n, v), reference::rmsDeviation(a, out, n, v));
}
void countNotAbove(const float* a, int64_t* out, int64_t n, float v) {
  if (n <= 0) {
    *out = 0;
    return;
  }
  VV_DISPATCH(countNotAboveSse41(a, out, n, v), reference::countNotAbove(a, out, n, v));
}
void minMaxArray(const float* a, float* outMin, float* outMax, int64_t n) {
  // The empty result has its minimum above its maximum, so merging it with another range by min
  // and max leaves that range unchanged.
  if (n <= 0) {
    *outMin = 3.4028235e38f;
    *outMax = -3.4028235e38f;
    return;
  }
  VV_DISPATCH(minMaxSse41(a, outMin, outMax, n), reference::minMaxArray(a, outMin, outMax, n));
}
void argMaxAcrossPlanes(const float* first, uint8_t* outIndex, float* outValue, int64_t n, int64_t planeStride,
                        int32_t planeCount) {
  // No check for an empty count is needed here: the group loop and the tail call are both skipped,
  // so the outputs stay untouched.
  VV_DISPATCH(argMaxSse41(first, outIndex, outValue, n, planeStride, planeCount),
              reference::argMaxAcrossPlanes(first, outIndex, outValue, n, planeStride, planeCount));
}
