/*
 * Converts planes of samples between RGB and the two luma-type colour spaces, gives the matching
 * noise-variance matrices and extracts a single brightness plane. Callers pick a routine from
 * colorSpaceTable by colour space number. The luma/chroma conversions hand the bulk of a plane to
 * vector kernels and finish in scalar code, while the opponent ones are plain loops.
 */
#include "engine/filter/engine/color_space.h"

#include <cstdint>
#include <cstring>

#include "engine/runtime/vector_kernels.h"

namespace {

constexpr float kLumaR = 0.2989f;
constexpr float kLumaG = 0.5866f;
constexpr float kLumaB = 0.1145f;
constexpr float kCrFactor = 0.71316504f;
constexpr float kCbFactor = 0.56465274f;

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

void setMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
               float* m21, float* m22, const float (&m)[9]) {
  *m00 = m[0];
  *m01 = m[1];
  *m02 = m[2];
  *m10 = m[3];
  *m11 = m[4];
  *m12 = m[5];
  *m20 = m[6];
  *m21 = m[7];
  *m22 = m[8];
}

}  // namespace

// The columns must follow the order of the ColorSpace values, since the number is used directly as
// the index.
const ColorSpaceTable colorSpaceTable = {
    {copyPlanes3, convertRgbToLumaChroma, convertRgbToOpponent},
    {copyPlanes3, convertLumaChromaToRgb, convertOpponentToRgb},
    {varianceTransferRgb, varianceTransferLumaChroma, varianceTransferOpponent},
    {extractGreenPlane, extractLumaPlane, extractMeanPlane},
};

// An output may be its own input, but not another plane's: out0 equal to in1 would overwrite in1
// before it is copied.
void copyPlanes3(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                 float* out2, int64_t count) {
  if (count <= 0) return;
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);
  if (out0 != in0) std::memmove(out0, in0, bytes);
  if (out1 != in1) std::memmove(out1, in1, bytes);
  if (out2 != in2) std::memmove(out2, in2, bytes);
}

void convertRgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr,
                            float* cb, int64_t count) {
  if (count <= 0) return;
  // The kernels get a multiple of 4 samples and the loop below the rest: a count of 10 splits into
  // 8 and 2.
  const int64_t bulk = count & ~int64_t{3};
  if (bulk > 0) {
    if (aligned16(r) && aligned16(g) && aligned16(b) && aligned16(y) && aligned16(cr) && aligned16(cb)) {
      rgbToLumaChroma(r, g, b, y, cr, cb, bulk);
    } else {
      rgbToLumaChroma2(r, g, b, y, cr, cb, bulk);
    }
  }
  for (int64_t i = bulk; i < count; ++i) {
    const float vr = r[i], vg = g[i], vb = b[i];
    const float vy = (kLumaR * vr + kLumaG * vg) + kLumaB * vb;
    y[i] = vy;
    cr[i] = (vr - vy) * kCrFactor;
    cb[i] = (vb - vy) * kCbFactor;
  }
}

void convertLumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g,
                            float* b, int64_t count) {
  if (count <= 0) return;
  int64_t bulk = count & ~int64_t{3};
  // The matrix kernel needs aligned planes; unaligned ones go the scalar way.
  if (!(aligned16(y) && aligned16(cr) && aligned16(cb) && aligned16(r) && aligned16(g) && aligned16(b)))
    bulk = 0;
  if (bulk > 0) lumaChromaToRgb(y, cr, cb, r, g, b, bulk);
  for (int64_t i = bulk; i < count; ++i) {
    // All three inputs are read before any output is written, which is what lets this loop run in
    // place.
    const float vy = y[i], vcr = cr[i], vcb = cb[i];
    r[i] = vy + 1.4022f * vcr;
    // Green comes from solving the Y equation for G: 0.2989 * 1.4022 / 0.5866 is about 0.7145.
    g[i] = vy - 0.7145f * vcr - 0.3456f * vcb;
    b[i] = vy + 1.771f * vcb;
  }
}

void convertRgbToOpponent(const float* r, const float* g, const float* b, float* y, float* a,
                          float* bOut, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float vr = r[i], vg = g[i], vb = b[i];
    const float vy = (vr + vg + vb) / 3.0f;
    y[i] = vy;
    a[i] = (vr - vy) * 0.75f;
    bOut[i] = (vb - vy) * 0.75f;
  }
}

void convertOpponentToRgb(const float* y, const float* a, const float* b, float* r, float* g,
                          float* bOut, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float vy = y[i], va = a[i], vb = b[i];
    r[i] = vy + 4.0f * va / 3.0f;
    // Follows from G = 3 Y - R - B. For R, G, B = 90, 30, 60 the forward step gives Y = 60, a =
    // 22.5 and b = 0, and this line returns 60 - 30 = 30.
    g[i] = vy - 4.0f * (va + vb) / 3.0f;
    bOut[i] = vy + 4.0f * vb / 3.0f;
  }
}

void varianceTransferRgb(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12,
                         float* m20, float* m21, float* m22) {
  setMatrix(m00, m01, m02, m10, m11, m12, m20, m21, m22, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

void varianceTransferLumaChroma(float* m00, float* m01, float* m02, float* m10, float* m11,
                                float* m12, float* m20, float* m21, float* m22) {
  // Stored rounded squares of the matrix coefficients, not recomputed.
  setMatrix(m00, m01, m02, m10, m11, m12, m20, m21, m22,
            {0.0893f, 0.344f, 0.0131f, 0.25f, 0.175f, 0.0066f, 0.0284f, 0.1096f, 0.25f});
}

void varianceTransferOpponent(float* m00, float* m01, float* m02, float* m10, float* m11,
                              float* m12, float* m20, float* m21, float* m22) {
  // Squares of the forward coefficients: Y takes 1/3 of each input, and a = 0.5 R - 0.25 G - 0.25
  // B gives 0.25, 0.0625, 0.0625.
  setMatrix(m00, m01, m02, m10, m11, m12, m20, m21, m22,
            {0.111f, 0.111f, 0.111f, 0.25f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.25f});
}

void extractGreenPlane(const float* r, const float* g, const float* b, float* out, int64_t count) {
  if (count <= 0 || out == g) return;
  std::memmove(out, g, static_cast<size_t>(count) * sizeof(float));
}

void extractLumaPlane(const float* r, const float* g, const float* b, float* out, int64_t count) {
  if (count <= 0) return;
  linearCombine3Arrays(r, g, b, out, count, kLumaR, kLumaG, kLumaB);
}

void extractMeanPlane(const float* r, const float* g, const float* b, float* out, int64_t count) {
  // Multiplies by a rounded third where convertRgbToOpponent divides by 3, so the last bit can
  // differ from its Y.
  for (int64_t i = 0; i < count; ++i) out[i] = (r[i] + g[i] + b[i]) * 0.33333334f;
}
