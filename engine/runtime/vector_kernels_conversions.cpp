// Sample conversions, colour matrices, pixel packing and the block copy:
// SSE4.1 groups with the remainder one element at a time, chosen at run time.
#include <immintrin.h>

#include <cstring>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/vector_kernel_scalars.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/vector_kernels_reference.h"

using namespace kernel_scalars;

namespace {

// memcpy reads exactly four bytes at any alignment, so the groups of 4 do not read past the end of
// the array. The upper 12 bytes of the result are zero.
VV_SSE41 inline __m128i load32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Writes the low four bytes of v and nothing beyond them, which lets a group of 4 end exactly at
// the end of the target.
VV_SSE41 inline void store32(void* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Four bytes (the low four of v) as floats.
VV_SSE41 inline __m128 bytesAsFloats(__m128i v) { return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)); }

// Clamped to 0..255 (NaN gives 0), rounded to nearest even, as 32-bit integers.
VV_SSE41 inline __m128i roundedBytes32(__m128 v) {
  // The clamp must come before the conversion, which turns out-of-range floats into a large
  // negative integer. v is the first operand of the max so that NaN yields 0. Examples: 2.5 gives
  // 2, 3.5 gives 4, 300 gives 255.
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}
// Sixteen clamped and rounded floats as bytes.
VV_SSE41 inline __m128i packBytes16(__m128 v0, __m128 v1, __m128 v2, __m128 v3) {
  // The values are already within 0..255, so both packing steps narrow without changing them and
  // keep the element order.
  const __m128i w0 = _mm_packus_epi32(roundedBytes32(v0), roundedBytes32(v1));
  const __m128i w1 = _mm_packus_epi32(roundedBytes32(v2), roundedBytes32(v3));
  return _mm_packus_epi16(w0, w1);
}
// The low four bytes hold the results, ready for store32; the bytes above them are padding or
// repeats.
VV_SSE41 inline __m128i packBytes4(__m128 v) {
  const __m128i w = _mm_packus_epi32(roundedBytes32(v), _mm_setzero_si128());
  return _mm_packus_epi16(w, w);
}

VV_SSE41 void bytesToFloatsSse41(const uint8_t* bytes, float* d, int64_t n) {
  int64_t i = 0;
  // One 16-byte load feeds four conversions. Each shift by 4 bytes brings the next four bytes into
  // the low end, which is where the widening reads.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    _mm_storeu_ps(d + i, bytesAsFloats(v));
    _mm_storeu_ps(d + i + 4, bytesAsFloats(_mm_srli_si128(v, 4)));
    _mm_storeu_ps(d + i + 8, bytesAsFloats(_mm_srli_si128(v, 8)));
    _mm_storeu_ps(d + i + 12, bytesAsFloats(_mm_srli_si128(v, 12)));
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(d + i, bytesAsFloats(load32(bytes + i)));
  for (; i < n; ++i) d[i] = float(bytes[i]);
}

// With k = 0.5, a = 1 and a byte of 200 the result is 101. The product is rounded before the
// addition in both loops, so groups and tail agree.
VV_SSE41 void addScaledBytesSse41(const uint8_t* bytes, const float* a, float* d, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(d + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_mul_ps(kv, bytesAsFloats(load32(bytes + i)))));
  for (; i < n; ++i) d[i] = a[i] + k * float(bytes[i]);
}

VV_SSE41 void addScaledWordsSse41(const uint16_t* words, const float* a, float* d, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    // Zero extension keeps words of 32768 and above positive. Every 16-bit value is exact as a
    // float, so rounding begins with the multiplication by kv.
    const __m128 w0 = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(w));
    // Shifting by 8 bytes moves words 4 to 7 into the low half, the part that is widened.
    const __m128 w1 = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(w, 8)));
    const __m128 a0 = _mm_loadu_ps(a + i), a1 = _mm_loadu_ps(a + i + 4);
    _mm_storeu_ps(d + i, _mm_add_ps(a0, _mm_mul_ps(kv, w0)));
    _mm_storeu_ps(d + i + 4, _mm_add_ps(a1, _mm_mul_ps(kv, w1)));
  }
  // There is no group of 4 here, so up to seven elements are handled singly.
  for (; i < n; ++i) d[i] = a[i] + k * float(words[i]);
}

// Adds to what acc already holds, so the caller sets its starting values. With k = 0.5, a byte of
// 10, w = 2 and acc = 1, the new value is 11.
VV_SSE41 void accumulateBytesProductSse41(const uint8_t* bytes, const float* w, float* acc, int64_t n, float k) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The order is (k * byte) * w, as in the tail below; multiplying byte by w first could round
    // differently.
    const __m128 t = _mm_mul_ps(_mm_mul_ps(kv, bytesAsFloats(load32(bytes + i))), _mm_loadu_ps(w + i));
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), t));
  }
  for (; i < n; ++i) acc[i] = acc[i] + k * float(bytes[i]) * w[i];
}

VV_SSE41 void accumulateWordsProductSse41(const uint16_t* words, const float* w, float* acc, int64_t n,
                                          float k) {
  const __m128 kv = _mm_set1_ps(k);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Reads 8 bytes, exactly the four words of this group, so the last group does not reach past
    // the array.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + i));
    const __m128 t = _mm_mul_ps(_mm_mul_ps(kv, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v))), _mm_loadu_ps(w + i));
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), t));
  }
  for (; i < n; ++i) acc[i] = acc[i] + k * float(words[i]) * w[i];
}

// o + k * a (or a itself when plain), clamped, rounded, as bytes.
template <bool kScaled>
VV_SSE41 void floatsToBytesSse41(const float* a, uint8_t* bytes, int64_t n, float k, float o) {
  // Both constants are ignored when kScaled is false.
  const __m128 kv = _mm_set1_ps(k), ov = _mm_set1_ps(o);
  // A lambda body is a function of its own, so it carries the target attribute itself in order to
  // use the SSE4.1 helpers inline.
  auto value = [&](const float* p) __attribute__((target("sse4.1"))) {
    const __m128 x = _mm_loadu_ps(p);
    // kScaled is known at compile time, so the plain form does no arithmetic on x before the
    // clamp.
    return kScaled ? _mm_add_ps(ov, _mm_mul_ps(kv, x)) : x;
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // With k = 2 and o = 10, an element of 130 becomes 270 and is stored as 255, and -20 becomes
    // -30 and is stored as 0.
    const __m128i b = packBytes16(value(a + i), value(a + i + 4), value(a + i + 8), value(a + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), b);
  }
  for (; i + 4 <= n; i += 4) store32(bytes + i, packBytes4(value(a + i)));
  // The tail relies on floatToByte clamping and rounding as roundedBytes32 does; otherwise the
  // last elements would differ from the rest.
  for (; i < n; ++i) bytes[i] = floatToByte(kScaled ? o + k * a[i] : a[i]);
}

VV_SSE41 void floatsToBytesDitheredSse41(const float* a, const float* row, int64_t start, uint8_t* bytes,
                                         int64_t n) {
  int64_t i = 0;
  // Each pass takes the largest step that fits both the elements left and the row before it wraps.
  // With start = 248 and n = 32 the steps are 4, 4, 16, 4, 4.
  while (i < n) {
    // The mask is the remainder modulo 256, so the row repeats: start = 248 with i = 8 is back at
    // entry 0.
    const int64_t p = (start + i) & 255;
    // A group of 16 reads row entries p to p + 15, so p may be at most 240 to stay within the 256
    // floats. The limit of 252 for groups of 4 follows the same rule.
    if (n - i >= 16 && p <= 240) {
      const float* s = a + i;
      const float* r = row + p;
      const __m128i b = packBytes16(
          _mm_add_ps(_mm_loadu_ps(s), _mm_loadu_ps(r)), _mm_add_ps(_mm_loadu_ps(s + 4), _mm_loadu_ps(r + 4)),
          _mm_add_ps(_mm_loadu_ps(s + 8), _mm_loadu_ps(r + 8)),
          _mm_add_ps(_mm_loadu_ps(s + 12), _mm_loadu_ps(r + 12)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), b);
      i += 16;
    } else if (n - i >= 4 && p <= 252) {
      store32(bytes + i, packBytes4(_mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(row + p))));
      i += 4;
    } else {
      // With start a multiple of 8, p stays a multiple of 4 through the groups, so single steps
      // are left for the final one to three elements.
      bytes[i] = floatToByte(a[i] + row[p]);
      ++i;
    }
  }
}

VV_SSE41 void mulHighWordsToBytesSse41(const uint16_t* a, const uint16_t* b, uint8_t* bytes, int64_t n) {
  // The cap must come before packing, because _mm_packus_epi16 reads its input as signed. A high
  // half of 0x9000 would count as negative and pack to 0 instead of 255.
  const __m128i limit = _mm_set1_epi16(255);
  auto product = [&](int64_t i) __attribute__((target("sse4.1"))) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // mulhi keeps the upper 16 bits of each 32-bit product, which is the division by 65536 rounded
    // down. For 512 * 32768 = 2^24 that is 256, capped to 255.
    return _mm_min_epu16(_mm_mulhi_epu16(x, y), limit);
  };
  // Checked once: each group writes 16 bytes, so the alignment of the first store holds for the
  // rest.
  const bool stream = isAligned16(bytes);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_packus_epi16(product(i), product(i + 8));
    if (stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(bytes + i), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), v);
  }
  // Orders the non-temporal stores ahead of later ones, so another thread that sees a later store
  // also sees these bytes.
  if (stream) _mm_sfence();
  for (; i + 8 <= n; i += 8) {
    const __m128i p = product(i);
    // Packing p with itself fills both halves with the same bytes; the low 8 are stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(p, p));
  }
  for (; i < n; ++i) {
    // The cast makes the multiplication unsigned. Two plain 16-bit operands would be promoted to
    // int, and 65535 * 65535 overflows it.
    const uint32_t p = (uint32_t(a[i]) * b[i]) >> 16;
    bytes[i] = uint8_t(p < 255 ? p : 255);
  }
}

// Bits 32..47 of the four 64-bit products a * b, as 32-bit lanes.
VV_SSE41 inline __m128i fixedScale4(__m128i a, __m128i b) {
  // _mm_mul_epu32 multiplies the low 32 bits of each 64-bit half, so this covers elements 0 and 2.
  const __m128i even = _mm_mul_epu32(a, b);
  // The shift moves elements 1 and 3 into the low positions so that the same instruction can
  // multiply them.
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // The upper halves of the even products are shifted down into lanes 0 and 2. Those of the odd
  // products already sit in lanes 1 and 3, which the 0xCC blend takes from odd.
  const __m128i high = _mm_blend_epi16(_mm_srli_epi64(even, 32), odd, 0xCC);
  // Dropping bits above 15 makes the later pack exact. Without this, _mm_packus_epi32 would
  // saturate larger values instead of keeping their low 16 bits.
  return _mm_and_si128(high, _mm_set1_epi32(0xFFFF));
}

VV_SSE41 void fixedScaleToWordsSse41(const uint32_t* a, const uint32_t* b, uint16_t* words, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto at = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i lo = fixedScale4(at(a + i), at(b + i));
    const __m128i hi = fixedScale4(at(a + i + 4), at(b + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), _mm_packus_epi32(lo, hi));
  }
  // One operand is widened first so the product keeps all 64 bits. The cast then wraps: a shifted
  // value of 0x10005 is stored as 5, as in the groups.
  for (; i < n; ++i) words[i] = uint16_t((uint64_t(a[i]) * b[i]) >> 32);
}

VV_SSE41 void rgbToLumaChromaSse41(const float* r, const float* g, const float* b, float* y, float* cr,
                                   float* cb, int64_t n) {
  const __m128 wr = _mm_set1_ps(kYFromR), wg = _mm_set1_ps(kYFromG), wb = _mm_set1_ps(kYFromB);
  const __m128 kr = _mm_set1_ps(kCrFromRMinusY), kb = _mm_set1_ps(kCbFromBMinusY);
  // There is no tail loop: with n = 7, four elements are written and the last three of each target
  // are left as they were.
  for (int64_t i = 0; i + 4 <= n; i += 4) {
    // All three channels are loaded before any store, so y, cr and cb may reuse the r, g and b
    // arrays.
    const __m128 R = _mm_loadu_ps(r + i), G = _mm_loadu_ps(g + i), B = _mm_loadu_ps(b + i);
    // Red and green are added before blue, and changing that order could alter the last bit. The
    // weights add up to 1, so R = G = B = 100 gives Y of about 100 and both differences near 0.
    const __m128 Y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, R), _mm_mul_ps(wg, G)), _mm_mul_ps(wb, B));
    _mm_storeu_ps(y + i, Y);
    // Uses the registers, not the arrays: if y is the same array as r, r[i] has already been
    // overwritten by the store above.
    _mm_storeu_ps(cr + i, _mm_mul_ps(_mm_sub_ps(R, Y), kr));
    _mm_storeu_ps(cb + i, _mm_mul_ps(_mm_sub_ps(B, Y), kb));
  }
}

VV_SSE41 void lumaChromaToRgbSse41(const float* y, const float* cr, const float* cb, float* r, float* g,
                                   float* b, int64_t n) {
  const __m128 kr = _mm_set1_ps(kRFromCr), kgb = _mm_set1_ps(kGFromCb), kgr = _mm_set1_ps(kGFromCr);
  const __m128 kb = _mm_set1_ps(kBFromCb);
  // As in the forward conversion, elements past the last full group of 4 are not written.
  for (int64_t i = 0; i + 4 <= n; i += 4) {
    const __m128 Y = _mm_loadu_ps(y + i), Cr = _mm_loadu_ps(cr + i), Cb = _mm_loadu_ps(cb + i);
    _mm_storeu_ps(r + i, _mm_add_ps(Y, _mm_mul_ps(kr, Cr)));
    // Green takes away a share of both differences, Cb first. For Y = 100, Cb = 0, Cr = 10 the
    // result is R = 114.022, G = 92.855, B = 100.
    _mm_storeu_ps(g + i, _mm_sub_ps(_mm_sub_ps(Y, _mm_mul_ps(kgb, Cb)), _mm_mul_ps(kgr, Cr)));
    _mm_storeu_ps(b + i, _mm_add_ps(Y, _mm_mul_ps(kb, Cb)));
  }
}

VV_SSE41 void splitPixels8Sse41(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                                int64_t n) {
  // Per 4 pixels: bytes grouped by channel, then a 4 x 4 transpose of 32-bit groups.
  const __m128i byChannel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // A pixel is 4 bytes, so the source offset is 4 * i while the planes use i. One round reads 64
    // bytes and writes 16 to each plane.
    const __m128i* src = reinterpret_cast<const __m128i*>(pixels + 4 * i);
    // Afterwards the register holds byte 0 of its four pixels, then byte 1, byte 2 and byte 3,
    // four of each.
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(src), byChannel);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(src + 1), byChannel);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(src + 2), byChannel);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(src + 3), byChannel);
    // ab0 now holds channel 0 of a and of b, followed by channel 1 of both; ab1 holds channels 2
    // and 3 in the same layout.
    const __m128i ab0 = _mm_unpacklo_epi32(a, b), ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i cd0 = _mm_unpacklo_epi32(c, d), cd1 = _mm_unpackhi_epi32(c, d);
    // Joining the low halves of ab0 and cd0 gives channel 0 of all 16 pixels in order; the high
    // halves give channel 1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + i), _mm_unpacklo_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + i), _mm_unpackhi_epi64(ab0, cd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + i), _mm_unpacklo_epi64(ab1, cd1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + i), _mm_unpackhi_epi64(ab1, cd1));
  }
  // Up to 15 pixels remain. The pixel pointer moves by bytes and the plane pointers by elements,
  // so the two offsets differ.
  if (i < n) reference::splitPixels8Kernel(pixels + 4 * i, p0 + i, p1 + i, p2 + i, p3 + i, n - i);
}

VV_SSE41 void mergePixels8Sse41(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                                uint8_t* pixels, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    auto at = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i a = at(p0 + i), b = at(p1 + i), c = at(p2 + i), d = at(p3 + i);
    // Interleaves planes 0 and 1 into byte pairs a0 b0 a1 b1 and so on; the next line does the
    // same for planes 2 and 3.
    const __m128i ab0 = _mm_unpacklo_epi8(a, b), ab1 = _mm_unpackhi_epi8(a, b);
    const __m128i cd0 = _mm_unpacklo_epi8(c, d), cd1 = _mm_unpackhi_epi8(c, d);
    __m128i* dst = reinterpret_cast<__m128i*>(pixels + 4 * i);
    // Interleaving the pairs as 16-bit units yields whole pixels a0 b0 c0 d0. The four stores must
    // keep this order, as each holds the next four pixels.
    _mm_storeu_si128(dst, _mm_unpacklo_epi16(ab0, cd0));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(ab0, cd0));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(ab1, cd1));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(ab1, cd1));
  }
  if (i < n) reference::mergePixels8Kernel(p0 + i, p1 + i, p2 + i, p3 + i, pixels + 4 * i, n - i);
}

VV_SSE41 void splitPixelsFloatSse41(const float* pixels, float* p0, float* p1, float* p2, float* p3,
                                    bool squareRoot, float scale, int64_t n) {
  const __m128 sv = _mm_set1_ps(scale);
  const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)));
  auto finish = [&](__m128 v) __attribute__((target("sse4.1"))) {
    // Takes the root of the magnitude and then restores the sign, so -9 gives -3 rather than NaN.
    if (squareRoot) v = _mm_or_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, v)), _mm_and_ps(v, signMask));
    // Scaling comes after the root: -9 with a scale of 2 ends as -6.
    return _mm_mul_ps(v, sv);
  };
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(pixels + 4 * i), b = _mm_loadu_ps(pixels + 4 * i + 4);
    __m128 c = _mm_loadu_ps(pixels + 4 * i + 8), d = _mm_loadu_ps(pixels + 4 * i + 12);
    // Turns four pixels of four floats into four rows of one channel each, so a holds float 0 of
    // all four pixels.
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(p0 + i, finish(a));
    _mm_storeu_ps(p1 + i, finish(b));
    _mm_storeu_ps(p2 + i, finish(c));
    _mm_storeu_ps(p3 + i, finish(d));
  }
  if (i < n)
    reference::splitPixelsFloatKernel(pixels + 4 * i, p0 + i, p1 + i, p2 + i, p3 + i, squareRoot, scale, n - i);
}

VV_SSE41 void mergePixelsFloatSse41(const float* p0, const float* p1, const float* p2, const float* p3,
                                    float* pixels, bool square, float scale, int64_t n) {
  const __m128 sv = _mm_set1_ps(scale);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  auto start = [&](const float* p) __attribute__((target("sse4.1"))) {
    // Scaling comes before squaring, so the scale is squared too. Merging with the reciprocal of a
    // split's scale thus undoes a square-root split, apart from rounding.
    const __m128 t = _mm_mul_ps(sv, _mm_loadu_ps(p));
    // Multiplying by the magnitude keeps the sign: a scale of 0.5 turns -6 into -3 and then -9.
    return square ? _mm_mul_ps(t, _mm_and_ps(t, absMask)) : t;
  };
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // All four planes are read and finished before the transpose, which then arranges them as four
    // consecutive pixels.
    __m128 a = start(p0 + i), b = start(p1 + i), c = start(p2 + i), d = start(p3 + i);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(pixels + 4 * i, a);
    _mm_storeu_ps(pixels + 4 * i + 4, b);
    _mm_storeu_ps(pixels + 4 * i + 8, c);
    _mm_storeu_ps(pixels + 4 * i + 12, d);
  }
  if (i < n)
    reference::mergePixelsFloatKernel(p0 + i, p1 + i, p2 + i, p3 + i, pixels + 4 * i, square, scale, n - i);
}

VV_SSE41 void copyMemorySse41(void* target, const void* source, int64_t bytes, bool streaming) {
  auto* t = static_cast<uint8_t*>(target);
  const auto* s = static_cast<const uint8_t*>(source);
  // Streaming needs an aligned target, while the source may have any alignment because it is read
  // with unaligned loads.
  const bool stream = streaming && isAligned16(t);
  int64_t i = 0;
  // A copy of 45 bytes takes one block of 32, three words and one single byte.
  for (; i + 32 <= bytes; i += 32) {
    // Both halves are loaded before either is stored: a target below the source stays correct.
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    if (stream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(t + i), v0);
      _mm_stream_si128(reinterpret_cast<__m128i*>(t + i + 16), v1);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), v0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i + 16), v1);
    }
  }
  // Comes after the last streamed block, so those writes are ordered before the tail and before
  // anything the caller stores next.
  if (stream) _mm_sfence();
  for (; i + 4 <= bytes; i += 4) {
    // Going through w lets memcpy handle any alignment, and the whole word is read before it is
    // written, as with the blocks above.
    uint32_t w;
    std::memcpy(&w, s + i, 4);
    std::memcpy(t + i, &w, 4);
  }
  for (; i < bytes; ++i) t[i] = s[i];
}

}  // namespace

void bytesToFloats(const uint8_t* bytes, float* d, int64_t n) {
  VV_DISPATCH(bytesToFloatsSse41(bytes, d, n), reference::bytesToFloats(bytes, d, n));
}
void addScaledBytes(const uint8_t* bytes, const float* a, float* d, int64_t n, float k) {
  VV_DISPATCH(addScaledBytesSse41(bytes, a, d, n, k), reference::addScaledBytes(bytes, a, d, n, k));
}
void addScaledWords(const uint16_t* words, const float* a, float* d, int64_t n, float k) {
  VV_DISPATCH(addScaledWordsSse41(words, a, d, n, k), reference::addScaledWords(words, a, d, n, k));
}
void accumulateScaledBytesProduct(const uint8_t* bytes, const float* w, float* acc, int64_t n, float k) {
  VV_DISPATCH(accumulateBytesProductSse41(bytes, w, acc, n, k),
              reference::accumulateScaledBytesProduct(bytes, w, acc, n, k));
}
void accumulateScaledWordsProduct(const uint16_t* words, const float* w, float* acc, int64_t n, float k) {
  VV_DISPATCH(accumulateWordsProductSse41(words, w, acc, n, k),
              reference::accumulateScaledWordsProduct(words, w, acc, n, k));
}
void floatsToBytes(const float* a, uint8_t* bytes, int64_t n) {
  // The factor 1 and offset 0 just fill the parameters; the plain form does not use them.
  VV_DISPATCH(floatsToBytesSse41<false>(a, bytes, n, 1.0f, 0.0f), reference::floatsToBytes(a, bytes, n));
}
void floatsToBytesScaled(const float* a, uint8_t* bytes, int64_t n, float k, float o) {
  VV_DISPATCH(floatsToBytesSse41<true>(a, bytes, n, k, o), reference::floatsToBytesScaled(a, bytes, n, k, o));
}
void floatsToBytesDithered(const float* a, const float* ditherRow, int64_t start, uint8_t* bytes, int64_t n) {
  VV_DISPATCH(floatsToBytesDitheredSse41(a, ditherRow, start, bytes, n),
              reference::floatsToBytesDithered(a, ditherRow, start, bytes, n));
}
void mulHighWordsToBytes(const uint16_t* a, const uint16_t* b, uint8_t* bytes, int64_t n) {
  VV_DISPATCH(mulHighWordsToBytesSse41(a, b, bytes, n), reference::mulHighWordsToBytes(a, b, bytes, n));
}
void fixedScaleToWords(const uint32_t* a, const uint32_t* b, uint16_t* words, int64_t n) {
  VV_DISPATCH(fixedScaleToWordsSse41(a, b, words, n), reference::fixedScaleToWords(a, b, words, n));
}
void rgbToLumaChroma(const float* r, const float* g, const float* b, float* y, float* cr, float* cb, int64_t n) {
  VV_DISPATCH(rgbToLumaChromaSse41(r, g, b, y, cr, cb, n), reference::rgbToLumaChroma(r, g, b, y, cr, cb, n));
}
void rgbToLumaChroma2(const float* r, const float* g, const float* b, float* y, float* cr, float* cb,
                      int64_t n) {
  // Runs the same vector routine as rgbToLumaChroma, so a change there affects both functions. The
  // single-element path has its own reference function.
  VV_DISPATCH(rgbToLumaChromaSse41(r, g, b, y, cr, cb, n), reference::rgbToLumaChroma2(r, g, b, y, cr, cb, n));
}
void lumaChromaToRgb(const float* y, const float* cr, const float* cb, float* r, float* g, float* b, int64_t n) {
  VV_DISPATCH(lumaChromaToRgbSse41(y, cr, cb, r, g, b, n), reference::lumaChromaToRgb(y, cr, cb, r, g, b, n));
}
void splitPixels8Kernel(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t n) {
  VV_DISPATCH(splitPixels8Sse41(pixels, p0, p1, p2, p3, n),
              reference::splitPixels8Kernel(pixels, p0, p1, p2, p3, n));
}
void mergePixels8Kernel(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t n) {
  VV_DISPATCH(mergePixels8Sse41(p0, p1, p2, p3, pixels, n),
              reference::mergePixels8Kernel(p0, p1, p2, p3, pixels, n));
}
void splitPixelsFloatKernel(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool squareRoot,
                            float scale, int64_t n) {
  VV_DISPATCH(splitPixelsFloatSse41(pixels, p0, p1, p2, p3, squareRoot, scale, n),
              reference::splitPixelsFloatKernel(pixels, p0, p1, p2, p3, squareRoot, scale, n));
}
void mergePixelsFloatKernel(const float* p0, const float* p1, const float* p2, const float* p3, float* pixels,
                            bool square, float scale, int64_t n) {
  VV_DISPATCH(mergePixelsFloatSse41(p0, p1, p2, p3, pixels, square, scale, n),
              reference::mergePixelsFloatKernel(p0, p1, p2, p3, pixels, square, scale, n));
}
void copyMemory(void* target, const void* source, int64_t bytes, bool streaming) {
  // Gives the byte count the name n, which the other kernels that use VV_DISPATCH have as a
  // parameter.
  const int64_t n = bytes;
  VV_DISPATCH(copyMemorySse41(target, source, bytes, streaming),
              reference::copyMemory(target, source, bytes, streaming));
}
