/*
 * Declares stateless scalar functions that filter and resample float lines, smooth and sum pixel
 * blocks, blend or copy them, and pack float planes into 32-bit pixels. They work on caller-owned
 * memory through raw pointers and keep nothing between calls, so no call depends on an earlier one
 * except through its target. Strides and pitches of the float filters and resamplers count floats,
 * whereas those of the block kernels count bytes. The blend and accumulate functions add to their
 * target, which therefore needs starting values.
 */
#pragma once
// Plain scalar versions of the window and block kernels, with the same
// arguments and results (same operation order); kept for tests, benchmarks
// and processors without SSE4.1.
#include <cstdint>

namespace reference {

// The source must stay unchanged while the target is written, since the running sum reads elements
// it has already passed.
void boxFilterStrided(const float* source, float* target, int64_t stride, int64_t length, int32_t radius,
                      bool zeroEdge);
void boxFilterColumns4(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge);
void boxFilterColumns8(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge);
void boxFilterRow(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge);
void boxFilterRow3(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge);
void boxFilter3Tap(const float* source, float* target, int64_t length, bool zeroEdge);
void downsample2x2(const float* source, float* target, int64_t width);
// Takes 4 source columns and writes 8 columns by 2 * rows rows. A false edge flag means the
// neighbouring column on that side is read.
void upsample2x(const float* source, float* target, int64_t sourcePitch, int64_t rows, int64_t targetPitch,
                bool leftEdge, bool rightEdge);
void smooth121Bytes(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* target,
                    int64_t n);
void smooth121WordsToBytes(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* target,
                           int64_t n);
void smooth121FloatsToBytes(const float* a, const float* b, const float* c, uint8_t* target,
                            int64_t n);
// The target supplies the values to subtract and receives the result; a radius outside 1 to 63
// leaves it untouched.
void verticalBoxResidualBytes(const uint8_t* source, uint8_t* target, int64_t pitch, int64_t rows,
                              int32_t radius);
uint32_t sad16x16(const uint8_t* a, const uint8_t* b, int64_t pitch);
uint32_t sad32x32(const uint8_t* a, const uint8_t* b, int64_t pitch);
uint16_t sumBlock16x16Bytes(const uint8_t* block, int64_t pitch);
uint32_t sumBlock16x16Words(const uint16_t* block, int64_t pitch);
float sumBlock16x16Floats(const float* block, int64_t pitch);
float sumBlock32x32Floats(const float* block, int64_t pitch);
float rmsDeviationBlock32(const float* block, int64_t pitch, float v);
void blendBlock16Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k);
void blendBlock32Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k);
// Here rows are 32 target row pointers and the sums wrap at 16 bits.
void accumulateWeightedBlock32Bytes(const uint8_t* source, int64_t sourcePitch, const int16_t* weights,
                                    int16_t* const* rows, int64_t column);
void accumulateWeightedBlock32Words(const uint16_t* source, int64_t sourcePitch, const int32_t* weights,
                                    int32_t* const* rows, int64_t column);
void accumulateWeightedBlock32Floats(const float* source, int64_t sourcePitch, const float* weights,
                                     float* const* rows, int64_t column);
void copyBlock8x32Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target,
                        int64_t targetPitch);
void copyBlock16x64Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target,
                         int64_t targetPitch);
// A null alpha skips the blend with background; up to three pixels after the last multiple of four
// are not written.
void planesToRgb32(const float* p0, const float* p1, const float* p2, const float* alpha, uint32_t* target,
                   int64_t count, float scale, float offset, float background);

}  // namespace reference
