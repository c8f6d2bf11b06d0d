// Running box means, the three-tap mean, resampling, [1 2 1] smoothing, the
// sliding vertical mean and the display packing. The SSE4.1 paths run when
// processorInfo says the processor has SSE4.1, else the scalar references.
#include "engine/runtime/window_kernels.h"

#include <immintrin.h>

#include <cstring>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/vector_kernel_scalars.h"
#include "engine/runtime/window_kernels_reference.h"

using namespace kernel_scalars;

// Both conditions must hold, so a cleared processorInfo flag is enough to select the scalar
// references even on a processor that has the instructions.
bool windowKernelsUseSSE41() { return processorInfo.hasSSE41 && cpuHasSSE41(); }

namespace {

// Whether the phased running sum applies: otherwise (a window longer than the
// line, radius 0) the one-at-a-time code handles every element with its pads.
inline bool phasedBox(int64_t length, int32_t radius) { return radius >= 1 && length >= 2 * int64_t(radius) + 1; }

// One line in three phases: leaving element the left pad, both inside, entering
// element the right pad. Scalar by nature: every output derives from the last.
void boxLinePhased(const float* s, float* t, int64_t stride, int64_t length, int32_t r, bool zeroEdge) {
  const float padLeft = zeroEdge ? 0.0f : s[0];
  const float padRight = zeroEdge ? 0.0f : s[(length - 1) * stride];
  const float inv = 1.0f / float(2 * r + 1);
  // Window around element 0: r pads on the left, then s[0] to s[r]. With r = 1, s = 3, 6, 9 and
  // replicated edges the sum is 3 + 3 + 6 = 12, so t[0] is about 4; the later steps give 18 and
  // 24, so about 6 and 8.
  float sum = s[0] + float(r) * padLeft;
  for (int64_t k = 1; k <= r; ++k) sum += s[k * stride];
  t[0] = sum * inv;
  int64_t i = 1;
  // Here i - r - 1 is negative, so a pad leaves. The entering index i + r reaches at most 2r,
  // which is inside the line only because phasedBox demands length >= 2r + 1.
  for (; i <= r; ++i) {
    // Subtracting first and adding second decides how the sum rounds. The row and column versions
    // use the same order, and changing it in one of them could make their low bits differ.
    sum = sum - padLeft;
    sum = sum + s[(i + r) * stride];
    t[i * stride] = sum * inv;
  }
  for (; i < length - r; ++i) {
    sum = sum - s[(i - r - 1) * stride];
    sum = sum + s[(i + r) * stride];
    t[i * stride] = sum * inv;
  }
  // From i = length - r on, i + r lies past the last element, so the right pad enters while real
  // elements keep leaving.
  for (; i < length; ++i) {
    sum = sum - s[(i - r - 1) * stride];
    sum = sum + padRight;
    t[i * stride] = sum * inv;
  }
}

// Three rows of one length, their three running sums interleaved.
void boxRow3Phased(const float* s, float* t, int64_t length, int32_t r, bool zeroEdge) {
  const float* s0 = s;
  const float* s1 = s + length;
  const float* s2 = s + 2 * length;
  float* t0 = t;
  float* t1 = t + length;
  float* t2 = t + 2 * length;
  const float l0 = zeroEdge ? 0.0f : s0[0], l1 = zeroEdge ? 0.0f : s1[0], l2 = zeroEdge ? 0.0f : s2[0];
  const float r0 = zeroEdge ? 0.0f : s0[length - 1], r1 = zeroEdge ? 0.0f : s1[length - 1],
              r2 = zeroEdge ? 0.0f : s2[length - 1];
  const float inv = 1.0f / float(2 * r + 1);
  const float fr = float(r);
  // Every row has its own pads and its own sum, with the same arithmetic as boxLinePhased, so no
  // value crosses from one row into the next although the rows touch in memory.
  float a = s0[0] + fr * l0, b = s1[0] + fr * l1, c = s2[0] + fr * l2;
  for (int64_t k = 1; k <= r; ++k) {
    a += s0[k];
    b += s1[k];
    c += s2[k];
  }
  t0[0] = a * inv;
  t1[0] = b * inv;
  t2[0] = c * inv;
  int64_t i = 1;
  for (; i <= r; ++i) {
    a = (a - l0) + s0[i + r];
    b = (b - l1) + s1[i + r];
    c = (c - l2) + s2[i + r];
    t0[i] = a * inv;
    t1[i] = b * inv;
    t2[i] = c * inv;
  }
  for (; i < length - r; ++i) {
    a = (a - s0[i - r - 1]) + s0[i + r];
    b = (b - s1[i - r - 1]) + s1[i + r];
    c = (c - s2[i - r - 1]) + s2[i + r];
    t0[i] = a * inv;
    t1[i] = b * inv;
    t2[i] = c * inv;
  }
  for (; i < length; ++i) {
    a = (a - s0[i - r - 1]) + r0;
    b = (b - s1[i - r - 1]) + r1;
    c = (c - s2[i - r - 1]) + r2;
    t0[i] = a * inv;
    t1[i] = b * inv;
    t2[i] = c * inv;
  }
}

// kVectors groups of four adjacent columns, one running sum per column.
template <int kVectors>
VV_SSE41 void boxColumnsSse41(const float* s, float* t, int64_t pitch, int64_t length, int32_t r, bool zeroEdge) {
  // Here a line runs down the rows: a step of one element is pitch floats, and each vector lane
  // carries the sum of its own column. Every row access covers 4 * kVectors floats.
  __m128 padLeft[kVectors], padRight[kVectors], sum[kVectors];
  const __m128 inv = _mm_set1_ps(1.0f / float(2 * r + 1));
  const __m128 fr = _mm_set1_ps(float(r));
  auto load = [&](int64_t row, int v) __attribute__((target("sse4.1"))) {
    return _mm_loadu_ps(s + row * pitch + 4 * v);
  };
  // Scaling happens only on the way out. The sums stay unscaled, so the rounding of the
  // multiplication does not build up from row to row.
  auto store = [&](int64_t row, int v, __m128 x) __attribute__((target("sse4.1"))) {
    _mm_storeu_ps(t + row * pitch + 4 * v, _mm_mul_ps(x, inv));
  };
  for (int v = 0; v < kVectors; ++v) {
    padLeft[v] = zeroEdge ? _mm_setzero_ps() : load(0, v);
    padRight[v] = zeroEdge ? _mm_setzero_ps() : load(length - 1, v);
    sum[v] = _mm_add_ps(load(0, v), _mm_mul_ps(fr, padLeft[v]));
  }
  for (int64_t k = 1; k <= r; ++k)
    for (int v = 0; v < kVectors; ++v) sum[v] = _mm_add_ps(sum[v], load(k, v));
  for (int v = 0; v < kVectors; ++v) store(0, v, sum[v]);
  int64_t i = 1;
  // The same three phases as boxLinePhased, with the same index limits: first the left pad leaves,
  // then both elements are real, then the right pad enters. The caller must have checked
  // phasedBox, or load(i + r, v) would run past the last row.
  for (; i <= r; ++i)
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = _mm_add_ps(_mm_sub_ps(sum[v], padLeft[v]), load(i + r, v));
      store(i, v, sum[v]);
    }
  for (; i < length - r; ++i)
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = _mm_add_ps(_mm_sub_ps(sum[v], load(i - r - 1, v)), load(i + r, v));
      store(i, v, sum[v]);
    }
  for (; i < length; ++i)
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = _mm_add_ps(_mm_sub_ps(sum[v], load(i - r - 1, v)), padRight[v]);
      store(i, v, sum[v]);
    }
}

VV_SSE41 void boxFilter3TapSse41(const float* source, float* target, int64_t length, bool zeroEdge) {
  const __m128 third = _mm_set1_ps(0.33333334f);
  // Only the highest lane of this vector is used, as the left neighbour of element 0; filling all
  // four lanes is just a simple way to set it.
  __m128 previous = zeroEdge ? _mm_setzero_ps() : _mm_set1_ps(source[0]);
  const __m128 padRight = zeroEdge ? _mm_setzero_ps() : _mm_set1_ps(source[length - 1]);
  __m128 current = _mm_loadu_ps(source);
  // Works in whole groups of four, so length must be a multiple of 4: with length 10 the group at
  // i = 8 would read and write elements 10 and 11. boxFilter3Tap sends such lengths to the
  // reference.
  for (int64_t i = 0; i < length; i += 4) {
    // The next group is loaded before this one is stored, so the filter may work in place.
    const __m128 next = i + 4 < length ? _mm_loadu_ps(source + i + 4) : padRight;
    // Shifting the pair by 12 bytes keeps the last float of previous and the first three of
    // current: with p before a, b, c, d this gives p, a, b, c. The 4-byte shift below gives b, c,
    // d and the first float of next.
    const __m128 left =
        _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(current), _mm_castps_si128(previous), 12));
    const __m128 right = _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(next), _mm_castps_si128(current), 4));
    _mm_storeu_ps(target + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(left, current), right), third));
    previous = current;
    current = next;
  }
}

VV_SSE41 void downsample2x2Sse41(const float* source, float* target, int64_t width) {
  const float* r0 = source;
  const float* r1 = source + width;
  const int64_t n = width / 2;
  const __m128 quarter = _mm_set1_ps(0.25f);
  int64_t k = 0;
  // One round reads eight floats from both rows and writes four; k + 4 <= n keeps the highest
  // index read, 2k + 7, below width.
  for (; k + 4 <= n; k += 4) {
    const __m128 s0 = _mm_add_ps(_mm_loadu_ps(r0 + 2 * k), _mm_loadu_ps(r1 + 2 * k));
    const __m128 s1 = _mm_add_ps(_mm_loadu_ps(r0 + 2 * k + 4), _mm_loadu_ps(r1 + 2 * k + 4));
    // s0 and s1 hold the vertical sums of columns 0-3 and 4-7; the shuffles split them into even
    // and odd columns. Vertical sums 1 to 8 give 1 + 2, 3 + 4, 5 + 6, 7 + 8, so the outputs are
    // 0.75, 1.75, 2.75 and 3.75.
    const __m128 even = _mm_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(target + k, _mm_mul_ps(_mm_add_ps(even, odd), quarter));
  }
  // The remaining outputs add the vertical pairs first, as the vector loop does, so the rounding
  // does not depend on which loop handles a column.
  for (; k < n; ++k) target[k] = (r0[2 * k] + r1[2 * k] + (r0[2 * k + 1] + r1[2 * k + 1])) * 0.25f;
}

VV_SSE41 void upsample2xSse41(const float* source, float* target, int64_t sourcePitch, int64_t rows,
                              int64_t targetPitch, bool leftEdge, bool rightEdge) {
  const __m128 w3 = _mm_set1_ps(0.75f), w1 = _mm_set1_ps(0.25f);
  // Source row k as the two halves of its 8-float row.
  auto widen = [&](int64_t k, __m128& lo, __m128& hi) __attribute__((target("sse4.1"))) {
    const float* x = source + k * sourcePitch;
    const __m128 v = _mm_loadu_ps(x);
    // The conditional matters beyond the value: without the edge flag x[-1] or x[4] is really
    // read, so the neighbouring column must exist in memory.
    const float left = leftEdge ? x[0] : x[-1];
    const float right = rightEdge ? x[3] : x[4];
    const __m128 before = _mm_castsi128_ps(
        _mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(_mm_set1_ps(left)), 12));  // x[c-1]
    const __m128 after = _mm_castsi128_ps(
        _mm_alignr_epi8(_mm_castps_si128(_mm_set1_ps(right)), _mm_castps_si128(v), 4));  // x[c+1]
    // Each source column gives two outputs, leaning towards its left and its right neighbour. With
    // both edges set, 0, 4, 8, 12 becomes 0, 1, 3, 5, 7, 9, 11, 12 once the unpacks below have
    // interleaved the even and odd results.
    const __m128 even = _mm_add_ps(_mm_mul_ps(w3, v), _mm_mul_ps(w1, before));
    const __m128 odd = _mm_add_ps(_mm_mul_ps(w3, v), _mm_mul_ps(w1, after));
    lo = _mm_unpacklo_ps(even, odd);
    hi = _mm_unpackhi_ps(even, odd);
  };
  __m128 pLo, pHi, cLo, cHi;
  // The first target row is source row 0 widened but not mixed vertically: replicating the row
  // above gives 3/4 + 1/4 of the same row.
  widen(0, cLo, cHi);
  _mm_storeu_ps(target, cLo);
  _mm_storeu_ps(target + 4, cHi);
  // Source rows k - 1 and k produce target rows 2k - 1 and 2k. Carrying the previous halves over
  // in pLo and pHi means a source row is widened only once. With rows = 3 the loop fills target
  // rows 1 to 4, leaving 0 and 5 to the code around it.
  for (int64_t k = 1; k < rows; ++k) {
    pLo = cLo;
    pHi = cHi;
    widen(k, cLo, cHi);
    float* upper = target + (2 * k - 1) * targetPitch;
    float* lower = target + 2 * k * targetPitch;
    _mm_storeu_ps(upper, _mm_add_ps(_mm_mul_ps(w3, pLo), _mm_mul_ps(w1, cLo)));
    _mm_storeu_ps(upper + 4, _mm_add_ps(_mm_mul_ps(w3, pHi), _mm_mul_ps(w1, cHi)));
    _mm_storeu_ps(lower, _mm_add_ps(_mm_mul_ps(w1, pLo), _mm_mul_ps(w3, cLo)));
    _mm_storeu_ps(lower + 4, _mm_add_ps(_mm_mul_ps(w1, pHi), _mm_mul_ps(w3, cHi)));
  }
  // After the loop cLo and cHi still hold the last source row, which is written unmixed because
  // the row below it is a replica.
  float* last = target + (2 * rows - 1) * targetPitch;
  _mm_storeu_ps(last, cLo);
  _mm_storeu_ps(last + 4, cHi);
}

VV_SSE41 void smooth121BytesSse41(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* target,
                                  int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    // Widens to 16 bits before adding, since a + 2b + c can reach 1020. The shift truncates: 10,
    // 20, 31 gives 81 >> 2 = 20.
    auto half = [&](__m128i x, __m128i y, __m128i z, bool high) __attribute__((target("sse4.1"))) {
      const __m128i wx = high ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero);
      const __m128i wy = high ? _mm_unpackhi_epi8(y, zero) : _mm_unpacklo_epi8(y, zero);
      const __m128i wz = high ? _mm_unpackhi_epi8(z, zero) : _mm_unpacklo_epi8(z, zero);
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(wx, wz), _mm_add_epi16(wy, wy)), 2);
    };
    const __m128i lo = half(va, vb, vc, false), hi = half(va, vb, vc, true);
    // The results are at most 255, so the pack does not saturate; taking lo before hi restores the
    // byte order that the unpacks split.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) target[i] = uint8_t((a[i] + 2 * b[i] + c[i]) >> 2);
}

VV_SSE41 void smooth121WordsSse41(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* target,
                                  int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    // The byte shift is a template argument: the instruction needs an immediate at every optimisation level.
    auto part = [&]<int shift>() __attribute__((target("sse4.1"))) {
      const __m128i x = _mm_cvtepu16_epi32(_mm_srli_si128(va, shift));
      const __m128i y = _mm_cvtepu16_epi32(_mm_srli_si128(vb, shift));
      const __m128i z = _mm_cvtepu16_epi32(_mm_srli_si128(vc, shift));
      // The sum can reach 4 * 65535 = 262140, which needs 32-bit lanes; shifted by 10 it is at
      // most 255. Three inputs of 32768 give 131072 >> 10 = 128.
      return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, z), _mm_add_epi32(y, y)), 10);
    };
    // The shift counts bytes, so 0 selects words 0 to 3 and 8 selects words 4 to 7.
    const __m128i words = _mm_packus_epi32(part.template operator()<0>(), part.template operator()<8>());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(words, words));
  }
  for (; i < n; ++i) target[i] = uint8_t((uint32_t(a[i]) + 2 * uint32_t(b[i]) + c[i]) >> 10);
}

VV_SSE41 void smooth121FloatsSse41(const float* a, const float* b, const float* c, uint8_t* target, int64_t n) {
  const __m128 quarter = _mm_set1_ps(0.25f), two = _mm_set1_ps(2.0f);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  auto rounded = [&](int64_t k) __attribute__((target("sse4.1"))) {
    // Adds in the order 2b + a, then c, as the scalar tail does; another order could round
    // differently.
    const __m128 v = _mm_mul_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, _mm_loadu_ps(b + k)), _mm_loadu_ps(a + k)), _mm_loadu_ps(c + k)),
        quarter);
    // The operand order of the maximum matters: it returns its second operand when v is NaN, so
    // NaN becomes 0. The conversion follows the current rounding mode, by default nearest with
    // ties to even, so 2.5 gives 2 and 3.5 gives 4.
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));
  };
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i words = _mm_packus_epi32(rounded(i), rounded(i + 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), _mm_packus_epi16(words, words));
  }
  for (; i < n; ++i) target[i] = floatToByte((2.0f * b[i] + a[i] + c[i]) * 0.25f);
}

VV_SSE41 void verticalBoxResidualSse41(const uint8_t* source, uint8_t* target, int64_t pitch, int64_t rows,
                                       int32_t r) {
  const __m128i zero = _mm_setzero_si128();
  // Fixed-point reciprocal for the high-half multiply. At r = 1 it is 21845, which still fits a
  // signed 16-bit lane; r = 0 would need 65536, which does not.
  const __m128i m = _mm_set1_epi16(int16_t(65536 / (2 * r + 1)));
  const __m128i bias = _mm_set1_epi16(128);
  auto row = [&](int64_t k) __attribute__((target("sse4.1"))) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k * pitch));
  };
  __m128i lo = zero, hi = zero;
  // The first window starts r rows above source, and the last one ends at row rows - 1 + r, so the
  // caller must provide r readable rows on both sides of the block.
  for (int64_t k = -r; k <= r; ++k) {
    const __m128i v = row(k);
    lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
    hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
  }
  for (int64_t t = 0; t < rows; ++t) {
    __m128i* out = reinterpret_cast<__m128i*>(target + t * pitch);
    const __m128i current = _mm_loadu_si128(out);
    // Mean plus 128 minus the old target value. With r = 1, a column sum of 300 gives 300 * 21845
    // >> 16 = 99, because the reciprocal and the product are both truncated; a target value of 100
    // then yields 127.
    const __m128i vlo = _mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epi16(lo, m), bias), _mm_unpacklo_epi8(current, zero));
    const __m128i vhi = _mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epi16(hi, m), bias), _mm_unpackhi_epi8(current, zero));
    // Before packing, the values run from -127 to 383, so the signed-to-unsigned pack is what
    // limits them to 0..255.
    _mm_storeu_si128(out, _mm_packus_epi16(vlo, vhi));
    // The last output row needs no further window; sliding once more would read source row rows +
    // r, one beyond what the block requires.
    if (t + 1 < rows) {
      // The leaving row is read after target rows up to t have been written, so source and target
      // must not overlap: the sum would subtract a changed value instead of the one it had added.
      const __m128i leaving = row(t - r), entering = row(t + r + 1);
      lo = _mm_add_epi16(_mm_sub_epi16(lo, _mm_unpacklo_epi8(leaving, zero)), _mm_unpacklo_epi8(entering, zero));
      hi = _mm_add_epi16(_mm_sub_epi16(hi, _mm_unpackhi_epi8(leaving, zero)), _mm_unpackhi_epi8(entering, zero));
    }
  }
}

VV_SSE41 void planesToRgb32Sse41(const float* p0, const float* p1, const float* p2, const float* alpha,
                                 uint32_t* target, int64_t count, float scale, float offset, float background) {
  const __m128 sv = _mm_set1_ps(scale), ov = _mm_set1_ps(offset), bg = _mm_set1_ps(background);
  const __m128 toUnit = _mm_set1_ps(0.003921569f);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  for (int64_t i = 0; i + 4 <= count; i += 4) {
    __m128 v[3] = {_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p0 + i), sv), ov),
                   _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p1 + i), sv), ov),
                   _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p2 + i), sv), ov)};
    if (alpha) {
      const __m128 a = _mm_mul_ps(_mm_loadu_ps(alpha + i), toUnit);
      // This is (1 - a) * background, shared by the three channels. An alpha of 51 gives a = 0.2,
      // so a value of 200 over a background of 100 becomes 40 + 80 = 120.
      const __m128 under = _mm_sub_ps(bg, _mm_mul_ps(a, bg));
      // Blending comes before limiting, so out-of-range values count in full: 300 at half opacity
      // over 0 gives 150, not half of 255.
      for (__m128& x : v) x = _mm_add_ps(_mm_mul_ps(x, a), under);
    }
    __m128i q[3];
    // Limiting must come before the conversion and the packing: a value above 255 would spill into
    // the neighbouring channel's bits, and a negative one would set the bits above it. NaN turns
    // into 0 here, as the maximum returns its second operand.
    for (int k = 0; k < 3; ++k) q[k] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v[k], zero), top));
    // The channels occupy separate bytes and the top byte stays 0: 1, 2, 3 gives 0x00010203.
    const __m128i pixel = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(q[0], 16), _mm_slli_epi32(q[1], 8)), q[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), pixel);
  }
}

}  // namespace

void boxFilterStrided(const float* source, float* target, int64_t stride, int64_t length, int32_t radius,
                      bool zeroEdge) {
  // There is no processor check here because boxLinePhased is plain scalar code; only the shape of
  // the line decides. A radius of 3 needs at least 7 elements, and shorter lines go to the
  // reference.
  if (!phasedBox(length, radius)) return reference::boxFilterStrided(source, target, stride, length, radius, zeroEdge);
  boxLinePhased(source, target, stride, length, radius, zeroEdge);
}

void boxFilterColumns4(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge) {
  if (!phasedBox(length, radius) || !windowKernelsUseSSE41())
    return reference::boxFilterColumns4(source, target, pitch, length, radius, zeroEdge);
  boxColumnsSse41<1>(source, target, pitch, length, radius, zeroEdge);
}

void boxFilterColumns8(const float* source, float* target, int64_t pitch, int64_t length, int32_t radius,
                       bool zeroEdge) {
  // Both tests are needed: the first keeps the phase limits valid, the second keeps SSE4.1
  // instructions off processors without them.
  if (!phasedBox(length, radius) || !windowKernelsUseSSE41())
    return reference::boxFilterColumns8(source, target, pitch, length, radius, zeroEdge);
  boxColumnsSse41<2>(source, target, pitch, length, radius, zeroEdge);
}

void boxFilterRow(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge) {
  if (!phasedBox(length, radius)) return reference::boxFilterRow(source, target, length, radius, zeroEdge);
  boxLinePhased(source, target, 1, length, radius, zeroEdge);
}

void boxFilterRow3(const float* source, float* target, int64_t length, int32_t radius, bool zeroEdge) {
  if (!phasedBox(length, radius)) return reference::boxFilterRow3(source, target, length, radius, zeroEdge);
  boxRow3Phased(source, target, length, radius, zeroEdge);
}

void boxFilter3Tap(const float* source, float* target, int64_t length, bool zeroEdge) {
  if (length < 12 || length % 4 != 0 || !windowKernelsUseSSE41())
    return reference::boxFilter3Tap(source, target, length, zeroEdge);
  boxFilter3TapSse41(source, target, length, zeroEdge);
}

void downsample2x2(const float* source, float* target, int64_t width) {
  if (width < 2) return;
  if (!windowKernelsUseSSE41()) return reference::downsample2x2(source, target, width);
  downsample2x2Sse41(source, target, width);
}

void upsample2x(const float* source, float* target, int64_t sourcePitch, int64_t rows, int64_t targetPitch,
                bool leftEdge, bool rightEdge) {
  // Needed ahead of both paths: the vector code widens source row 0 and stores target row 0 before
  // it looks at rows.
  if (rows <= 0) return;
  if (!windowKernelsUseSSE41())
    return reference::upsample2x(source, target, sourcePitch, rows, targetPitch, leftEdge, rightEdge);
  upsample2xSse41(source, target, sourcePitch, rows, targetPitch, leftEdge, rightEdge);
}

void smooth121Bytes(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* target, int64_t n) {
  if (n <= 0) return;
  if (!windowKernelsUseSSE41()) return reference::smooth121Bytes(a, b, c, target, n);
  smooth121BytesSse41(a, b, c, target, n);
}

void smooth121WordsToBytes(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint8_t* target, int64_t n) {
  if (n <= 0) return;
  if (!windowKernelsUseSSE41()) return reference::smooth121WordsToBytes(a, b, c, target, n);
  smooth121WordsSse41(a, b, c, target, n);
}

void smooth121FloatsToBytes(const float* a, const float* b, const float* c, uint8_t* target, int64_t n) {
  if (n <= 0) return;
  if (!windowKernelsUseSSE41()) return reference::smooth121FloatsToBytes(a, b, c, target, n);
  smooth121FloatsSse41(a, b, c, target, n);
}

void verticalBoxResidualBytes(const uint8_t* source, uint8_t* target, int64_t pitch, int64_t rows,
                              int32_t radius) {
  // The upper limit keeps the column sums within signed 16 bits: 127 rows of 255 make 32385, while
  // radius 64 would allow 129 * 255 = 32895, above 32767, and the signed multiply would take it as
  // negative.
  if (rows <= 0 || radius < 1 || radius > 63) return;
  if (!windowKernelsUseSSE41()) return reference::verticalBoxResidualBytes(source, target, pitch, rows, radius);
  verticalBoxResidualSse41(source, target, pitch, rows, radius);
}

void planesToRgb32(const float* p0, const float* p1, const float* p2, const float* alpha, uint32_t* target,
                   int64_t count, float scale, float offset, float background) {
  // Fewer than four samples round down to no complete group, so the target stays untouched
  // whichever path would have run.
  if (count < 4) return;
  if (!windowKernelsUseSSE41())
    return reference::planesToRgb32(p0, p1, p2, alpha, target, count, scale, offset, background);
  planesToRgb32Sse41(p0, p1, p2, alpha, target, count, scale, offset, background);
}
