#pragma once
// The colour spaces in which noise is measured and filtered, and the table
// through which every engine routine converts into and out of them. Routines
// index the table with the profile's colour space and never test it
// themselves.
//
// Planes are float arrays on the 0..255 scale; chroma and opponent channels
// are signed. Conversions may run in place (outputs equal to inputs).
#include <cstdint>

enum ColorSpace : int32_t {
  csRGB = 0,         // R, G, B
  csLumaChroma = 1,  // Y = .2989 R + .5866 G + .1145 B, Cr = (R - Y) x .71316504, Cb = (B - Y) x .56465274
  csOpponent = 2,    // Y = (R + G + B) / 3, a = (R - Y) x .75, b = (B - Y) x .75
};
inline constexpr int kColorSpaceCount = 3;

using ColorConvertFunc = void (*)(const float* in0, const float* in1, const float* in2, float* out0,
                                  float* out1, float* out2, int64_t count);
// Squared conversion coefficients, row = output channel, column = R, G, B:
// the noise variance of output channel i is sum_j mij x variance of input j.
using VarianceTransferFunc = void (*)(float* m00, float* m01, float* m02, float* m10, float* m11,
                                      float* m12, float* m20, float* m21, float* m22);
using BrightnessPlaneFunc = void (*)(const float* r, const float* g, const float* b, float* out,
                                     int64_t count);

struct ColorSpaceTable {
  ColorConvertFunc forward[kColorSpaceCount];
  ColorConvertFunc inverse[kColorSpaceCount];
  VarianceTransferFunc varianceTransfer[kColorSpaceCount];
  BrightnessPlaneFunc brightnessPlane[kColorSpaceCount];
};

extern const ColorSpaceTable colorSpaceTable;

void copyPlanes3(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                 float* out2, int64_t count);
void convertRgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr,
                            float* cb, int64_t count);
void convertLumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g,
                            float* b, int64_t count);
void convertRgbToOpponent(const float* r, const float* g, const float* b, float* y, float* a,
                          float* bOut, int64_t count);
void convertOpponentToRgb(const float* y, const float* a, const float* b, float* r, float* g,
                          float* bOut, int64_t count);

void varianceTransferRgb(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12,
                         float* m20, float* m21, float* m22);
void varianceTransferLumaChroma(float* m00, float* m01, float* m02, float* m10, float* m11,
                                float* m12, float* m20, float* m21, float* m22);
void varianceTransferOpponent(float* m00, float* m01, float* m02, float* m10, float* m11,
                              float* m12, float* m20, float* m21, float* m22);

void extractGreenPlane(const float* r, const float* g, const float* b, float* out, int64_t count);
void extractLumaPlane(const float* r, const float* g, const float* b, float* out, int64_t count);
void extractMeanPlane(const float* r, const float* g, const float* b, float* out, int64_t count);
