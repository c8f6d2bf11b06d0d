// Fixed-size block kernels of motion search and block blending: sums of
// absolute differences, block sums, blends, weighted accumulation and block
// copies, fully unrolled. SSE4.1 paths when processorInfo says so.
#include <immintrin.h>

#include <cmath>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/window_kernels.h"
#include "engine/runtime/window_kernels_reference.h"

namespace {

// The pitch is a distance in bytes whatever the element type, so the pointer goes through uint8_t
// before the row offset is added. With uint16_t elements and a pitch of 64, row 2 starts 128 bytes
// on, at element 64; adding row * pitch to the typed pointer would land twice as far.
template <class T>
VV_SSE41 inline const T* rowAt(const T* p, int64_t pitch, int64_t row) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p) + row * pitch);
}
// Writable counterpart, picked by overload resolution when the pointer is not const, so that a
// block can be updated in place.
template <class T>
VV_SSE41 inline T* rowAt(T* p, int64_t pitch, int64_t row) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(p) + row * pitch);
}
// Unaligned access, because a block corner may fall on any pixel and a pitch need not be a
// multiple of 16.
VV_SSE41 inline __m128i loadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VV_SSE41 inline void storeBytes(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The two 64-bit halves of a PSADBW accumulator added.
VV_SSE41 inline uint32_t sadTotal(__m128i acc) {
  // PSADBW leaves its sums in lanes 0 and 2 with zeros between them, so folding the upper half
  // onto the lower and reading lane 0 gives the whole total.
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc))));
}

// Both blocks share one pitch in bytes. Even rows go to one accumulator and odd rows to the other,
// so the two chains of additions do not wait for each other. The largest result is 256 * 255 =
// 65280.
VV_SSE41 uint32_t sad16x16Sse41(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(loadBytes(a + i * pitch), loadBytes(b + i * pitch)));
    acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(loadBytes(a + (i + 1) * pitch), loadBytes(b + (i + 1) * pitch)));
  }
  return sadTotal(_mm_add_epi32(acc0, acc1));
}

VV_SSE41 uint32_t sad32x32Sse41(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int i = 0; i < 32; i += 2) {
    // Here the accumulators split by column: acc0 takes bytes 0 to 15 of each row and acc1 bytes
    // 16 to 31, two rows per step. The total is at most 1024 * 255 = 261120, well inside a 32-bit
    // lane.
    const uint8_t* a0 = a + i * pitch;
    const uint8_t* b0 = b + i * pitch;
    const uint8_t* a1 = a0 + pitch;
    const uint8_t* b1 = b0 + pitch;
    acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(loadBytes(a0), loadBytes(b0)));
    acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(loadBytes(a0 + 16), loadBytes(b0 + 16)));
    acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(loadBytes(a1), loadBytes(b1)));
    acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(loadBytes(a1 + 16), loadBytes(b1 + 16)));
  }
  return sadTotal(_mm_add_epi32(acc0, acc1));
}

VV_SSE41 uint16_t sumBlock16x16BytesSse41(const uint8_t* block, int64_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
#pragma GCC unroll 16
  // The absolute difference from zero is the byte itself, so PSADBW against zero adds up 16 bytes
  // at once.
  for (int i = 0; i < 16; ++i) acc = _mm_add_epi32(acc, _mm_sad_epu8(loadBytes(block + i * pitch), zero));
  // The narrowing loses nothing: 256 bytes of 255 give 65280, below 65536.
  return uint16_t(sadTotal(acc));
}

VV_SSE41 uint32_t sumBlock16x16WordsSse41(const uint16_t* block, int64_t pitch) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = zero, acc1 = zero;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const __m128i* row = reinterpret_cast<const __m128i*>(rowAt(block, pitch, i));
    const __m128i x = _mm_loadu_si128(row), y = _mm_loadu_si128(row + 1);
    // Interleaving with zero widens the words without sign, so 40000 stays 40000. The largest
    // total, 256 * 65535 = 16776960, fits easily in one lane.
    acc0 = _mm_add_epi32(acc0, _mm_add_epi32(_mm_unpacklo_epi16(x, zero), _mm_unpackhi_epi16(x, zero)));
    acc1 = _mm_add_epi32(acc1, _mm_add_epi32(_mm_unpacklo_epi16(y, zero), _mm_unpackhi_epi16(y, zero)));
  }
  __m128i acc = _mm_add_epi32(acc0, acc1);
  // Folds four lanes into one. For lanes 1, 2, 3, 4 this step leaves 4 and 6 in the lower half;
  // the 64-bit shift by 32 then brings the 6 down onto the 4, giving 10.
  acc = _mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc));
  acc = _mm_add_epi32(acc, _mm_srli_epi64(acc, 32));
  return uint32_t(_mm_cvtsi128_si32(acc));
}

// (t0 + t2) + (t1 + t3) of the four lanes.
VV_SSE41 inline float laneTotal(__m128 t) {
  // movehl brings lanes 2 and 3 down, so u starts with t0 + t2 and t1 + t3. Float addition is not
  // associative: another pairing could change the last bits and break the agreement with the
  // scalar blockSum.
  const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
  return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Sum of value(x) over W x W floats: one accumulator per group of four columns.
template <int W, bool kDeviation>
VV_SSE41 float blockSumSse41(const float* block, int64_t pitch, float v) {
  // Lane l of acc[k] is the running sum of column 4 * k + l down the block, which takes 4
  // accumulators for W = 16 and 8 for W = 32. reference::blockSum adds in the same order, so the
  // two must change together.
  constexpr int kVectors = W / 4;
  const __m128 vv = _mm_set1_ps(v);
  __m128 acc[kVectors];
  for (int k = 0; k < kVectors; ++k) acc[k] = _mm_setzero_ps();
#pragma GCC unroll 32
  for (int i = 0; i < W; ++i) {
    const float* row = rowAt(block, pitch, i);
#pragma GCC unroll 8
    for (int k = 0; k < kVectors; ++k) {
      __m128 x = _mm_loadu_ps(row + 4 * k);
      // Fixed at compile time; v matters only in this squared-difference form.
      if (kDeviation) {
        x = _mm_sub_ps(x, vv);
        x = _mm_mul_ps(x, x);
      }
      acc[k] = _mm_add_ps(acc[k], x);
    }
  }
  __m128 t = _mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3]));
  // acc[4] to acc[7] exist only for W = 32, and if constexpr keeps these indices from being
  // instantiated for W = 16.
  if constexpr (W == 32)
    t = _mm_add_ps(t, _mm_add_ps(_mm_add_ps(acc[4], acc[5]), _mm_add_ps(acc[6], acc[7])));
  return laneTotal(t);
}

template <int W>
VV_SSE41 void blendBlockSse41(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                              const float* weights, float k) {
  const __m128 kv = _mm_set1_ps(k);
#pragma GCC unroll 4
  for (int i = 0; i < W; ++i) {
    const float* s = rowAt(source, sourcePitch, i);
    float* t = rowAt(target, targetPitch, i);
    // The weights are a dense W x W table without a pitch of their own, while source and target
    // step by their byte pitches.
    const float* w = weights + i * W;
#pragma GCC unroll 8
    for (int j = 0; j < W; j += 4) {
      // Grouped as (source * weight) * k, as in the scalar blendBlock; multiplying the weight by k
      // first could round differently. The product is added to what the target already holds, so
      // the caller has to set the starting values.
      const __m128 add = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(s + j), _mm_loadu_ps(w + j)), kv);
      _mm_storeu_ps(t + j, _mm_add_ps(_mm_loadu_ps(t + j), add));
    }
  }
}

VV_SSE41 void accumulateBytesSse41(const uint8_t* source, int64_t sourcePitch, const int16_t* weights,
                                   int16_t* const* rows, int64_t column) {
#pragma GCC unroll 4
  for (int i = 0; i < 32; ++i) {
    const uint8_t* s = source + i * sourcePitch;
    const int16_t* w = weights + i * 32;
    // The target is reached through a table of 32 row pointers instead of a pitch; column is an
    // offset in elements from each of them.
    int16_t* t = rows[i] + column;
#pragma GCC unroll 4
    for (int j = 0; j < 32; j += 8) {
      // Loads exactly 8 bytes, so the last step ends at byte 31 and nothing to the right of the
      // block is read.
      const __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j)));
      // Keeps the low 16 bits of each product, and the addition below wraps likewise. A byte of
      // 200 with weight 300 gives 60000, held as -5536; the total stays right modulo 65536, so it
      // is exact whenever the final sum fits int16_t.
      const __m128i p = _mm_mullo_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)));
      __m128i* out = reinterpret_cast<__m128i*>(t + j);
      _mm_storeu_si128(out, _mm_add_epi16(_mm_loadu_si128(out), p));
    }
  }
}

VV_SSE41 void accumulateWordsSse41(const uint16_t* source, int64_t sourcePitch, const int32_t* weights,
                                   int32_t* const* rows, int64_t column) {
#pragma GCC unroll 4
  for (int i = 0; i < 32; ++i) {
    const uint16_t* s = rowAt(source, sourcePitch, i);
    const int32_t* w = weights + i * 32;
    int32_t* t = rows[i] + column;
#pragma GCC unroll 8
    for (int j = 0; j < 32; j += 4) {
      const __m128i x = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + j)));
      // The low 32 bits of the product are the same for signed and unsigned factors, so negative
      // weights work with the zero-extended samples.
      const __m128i p = _mm_mullo_epi32(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)));
      __m128i* out = reinterpret_cast<__m128i*>(t + j);
      _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), p));
    }
  }
}

VV_SSE41 void accumulateFloatsSse41(const float* source, int64_t sourcePitch, const float* weights,
                                    float* const* rows, int64_t column) {
#pragma GCC unroll 4
  for (int i = 0; i < 32; ++i) {
    const float* s = rowAt(source, sourcePitch, i);
    const float* w = weights + i * 32;
    float* t = rows[i] + column;
#pragma GCC unroll 8
    for (int j = 0; j < 32; j += 4)
      _mm_storeu_ps(t + j, _mm_add_ps(_mm_loadu_ps(t + j), _mm_mul_ps(_mm_loadu_ps(s + j), _mm_loadu_ps(w + j))));
  }
}

// Copies kRows rows of 16 * kVectors bytes and leaves the rest of each target row alone. A 16-byte
// piece is loaded whole before it is stored, so the result matches the byte-by-byte scalar copy
// when source and target do not overlap.
template <int kRows, int kVectors>
VV_SSE41 void copyBlockSse41(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch) {
#pragma GCC unroll 16
  for (int i = 0; i < kRows; ++i)
#pragma GCC unroll 4
    for (int k = 0; k < kVectors; ++k)
      storeBytes(target + i * targetPitch + 16 * k, loadBytes(source + i * sourcePitch + 16 * k));
}

}  // namespace

// The path is chosen anew on each call, and both paths take the same arguments; a change to what
// one accepts or returns belongs in the other too.
uint32_t sad16x16(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  return windowKernelsUseSSE41() ? sad16x16Sse41(a, b, pitch) : reference::sad16x16(a, b, pitch);
}

uint32_t sad32x32(const uint8_t* a, const uint8_t* b, int64_t pitch) {
  return windowKernelsUseSSE41() ? sad32x32Sse41(a, b, pitch) : reference::sad32x32(a, b, pitch);
}

uint16_t sumBlock16x16Bytes(const uint8_t* block, int64_t pitch) {
  return windowKernelsUseSSE41() ? sumBlock16x16BytesSse41(block, pitch) : reference::sumBlock16x16Bytes(block, pitch);
}

uint32_t sumBlock16x16Words(const uint16_t* block, int64_t pitch) {
  return windowKernelsUseSSE41() ? sumBlock16x16WordsSse41(block, pitch) : reference::sumBlock16x16Words(block, pitch);
}

float sumBlock16x16Floats(const float* block, int64_t pitch) {
  // The 0.0f only fills the parameter v, which the plain sum ignores.
  return windowKernelsUseSSE41() ? blockSumSse41<16, false>(block, pitch, 0.0f)
                                 : reference::sumBlock16x16Floats(block, pitch);
}

float sumBlock32x32Floats(const float* block, int64_t pitch) {
  return windowKernelsUseSSE41() ? blockSumSse41<32, false>(block, pitch, 0.0f)
                                 : reference::sumBlock32x32Floats(block, pitch);
}

float rmsDeviationBlock32(const float* block, int64_t pitch, float v) {
  if (!windowKernelsUseSSE41()) return reference::rmsDeviationBlock32(block, pitch, v);
  // 1024 is the element count, 32 * 32. If every element lies 3 away from v, the sum is 9216, the
  // mean 9 and the result 3.
  return std::sqrt(blockSumSse41<32, true>(block, pitch, v) * (1.0f / 1024.0f));
}

void blendBlock16Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k) {
  // The return also ends the call here; running both paths would add the block to the target
  // twice.
  if (!windowKernelsUseSSE41())
    return reference::blendBlock16Floats(source, sourcePitch, target, targetPitch, weights, k);
  blendBlockSse41<16>(source, sourcePitch, target, targetPitch, weights, k);
}

void blendBlock32Floats(const float* source, int64_t sourcePitch, float* target, int64_t targetPitch,
                        const float* weights, float k) {
  if (!windowKernelsUseSSE41())
    return reference::blendBlock32Floats(source, sourcePitch, target, targetPitch, weights, k);
  blendBlockSse41<32>(source, sourcePitch, target, targetPitch, weights, k);
}

void accumulateWeightedBlock32Bytes(const uint8_t* source, int64_t sourcePitch, const int16_t* weights,
                                    int16_t* const* rows, int64_t column) {
  if (!windowKernelsUseSSE41())
    return reference::accumulateWeightedBlock32Bytes(source, sourcePitch, weights, rows, column);
  accumulateBytesSse41(source, sourcePitch, weights, rows, column);
}

void accumulateWeightedBlock32Words(const uint16_t* source, int64_t sourcePitch, const int32_t* weights,
                                    int32_t* const* rows, int64_t column) {
  if (!windowKernelsUseSSE41())
    return reference::accumulateWeightedBlock32Words(source, sourcePitch, weights, rows, column);
  accumulateWordsSse41(source, sourcePitch, weights, rows, column);
}

void accumulateWeightedBlock32Floats(const float* source, int64_t sourcePitch, const float* weights,
                                     float* const* rows, int64_t column) {
  if (!windowKernelsUseSSE41())
    return reference::accumulateWeightedBlock32Floats(source, sourcePitch, weights, rows, column);
  accumulateFloatsSse41(source, sourcePitch, weights, rows, column);
}

void copyBlock8x32Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch) {
  if (!windowKernelsUseSSE41()) return reference::copyBlock8x32Bytes(source, sourcePitch, target, targetPitch);
  copyBlockSse41<8, 2>(source, sourcePitch, target, targetPitch);
}

void copyBlock16x64Bytes(const uint8_t* source, int64_t sourcePitch, uint8_t* target, int64_t targetPitch) {
  if (!windowKernelsUseSSE41()) return reference::copyBlock16x64Bytes(source, sourcePitch, target, targetPitch);
  copyBlockSse41<16, 4>(source, sourcePitch, target, targetPitch);
}
