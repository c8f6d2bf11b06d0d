/*
 * Checks the pixel conversions of Image and the row functions beneath them: quantising with
 * dither, changing sample types, cutting out and scaling, reordering fields, gamma coding, and
 * splitting or merging packed pixels. Expected values come from small reference versions written
 * here, from worked tables, or from the scalar variants, which the vector variants must match. The
 * dither helpers replay the same number sequence as the code under test, so they must draw their
 * values in the same order. Some tests switch the vector paths through the shared processorInfo,
 * which a scope object restores. The last test makes one allocation fail and measures what stays
 * behind on the heap.
 */
#include "engine/runtime/image_conversions.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/runtime/runtime_test_helpers.h"

namespace {

// Switches the conversions' vector paths for one scope.
class VectorPaths {
 public:
  // processorInfo is shared by the whole program, so the old setting is kept and put back even
  // when a failed ASSERT leaves the test early.
  explicit VectorPaths(bool on) : saved_(processorInfo.useVectorPaths) { processorInfo.useVectorPaths = on; }
  ~VectorPaths() { processorInfo.useVectorPaths = saved_; }

 private:
  bool saved_;
};

// The upper half of w moves down, and a new upper half is made from a multiple by 257. All of it
// wraps at 32 bits; for example, 1 becomes 0x01010000.
uint32_t mix(uint32_t w) { return (w >> 16) + (((w >> 24) + (w + (w >> 16)) * 257u) << 16); }

// The 16-bit dither offsets in the order the quantiser consumes them.
std::vector<int> wordDitherOffsets(size_t count) {
  std::vector<int> out;
  uint32_t b = 0x8C10FC91, g = 0x8C10FC91;
  while (out.size() < count) {
    // Two bits give an offset from -1 to 2. The lowest byte of the seed, 0x91, yields 0, -1, 0 and
    // 1, lowest bits first.
    out.push_back(static_cast<int>(b & 3) - 1);
    b >>= 2;
    // b is used up by the shifts while g keeps the full state for the next step. The refill comes
    // as soon as the remaining bits are zero, which can be before 16 offsets have been drawn.
    if (b == 0) b = g = mix(g);
  }
  return out;
}

// Start positions of the 8-bit dither rows.
std::vector<int64_t> byteDitherStarts(size_t rows) {
  std::vector<int64_t> p(rows);
  uint32_t w = 0x8C10FC91;
  for (size_t r = 1; r < rows; ++r) {
    // The mask keeps a start below 256 and a multiple of 8. For row 1 the seed gives 17, and 17 +
    // 0 + 8 = 25 is cut to 24.
    p[r] = ((w & 0x7F) + p[r - 1] + 8) & 0xF8;
    w = mix(w);
  }
  return p;
}

using runtimetest::randomFloats;

TEST(DitherTable, ValuesAndAlignment) {
  // Aligned loads of four floats need a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ditherTable) % 16, 0u);
  uint32_t x = 0x93F02C74;
  for (int i = 0; i < 3; ++i) {
    // Ten steps of the generator lie between two entries, and the low seven bits of the result
    // give -63 to 64 in units of 1/256.
    for (int k = 0; k < 10; ++k) x = mix(x);
    EXPECT_EQ(ditherTable[i], (static_cast<int>(x & 0x7F) - 63) / 256.0f) << i;
  }
  float lo = 1, hi = -1;
  for (float v : ditherTable) {
    // Multiples of 1/256 this small are exact in a float, so equality can be tested without a
    // tolerance.
    ASSERT_EQ(v * 256.0f, std::round(v * 256.0f));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, -63 / 256.0f);
  EXPECT_EQ(hi, 64 / 256.0f);
}

TEST(QuantizeFloatRows, WordEdgeValues) {
  constexpr int64_t kWidth = 37, kRows = 3;
  const std::vector<int> offsets = wordDitherOffsets(kWidth * kRows);
  struct Case {
    float value;
    uint16_t low, high;  // result for offset -1 and for the others
  };
  // 128 becomes 128 * 257 = 32896. An offset of -1 lowers that by one, while 0, 1 and 2 change
  // nothing. At the ends of the range the result is held: 0 cannot drop below 0, and 255 stays at
  // 65535 for the higher offsets.
  for (const Case& c : {Case{0.0f, 0, 0}, Case{255.0f, 65534, 65535}, Case{128.0f, 32895, 32896}}) {
    std::vector<float> source(kWidth * kRows, c.value);
    std::vector<uint16_t> target(kWidth * kRows, 7);
    quantizeFloatRows(source.data(), kWidth * 4, target.data(), stUInt16, kWidth * 2, kWidth, kRows);
    size_t k = 0;
    for (int64_t r = 0; r < kRows; ++r) {
      // k is not reset between rows, because the offsets run on from the first sample of one row
      // to the last sample of the next.
      for (int64_t i = kWidth - 1; i >= 0; --i, ++k) {  // samples from the last to the first
        const int d = offsets[k];
        EXPECT_EQ(target[r * kWidth + i], d == -1 ? c.low : c.high) << c.value << " row " << r << " col " << i;
      }
    }
  }
  // Far outside the range, and not a number.
  const float odd[4] = {-5.0f, 1e30f, INFINITY, NAN};
  uint16_t out[4];
  quantizeFloatRows(odd, 16, out, stUInt16, 8, 4, 1);
  // A value that is not a number ends as 0, just like one below the range, while infinity ends at
  // the upper limit.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 65535);
  EXPECT_EQ(out[2], 65535);
  EXPECT_EQ(out[3], 0);
}

TEST(QuantizeFloatRows, ByteRowsFollowTheDitherRows) {
  constexpr int64_t kWidth = 300, kRows = 9, kPitch = kWidth + 40;  // padded source rows
  // Source rows are 40 samples longer than the width, so code that takes the width for the pitch
  // reads the wrong samples from the second row on.
  const std::vector<float> source = randomFloats(kPitch * kRows, 5, -4.0f, 260.0f);
  const std::vector<int64_t> starts = byteDitherStarts(kRows);
  EXPECT_EQ(starts[0], 0);
  EXPECT_NE(starts[4], 0);  // the fifth row uses dither row 0 again, from elsewhere
  for (bool vector : {true, false}) {
    VectorPaths paths(vector);
    std::vector<uint8_t> target(kWidth * kRows, 0);
    quantizeFloatRows(source.data(), kPitch * 4, target.data(), stUInt8, kWidth, kWidth, kRows);
    for (int64_t r = 0; r < kRows; ++r) {
      EXPECT_EQ(starts[r] % 8, 0);
      // Four dither rows of 256 entries are used in turn. The width of 300 makes the column index
      // wrap round within a row.
      const float* row = ditherTable + 256 * (r % 4);
      for (int64_t i = 0; i < kWidth; ++i) {
        // The dither is added before rounding, and the limits are applied last. nearbyint rounds
        // halves to the even neighbour in the default rounding mode.
        const float t = std::nearbyint(source[r * kPitch + i] + row[(starts[r] + i) % 256]);
        const int want = static_cast<int>(std::min(std::max(t, 0.0f), 255.0f));
        ASSERT_EQ(target[r * kWidth + i], want) << "vector " << vector << " row " << r << " col " << i;
      }
    }
  }
}

TEST(QuantizeFloatRows, VectorMatchesScalarAndFloatRowsAreCopied) {
  // The widths 1, 4, 7 and so on up to 67 leave different remainders after the vector groups, and
  // six rows go past the cycle of four dither rows.
  for (int64_t width = 1; width <= 67; width += 3) {
    const std::vector<float> source = randomFloats(width * 6, static_cast<uint32_t>(width), -40.0f, 300.0f);
    for (int32_t type : {stUInt8, stUInt16, stFloat}) {
      const int64_t pitch = width * sampleTypeBytes(type);
      std::vector<uint8_t> vector(pitch * 6), scalar(pitch * 6);
      quantizeFloatRows(source.data(), width * 4, vector.data(), type, pitch, width, 6);
      quantizeFloatRowsScalar(source.data(), width * 4, scalar.data(), type, pitch, width, 6);
      EXPECT_EQ(vector, scalar) << "type " << type << " width " << width;
      if (type == stFloat) {
        // Float targets get the samples bit for bit: no dither and no limits, even for values such
        // as -40 or 300.
        EXPECT_EQ(std::memcmp(vector.data(), source.data(), vector.size()), 0);
      }
    }
  }
  // Edge values of the 8-bit target, whatever the dither.
  const float edges[8] = {-3.0f, -0.2f, 255.4f, 300.0f, 1e9f, -1e9f, NAN, 255.6f};
  uint8_t out[8];
  quantizeFloatRows(edges, 32, out, stUInt8, 8, 8, 1);
  // Dither lies between -63/256 and 64/256, so 255.6 falls to no less than 255.35 and -0.2 rises
  // to no more than 0.05. Both still round to the value listed.
  const uint8_t want[8] = {0, 0, 255, 255, 255, 0, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(ConvertSampleRect, ValueTable) {
  struct Case {
    int32_t from, to;
    double in, out;
  };
  // The two ways up to 16 bits differ: a byte is multiplied by 256, so 255 gives 65280, but a
  // float by 257, so 255 gives 65535. Words become bytes by dropping the low byte, hence 255 gives
  // 0, and become floats by dividing by 257. Halves go to the even neighbour: 0.5 gives 0 and 1.5
  // gives 2.
  const Case cases[] = {
      {stUInt8, stUInt16, 255, 65280},  {stUInt8, stUInt16, 1, 256},     {stUInt8, stFloat, 7, 7},
      {stUInt16, stUInt8, 65280, 255},  {stUInt16, stUInt8, 255, 0},     {stUInt16, stFloat, 65535, 255},
      {stUInt16, stFloat, 257, 1},      {stFloat, stUInt8, 255.4, 255},  {stFloat, stUInt8, -3, 0},
      {stFloat, stUInt8, 300, 255},     {stFloat, stUInt8, 0.5, 0},      {stFloat, stUInt8, 1.5, 2},
      {stFloat, stUInt16, 255, 65535},  {stFloat, stUInt16, 1, 257},     {stFloat, stUInt16, -1, 0},
      {stFloat, stUInt16, 1000, 65535}, {stUInt16, stUInt16, 4242, 4242},
  };
  auto put = [](void* p, int32_t type, int64_t i, double v) {
    if (type == stUInt8) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(v);
    if (type == stUInt16) static_cast<uint16_t*>(p)[i] = static_cast<uint16_t>(v);
    if (type == stFloat) static_cast<float*>(p)[i] = static_cast<float>(v);
  };
  auto get = [](const void* p, int32_t type, int64_t i) -> double {
    if (type == stUInt8) return static_cast<const uint8_t*>(p)[i];
    if (type == stUInt16) return static_cast<const uint16_t*>(p)[i];
    return static_cast<const float*>(p)[i];
  };
  for (const Case& c : cases) {
    // A 3 x 2 rectangle inside padded rows: the padding stays untouched.
    const int64_t fromPitch = 5 * sampleTypeBytes(c.from), toPitch = 4 * sampleTypeBytes(c.to);
    // A target row has room for four samples and only three are converted, so its last byte must
    // still hold the 0xAB written here.
    std::vector<uint8_t> source(fromPitch * 2, 0), target(toPitch * 2, 0xAB);
    for (int64_t r = 0; r < 2; ++r)
      for (int64_t i = 0; i < 3; ++i) put(source.data() + r * fromPitch, c.from, i, c.in);
    convertSampleRect(source.data(), c.from, fromPitch, target.data(), c.to, toPitch, 3, 2);
    for (int64_t r = 0; r < 2; ++r) {
      for (int64_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(get(target.data() + r * toPitch, c.to, i), c.out) << c.from << "->" << c.to << " " << c.in;
      EXPECT_EQ(target[r * toPitch + toPitch - 1], 0xAB) << "padding " << c.from << "->" << c.to;
    }
  }
}

TEST(ImageConversions, ExtractRegionConvertsEveryPlane) {
  Image source;
  source.allocate(5, 4, stFloat, false, true, false);
  void* planes[4] = {source.planes[0], source.planes[1], source.planes[2], source.alpha};
  // The value tells both plane and position, so a swapped plane or a shifted row shows up as a
  // wrong number.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 20; ++i) static_cast<float*>(planes[k])[i] = static_cast<float>(10 * k + i);
  source.updateSignature();

  Image target;
  // The arguments are left, top, width and height: target row r and column c come from source row
  // r + 2 and column c + 1. The times 257 in the check is the step from float to 16 bits.
  source.extractRegion(1, 2, 3, 2, target, stUInt16);
  ASSERT_TRUE(target.hasBuffers);
  EXPECT_EQ(target.width, 3);
  EXPECT_EQ(target.height, 2);
  EXPECT_EQ(target.sampleType, stUInt16);
  ASSERT_NE(target.alpha, nullptr);
  EXPECT_EQ(target.signature, 0u);  // not computed
  void* out[4] = {target.planes[0], target.planes[1], target.planes[2], target.alpha};
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<uint16_t*>(out[k])[r * 3 + c], (10 * k + (r + 2) * 5 + c + 1) * 257) << k;

  Image empty, untouched;
  // A source without buffers leaves the target without buffers too.
  empty.extractRegion(0, 0, 1, 1, untouched, stUInt8);
  EXPECT_FALSE(untouched.hasBuffers);
}

TEST(ImageConversions, DownscaleAveragesBlocks) {
  // 5 x 5 to 2 x 2: bounds 0, 2, 5 in both directions.
  Image source;
  source.allocate(5, 5, stUInt8, true, false, false);
  auto* p = static_cast<uint8_t*>(source.planes[0]);
  for (int i = 0; i < 25; ++i) p[i] = static_cast<uint8_t>(i * 3 + (i % 2));
  Image target;
  source.downscaleTo(target, 2, 2);
  ASSERT_TRUE(target.hasBuffers);
  EXPECT_TRUE(target.grey);
  auto mean = [&](int r0, int r1, int c0, int c1) {
    int sum = 0;
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) sum += p[r * 5 + c];
    // The division drops the remainder, as the conversion must. The first block holds 0, 4, 16 and
    // 18, whose sum of 38 gives 9.
    return sum / ((r1 - r0) * (c1 - c0));
  };
  const auto* q = static_cast<uint8_t*>(target.planes[0]);
  EXPECT_EQ(q[0], mean(0, 2, 0, 2));
  EXPECT_EQ(q[1], mean(0, 2, 2, 5));
  EXPECT_EQ(q[2], mean(2, 5, 0, 2));
  EXPECT_EQ(q[3], mean(2, 5, 2, 5));

  // Enlarging: bounds 0, 0, 1 (then 2) pick single columns and rows.
  Image small;
  small.allocate(2, 2, stFloat, false, true, false);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) static_cast<float*>(small.planes[k])[i] = static_cast<float>(k * 100 + i);
  for (int i = 0; i < 4; ++i) static_cast<float*>(small.alpha)[i] = 9.0f;
  Image large;
  small.downscaleTo(large, 3, 3);
  // Bounds 0 and 0 enclose no column, yet the pixel at that bound is taken, so column 0 appears
  // twice before column 1. The same happens with the rows.
  const float want[9] = {0, 0, 1, 0, 0, 1, 2, 2, 3};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(static_cast<float*>(large.planes[k])[i], k * 100 + want[i]);
  EXPECT_EQ(static_cast<float*>(large.alpha)[4], 9.0f);
}

TEST(ImageConversions, DownscaleWordsAndFloatsMatchBruteForce) {
  constexpr int64_t kW = 37, kH = 23, kTW = 10, kTH = 7;
  Image source;
  source.allocate(kW, kH, stUInt16, true, false, false);
  std::mt19937 rng(3);
  std::vector<float> floats(kW * kH);
  for (int64_t i = 0; i < kW * kH; ++i) {
    static_cast<uint16_t*>(source.planes[0])[i] = static_cast<uint16_t>(rng());
    floats[i] = static_cast<float>(rng() % 1000) / 4.0f;
  }
  std::vector<uint16_t> words(kTW * kTH);
  std::vector<float> means(kTW * kTH);
  downscalePlaneWords(source, static_cast<uint16_t*>(source.planes[0]), words.data(), kTW, kTH);
  downscalePlaneFloats(source, floats.data(), means.data(), kTW, kTH);
  auto bound = [](int64_t j, int64_t from, int64_t to) {
    // The ratio is taken in single precision and the product is cut down: with 37 columns to 10,
    // bound 3 is 11.1, so 11. The last bound is set to the full size, since a rounded product
    // could fall one short and lose the final column.
    return j == to ? from : static_cast<int64_t>(static_cast<float>(j) * (static_cast<float>(from) / to));
  };
  for (int64_t i = 0; i < kTH; ++i) {
    for (int64_t j = 0; j < kTW; ++j) {
      int64_t sum = 0, count = 0;
      double fsum = 0;
      for (int64_t r = bound(i, kH, kTH); r < bound(i + 1, kH, kTH); ++r)
        for (int64_t c = bound(j, kW, kTW); c < bound(j + 1, kW, kTW); ++c, ++count) {
          sum += static_cast<uint16_t*>(source.planes[0])[r * kW + c];
          fsum += floats[r * kW + c];
        }
      // Words are averaged with the remainder dropped; the float means below need a tolerance,
      // because sums in single and double precision round differently.
      EXPECT_EQ(words[i * kTW + j], sum / count);
      EXPECT_NEAR(means[i * kTW + j], fsum / count, 1e-3);
    }
  }
}

// Rows of a 4 x 7 colour frame with alpha, each row filled with its index.
void layoutFrame(Image& image, int32_t sampleType) {
  image.allocate(4, 7, sampleType, false, true, false);
  // Plane k stores 16 * k + r in row r. With seven rows the two parts do not overlap, so one byte
  // identifies both plane and row.
  void* list[4] = {image.planes[0], image.planes[1], image.planes[2], image.alpha};
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 7; ++r)
      for (int64_t b = 0; b < 4 * image.bytesPerSample; ++b)
        static_cast<uint8_t*>(list[k])[r * 4 * image.bytesPerSample + b] = static_cast<uint8_t>(16 * k + r);
  image.updateSignature();
}

// Reads the first byte of a row and takes off the plane's share, which leaves the row's original
// index. The row length is fixed at 4 samples, so this works only for images from layoutFrame.
std::vector<int> rowOrder(const Image& image, int plane) {
  const void* list[4] = {image.planes[0], image.planes[1], image.planes[2], image.alpha};
  std::vector<int> rows;
  for (int r = 0; r < image.height; ++r)
    rows.push_back(static_cast<const uint8_t*>(list[plane])[r * 4 * image.bytesPerSample] - 16 * plane);
  return rows;
}

TEST(ImageConversions, FieldLayoutRoundTripAtOddHeight) {
  GrowingMemoryStack stack;
  for (int32_t type : {stUInt8, stFloat}) {
    Image image;
    layoutFrame(image, type);
    const uint32_t before = image.signature;
    image.convertFieldLayout(flStackedFields, stack);
    EXPECT_EQ(image.fieldLayout, flStackedFields);
    // Even rows come first, then odd ones. Seven rows make three pairs, so rows 0, 2, 4 and 1, 3,
    // 5 are stacked and the unpaired row 6 stays at the end.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rowOrder(image, k), (std::vector<int>{0, 2, 4, 1, 3, 5, 6})) << k;
    EXPECT_NE(image.signature, before);
    image.convertFieldLayout(flProgressive, stack);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rowOrder(image, k), (std::vector<int>{0, 1, 2, 3, 4, 5, 6})) << k;
    // The signature follows the content: once the rows are back in their old order, it has its old
    // value again.
    EXPECT_EQ(image.signature, before);
  }
  // The conversions borrow working memory from the stack and have to return it before they end.
  EXPECT_EQ(stack.groupCount, 0);
}

TEST(ImageConversions, FieldLayoutRelabelRules) {
  GrowingMemoryStack stack;
  Image image;
  layoutFrame(image, stUInt8);
  image.fieldLayout = flFirstField;
  const uint32_t signature = image.signature;
  image.convertFieldLayout(flProgressive, stack);  // a field image never becomes a frame
  EXPECT_EQ(image.fieldLayout, flFirstField);
  image.convertFieldLayout(flSecondField, stack);  // relabelled only
  EXPECT_EQ(image.fieldLayout, flSecondField);
  EXPECT_EQ(rowOrder(image, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(image.signature, signature);

  Image empty;
  empty.fieldLayout = flFirstField;
  empty.convertFieldLayout(flProgressive, stack);  // without buffers the code is just stored
  EXPECT_EQ(empty.fieldLayout, flProgressive);

  Image single;  // one row: nothing to move
  single.allocate(3, 1, stUInt8, true, false, false);
  single.convertFieldLayout(flStackedFields, stack);
  EXPECT_EQ(single.fieldLayout, flStackedFields);
}

TEST(ImageConversions, GammaModeCodingAndDecoding) {
  constexpr int64_t kCount = 7;  // one group of four and a scalar tail of three
  const float values[kCount] = {64.0f, 255.0f, 0.0f, -64.0f, 64.0f, 255.0f, -64.0f};
  for (bool vector : {true, false}) {
    VectorPaths paths(vector);
    Image image;
    image.allocate(kCount, 1, stFloat, false, true, false);
    for (int k = 0; k < 3; ++k) std::memcpy(image.planes[k], values, sizeof(values));
    std::memcpy(image.alpha, values, sizeof(values));
    image.gammaMode = gmLinear;
    image.updateSignature();
    const uint32_t linearSignature = image.signature;

    image.setGammaMode(gmSquareRootCoded);
    EXPECT_EQ(image.gammaMode, gmSquareRootCoded);
    EXPECT_NE(image.signature, linearSignature);
    // Coding takes the root of the value times 255 and keeps the sign: 64 * 255 = 16320, whose
    // root is about 127.75. 255 maps to itself.
    const float coded[kCount] = {127.75f, 255.0f, 0.0f, -127.75f, 127.75f, 255.0f, -127.75f};
    // The tolerance is relative to the expected value, so the zero sample must come out as exactly
    // zero.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < kCount; ++i)
        EXPECT_NEAR(static_cast<float*>(image.planes[k])[i], coded[i], 1e-3f * std::fabs(coded[i]))
            << "vector " << vector << " plane " << k << " sample " << i;
    EXPECT_EQ(std::memcmp(image.alpha, values, sizeof(values)), 0);  // alpha untouched

    // The mode guards against coding twice: a second pass would turn 127.75 into about 180.5.
    image.setGammaMode(gmSquareRootCoded);  // already coded: nothing
    image.setGammaMode(gmLinear);
    EXPECT_EQ(image.gammaMode, gmLinear);
    // Twice the earlier tolerance, since the samples have now gone through both conversions.
    for (int i = 0; i < kCount; ++i)
      EXPECT_NEAR(static_cast<float*>(image.planes[1])[i], values[i], 2e-3f * std::fabs(values[i])) << i;
  }

  // A coded request for samples as delivered is refused; other sample types are left alone.
  Image delivered;
  // A newly allocated image is in the mode gmAsDelivered, as the check below confirms. Neither its
  // mode nor its samples may change.
  delivered.allocate(4, 1, stFloat, true, false, false);
  static_cast<float*>(delivered.planes[0])[0] = 64.0f;
  delivered.setGammaMode(gmSquareRootCoded);
  EXPECT_EQ(delivered.gammaMode, gmAsDelivered);
  EXPECT_EQ(static_cast<float*>(delivered.planes[0])[0], 64.0f);

  Image bytes;
  bytes.allocate(4, 1, stUInt8, true, false, false);
  bytes.gammaMode = gmLinear;
  bytes.setGammaMode(gmSquareRootCoded);
  EXPECT_EQ(bytes.gammaMode, gmLinear);

  Image empty;
  // There are no samples to convert, so only the mode is stored.
  empty.sampleType = stFloat;
  empty.gammaMode = gmLinear;
  empty.setGammaMode(gmSquareRootCoded);
  EXPECT_EQ(empty.gammaMode, gmSquareRootCoded);
}

// Arrays at a chosen offset from a 16-byte boundary.
template <typename T>
struct Shifted {
  // The 64 spare bytes cover the rounding up by at most 15 and the largest offset used here, 12.
  Shifted(size_t n, size_t offsetBytes) : storage(n * sizeof(T) + 64) {
    auto base = reinterpret_cast<uintptr_t>(storage.data());
    // Rounds up to the next 16-byte boundary and then steps off it on purpose: an address ending
    // in 8 with offset 4 ends up 4 bytes past the following boundary.
    data = reinterpret_cast<T*>(((base + 15) & ~uintptr_t{15}) + offsetBytes);
  }
  std::vector<uint8_t> storage;
  // Points into storage, so an object has to be used where it was built; the pointer in a copy
  // would still lead into the first object's storage.
  T* data;
};

TEST(PixelPacking, BytesMatchReferenceAtEveryLengthAndAlignment) {
  for (size_t n = 1; n <= 67; ++n) {
    // The offsets include the aligned case, two multiples of 4 and an odd address, while the
    // lengths up to 67 leave varying tails behind the vector groups.
    for (size_t offset : {0, 4, 8, 1}) {
      Shifted<uint8_t> pixels(4 * n, offset);
      for (size_t i = 0; i < 4 * n; ++i) pixels.data[i] = static_cast<uint8_t>(i * 7 + n);
      Shifted<uint8_t> planes[4] = {{n, offset}, {n, offset}, {n, offset}, {n, offset}};
      splitPixels8(pixels.data, planes[0].data, planes[1].data, planes[2].data, planes[3].data, n);
      for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(planes[k].data[i], pixels.data[4 * i + k]) << n << " " << offset;

      // Merging must undo splitting exactly, so the original pixels serve as the reference.
      Shifted<uint8_t> merged(4 * n, offset);
      mergePixels8(planes[0].data, planes[1].data, planes[2].data, planes[3].data, merged.data, n);
      ASSERT_EQ(std::memcmp(merged.data, pixels.data, 4 * n), 0) << n << " " << offset;
    }
  }
}

TEST(PixelPacking, FloatsMatchReferenceWithinOneUnit) {
  auto withinUnit = [](float a, float b) {
    // One unit is the distance from b to the next float away from zero. For b = 0 that distance is
    // 0, so only an equal value passes.
    return a == b || std::fabs(a - b) <= std::fabs(std::nextafter(b, 2 * b) - b);
  };
  for (size_t n = 1; n <= 67; ++n) {
    for (size_t offset : {0, 4, 8, 12}) {
      for (bool flag : {false, true}) {
        // With the flag set, 255 scales a root; without it, 1/255 scales the plain value.
        const float scale = flag ? 255.0f : 1.0f / 255.0f;
        Shifted<float> pixels(4 * n, offset);
        const std::vector<float> values = randomFloats(4 * n, static_cast<uint32_t>(n), -1.0f, 300.0f);
        std::memcpy(pixels.data, values.data(), values.size() * 4);
        Shifted<float> planes[4] = {{n, offset}, {n, offset}, {n, offset}, {n, offset}};
        std::vector<float> reference[4];
        for (auto& r : reference) r.resize(n);
        splitPixelsFloat(pixels.data, planes[0].data, planes[1].data, planes[2].data, planes[3].data, flag,
                         scale, n);
        splitPixelsFloatScalar(pixels.data, reference[0].data(), reference[1].data(), reference[2].data(),
                               reference[3].data(), flag, scale, n);
        for (int k = 0; k < 4; ++k) {
          for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(withinUnit(planes[k].data[i], reference[k][i])) << n << " " << offset << " " << flag;
            const double v = values[4 * i + k];
            // Splitting takes the root first, with the sign kept, and scales afterwards: 4 with
            // the flag gives 2 * 255 = 510.
            const double want = scale * (flag ? (v >= 0 ? std::sqrt(v) : -std::sqrt(-v)) : v);
            ASSERT_NEAR(reference[k][i], want, 1e-6 * std::fabs(want) + 1e-30);
          }
        }

        Shifted<float> merged(4 * n, offset);
        std::vector<float> mergedReference(4 * n);
        // Both merge variants read the same planes, so a difference between them cannot come from
        // the split before.
        mergePixelsFloat(planes[0].data, planes[1].data, planes[2].data, planes[3].data, merged.data, flag,
                         scale, n);
        mergePixelsFloatScalar(planes[0].data, planes[1].data, planes[2].data, planes[3].data,
                               mergedReference.data(), flag, scale, n);
        for (size_t i = 0; i < 4 * n; ++i) {
          ASSERT_TRUE(withinUnit(merged.data[i], mergedReference[i])) << n << " " << offset << " " << flag;
          const double t = static_cast<double>(scale) * planes[i % 4].data[i / 4];
          // Merging works the other way round: it scales first and then squares with the sign
          // kept. It gets the same scale as the split, not its inverse, so the original pixels do
          // not return and the expected value is worked out from the planes.
          const double want = flag ? t * std::fabs(t) : t;
          ASSERT_NEAR(mergedReference[i], want, 1e-6 * std::fabs(want) + 1e-30);
        }
      }
    }
  }
}

TEST(ImageConversions, FloatPlanesAndFileExtensions) {
  Image grey;
  grey.allocate(3, 2, stUInt16, true, false, false);
  for (int i = 0; i < 6; ++i) static_cast<uint16_t*>(grey.planes[0])[i] = static_cast<uint16_t>(257 * i);
  std::vector<float> a(6), b(6), c(6), first(6);
  // A grey image has one plane, and all three outputs must be filled from it.
  grey.toFloatPlanes(a.data(), b.data(), c.data());
  grey.firstPlaneToFloat(first.data());
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(a[i], static_cast<float>(i));
    EXPECT_EQ(a[i], b[i]);
    EXPECT_EQ(a[i], c[i]);
    EXPECT_EQ(a[i], first[i]);
  }

  // Only the kinds 1 to 4 have an extension; values on either side give an empty string.
  const std::string names[] = {"", "bmp", "jpg", "tif", "png", ""};
  for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(imageFileExtension(kind), names[kind]) << kind;
  EXPECT_EQ(std::string(imageFileExtension(-1)), "");
}

// Memory for the row table of a downscale runs out with nobody to answer:
// the call fails and the column table taken before it goes back (in the
// sanitizer builds the leak checker sees it; here the heap's in-use bytes).
int64_t gRefusedTableBytes = -1;
// Answering true makes the allocation fail. Only a request of exactly the chosen size is hit, and
// requests with code 1 pass even then.
bool refuseRowTable(int64_t size, uint32_t code) { return code != 1 && size == gRefusedTableBytes; }

class SilentAlerts : public AlertSink {
 public:
  void show(const char*, const char*) override {}
  bool interactive() const override { return false; }
};

TEST(ImageConversions, DownscaleOutOfMemoryLeavesNoTable) {
  constexpr int64_t kTargetWidth = 12000, kTargetHeight = 3;  // a column table of 96 KB
  Image source, target;
  source.allocate(kTargetWidth, 2 * kTargetHeight, stUInt8, false, false, false);
  source.fillZero();
  // The target already has the right size, so the downscale has no planes to allocate and the heap
  // measurement sees only its tables.
  target.allocate(kTargetWidth, kTargetHeight, stUInt8, false, false, false);  // kept by the downscale
  SilentAlerts alerts;
  AlertSink* previousSink = setAlertSink(&alerts);
  // Three target rows have four bounds of 8 bytes, 32 bytes in all, while the column table needs
  // 12001 * 8 = 96008. The size alone tells the two apart.
  gRefusedTableBytes = (kTargetHeight + 1) * 8;
  const AllocationFaultHook previousHook = setAllocationFaultHook(refuseRowTable);
  const size_t before = mallinfo2().uordblks;
  EXPECT_THROW(source.downscaleTo(target, kTargetWidth, kTargetHeight), OutOfMemoryError);
  const size_t after = mallinfo2().uordblks;
  // Hook and sink are global and are put back before the check, so a failing expectation cannot
  // affect later tests.
  setAllocationFaultHook(previousHook);
  setAlertSink(previousSink);
#ifndef VV_SANITIZER_BUILD
  // The margin is half the column table: a table left behind exceeds it, while small leftovers
  // such as those of the exception do not.
  EXPECT_LT(after, before + 48 * 1024);
#else
  (void)before;
  (void)after;
#endif
}

}  // namespace
