/*
 * Converts planar pixels between sample types, packs and unpacks four-channel pixels, shrinks
 * planes, reorders field lines and changes the gamma coding. The free functions take raw pointers;
 * the Image methods gather their planes and run them through these functions or through loops of
 * their own. Where processorInfo.useVectorPaths is set, vector kernels take the part they can and
 * scalar code does the rest. The dither for 8-bit and 16-bit targets starts from fixed seeds in
 * each call, so repeating a call on the same path repeats its result.
 */
#include "engine/runtime/image_conversions.h"

#include <type_traits>
#include <cmath>
#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/vector_kernels_reference.h"

namespace {

constexpr uint32_t kDitherSeed = 0x93F02C74u;
// Seeds both the row offsets of the 8-bit dither and the bit source of the 16-bit one. Another
// value changes the low bits of quantized output.
constexpr uint32_t kQuantizerSeed = 0x8C10FC91u;
constexpr uint32_t kDownscaleBoundsCode = 0x3D5C0A17u;
constexpr uint32_t kFieldScratchCode = 0x6B21E4C9u;

struct DitherValues {
  alignas(16) float values[kDitherTableSize];
};

// Each value advances the generator ten times.
constexpr DitherValues initDitherTable() {
  DitherValues table{};
  uint32_t x = kDitherSeed;
  for (float& value : table.values) {
    for (int k = 0; k < 10; ++k) x = nextMixWord(x);
    // The low seven bits, 0 to 127, become -63/256 to 64/256, so the dither moves a sample by at
    // most a quarter of an 8-bit step before rounding.
    value = static_cast<float>(static_cast<int32_t>(x & 0x7F) - 63) / 256.0f;
  }
  return table;
}

// Computed at compile time, so the table is ready before any code runs.
constinit const DitherValues kDitherValues = initDitherTable();

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// clamped(rounded(v)) to 0..255; NaN gives 0 as the vector conversion does.
inline uint8_t roundToByte(float v) {
  // Written as a negated comparison so that NaN, which compares false with everything, leaves here
  // too and never reaches lrintf. In the default rounding mode halves go to the even neighbour:
  // 2.5 gives 2 and 3.5 gives 4.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(std::lrintf(v));
}

// clamped(rounded(v)) to 0..65535; NaN gives 0.
inline uint16_t roundToWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(std::lrintf(v));
}

void ditherRowScalar(const float* a, const float* ditherRow, int64_t start, uint8_t* bytes, int64_t n) {
  // The mask wraps within the 256 values of one dither row, so n may be larger than that.
  for (int64_t i = 0; i < n; ++i) bytes[i] = roundToByte(a[i] + ditherRow[(start + i) & 255]);
}

// The 16-bit dither source: two bits per sample, refilled from the generator
// when the word runs empty.
struct DitherBits {
  uint32_t bits = kQuantizerSeed;
  uint32_t generator = kQuantizerSeed;
  // Returns -1, 0, 1 or 2. The seed ends in the bits 10 01 00 01, read from the right, so the
  // first four offsets are 0, -1, 0 and 1. A word serves at most 16 samples, and fewer when its
  // upper bits are zero, because the refill happens as soon as nothing but zeros is left.
  int32_t next() {
    const int32_t offset = static_cast<int32_t>(bits & 3) - 1;
    bits >>= 2;
    if (bits == 0) {
      generator = nextMixWord(generator);
      bits = generator;
    }
    return offset;
  }
};

void quantizeRowToWords(const float* a, uint16_t* words, int64_t n, DitherBits& dither) {
  // Samples draw their dither bits from right to left, and the source runs on from row to row.
  // Changing the direction or the row order gives samples other offsets.
  for (int64_t i = n - 1; i >= 0; --i) {
    // 1028 is 4 x 257, so the value is held in quarters of a 16-bit step. The offset is added in
    // quarters and the shift by 2 removes them: 100.0 becomes 102800, and with offsets -1 to 2 the
    // result is 25699 once and 25700 three times.
    float scaled = a[i] * 1028.0f;
    // Far outside the target range (and NaN): pinned, so the rounding below stays defined.
    if (!(scaled > -1.0e9f)) scaled = -1.0e9f;
    if (scaled > 1.0e9f) scaled = 1.0e9f;
    const int64_t q = static_cast<int64_t>(std::lrintf(scaled)) + dither.next();
    // The shift rounds towards minus infinity, so -1 stays -1 and the clamp below turns it into 0.
    const int64_t v = q >> 2;
    words[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
  }
}

template <bool Vector>
void quantizeRows(const float* source, int64_t sourcePitch, void* target, int32_t targetSampleType,
                  int64_t targetPitch, int64_t n, int64_t rowCount) {
  // Pitches are in bytes, n in samples. The Vector switch matters only for 8-bit targets; the
  // other two types run the same code either way.
  if (n <= 0 || rowCount <= 0) return;
  const auto* src = reinterpret_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(target);
  const int64_t rowBytes = n * static_cast<int64_t>(sizeof(float));
  // The next row is fetched ahead only when at least 128 bytes lie between the end of one row and
  // the start of the next.
  const bool prefetch = sourcePitch - rowBytes >= 128;
  auto prefetchNext = [&](int64_t r) {
    if (!prefetch || r + 1 >= rowCount) return;
    const uint8_t* next = src + (r + 1) * sourcePitch;
    // Covers the first 256 bytes of the next row. A shorter row is no problem, since a prefetch
    // beyond it does not fault.
    for (int k = 0; k < 4; ++k) __builtin_prefetch(next + 64 * k);
  };

  switch (targetSampleType) {
    case stUInt8: {
      // Runs over the multiples of 8 from 0 to 248. The low seven bits of the seed are 17, so the
      // second row starts at (17 + 0 + 8) & 0xF8 = 24.
      int64_t start = 0;
      uint32_t w = kQuantizerSeed;
      for (int64_t r = 0; r < rowCount; ++r) {
        prefetchNext(r);
        const auto* a = reinterpret_cast<const float*>(src + r * sourcePitch);
        // Four dither rows of 256 values take turns, so the table must hold at least 1024 values.
        const float* ditherRow = ditherTable + 256 * (r & 3);
        if constexpr (Vector) {
          floatsToBytesDithered(a, ditherRow, start, dst + r * targetPitch, n);
        } else {
          ditherRowScalar(a, ditherRow, start, dst + r * targetPitch, n);
        }
        // Each row's dither starts at a multiple of 8, so a group never wraps.
        start = (static_cast<int64_t>(w & 0x7F) + start + 8) & 0xF8;
        w = nextMixWord(w);
      }
      break;
    }
    case stUInt16: {
      // Declared outside the row loop so that the bit pattern does not repeat in each row.
      DitherBits dither;
      for (int64_t r = 0; r < rowCount; ++r) {
        prefetchNext(r);
        quantizeRowToWords(reinterpret_cast<const float*>(src + r * sourcePitch),
                           reinterpret_cast<uint16_t*>(dst + r * targetPitch), n, dither);
      }
      break;
    }
    case stFloat:
      for (int64_t r = 0; r < rowCount; ++r) {
        prefetchNext(r);
        // Float targets keep their exact values; no dither and no clamping.
        copyMemory(dst + r * targetPitch, src + r * sourcePitch, rowBytes, false);
      }
      break;
    default:
      break;
  }
}

// Box averages over the bounds of downscaleTo. Sums run row by row from the
// top, each row from its right end to its left end.
template <typename T, typename Sum>
void downscalePlane(const Image& source, const T* sourcePlane, T* targetPlane, int64_t targetWidth,
                    int64_t targetHeight) {
  const int64_t sw = source.width;
  const int64_t sh = source.height;
  if (targetWidth <= 0 || targetHeight <= 0 || sw <= 0 || sh <= 0) return;
  // One entry more than there are columns: box j runs from entry j up to entry j + 1, and the last
  // entry closes the last box.
  auto* cols = static_cast<int64_t*>(Malloc((targetWidth + 1) * 8, kDownscaleBoundsCode));
  int64_t* rows;
  try {
    rows = static_cast<int64_t*>(Malloc((targetHeight + 1) * 8, kDownscaleBoundsCode));
  } catch (...) {
    freeMemory(cols);  // out of memory for the second table: the first goes back
    throw;
  }
  auto fillBounds = [](int64_t* bounds, int64_t sourceSize, int64_t targetSize) {
    // Shrinking 10 samples to 4 gives a step of 2.5 and the bounds 0, 2, 5, 7, 10, hence boxes of
    // 2, 3, 2 and 3 samples.
    const float s = static_cast<float>(sourceSize) / static_cast<float>(targetSize);
    for (int64_t j = 0; j < targetSize; ++j) {
      const int64_t b = static_cast<int64_t>(static_cast<float>(j) * s);
      // Single-precision rounding must not push a start past the last sample.
      bounds[j] = b < sourceSize ? b : sourceSize - 1;
    }
    bounds[targetSize] = sourceSize;
  };
  fillBounds(cols, sw, targetWidth);
  fillBounds(rows, sh, targetHeight);

  for (int64_t i = 0; i < targetHeight; ++i) {
    const int64_t r0 = rows[i];
    // When the target is larger than the source, neighbouring starts coincide and a box would be
    // empty. Taking at least one row repeats the sample instead and keeps count above zero; the
    // columns below follow the same rule.
    const int64_t r1 = rows[i + 1] > r0 ? rows[i + 1] : r0 + 1;
    for (int64_t j = 0; j < targetWidth; ++j) {
      const int64_t c0 = cols[j];
      const int64_t c1 = cols[j + 1] > c0 ? cols[j + 1] : c0 + 1;
      Sum sum = 0;
      for (int64_t r = r0; r < r1; ++r) {
        const T* row = sourcePlane + r * sw;
        // The direction matters for float sums, whose rounding depends on the order of the
        // additions.
        for (int64_t c = c1 - 1; c >= c0; --c) sum += static_cast<Sum>(row[c]);
      }
      const int64_t count = (r1 - r0) * (c1 - c0);
      if constexpr (std::is_floating_point_v<Sum>) {
        targetPlane[i * targetWidth + j] = sum / static_cast<float>(count);
      } else {
        // Integer averages drop the fraction: 1 and 2 average to 1.
        targetPlane[i * targetWidth + j] = static_cast<T>(sum / count);
      }
    }
  }
  freeMemory(rows);
  freeMemory(cols);
}

}  // namespace

// A reference to the constant table, not a copy, so it too is usable before any dynamic
// initialisation.
const float (&ditherTable)[kDitherTableSize] = kDitherValues.values;

void quantizeFloatRows(const float* source, int64_t sourcePitch, void* target, int32_t targetSampleType,
                       int64_t targetPitch, int64_t samplesPerRow, int64_t rowCount) {
  if (processorInfo.useVectorPaths) {
    quantizeRows<true>(source, sourcePitch, target, targetSampleType, targetPitch, samplesPerRow, rowCount);
  } else {
    quantizeRows<false>(source, sourcePitch, target, targetSampleType, targetPitch, samplesPerRow, rowCount);
  }
}

// Takes the scalar path whatever the processor switch says.
void quantizeFloatRowsScalar(const float* source, int64_t sourcePitch, void* target,
                             int32_t targetSampleType, int64_t targetPitch, int64_t samplesPerRow,
                             int64_t rowCount) {
  quantizeRows<false>(source, sourcePitch, target, targetSampleType, targetPitch, samplesPerRow, rowCount);
}

// ---- pixel packing

void splitPixels8Scalar(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3,
                        int64_t count) {
  reference::splitPixels8Kernel(pixels, p0, p1, p2, p3, count);
}

void mergePixels8Scalar(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* pixels, int64_t count) {
  reference::mergePixels8Kernel(p0, p1, p2, p3, pixels, count);
}

void splitPixelsFloatScalar(const float* pixels, float* p0, float* p1, float* p2, float* p3,
                            bool squareRoot, float scale, int64_t count) {
  // All four outputs are written, so none of them may be null.
  float* planes[4] = {p0, p1, p2, p3};
  // Root and scaling are done in double, and the result is narrowed to float only when stored.
  const double k = scale;
  for (int64_t i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) {
      double v = pixels[4 * i + c];
      // Negative values take the root of their magnitude and keep their sign, which avoids NaN.
      // With scale 255, 0.25 becomes 0.5 and then 127.5.
      if (squareRoot) v = v >= 0.0 ? std::sqrt(v) : -std::sqrt(-v);
      planes[c][i] = static_cast<float>(k * v);
    }
  }
}

void mergePixelsFloatScalar(const float* p0, const float* p1, const float* p2, const float* p3,
                            float* pixels, bool square, float scale, int64_t count) {
  const float* planes[4] = {p0, p1, p2, p3};
  for (int64_t i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) {
      // Scales first and squares afterwards, the reverse of the order when splitting, so undoing a
      // split takes the reciprocal scale: 127.5 / 255 = 0.5, squared 0.25.
      float t = scale * planes[c][i];
      // Multiplying by the magnitude keeps the sign: -0.5 gives -0.25.
      if (square) t *= std::fabs(t);
      pixels[4 * i + c] = t;
    }
  }
}

namespace {

bool allAligned(const void* a, const void* b, const void* c, const void* d, const void* e) {
  return aligned16(a) && aligned16(b) && aligned16(c) && aligned16(d) && aligned16(e);
}

// Pixels the vector kernels take: the count rounded down to a multiple of the
// group, when the switch is on, there is at least one group and every array is aligned.
int64_t vectorPixels(int64_t count, int64_t group, bool aligned) {
  if (!processorInfo.useVectorPaths || count < group || !aligned) return 0;
  // The mask needs group to be a power of two. With 37 pixels and a group of 16 the kernel takes
  // 32 and the scalar code the last 5.
  return count & ~(group - 1);
}

}  // namespace

void splitPixels8(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t count) {
  if (count <= 0) return;
  // One misaligned array sends all pixels to the scalar code, as bulk is then 0. The interleaved
  // side advances four samples for each pixel, the planes one.
  const int64_t bulk = vectorPixels(count, 16, allAligned(pixels, p0, p1, p2, p3));
  if (bulk > 0) splitPixels8Kernel(pixels, p0, p1, p2, p3, bulk);
  splitPixels8Scalar(pixels + 4 * bulk, p0 + bulk, p1 + bulk, p2 + bulk, p3 + bulk, count - bulk);
}

void mergePixels8(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                  uint8_t* pixels, int64_t count) {
  if (count <= 0) return;
  const int64_t bulk = vectorPixels(count, 16, allAligned(pixels, p0, p1, p2, p3));
  if (bulk > 0) mergePixels8Kernel(p0, p1, p2, p3, pixels, bulk);
  mergePixels8Scalar(p0 + bulk, p1 + bulk, p2 + bulk, p3 + bulk, pixels + 4 * bulk, count - bulk);
}

void splitPixelsFloat(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool squareRoot,
                      float scale, int64_t count) {
  if (count <= 0) return;
  // Four floats fill 16 bytes, so a group is 4 pixels here instead of the 16 of the byte version.
  const int64_t bulk = vectorPixels(count, 4, allAligned(pixels, p0, p1, p2, p3));
  if (bulk > 0) splitPixelsFloatKernel(pixels, p0, p1, p2, p3, squareRoot, scale, bulk);
  splitPixelsFloatScalar(pixels + 4 * bulk, p0 + bulk, p1 + bulk, p2 + bulk, p3 + bulk, squareRoot, scale,
                         count - bulk);
}

void mergePixelsFloat(const float* p0, const float* p1, const float* p2, const float* p3, float* pixels,
                      bool square, float scale, int64_t count) {
  if (count <= 0) return;
  const int64_t bulk = vectorPixels(count, 4, allAligned(pixels, p0, p1, p2, p3));
  if (bulk > 0) mergePixelsFloatKernel(p0, p1, p2, p3, pixels, square, scale, bulk);
  mergePixelsFloatScalar(p0 + bulk, p1 + bulk, p2 + bulk, p3 + bulk, pixels + 4 * bulk, square, scale,
                         count - bulk);
}

// ---- sample type conversion

void convertSampleRect(const void* source, int32_t sourceSampleType, int64_t sourcePitch, void* target,
                       int32_t targetSampleType, int64_t targetPitch, int64_t width, int64_t height) {
  // Both pitches are in bytes, the width in samples. An unknown sample type or an empty rectangle
  // leaves the target untouched.
  const int64_t sourceBytes = sampleTypeBytes(sourceSampleType);
  const int64_t targetBytes = sampleTypeBytes(targetSampleType);
  if (width <= 0 || height <= 0 || sourceBytes == 0 || targetBytes == 0) return;
  for (int64_t r = 0; r < height; ++r) {
    const void* s = static_cast<const uint8_t*>(source) + r * sourcePitch;
    void* d = static_cast<uint8_t*>(target) + r * targetPitch;
    if (sourceSampleType == targetSampleType) {
      copyMemory(d, s, width * sourceBytes, false);
      continue;
    }
    const auto* s8 = static_cast<const uint8_t*>(s);
    const auto* s16 = static_cast<const uint16_t*>(s);
    const auto* sf = static_cast<const float*>(s);
    auto* d8 = static_cast<uint8_t*>(d);
    auto* d16 = static_cast<uint16_t*>(d);
    auto* df = static_cast<float*>(d);
    // Folds both types into one number, which is unique because the types run from 0 to 2: 16-bit
    // to float is 1 x 3 + 2 = 5. Equal types were copied above, so six cases remain.
    switch (sourceSampleType * 3 + targetSampleType) {
      case stUInt8 * 3 + stUInt16:
        // 255 becomes 65280: the 8-bit value in the high byte.
        for (int64_t i = 0; i < width; ++i) d16[i] = static_cast<uint16_t>(s8[i] << 8);
        break;
      case stUInt8 * 3 + stFloat:
        bytesToFloats(s8, df, width);
        break;
      case stUInt16 * 3 + stUInt8:
        // Keeps the high byte and drops the low one, which undoes the shift above: 65280 gives 255
        // again.
        for (int64_t i = 0; i < width; ++i) d8[i] = static_cast<uint8_t>(s16[i] >> 8);
        break;
      case stUInt16 * 3 + stFloat: {
        // 257 maps the full ranges onto each other: 65535 becomes 255 and 25700 becomes 100, up to
        // float rounding.
        const float k = 1.0f / 257.0f;
        for (int64_t i = 0; i < width; ++i) df[i] = static_cast<float>(s16[i]) * k;
        break;
      }
      case stFloat * 3 + stUInt8:
        floatsToBytes(sf, d8, width);
        break;
      case stFloat * 3 + stUInt16:
        // Plain rounding with a clamp, without the dither that quantizeFloatRows adds for the same
        // pair of types.
        for (int64_t i = 0; i < width; ++i) d16[i] = roundToWord(sf[i] * 257.0f);
        break;
      default:
        break;
    }
  }
}

// ---- downscaling

void downscalePlaneWords(const Image& source, const uint16_t* sourcePlane, uint16_t* targetPlane,
                         int64_t targetWidth, int64_t targetHeight) {
  // The 64-bit sum leaves room for very large boxes of 16-bit samples.
  downscalePlane<uint16_t, int64_t>(source, sourcePlane, targetPlane, targetWidth, targetHeight);
}

void downscalePlaneFloats(const Image& source, const float* sourcePlane, float* targetPlane,
                          int64_t targetWidth, int64_t targetHeight) {
  downscalePlane<float, float>(source, sourcePlane, targetPlane, targetWidth, targetHeight);
}

// The names carry no dot. An unknown kind gives an empty text, not null, and the results are
// literals that must not be freed.
const char* imageFileExtension(int kind) {
  switch (kind) {
    case 1: return "bmp";
    case 2: return "jpg";
    case 3: return "tif";
    case 4: return "png";
    default: return "";
  }
}

// ---- Image operations

namespace {

// The planes an operation walks: plane 0, planes 1 and 2 unless grey, and
// the alpha plane when present (or not, for the colour-only operations).
int planeList(const Image& image, bool withAlpha, void* out[4]) {
  // The order is fixed, so the lists of two images with the same grey setting and alpha presence
  // match entry by entry. Grey lists its shared buffer once, which keeps in-place operations from
  // being applied to it three times.
  int n = 0;
  out[n++] = image.planes[0];
  if (!image.grey) {
    out[n++] = image.planes[1];
    out[n++] = image.planes[2];
  }
  if (withAlpha && image.alpha) out[n++] = image.alpha;
  return n;
}

}  // namespace

void Image::extractRegion(int64_t x, int64_t y, int64_t regionWidth, int64_t regionHeight, Image& target,
                          int32_t targetSampleType) const {
  // The image cannot be its own target, since allocate could free or resize the planes still to be
  // read.
  if (!hasBuffers || &target == this) return;
  if (!target.allocate(regionWidth, regionHeight, targetSampleType, grey, alpha != nullptr, false)) return;
  void* sourcePlanes[4];
  void* targetPlanes[4];
  const int n = planeList(*this, true, sourcePlanes);
  planeList(target, true, targetPlanes);
  const int64_t sourcePitch = width * bytesPerSample;
  const int64_t targetPitch = regionWidth * target.bytesPerSample;
  for (int k = 0; k < n; ++k) {
    // x and y are used as given, so the caller must keep the region inside the image. In a 16-bit
    // image 100 wide a row has 200 bytes, and x = 10, y = 2 starts at byte 2 x 200 + 20 = 420.
    const auto* start = static_cast<const uint8_t*>(sourcePlanes[k]) + y * sourcePitch + x * bytesPerSample;
    convertSampleRect(start, sampleType, sourcePitch, targetPlanes[k], targetSampleType, targetPitch,
                      regionWidth, regionHeight);
  }
}

void Image::downscaleTo(Image& target, int64_t targetWidth, int64_t targetHeight) const {
  if (!hasBuffers || &target == this) return;
  // Freeing first rules out that allocate keeps a slightly larger buffer set, so the target gets
  // buffers of its exact size.
  target.freeBuffers();
  if (!target.allocate(targetWidth, targetHeight, sampleType, grey, alpha != nullptr, false)) return;
  if (width <= 0 || height <= 0) {
    target.fillZero();  // nothing to average
    return;
  }
  void* sourcePlanes[4];
  void* targetPlanes[4];
  const int n = planeList(*this, true, sourcePlanes);
  planeList(target, true, targetPlanes);
  for (int k = 0; k < n; ++k) {
    switch (sampleType) {
      case stUInt8:
        downscalePlane<uint8_t, int64_t>(*this, static_cast<const uint8_t*>(sourcePlanes[k]),
                                         static_cast<uint8_t*>(targetPlanes[k]), targetWidth, targetHeight);
        break;
      case stUInt16:
        downscalePlaneWords(*this, static_cast<const uint16_t*>(sourcePlanes[k]),
                            static_cast<uint16_t*>(targetPlanes[k]), targetWidth, targetHeight);
        break;
      case stFloat:
        downscalePlaneFloats(*this, static_cast<const float*>(sourcePlanes[k]),
                             static_cast<float*>(targetPlanes[k]), targetWidth, targetHeight);
        break;
      default:
        break;
    }
  }
}

void Image::convertFieldLayout(int32_t requested, GrowingMemoryStack& stack) {
  if (requested == fieldLayout) return;
  if (!hasBuffers) {
    fieldLayout = requested;
    return;
  }
  if (fieldLayout == flFirstField || fieldLayout == flSecondField) {
    // Half-height field images are only relabelled.
    if (requested == flFirstField || requested == flSecondField) fieldLayout = requested;
    // A single field lacks the other field's lines, so a request for a full-frame layout changes
    // nothing.
    return;
  }
  if (fieldLayout != flProgressive && fieldLayout != flStackedFields) return;

  // The last row of an odd-height frame takes no part.
  const int64_t evenRows = height & ~int64_t{1};
  const int64_t half = evenRows / 2;
  const int64_t rowBytes = width * bytesPerSample;
  if (half >= 1 && rowBytes > 0) {
    // One scratch area of half a plane serves the planes in turn. For an odd height the size is
    // rounded from the full sample count, which is never less than half x rowBytes.
    auto* scratch = static_cast<uint8_t*>(stack.push((width * height / 2) * bytesPerSample, kFieldScratchCode));
    void* list[4];
    const int n = planeList(*this, true, list);
    for (int k = 0; k < n; ++k) {
      auto* plane = static_cast<uint8_t*>(list[k]);
      auto row = [&](int64_t r) { return plane + r * rowBytes; };
      if (fieldLayout == flProgressive) {
        // Six rows 0 1 2 3 4 5 become 0 2 4 1 3 5. The odd rows are saved first, because closing
        // up the even ones overwrites them.
        for (int64_t k2 = 0; k2 < half; ++k2) std::memcpy(scratch + k2 * rowBytes, row(2 * k2 + 1), rowBytes);
        // Runs upwards: row k2 is written only after its old content was moved or saved, as its
        // source lies further down.
        for (int64_t k2 = 1; k2 < half; ++k2) std::memcpy(row(k2), row(2 * k2), rowBytes);
        std::memcpy(row(half), scratch, static_cast<size_t>(half * rowBytes));
      } else {
        // The bottom half is saved before the top half is spread over it.
        std::memcpy(scratch, row(half), static_cast<size_t>(half * rowBytes));
        // Runs downwards, because going up would overwrite row 2 with row 1 before row 2 had moved
        // to row 4. Row 0 is already in place.
        for (int64_t k2 = half - 1; k2 >= 1; --k2) std::memcpy(row(2 * k2), row(k2), rowBytes);
        for (int64_t k2 = 0; k2 < half; ++k2) std::memcpy(row(2 * k2 + 1), scratch + k2 * rowBytes, rowBytes);
      }
    }
    stack.popGroup();
  }
  fieldLayout = requested;
  // The order of the rows is part of what the signature covers, so moving them calls for a new
  // one.
  updateSignature();
}

void Image::setGammaMode(int32_t requested) {
  if (sampleType != stFloat) return;
  if (requested == gammaMode) return;
  // Delivered pixels count as square-root coded already, so this request changes neither the
  // pixels nor the stored mode.
  if (requested == gmSquareRootCoded && (gammaMode == gmAsDelivered || gammaMode == gmSquareRootCoded)) return;
  if (!hasBuffers) {
    gammaMode = requested;
    return;
  }
  // The current mode picks the formula: linear pixels are coded as sqrt(255 v), the others decoded
  // as v x v / 255. Both keep 0 and 255 fixed; 63.75 codes to 127.5, and 127.5 decodes to 63.75.
  const bool code = gammaMode == gmLinear;
  if (!code && gammaMode != gmAsDelivered && gammaMode != gmSquareRootCoded) return;

  void* list[4];
  // Leaves the alpha plane out, as gamma applies to colour only.
  const int n = planeList(*this, false, list);
  const int64_t count = width * height;
  for (int k = 0; k < n; ++k) {
    auto* plane = static_cast<float*>(list[k]);
    int64_t bulk = 0;
    if (processorInfo.useVectorPaths && count >= 4) {
      bulk = count & ~int64_t{3};
      if (code) {
        powArray(plane, plane, bulk, 255.0f, 0.5f, 1.0f);
      } else {
        powArray(plane, plane, bulk, 1.0f, 2.0f, 1.0f / 255.0f);
      }
    }
    // Finishes the last 0 to 3 samples after powArray, or does the whole plane when the vector
    // paths are off.
    for (int64_t i = bulk; i < count; ++i) {
      const float v = plane[i];
      if (code) {
        // Negative values are mirrored around zero, so -63.75 codes to -127.5 instead of NaN.
        plane[i] = v >= 0.0f ? std::sqrt(255.0f * v) : -std::sqrt(-255.0f * v);
      } else {
        plane[i] = v >= 0.0f ? v * v / 255.0f : -(v * v) / 255.0f;
      }
    }
  }
  gammaMode = requested;
  // The signature must follow the rewritten pixels, or results cached for the old coding would
  // still match.
  updateSignature();
}

void Image::toFloatPlanes(float* out0, float* out1, float* out2) const {
  if (!hasBuffers) return;
  const int64_t count = width * height;
  float* outs[3] = {out0, out1, out2};
  for (int k = 0; k < 3; ++k) {
    // Rows have no padding, so the whole plane passes as a single row of count samples. Each
    // output needs room for width x height floats, and a grey image fills all three with the same
    // values.
    convertSampleRect(planes[k], sampleType, count * bytesPerSample, outs[k], stFloat,
                      count * static_cast<int64_t>(sizeof(float)), count, 1);
  }
}

void Image::firstPlaneToFloat(float* out) const {
  if (!hasBuffers) return;
  const int64_t count = width * height;
  // Reads one plane only, which for a grey image is all its colour data.
  convertSampleRect(planes[0], sampleType, count * bytesPerSample, out, stFloat,
                    count * static_cast<int64_t>(sizeof(float)), count, 1);
}
