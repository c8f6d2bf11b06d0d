// Plain scalar window and block kernels, one element at a time in the
// operation order of the SSE4.1 code, so both give the same results. Kept free
// of compiler vectorisation so that they stay an honest scalar baseline
// (g++'s switch; clang has none for a whole file).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif
#include "engine/runtime/window_kernels_reference.h"

#include <cmath>
#include <cstring>

#include "engine/runtime/vector_kernel_scalars.h"

namespace {

using namespace kernel_scalars;

// Steps by a pitch in bytes, as the block kernels need; the box filters and resamplers index with
// strides counted in floats instead.
template <class T>
const T* rowAt(const T* p, int64_t pitch, int64_t row) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) + row * pitch);
}
template <class T>
T* rowAt(T* p, int64_t pitch, int64_t row) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(p) + row * pitch);
}

// The running box mean of one line, any length >= 1 and radius >= 0: elements
// beyond the line are the pad values.
void boxLine(const float* s, float* t, int64_t stride, int64_t length, int32_t radius, bool zeroEdge) {
  // Leaves the target unwritten. The length test has to come before the pads, which read s[0] and
  // s[length - 1].
  if (length <= 0 || radius < 0) return;
  // Without zeroEdge the end elements repeat outwards, so a constant line keeps its level up to
  // the ends, apart from rounding; with it the means fall off towards them.
  const float padLeft = zeroEdge ? 0.0f : s[0];
  const float padRight = zeroEdge ? 0.0f : s[(length - 1) * stride];
  auto at = [&](int64_t k) { return k < 0 ? padLeft : k >= length ? padRight : s[k * stride]; };
  const float inv = 1.0f / float(2 * radius + 1);
  // The window of element 0 holds radius pads, s[0] and the next radius elements. For 1, 2, 3, 4
  // with radius 1 and repeated edges the sum starts as 1 + 1 + 2 = 4, then slides to 6, 9 and 11,
  // so the means are 4/3, 2, 3 and 11/3.
  float sum = s[0] + float(radius) * padLeft;
  // Goes through at() because a radius of length or more reaches past the right end.
  for (int64_t k = 1; k <= radius; ++k) sum += at(k);
  t[0] = sum * inv;
  for (int64_t i = 1; i < length; ++i) {
    // The leaving element goes first and the entering one second, as two separate steps; the order
    // decides the rounding. The leaving element is read from s after its own mean was stored, so t
    // must not overwrite s.
    sum = sum - at(i - radius - 1);
    sum = sum + at(i + radius);
    t[i * stride] = sum * inv;
  }
}

}  // namespace

namespace reference {

void boxFilterStrided(const float* source, float* target, int64_t stride, int64_t length, int32_t radius,
                      bool zeroEdge) {
  boxLine(source, target, stride, length, radius, zeroEdge);
}

void boxFilterColumns4(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge) {
  // The pitch is handed on as the stride, so it counts floats, not bytes; the columns are adjacent
  // and filtered independently.
  for (int c = 0; c < 4; ++c) boxLine(source + c, target + c, pitch, length, radius, zeroEdge);
}

void boxFilterColumns8(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge) {
  for (int c = 0; c < 8; ++c) boxLine(source + c, target + c, pitch, length, radius, zeroEdge);
}

void boxFilterRow(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge) {
  boxLine(source, target, 1, length, radius, zeroEdge);
}

void boxFilterRow3(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge) {
  // The three lines lie back to back, length floats apart, and each gets its own pad values.
  for (int k = 0; k < 3; ++k) boxLine(source + k * length, target + k * length, 1, length, radius, zeroEdge);
}

void boxFilter3Tap(const float* source, float* target, int64_t length, bool zeroEdge) {
  if (length <= 0) return;
  const float padLeft = zeroEdge ? 0.0f : source[0];
  const float padRight = zeroEdge ? 0.0f : source[length - 1];
  // The neighbours are held in locals and next is read before target[i] is written, so unlike
  // boxLine this also works with target equal to source. Each sum is formed afresh, so no rounding
  // error is carried along the line.
  float previous = padLeft, current = source[0];
  for (int64_t i = 0; i < length; ++i) {
    const float next = i + 1 < length ? source[i + 1] : padRight;
    target[i] = (previous + current + next) * 0.33333334f;
    previous = current;
    current = next;
  }
}

void downsample2x2(const float* source, float* target, int64_t width) {
  const float* r0 = source;
  // The second row must follow the first directly, since width serves as the pitch too.
  const float* r1 = source + width;
  // An odd last column is dropped. Each column is added vertically before the pair is joined: rows
  // 1 3 and 5 7 give (6 + 10) * 0.25 = 4.
  for (int64_t k = 0; k < width / 2; ++k)
    target[k] = (r0[2 * k] + r1[2 * k] + (r0[2 * k + 1] + r1[2 * k + 1])) * 0.25f;
}

void upsample2x(const float* source, float* target, int64_t sourcePitch, int64_t rows, int64_t targetPitch,
                bool leftEdge, bool rightEdge) {
  auto widen = [&](int64_t k, float* h) {
    const float* x = source + k * sourcePitch;
    for (int c = 0; c < 4; ++c) {
      // Without the edge flags x[-1] and x[4] are read, so the caller must have valid neighbours
      // there. At an edge the element stands in for its neighbour, and the outermost output equals
      // it.
      const float left = c > 0 ? x[c - 1] : leftEdge ? x[0] : x[-1];
      const float right = c < 3 ? x[c + 1] : rightEdge ? x[3] : x[4];
      // Outputs sit a quarter step either side of their source element: between neighbours 0 and 4
      // the two new values are 1 and 3.
      h[2 * c] = 0.75f * x[c] + 0.25f * left;
      h[2 * c + 1] = 0.75f * x[c] + 0.25f * right;
    }
  };
  if (rows <= 0) return;
  float previous[8], current[8];
  widen(0, current);
  // The first and last target rows have no source row beyond them and take the widened row
  // unblended. With rows = 2, target row 0 comes from source row 0, rows 1 and 2 are blends, and
  // row 3 comes from source row 1.
  std::memcpy(target, current, sizeof current);
  for (int64_t k = 1; k < rows; ++k) {
    std::memcpy(previous, current, sizeof current);
    widen(k, current);
    float* upper = target + (2 * k - 1) * targetPitch;
    float* lower = target + 2 * k * targetPitch;
    for (int c = 0; c < 8; ++c) {
      upper[c] = 0.75f * previous[c] + 0.25f * current[c];
      lower[c] = 0.25f * previous[c] + 0.75f * current[c];
    }
  }
  std::memcpy(target + (2 * rows - 1) * targetPitch, current, sizeof current);
}

void smooth121Bytes(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* target, int64_t n) {
  // The sum is formed in int and the shift drops the fraction: 1, 2, 2 give 7 >> 2 = 1. The
  // largest value, 1020 >> 2, is 255.
  for (int64_t i = 0; i < n; ++i) target[i] = uint8_t((a[i] + 2 * b[i] + c[i]) >> 2);
}

void smooth121WordsToBytes(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* target,
                           int64_t n) {
  // The shift by 10 is 2 for the weights and 8 for going from words to bytes; the largest sum,
  // 262140, gives 255.
  for (int64_t i = 0; i < n; ++i) target[i] = uint8_t((uint32_t(a[i]) + 2 * uint32_t(b[i]) + c[i]) >> 10);
}

void smooth121FloatsToBytes(const float* a, const float* b, const float* c, uint8_t* target, int64_t n) {
  for (int64_t i = 0; i < n; ++i) target[i] = floatToByte((2.0f * b[i] + a[i] + c[i]) * 0.25f);
}

void verticalBoxResidualBytes(const uint8_t* source, uint8_t* target, int64_t pitch, int64_t rows,
                              int32_t radius) {
  // Radius 0 would make the factor below 65536, which int16_t cannot hold. At radius 63 a column
  // sum is at most 127 * 255 = 32385, still within 16 signed bits; radius 64 would pass that.
  if (radius < 1 || radius > 63 || rows <= 0) return;
  const int32_t m = int16_t(65536 / (2 * radius + 1));
  int32_t sum[16] = {};
  // Starts with the window around row 0, so radius rows above the source and radius rows below its
  // last row must be readable.
  for (int64_t k = -radius; k <= radius; ++k)
    for (int c = 0; c < 16; ++c) sum[c] += source[k * pitch + c];
  for (int64_t t = 0; t < rows; ++t) {
    uint8_t* out = target + t * pitch;
    for (int c = 0; c < 16; ++c) {
      // The target is an input too: it holds the value to subtract. With radius 1 and a sum of
      // 300, 300 * 21845 >> 16 is 99, as the mean is truncated; 99 + 128 - 100 gives 127, where
      // 128 stands for no difference.
      const int32_t v = ((sum[c] * m) >> 16) + 128 - out[c];
      out[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // The window does not slide after the last row, which keeps the reads within the radius rows
    // below.
    if (t + 1 < rows)
      for (int c = 0; c < 16; ++c)
        sum[c] += source[(t + radius + 1) * pitch + c] - source[(t - radius) * pitch + c];
  }
}

uint32_t sad16x16(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) sum += uint32_t(std::abs(a[i * pitch + j] - b[i * pitch + j]));
  return sum;
}

uint32_t sad32x32(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) sum += uint32_t(std::abs(a[i * pitch + j] - b[i * pitch + j]));
  return sum;
}

uint16_t sumBlock16x16Bytes(const uint8_t* block, int64_t pitch) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) sum += block[i * pitch + j];
  return uint16_t(sum);
}

uint32_t sumBlock16x16Words(const uint16_t* block, int64_t pitch) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    const uint16_t* row = rowAt(block, pitch, i);
    for (int j = 0; j < 16; ++j) sum += row[j];
  }
  return sum;
}

// Sums of W x W floats in the order of the vector code: one running sum per
// column, the columns of each group of four added pairwise, then the four lanes.
template <int W, class Value>
float blockSum(const float* block, int64_t pitch, Value value) {
  // Each column needs its own running sum, because a single one would add the floats in another
  // order than the vector lanes do.
  float column[W] = {};
  for (int i = 0; i < W; ++i) {
    const float* row = rowAt(block, pitch, i);
    for (int j = 0; j < W; ++j) column[j] += value(row[j]);
  }
  float lane[4];
  for (int l = 0; l < 4; ++l) {
    if (W == 16) {
      // Lane l gathers the columns whose index is l modulo 4, paired as the vector accumulators
      // are.
      lane[l] = (column[l] + column[4 + l]) + (column[8 + l] + column[12 + l]);
    } else {
      lane[l] = ((column[l] + column[4 + l]) + (column[8 + l] + column[12 + l])) +
                ((column[16 + l] + column[20 + l]) + (column[24 + l] + column[28 + l]));
    }
  }
  return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

float sumBlock16x16Floats(const float* block, int64_t pitch) {
  return blockSum<16>(block, pitch, [](float x) { return x; });
}

float sumBlock32x32Floats(const float* block, int64_t pitch) {
  return blockSum<32>(block, pitch, [](float x) { return x; });
}

float rmsDeviationBlock32(const float* block, int64_t pitch, float v) {
  const float sum = blockSum<32>(block, pitch, [v](float x) {
    const float d = x - v;
    return d * d;
  });
  return std::sqrt(sum * (1.0f / 1024.0f));
}

template <int W>
void blendBlock(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                const float* weights, float k) {
  for (int i = 0; i < W; ++i) {
    const float* s = rowAt(source, sourcePitch, i);
    float* t = rowAt(target, targetPitch, i);
    // Evaluated left to right: source times weight, then k, then the addition to the target.
    for (int j = 0; j < W; ++j) t[j] = t[j] + s[j] * weights[i * W + j] * k;
  }
}

void blendBlock16Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k) {
  blendBlock<16>(source, sourcePitch, target, targetPitch, weights, k);
}

void blendBlock32Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k) {
  blendBlock<32>(source, sourcePitch, target, targetPitch, weights, k);
}

void accumulateWeightedBlock32Bytes(const uint8_t* source, int64_t sourcePitch, const int16_t* weights,
                                    int16_t* const* rows, int64_t column) {
  for (int i = 0; i < 32; ++i) {
    int16_t* t = rows[i] + column;
    for (int j = 0; j < 32; ++j) {
      // Unsigned arithmetic gives the low 16 bits that the vector multiply keeps, also for
      // negative weights: 2 * -3 becomes 2 * 65533 = 131066, whose low half 65530 reads as -6.
      const uint16_t product = uint16_t(uint32_t(source[i * sourcePitch + j]) * uint16_t(weights[i * 32 + j]));
      t[j] = int16_t(uint16_t(uint16_t(t[j]) + product));
    }
  }
}

void accumulateWeightedBlock32Words(const uint16_t* source, int64_t sourcePitch, const int32_t* weights,
                                    int32_t* const* rows, int64_t column) {
  for (int i = 0; i < 32; ++i) {
    const uint16_t* s = rowAt(source, sourcePitch, i);
    int32_t* t = rows[i] + column;
    for (int j = 0; j < 32; ++j) {
      // Multiplied as uint32_t so that a large product wraps; overflow in int32_t would be
      // undefined.
      const uint32_t product = uint32_t(s[j]) * uint32_t(weights[i * 32 + j]);
      t[j] = int32_t(uint32_t(t[j]) + product);
    }
  }
}

void accumulateWeightedBlock32Floats(const float* source, int64_t sourcePitch, const float* weights,
                                     float* const* rows, int64_t column) {
  for (int i = 0; i < 32; ++i) {
    const float* s = rowAt(source, sourcePitch, i);
    float* t = rows[i] + column;
    for (int j = 0; j < 32; ++j) t[j] = t[j] + s[j] * weights[i * 32 + j];
  }
}

void copyBlock8x32Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 32; ++j) target[i * targetPitch + j] = source[i * sourcePitch + j];
}

void copyBlock16x64Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch) {
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 64; ++j) target[i * targetPitch + j] = source[i * sourcePitch + j];
}

void planesToRgb32(const float* p0, const float* p1, const float* p2, const float* alpha, uint32_t* target,
                   int64_t count, float scale, float offset, float background) {
  // Only whole groups of four pixels are converted: with count = 10, target[8] and target[9] stay
  // as they were.
  const int64_t groups = count & ~int64_t{3};
  for (int64_t i = 0; i < groups; ++i) {
    float v[3] = {p0[i] * scale + offset, p1[i] * scale + offset, p2[i] * scale + offset};
    if (alpha) {
      // The factor is about 1/255, so alpha runs from 0 to 255. Alpha 0 gives the background and
      // 255 very nearly the pixel; background is on the scale the values have after scale and
      // offset.
      const float a = alpha[i] * 0.003921569f;
      for (float& x : v) x = x * a + (background - a * background);
    }
    uint32_t q[3];
    // Clamped before the conversion, since a negative float has no defined uint32_t value.
    // nearbyint follows the current rounding mode; the default takes 2.5 to 2.
    for (int k = 0; k < 3; ++k) q[k] = uint32_t(std::nearbyint(minOf(maxOf(v[k], 0.0f), 255.0f)));
    // p0 lands in bits 16 to 23, p1 in 8 to 15 and p2 in 0 to 7, with the top byte zero: 255, 128,
    // 1 give 0x00FF8001.
    target[i] = (q[0] << 16) | (q[1] << 8) | q[2];
  }
}

}  // namespace reference
