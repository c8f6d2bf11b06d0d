#pragma once
// Window kernels (running box means, three-tap mean, resampling, [1 2 1]
// smoothing, sliding vertical mean) and the fixed-size block kernels of motion
// search and block blending (SAD, block sums, blends, weighted accumulation,
// block copies), plus the display packing of float planes.
//
// Raw pointers, counts and scalars; no state, no allocation. Pitches are in
// bytes unless a comment says floats. The SSE4.1 paths are chosen at run time
// by processorInfo.hasSSE41 (scalar code until detectProcessorInfo has run) and
// give the same results as the scalar code. Box filters and the resampling
// kernels need a target that does not overlap their source; any alignment works.
#include <cstdint>

// ---- running box means of 2r + 1 elements along lines of length L
// Edges: 0 beyond the line with zeroEdge, else the nearest end element. The
// sum is kept incrementally in single precision (sum - leaving + entering) and
// multiplied by 1/(2r + 1). Made for r >= 1 and L >= 2r + 1; shorter lines
// (windows longer than the line) are handled the same way one element at a time.

// Along one line whose elements lie `stride` floats apart (source and target).
void boxFilterStrided(const float* source, float* target, int64_t stride, int64_t length, int32_t radius,
                      bool zeroEdge);
// Four adjacent columns at once, rows `pitch` floats apart.
void boxFilterColumns4(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge);
// Eight adjacent columns at once, rows `pitch` floats apart.
void boxFilterColumns8(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge);
// One contiguous row.
void boxFilterRow(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge);
// Three rows of `length` floats stored back to back, each filtered on its own.
void boxFilterRow3(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge);
// (x[i-1] + x[i] + x[i+1]) * 0.33333334 with the edge rule above; made for
// lengths that are multiples of 4 and at least 12 (others one at a time).
void boxFilter3Tap(const float* source, float* target, int64_t length, bool zeroEdge);

// ---- resampling and smoothing

// Two rows of `width` floats back to back to width / 2 floats:
// ((r0[2k] + r1[2k]) + (r0[2k+1] + r1[2k+1])) * 0.25; an odd last column is ignored.
void downsample2x2(const float* source, float* target, int64_t width);
// A 4-column strip of `rows` source rows to an 8-column strip of 2 * rows target
// rows (pitches in floats), weights 3/4 and 1/4, first and last rows replicated.
// The element left (right) of the strip is read unless leftEdge (rightEdge) is
// set, which replicates the strip's first (last) column. rows >= 2.
void upsample2x(const float* source, float* target, int64_t sourcePitch, int64_t rows, int64_t targetPitch,
                bool leftEdge, bool rightEdge);
void smooth121Bytes(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* target,
                    int64_t n);  // (a + 2b + c) >> 2
void smooth121WordsToBytes(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* target,
                           int64_t n);  // (a + 2b + c) >> 10
void smooth121FloatsToBytes(const float* a, const float* b, const float* c, uint8_t* target,
                            int64_t n);  // clamp(round((2b + a + c) * 0.25), 0, 255)
// 16 columns, rows `pitch` bytes apart in source and target; 1 <= radius <= 63
// (other radii write nothing). Per output row t: saturate(mean of source rows
// t - r .. t + r + 128 - target row t) to 0..255, the mean being
// (sum * floor(65536 / (2r + 1))) >> 16. The target holds the values to subtract.
void verticalBoxResidualBytes(const uint8_t* source, uint8_t* target, int64_t pitch, int64_t rows,
                              int32_t radius);

// ---- block kernels (8-bit blocks compare and sum unsigned bytes)

uint32_t sad16x16(const uint8_t* a, const uint8_t* b, int64_t pitch);  // sum |a - b| over 16 x 16
uint32_t sad32x32(const uint8_t* a, const uint8_t* b, int64_t pitch);  // sum |a - b| over 32 x 32
inline const uint8_t* advanceRows16(const uint8_t* p, int64_t pitch) { return p + 16 * pitch; }
inline uint8_t* advanceRows16(uint8_t* p, int64_t pitch) { return p + 16 * pitch; }
uint16_t sumBlock16x16Bytes(const uint8_t* block, int64_t pitch);    // at most 65280
uint32_t sumBlock16x16Words(const uint16_t* block, int64_t pitch);
float sumBlock16x16Floats(const float* block, int64_t pitch);
float sumBlock32x32Floats(const float* block, int64_t pitch);
// sqrt(sum((x - v)^2) * (1/1024)) over 32 x 32 floats.
float rmsDeviationBlock32(const float* block, int64_t pitch, float v);
// target += source * weight * k over 16 x 16 floats (weights contiguous).
void blendBlock16Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k);
// target += source * weight * k over 32 x 32 floats (weights contiguous).
void blendBlock32Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k);
// rows[i][column + j] += source[i][j] * weights[i * 32 + j] over 32 x 32, 16-bit wrap-around.
void accumulateWeightedBlock32Bytes(const uint8_t* source, int64_t sourcePitch, const int16_t* weights,
                                    int16_t* const* rows, int64_t column);
// rows[i][column + j] += source[i][j] * weights[i * 32 + j] over 32 x 32, 32-bit wrap-around.
void accumulateWeightedBlock32Words(const uint16_t* source, int64_t sourcePitch, const int32_t* weights,
                                    int32_t* const* rows, int64_t column);
// rows[i][column + j] += source[i][j] * weights[i * 32 + j] over 32 x 32 floats.
void accumulateWeightedBlock32Floats(const float* source, int64_t sourcePitch, const float* weights,
                                     float* const* rows, int64_t column);
void copyBlock8x32Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target,
                        int64_t targetPitch);  // 8 rows of 32 bytes
void copyBlock16x64Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target,
                         int64_t targetPitch);  // 16 rows of 64 bytes

// ---- display packing

// One pixel (v0 << 16) | (v1 << 8) | v2 per sample, v_k = p_k * scale + offset,
// blended over `background` by alpha / 255 when an alpha plane is given, each
// limited to 0..255 (NaN gives 0) and rounded. Only count rounded down to a
// multiple of 4 samples are written.
void planesToRgb32(const float* p0, const float* p1, const float* p2, const float* alpha, uint32_t* target,
                   int64_t count, float scale, float offset, float background);
