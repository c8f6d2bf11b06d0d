/*
 * Runs arithmetic, reductions, number conversions and pixel layout changes over whole arrays held
 * by the caller. The functions keep no state between calls and return nothing: results go through
 * the output pointers, whose storage the caller must provide. In the elementwise kernels, output i
 * depends on the inputs at index i, while the reductions fold the array into one or two values.
 * The luma and chroma conversions and the pixel split and merge functions form pairs working in
 * opposite directions, so a change to one side usually needs a matching change to the other.
 */
#pragma once
// Plain one-element-at-a-time versions of the vector array kernels, with the
// same arguments and results (same operation order); kept for tests and
// benchmarks. They handle any count >= 1.
#include <cstdint>

namespace reference {

void squareArray(const float* a, float* d, int64_t n);
void sqrtAbsArray(const float* a, float* d, int64_t n);
void scaledSqrtAbsArray(const float* a, float* d, int64_t n, float k);
void reciprocalArray(const float* a, float* d, int64_t n);
void scaleArray(const float* a, float* d, int64_t n, float k);
void multiplyArrays(const float* a, const float* b, float* d, int64_t n);
void multiplyArrays2(const float* a, const float* b, float* d, int64_t n);
void multiplyScaleAddArrays(const float* a, const float* b, const float* c, float* d, int64_t n,
                            float k);
void scaleOffsetArray(const float* a, float* d, int64_t n, float k, float o);
void divideOffsetArrays(const float* a, const float* b, float* d, int64_t n, float k);
void subtractArrays(const float* a, const float* b, float* d, int64_t n);
void addArrays(const float* a, const float* b, float* d, int64_t n);
void addScaledArray(const float* a, const float* b, float* d, int64_t n, float k);
void addScaledSquareArray(const float* a, const float* b, float* d, int64_t n,
                          float k);
void linearCombineArrays(const float* a, const float* b, float* d, int64_t n, float j,
                         float k);
void linearCombine3Arrays(const float* a, const float* b, const float* c, float* d, int64_t n,
                          float i, float j, float k);
void maxArrays(const float* a, const float* b, float* d, int64_t n);
void absArray(const float* a, float* d, int64_t n);
void scaleOffsetClampArray(const float* a, float* d, int64_t n, float k, float o, float lo,
                           float hi);
void remapRangeClampArray(const float* a, float* d, int64_t n, float srcLo, float srcHi, float dstLo,
                          float dstHi);
// k is the magnitude at which limiting begins and is used as a divisor, so it should be positive.
void limitByMagnitude(const float* a, const float* b, float* d, int64_t n,
                      float k);
void limitByMagnitudeSquared(const float* a, const float* b, float* d, int64_t n,
                             float k);
void powArray(const float* a, float* d, int64_t n, float k, float e, float s);
// Writes a single float. The sum is divided by n, so a zero count yields NaN.
void meanArray(const float* a, float* out, int64_t n);
void rmsDeviation(const float* a, float* out, int64_t n, float v);
void countNotAbove(const float* a, int64_t* out, int64_t n, float v);
void minMaxArray(const float* a, float* outMin, float* outMax, int64_t n);
// planeStride counts floats, not bytes. The planes are read at first + j * planeStride, and both
// outputs need n entries.
void argMaxAcrossPlanes(const float* first, uint8_t* outIndex, float* outValue, int64_t n,
                        int64_t planeStride, int32_t planeCount);
void bytesToFloats(const uint8_t* bytes, float* d, int64_t n);
void addScaledBytes(const uint8_t* bytes, const float* a, float* d, int64_t n, float k);
void addScaledWords(const uint16_t* words, const float* a, float* d, int64_t n, float k);
// acc is both input and output, so it must hold valid values, such as zeros, before the first
// call.
void accumulateScaledBytesProduct(const uint8_t* bytes, const float* w, float* acc, int64_t n,
                                  float k);
void accumulateScaledWordsProduct(const uint16_t* words, const float* w, float* acc, int64_t n,
                                  float k);
void floatsToBytes(const float* a, uint8_t* bytes, int64_t n);
void floatsToBytesScaled(const float* a, uint8_t* bytes, int64_t n, float k,
                         float o);
// ditherRow needs 256 entries. When a row is handled in pieces, advance start by the length of
// each piece to keep the pattern continuous.
void floatsToBytesDithered(const float* a, const float* ditherRow, int64_t start, uint8_t* bytes,
                           int64_t n);
void mulHighWordsToBytes(const uint16_t* a, const uint16_t* b, uint8_t* bytes, int64_t n);
void fixedScaleToWords(const uint32_t* a, const uint32_t* b, uint16_t* words, int64_t n);
void rgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                     int64_t n);
void rgbToLumaChroma2(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                      int64_t n);
void lumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g, float* b,
                     int64_t n);
// n counts pixels: the interleaved side holds 4 * n bytes and each plane n bytes.
void splitPixels8Kernel(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                        int64_t n);
void mergePixels8Kernel(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t n);
// n again counts pixels, with four floats for each on the interleaved side.
void splitPixelsFloatKernel(const float* pixels, float* p0, float* p1, float* p2, float* p3,
                            bool squareRoot, float scale, int64_t n);
void mergePixelsFloatKernel(const float* p0, const float* p1, const float* p2, const float* p3,
                            float* pixels, bool square, float scale, int64_t n);
// Copies upward from the first byte, so overlapping buffers work only when target does not start
// inside source after its beginning.
void copyMemory(void* target, const void* source, int64_t bytes, bool streaming);

}  // namespace reference
