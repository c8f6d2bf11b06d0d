#pragma once
// One-element steps shared by the vector kernels' remainder loops and the
// scalar references, written to give exactly what the SSE instructions give
// (min/max return the second operand on NaN, rounding is to nearest even).
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kernel_scalars {

// MAXPS / MINPS: the second operand unless the first compares greater (less).
inline float maxOf(float a, float b) { return a > b ? a : b; }
inline float minOf(float a, float b) { return a < b ? a : b; }

inline uint32_t bitsOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}
inline float floatOf(uint32_t u) {
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
inline float clearSign(float v) { return floatOf(bitsOf(v) & 0x7FFFFFFFu); }
// sqrt of the magnitude with the sign bit of v copied.
inline float signedSqrt(float v) {
  return floatOf(bitsOf(std::sqrt(clearSign(v))) | (bitsOf(v) & 0x80000000u));
}

// Clamped to 0..255 (NaN gives 0), then rounded to nearest even. Clamping
// before rounding gives the same integers as clamping after it, and keeps
// values beyond the integer range from wrapping.
inline uint8_t floatToByte(float v) {
  return uint8_t(std::nearbyint(minOf(maxOf(v, 0.0f), 255.0f)));
}

// Colour matrix constants.
inline constexpr float kYFromR = 0.2989f, kYFromG = 0.5866f, kYFromB = 0.1145f;
inline constexpr float kCrFromRMinusY = 0.713165f, kCbFromBMinusY = 0.5646527f;
inline constexpr float kRFromCr = 1.4022f, kGFromCb = 0.3456f, kGFromCr = 0.7145f, kBFromCb = 1.771f;
inline float lumaOf(float r, float g, float b) { return (kYFromR * r + kYFromG * g) + kYFromB * b; }

// The linear map of remapRangeClampArray with its clamp bounds.
struct RangeMap {
  float scale, offset, lo, hi;
};
inline RangeMap rangeMap(float srcLo, float srcHi, float dstLo, float dstHi) {
  RangeMap m;
  // The magnitude of srcHi keeps a flat range of negative values from dividing by zero.
  if (srcHi - srcLo > 1e-5f * std::fabs(srcHi)) {
    m.scale = (dstHi - dstLo) / (srcHi - srcLo);
    m.offset = dstLo - srcLo * m.scale;
  } else {
    // Widen outwards; for non-negative bounds this is 0.99999 lo - 1e-5 and 1.00001 hi + 1e-5.
    const float lo = (srcLo >= 0.0f ? 0.99999f : 1.00001f) * srcLo - 1e-5f;
    const float hi = (srcHi >= 0.0f ? 1.00001f : 0.99999f) * srcHi + 1e-5f;
    m.scale = (dstHi - dstLo) / (hi - lo);
    m.offset = dstLo - lo * m.scale;
  }
  m.lo = dstHi > dstLo ? dstLo : dstHi;
  m.hi = dstHi > dstLo ? dstHi : dstLo;
  return m;
}

// Fast power constants.
inline constexpr float kPowLog2e = 1.442695f;
inline constexpr float kPowP0 = -0.7895803f, kPowP1 = 16.386665f, kPowP2 = -64.141f;
inline constexpr float kPowQ0 = -35.67228f, kPowQ1 = 312.09378f, kPowQ2 = -769.69196f;
inline constexpr float kPowLimit = 127.49999f;
inline constexpr float kPowE0 = 0.023093348f, kPowE1 = 20.202066f, kPowE2 = 1513.9069f;
inline constexpr float kPowF0 = 233.1842f, kPowF1 = 4368.2114f;
inline constexpr float kPowTiny = 1.17549435e-38f;  // 2^-126

// sign(x) * s * |x|^e: log2 by a rational approximation on the mantissa,
// exp2 by a rational approximation on the fraction and exponent bits.
inline float fastPow(float x, float e, float s) {
  const float m = clearSign(x);
  if (!(m > kPowTiny)) return 0.0f;
  const uint32_t bits = bitsOf(m);
  const float exponent = float(int32_t(bits >> 23) - 127);
  const float f = floatOf((bits & 0x007FFFFFu) | 0x3F800000u);
  const float z = (2.0f * (f - 1.0f)) / (f + 1.0f);
  const float h = z * z;
  const float p = (kPowP0 * h + kPowP1) * h + kPowP2;
  const float q = (kPowQ0 * h + kPowQ1) * h + kPowQ2;
  const float c = kPowLog2e * z;
  const float log2m = (exponent + c) + c * h * p / q;
  const float y = minOf(maxOf(e * log2m, -kPowLimit), kPowLimit);
  const float l = std::floor(y + 0.5f);
  const float g = y - l;
  const float g2 = g * g;
  const float r = g * (g2 * (kPowE0 * g2 + kPowE1) + kPowE2);
  const float exp2g = 1.0f + (2.0f * r) / (kPowF0 * g2 + kPowF1 - r);
  const float exp2l = floatOf(uint32_t(int32_t(l) + 127) << 23);
  return floatOf(bitsOf(exp2g * exp2l) | (bitsOf(x) & 0x80000000u)) * s;
}

}  // namespace kernel_scalars
