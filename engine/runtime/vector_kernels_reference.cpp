// Plain scalar kernels: one element at a time, in the operation order of the
// vector groups, so the exact kernels agree bit for bit. Kept free of compiler
// vectorisation so that they stay an honest scalar baseline
// (g++'s switch; clang has none for a whole file).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif
#include "engine/runtime/vector_kernels_reference.h"

#include <cmath>
#include <cstring>

#include "engine/runtime/vector_kernel_scalars.h"

namespace reference {

using namespace kernel_scalars;

void squareArray(const float* a, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] * a[i];
}

// The absolute value is taken before the root, so negative input gives a real result instead of
// NaN: -9 becomes 3.
void sqrtAbsArray(const float* a, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = std::sqrt(std::fabs(a[i]));
}

// The factor k stays outside the root, so it scales the result linearly and keeps its own sign:
// with k = 2, an input of -9 gives 6.
void scaledSqrtAbsArray(const float* a, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = k * std::sqrt(std::fabs(a[i]));
}

// This is a true division, not an estimate. Under IEEE rules a zero input gives an infinity
// carrying the sign of that zero.
void reciprocalArray(const float* a, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = 1.0f / a[i];
}

void scaleArray(const float* a, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = k * a[i];
}

void multiplyArrays(const float* a, const float* b, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] * b[i];
}

// Repeats the expression of multiplyArrays instead of calling it, so a change to one does not
// reach the other.
void multiplyArrays2(const float* a, const float* b, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] * b[i];
}

void multiplyScaleAddArrays(const float* a, const float* b, const float* c, float* d, int64_t n, float k) {
  // Evaluates as (a * b) * k, then adds c. Regrouping the factors can change the last bit of the
  // result.
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] * b[i] * k + c[i];
}

void scaleOffsetArray(const float* a, float* d, int64_t n, float k, float o) {
  for (int64_t i = 0; i < n; ++i) d[i] = k * a[i] + o;
}

void divideOffsetArrays(const float* a, const float* b, float* d, int64_t n, float k) {
  // The offset joins the divisor before the division: a = 6, b = 1, k = 2 gives 2. A positive k
  // keeps the divisor above zero wherever b is not negative.
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] / (b[i] + k);
}

void subtractArrays(const float* a, const float* b, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] - b[i];
}

void addArrays(const float* a, const float* b, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] + b[i];
}

void addScaledArray(const float* a, const float* b, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] + k * b[i];
}

void addScaledSquareArray(const float* a, const float* b, float* d, int64_t n, float k) {
  // Groups as (k * b) * b, so a = 1, b = 3, k = 0.5 gives 1 + 1.5 * 3 = 5.5. Squaring b first
  // could round differently.
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] + k * b[i] * b[i];
}

void linearCombineArrays(const float* a, const float* b, float* d, int64_t n, float j, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = j * a[i] + k * b[i];
}

void linearCombine3Arrays(const float* a, const float* b, const float* c, float* d, int64_t n, float i,
                          float j, float k) {
  // The index is called e because i is already the first coefficient.
  for (int64_t e = 0; e < n; ++e) d[e] = i * a[e] + j * b[e] + k * c[e];
}

void maxArrays(const float* a, const float* b, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = maxOf(a[i], b[i]);
}

void absArray(const float* a, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = clearSign(a[i]);
}

void scaleOffsetClampArray(const float* a, float* d, int64_t n, float k, float o, float lo, float hi) {
  // The lower bound is applied first and the upper bound last, so hi wins if the two bounds cross.
  // With k = 2, o = 1 and limits 0 to 10, an input of 5 gives 11 and is cut to 10.
  for (int64_t i = 0; i < n; ++i) d[i] = minOf(maxOf(k * a[i] + o, lo), hi);
}

void remapRangeClampArray(const float* a, float* d, int64_t n, float srcLo, float srcHi, float dstLo,
                          float dstHi) {
  // The mapping depends only on the four range ends, so it is worked out once. The loop then
  // clamps to the bounds held in the map, not to dstLo and dstHi directly.
  const RangeMap map = rangeMap(srcLo, srcHi, dstLo, dstHi);
  for (int64_t i = 0; i < n; ++i) d[i] = minOf(maxOf(map.offset + map.scale * a[i], map.lo), map.hi);
}

// Divides a by how far the magnitude of b exceeds k, and by 1 when it does not. With k = 2, b = -6
// gives a divisor of 3, while b = 1 gives 0.5, raised to 1, and leaves a unchanged. Passing the
// same array as a and b limits its magnitude to k, for a positive k.
void limitByMagnitude(const float* a, const float* b, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] / maxOf(clearSign(b[i]) / k, 1.0f);
}

void limitByMagnitudeSquared(const float* a, const float* b, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) {
    // The floor of 1 is applied before squaring, so values within the limit still divide by
    // exactly 1. With k = 2 and b = -6, m is 3 and a is divided by 9.
    const float m = maxOf(clearSign(b[i]) / k, 1.0f);
    d[i] = a[i] / (m * m);
  }
}

void powArray(const float* a, float* d, int64_t n, float k, float e, float s) {
  // Clearing the two low bits rounds n down to a multiple of four, so 10 becomes 8 and the loop
  // covers elements 0 to 7.
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; ++i) d[i] = fastPow(k * a[i], e, s);
}

void meanArray(const float* a, float* out, int64_t n) {
  // Four single-precision partial sums over the groups of four, as the vector code keeps them.
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; i += 4)
    for (int l = 0; l < 4; ++l) lanes[l] += a[i + l];
  // The cast on the first term of each pair makes all these additions double. The pairing order is
  // part of the result, since another order may round differently.
  double sum = (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
  // The one to three leftover elements go straight into the double sum and not into a lane. With n
  // = 6, four elements pass through the lanes and two are added here.
  for (int64_t i = groups; i < n; ++i) sum += a[i];
  *out = float(sum / double(n));
}

// Root of the mean squared distance from v, which the caller supplies; it is not computed from the
// data here. Passing the result of meanArray gives the population standard deviation, as the
// divisor is n and not n - 1.
void rmsDeviation(const float* a, float* out, int64_t n, float v) {
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; i += 4)
    for (int l = 0; l < 4; ++l) {
      const float t = a[i + l] - v;
      lanes[l] += t * t;
    }
  double sum = (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
  for (int64_t i = groups; i < n; ++i) {
    // The difference and its square are formed in float, as in the lanes; only the running sum is
    // double.
    const float t = a[i] - v;
    sum += t * t;
  }
  *out = float(std::sqrt(sum / double(n)));
}

void countNotAbove(const float* a, int64_t* out, int64_t n, float v) {
  int64_t count = 0;
  // A NaN element compares false with v and is therefore not counted.
  for (int64_t i = 0; i < n; ++i) count += a[i] <= v ? 1 : 0;
  *out = count;
}

void minMaxArray(const float* a, float* outMin, float* outMax, int64_t n) {
  // The search starts from the largest finite float and its negative, so the first ordinary
  // element replaces both. With n = 0 these starting values are returned, leaving the minimum
  // above the maximum.
  float lo = 3.4028235e38f, hi = -3.4028235e38f;
  for (int64_t i = 0; i < n; ++i) {
    lo = minOf(a[i], lo);
    hi = maxOf(a[i], hi);
  }
  *outMin = lo;
  *outMax = hi;
}

// For each position, compares the values found at the same offset in every plane, stepping
// planeStride floats from one plane to the next.
void argMaxAcrossPlanes(const float* first, uint8_t* outIndex, float* outValue, int64_t n,
                        int64_t planeStride, int32_t planeCount) {
  for (int64_t i = 0; i < n; ++i) {
    float best = 0.0f;
    int index = 0;
    for (int32_t j = 0; j < planeCount; ++j) {
      const float v = first[j * planeStride + i];
      // Ties go to the later plane: 0.2, 0.7, 0.7 gives index 2. As best starts at zero, a
      // position whose values are all negative reports index 0 and value 0. NaN fails the
      // comparison and is passed over.
      if (v >= best) {
        best = v;
        index = j;
      }
    }
    // The byte can hold plane indexes 0 to 255, which bounds the useful planeCount at 256.
    outIndex[i] = uint8_t(index);
    outValue[i] = best;
  }
}

void bytesToFloats(const uint8_t* bytes, float* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = float(bytes[i]);
}

void addScaledBytes(const uint8_t* bytes, const float* a, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] + k * float(bytes[i]);
}

void addScaledWords(const uint16_t* words, const float* a, float* d, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) d[i] = a[i] + k * float(words[i]);
}

void accumulateScaledBytesProduct(const uint8_t* bytes, const float* w, float* acc, int64_t n, float k) {
  // Groups as (k * byte) * w before adding to the old total: acc = 1, k = 0.5, byte = 4, w = 3
  // gives 7.
  for (int64_t i = 0; i < n; ++i) acc[i] = acc[i] + k * float(bytes[i]) * w[i];
}

void accumulateScaledWordsProduct(const uint16_t* words, const float* w, float* acc, int64_t n, float k) {
  for (int64_t i = 0; i < n; ++i) acc[i] = acc[i] + k * float(words[i]) * w[i];
}

void floatsToBytes(const float* a, uint8_t* bytes, int64_t n) {
  for (int64_t i = 0; i < n; ++i) bytes[i] = floatToByte(a[i]);
}

void floatsToBytesScaled(const float* a, uint8_t* bytes, int64_t n, float k, float o) {
  for (int64_t i = 0; i < n; ++i) bytes[i] = floatToByte(o + k * a[i]);
}

void floatsToBytesDithered(const float* a, const float* ditherRow, int64_t start, uint8_t* bytes,
                           int64_t n) {
  // The mask wraps the position within 256 dither entries, so start = 250 and i = 10 reads entry
  // 4. The offset is added before conversion, while the fraction can still affect the resulting
  // byte.
  for (int64_t i = 0; i < n; ++i) bytes[i] = floatToByte(a[i] + ditherRow[(start + i) & 255]);
}

void mulHighWordsToBytes(const uint16_t* a, const uint16_t* b, uint8_t* bytes, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    // The cast keeps the product unsigned; two large words promoted to int would overflow. The
    // shift keeps the high half: 512 * 25600 gives 200, while 4096 * 4096 gives 256 and is capped
    // at 255 below.
    const uint32_t p = (uint32_t(a[i]) * b[i]) >> 16;
    bytes[i] = uint8_t(p < 255 ? p : 255);
  }
}

void fixedScaleToWords(const uint32_t* a, const uint32_t* b, uint16_t* words, int64_t n) {
  // Treats b as a fraction of 2^32, so a = 1000 with b = 2^31 gives 500. The product needs 64
  // bits, and the final cast keeps the low 16 bits without saturating.
  for (int64_t i = 0; i < n; ++i) words[i] = uint16_t((uint64_t(a[i]) * b[i]) >> 32);
}

void rgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                     int64_t n) {
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; ++i) {
    // Red and blue are copied before any output is written, so the outputs may reuse the input
    // arrays element for element.
    const float R = r[i], B = b[i];
    const float Y = lumaOf(R, g[i], B);
    y[i] = Y;
    cr[i] = (R - Y) * kCrFromRMinusY;
    cb[i] = (B - Y) * kCbFromBMinusY;
  }
}

void rgbToLumaChroma2(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                      int64_t n) {
  // Forwarding keeps both entry points identical, including the rounding of n to groups of four.
  rgbToLumaChroma(r, g, b, y, cr, cb, n);
}

void lumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g, float* b,
                     int64_t n) {
  const int64_t groups = n & ~int64_t{3};
  for (int64_t i = 0; i < groups; ++i) {
    // All three inputs are read before r, g and b are written, which permits conversion in place.
    const float Y = y[i], Cr = cr[i], Cb = cb[i];
    r[i] = Y + kRFromCr * Cr;
    g[i] = Y - kGFromCb * Cb - kGFromCr * Cr;
    b[i] = Y + kBFromCb * Cb;
  }
}

void splitPixels8Kernel(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                        int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    p0[i] = pixels[4 * i];
    p1[i] = pixels[4 * i + 1];
    p2[i] = pixels[4 * i + 2];
    p3[i] = pixels[4 * i + 3];
  }
}

void mergePixels8Kernel(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    pixels[4 * i] = p0[i];
    pixels[4 * i + 1] = p1[i];
    pixels[4 * i + 2] = p2[i];
    pixels[4 * i + 3] = p3[i];
  }
}

void splitPixelsFloatKernel(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool squareRoot,
                            float scale, int64_t n) {
  float* planes[4] = {p0, p1, p2, p3};
  for (int64_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) {
      const float v = pixels[4 * i + k];
      // The root comes before the scale here, whereas mergePixelsFloatKernel scales before
      // squaring. That mirrored order lets the pair undo each other, up to rounding, when their
      // scales are reciprocal.
      planes[k][i] = (squareRoot ? signedSqrt(v) : v) * scale;
    }
}

void mergePixelsFloatKernel(const float* p0, const float* p1, const float* p2, const float* p3,
                            float* pixels, bool square, float scale, int64_t n) {
  const float* planes[4] = {p0, p1, p2, p3};
  for (int64_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) {
      const float t = scale * planes[k][i];
      // Multiplying by the magnitude squares the value but keeps its sign: scale = 2 and a plane
      // value of -1.5 give t = -3 and a result of -9.
      pixels[4 * i + k] = square ? t * clearSign(t) : t;
    }
}

void copyMemory(void* target, const void* source, int64_t bytes, bool streaming) {
  // Volatile stores must be made one byte at a time, so the compiler cannot replace the loop with
  // a memcpy call or wider writes.
  auto* t = static_cast<volatile uint8_t*>(target);
  const auto* s = static_cast<const uint8_t*>(source);
  for (int64_t i = 0; i < bytes; ++i) t[i] = s[i];
}

}  // namespace reference
