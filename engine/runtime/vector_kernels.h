#pragma once
// Element-wise kernels over contiguous arrays: float arithmetic, reductions,
// sample conversions, colour matrices, a fast power function, pixel packing
// and the engine's block copy.
//
// Kernels take raw pointers and an element count n; they allocate nothing and
// keep no state. A count of 0 (or less) writes nothing; reductions then store
// their neutral result. Unless a comment says otherwise a target may be the
// same array as a source, and any alignment works (the SSE4.1 groups use
// unaligned accesses; alignment only selects non-temporal stores).
//
// The bulk of an array goes through SSE4.1 groups of 4 to 16 elements when the
// processor has SSE4.1, the rest one element at a time. Rounding to integers is
// to nearest with ties to even; float-to-integer conversions clamp. Kernels
// described with estimates compute the exact single-precision operation, so
// results are the same on every processor.
#include <cstdint>

// ---- element-wise float kernels: d[i] = ...

void squareArray(const float* a, float* d, int64_t n);                      // a * a
void sqrtAbsArray(const float* a, float* d, int64_t n);                     // sqrt(|a|)
void scaledSqrtAbsArray(const float* a, float* d, int64_t n, float k);      // k * sqrt(|a|)
void reciprocalArray(const float* a, float* d, int64_t n);                  // 1 / a
void scaleArray(const float* a, float* d, int64_t n, float k);              // k * a
void multiplyArrays(const float* a, const float* b, float* d, int64_t n);   // a * b
// a * b; stores to a 16-byte aligned target are non-temporal.
void multiplyArrays2(const float* a, const float* b, float* d, int64_t n);
void multiplyScaleAddArrays(const float* a, const float* b, const float* c, float* d, int64_t n,
                            float k);                                       // a * b * k + c
void scaleOffsetArray(const float* a, float* d, int64_t n, float k, float o);         // k * a + o
void divideOffsetArrays(const float* a, const float* b, float* d, int64_t n, float k);  // a / (b + k)
void subtractArrays(const float* a, const float* b, float* d, int64_t n);             // a - b
void addArrays(const float* a, const float* b, float* d, int64_t n);                  // a + b
void addScaledArray(const float* a, const float* b, float* d, int64_t n, float k);    // a + k * b
void addScaledSquareArray(const float* a, const float* b, float* d, int64_t n,
                          float k);                                         // a + k * b * b
void linearCombineArrays(const float* a, const float* b, float* d, int64_t n, float j,
                         float k);                                          // j * a + k * b
void linearCombine3Arrays(const float* a, const float* b, const float* c, float* d, int64_t n,
                          float i, float j, float k);                       // i * a + j * b + k * c
void maxArrays(const float* a, const float* b, float* d, int64_t n);        // max(a, b)
void absArray(const float* a, float* d, int64_t n);                         // |a| (sign bit cleared)
void scaleOffsetClampArray(const float* a, float* d, int64_t n, float k, float o, float lo,
                           float hi);                                       // min(max(k * a + o, lo), hi)
// Linear map of srcLo..srcHi onto dstLo..dstHi, clamped to the target range;
// a source range narrower than 1e-5 * srcHi is widened slightly first.
void remapRangeClampArray(const float* a, float* d, int64_t n, float srcLo, float srcHi, float dstLo,
                          float dstHi);
void limitByMagnitude(const float* a, const float* b, float* d, int64_t n,
                      float k);                                             // a / max(|b| / k, 1)
void limitByMagnitudeSquared(const float* a, const float* b, float* d, int64_t n,
                             float k);                                      // a / max(|b| / k, 1)^2
// sign(k * a) * s * |k * a|^e by a fast approximation (relative error below
// 1e-4, mostly from rounding e * log2); 0 for |k * a| <= 2^-126. Only n rounded
// down to a multiple of 4 elements are written.
void powArray(const float* a, float* d, int64_t n, float k, float e, float s);

// ---- reductions (results through output pointers)

void meanArray(const float* a, float* out, int64_t n);                      // sum(a) / n
void rmsDeviation(const float* a, float* out, int64_t n, float v);          // sqrt(sum((a - v)^2) / n)
void countNotAbove(const float* a, int64_t* out, int64_t n, float v);       // number of a[i] <= v
// Smallest and largest element (the search starts from +-3.4028235e38).
void minMaxArray(const float* a, float* outMin, float* outMax, int64_t n);
// Per element i: the largest of plane[j][i] (plane j at first + j * planeStride
// floats) and the index of the last plane reaching it; the search starts from
// value 0 and index 0. planeCount is at most 255.
void argMaxAcrossPlanes(const float* first, uint8_t* outIndex, float* outValue, int64_t n,
                        int64_t planeStride, int32_t planeCount);

// ---- conversions between sample arrays

void bytesToFloats(const uint8_t* bytes, float* d, int64_t n);                          // d = byte
void addScaledBytes(const uint8_t* bytes, const float* a, float* d, int64_t n, float k);  // d = a + k * byte
void addScaledWords(const uint16_t* words, const float* a, float* d, int64_t n, float k); // d = a + k * word
void accumulateScaledBytesProduct(const uint8_t* bytes, const float* w, float* acc, int64_t n,
                                  float k);                                 // acc += k * byte * w
void accumulateScaledWordsProduct(const uint16_t* words, const float* w, float* acc, int64_t n,
                                  float k);                                 // acc += k * word * w
void floatsToBytes(const float* a, uint8_t* bytes, int64_t n);              // clamp(round(a), 0, 255)
void floatsToBytesScaled(const float* a, uint8_t* bytes, int64_t n, float k,
                         float o);                                          // clamp(round(o + k * a), 0, 255)
// clamp(round(a[i] + ditherRow[(start + i) mod 256]), 0, 255); the dither row
// holds 256 floats, start is a multiple of 8.
void floatsToBytesDithered(const float* a, const float* ditherRow, int64_t start, uint8_t* bytes,
                           int64_t n);
// floor(a * b / 65536), saturated to 255; stores of groups of 16 to an aligned
// target are non-temporal.
void mulHighWordsToBytes(const uint16_t* a, const uint16_t* b, uint8_t* bytes, int64_t n);
// Low 16 bits of (a * b) >> 32 with a 64-bit product.
void fixedScaleToWords(const uint32_t* a, const uint32_t* b, uint16_t* words, int64_t n);

// ---- colour matrices (only n rounded down to a multiple of 4 are processed)

// Y = (0.2989 R + 0.5866 G) + 0.1145 B; Cr = (R - Y) * 0.713165; Cb = (B - Y) * 0.5646527.
void rgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                     int64_t n);
// The same values as rgbToLumaChroma.
void rgbToLumaChroma2(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                      int64_t n);
// R = Y + 1.4022 Cr; G = Y - 0.3456 Cb - 0.7145 Cr; B = Y + 1.771 Cb.
void lumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g, float* b,
                     int64_t n);

// ---- pixel packing (n pixels; the vector groups are 16 byte pixels or 4 float pixels)

// Byte k of each 4-byte pixel to plane k.
void splitPixels8Kernel(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                        int64_t n);
// Plane k to byte k of each 4-byte pixel.
void mergePixels8Kernel(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t n);
// Float k of each 4-float pixel to plane k: scale * v, or scale * signed sqrt(v)
// (sqrt of the magnitude with the sign copied) when squareRoot is set.
void splitPixelsFloatKernel(const float* pixels, float* p0, float* p1, float* p2, float* p3,
                            bool squareRoot, float scale, int64_t n);
// Plane k to float k of each 4-float pixel: t = scale * v, then t * |t| when square is set.
void mergePixelsFloatKernel(const float* p0, const float* p1, const float* p2, const float* p3,
                            float* pixels, bool square, float scale, int64_t n);

// ---- block copy

// Copies forward (32-byte blocks, then 4-byte words, then bytes); overlapping
// ranges only with target below source. With streaming set and a 16-byte
// aligned target the block stores are non-temporal.
void copyMemory(void* target, const void* source, int64_t bytes, bool streaming);
