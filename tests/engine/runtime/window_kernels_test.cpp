/*
 * Checks the image window kernels (box filters, resampling, 1-2-1 smoothing, block sums,
 * differences, blends, copies and RGB packing) against their scalar reference versions. The
 * fixture switches the SSE4.1 paths on where the processor has them and restores the flag
 * afterwards. A typical test starts with small values worked out by hand, then runs kernel and
 * reference on the same seeded random data. Targets are often prefilled with a known value, so
 * that writes outside the expected area show up as differences.
 */
#include "engine/runtime/window_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/window_kernels_reference.h"
#include "tests/engine/runtime/runtime_test_helpers.h"

namespace {

using runtimetest::randomFloats;
using runtimetest::sameFloat;

::testing::AssertionResult sameFloats(const std::vector<float>& x, const std::vector<float>& y) {
  if (x.size() != y.size()) return ::testing::AssertionFailure() << "sizes differ";
  // Stops at the first mismatch and reports its index, which tells whether a vector block or the
  // leftover tail went wrong.
  for (size_t i = 0; i < x.size(); ++i)
    if (!sameFloat(x[i], y[i])) return ::testing::AssertionFailure() << "element " << i << ": " << x[i] << " vs " << y[i];
  return ::testing::AssertionSuccess();
}

template <class T>
std::vector<T> randomInts(size_t n, uint32_t seed) {
  // The standard fixes the mt19937 sequence, so a seed gives the same data on every platform.
  // T(rng()) keeps the low bits, so narrow types cover their full range, negative values included.
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (T& x : v) x = T(rng());
  return v;
}

// The SSE4.1 paths are taken when processorInfo says the processor has them.
class WindowKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the possible skip, because TearDown runs for skipped tests too and would
    // otherwise restore the wrong value.
    saved = processorInfo.hasSSE41;
    processorInfo.hasSSE41 = cpuHasSSE41();
    if (!cpuHasSSE41()) GTEST_SKIP() << "no SSE4.1: the kernels run their scalar code";
  }
  void TearDown() override { processorInfo.hasSSE41 = saved; }
  bool saved = false;
};

// Mean of the 2r + 1 elements around i, padded by 0 or the end elements, in double.
double bruteBox(const std::vector<float>& x, int64_t i, int r, bool zeroEdge) {
  const int64_t n = int64_t(x.size());
  double sum = 0;
  for (int64_t k = i - r; k <= i + r; ++k) {
    if (k >= 0 && k < n)
      sum += x[size_t(k)];
    else if (!zeroEdge)
      sum += x[k < 0 ? 0 : size_t(n - 1)];
  }
  // The divisor stays 2r + 1 at the edges. For {1, 2, 3}, i = 0 and r = 1, replicated edges give
  // (1 + 1 + 2) / 3 = 4/3 and zero edges (0 + 1 + 2) / 3 = 1.
  return sum / (2 * r + 1);
}

// Lines of `length` elements stored in one of the five layouts.
struct BoxLayout {
  const char* name;
  int lines;       // lines filtered by one call
  int64_t stride;  // floats between elements of a line (0: contiguous rows back to back)
  // One shared signature for the kernels: source, target, length, radius, zeroEdge, stride. The
  // table's lambdas put these into each kernel's own argument order, and the row kernels drop the
  // stride.
  void (*vector)(const float*, float*, int64_t, int32_t, bool, int64_t);
  void (*scalar)(const float*, float*, int64_t, int32_t, bool, int64_t);
};

// The lambdas capture nothing, which lets them convert to plain function pointers. Strides are
// wider than the number of lines, so the strided layouts have gaps between the filtered columns.
const BoxLayout kBoxLayouts[] = {
    {"boxFilterStrided", 1, 5,
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t stride) { boxFilterStrided(s, t, stride, l, r, z); },
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t stride) {
       reference::boxFilterStrided(s, t, stride, l, r, z);
     }},
    {"boxFilterColumns4", 4, 12,
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t pitch) { boxFilterColumns4(s, t, pitch, l, r, z); },
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t pitch) {
       reference::boxFilterColumns4(s, t, pitch, l, r, z);
     }},
    {"boxFilterColumns8", 8, 12,
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t pitch) { boxFilterColumns8(s, t, pitch, l, r, z); },
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t pitch) {
       reference::boxFilterColumns8(s, t, pitch, l, r, z);
     }},
    {"boxFilterRow", 1, 0, [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t) { boxFilterRow(s, t, l, r, z); },
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t) { reference::boxFilterRow(s, t, l, r, z); }},
    {"boxFilterRow3", 3, 0, [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t) { boxFilterRow3(s, t, l, r, z); },
     [](const float* s, float* t, int64_t l, int32_t r, bool z, int64_t) { reference::boxFilterRow3(s, t, l, r, z); }},
};

TEST_F(WindowKernels, BoxFiltersMatchBruteForceAndTheirReference) {
  for (const BoxLayout& layout : kBoxLayouts)
    for (int r = 1; r <= 8; ++r)
      for (int64_t length : {int64_t(1), int64_t(2), int64_t(2 * r), int64_t(2 * r + 1), int64_t(2 * r + 2), int64_t(37),
                             int64_t(100)})
        for (bool zeroEdge : {false, true}) {
          // The lengths run from a single element through windows that do not fit (2r), just fit
          // (2r + 1) and fit with one to spare, to long lines.
          SCOPED_TRACE(std::string(layout.name) + " r " + std::to_string(r) + " length " + std::to_string(length) +
                       (zeroEdge ? " zero" : " replicated"));
          // Element j of line c sits at c + j * stride (strided layouts) or c * length + j (rows).
          auto index = [&](int c, int64_t j) { return layout.stride ? c + j * layout.stride : c * length + j; };
          // Ends exactly at the last filtered element, with no slack behind it: 4 columns of
          // length 2 at stride 12 need 12 + 4 = 16 floats.
          const size_t size = size_t(layout.stride ? (length - 1) * layout.stride + layout.lines : layout.lines * length);
          const std::vector<float> source = randomFloats(size, uint32_t(r * 1000 + length));
          // The -1 prefill makes the gap columns part of the comparison: a kernel that writes
          // there no longer matches.
          std::vector<float> vec(size, -1.0f), ref(size, -1.0f);
          layout.vector(source.data(), vec.data(), length, r, zeroEdge, layout.stride);
          layout.scalar(source.data(), ref.data(), length, r, zeroEdge, layout.stride);
          ASSERT_TRUE(sameFloats(vec, ref));
          for (int c = 0; c < layout.lines; ++c) {
            // Gathers one line out of its layout, so that the same brute-force mean serves every
            // layout. It sums in double, hence the tolerance, while kernel and reference are
            // compared through sameFloats.
            std::vector<float> line(static_cast<size_t>(length));
            for (int64_t j = 0; j < length; ++j) line[size_t(j)] = source[size_t(index(c, j))];
            for (int64_t j = 0; j < length; ++j)
              ASSERT_NEAR(vec[size_t(index(c, j))], bruteBox(line, j, r, zeroEdge), 2e-4) << "line " << c << " element " << j;
          }
        }
}

TEST_F(WindowKernels, BoxFilterWorkedValues) {
  const float row[3] = {1, 2, 3};
  float out[3];
  // Replicated edges: (1 + 1 + 2) / 3 = 4/3 and (2 + 3 + 3) / 3 = 8/3.
  boxFilterRow(row, out, 3, 1, false);
  EXPECT_FLOAT_EQ(out[0], 4.0f / 3);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], 8.0f / 3);
  // Zero edges: (0 + 1 + 2) / 3 = 1 and (2 + 3 + 0) / 3 = 5/3.
  boxFilterRow(row, out, 3, 1, true);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  EXPECT_FLOAT_EQ(out[2], 5.0f / 3);
  // Each of the three rows pads with its own end elements.
  const float rows[9] = {1, 2, 3, 10, 20, 30, 100, 200, 300};
  float three[9];
  boxFilterRow3(rows, three, 3, 1, false);
  // (10 + 10 + 20) / 3; reading the end of the row before instead would give (3 + 10 + 20) / 3 =
  // 11.
  EXPECT_FLOAT_EQ(three[3], 40.0f / 3);
  EXPECT_FLOAT_EQ(three[5], 80.0f / 3);
  EXPECT_FLOAT_EQ(three[6], 400.0f / 3);
}

TEST_F(WindowKernels, ThreeTapMean) {
  alignas(16) float ones[12], out[12];
  for (float& v : ones) v = 1.0f;
  boxFilter3Tap(ones, out, 12, true);
  // Zero edges leave two ones in the window: (0 + 1 + 1) / 3.
  EXPECT_FLOAT_EQ(out[0], 2.0f / 3);
  EXPECT_FLOAT_EQ(out[11], 2.0f / 3);
  for (int i = 1; i < 11; ++i) EXPECT_FLOAT_EQ(out[i], 1.0f) << i;
  // Against the reference, out of place and in place, for the lengths it is made for and others.
  for (int64_t length = 1; length <= 64; ++length)
    for (bool zeroEdge : {false, true}) {
      SCOPED_TRACE(length);
      const std::vector<float> source = randomFloats(size_t(length), uint32_t(length));
      std::vector<float> vec(source.size()), ref(source.size()), inPlace(source);
      boxFilter3Tap(source.data(), vec.data(), length, zeroEdge);
      reference::boxFilter3Tap(source.data(), ref.data(), length, zeroEdge);
      // With source and target the same, an element must be read for its right neighbour's mean
      // before it is overwritten; the expected result is still the out-of-place one.
      boxFilter3Tap(inPlace.data(), inPlace.data(), length, zeroEdge);
      ASSERT_TRUE(sameFloats(vec, ref));
      ASSERT_TRUE(sameFloats(inPlace, ref));
    }
}

TEST_F(WindowKernels, Downsample) {
  const float rows[10] = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99};
  float out[3] = {-1, -1, -1};
  // The input is two rows of 5. The first output is (1 + 2 + 5 + 6) / 4 = 3.5, the second (3 + 4 +
  // 7 + 8) / 4 = 5.5; a 99 in either would push it far off.
  downsample2x2(rows, out, 5);  // the odd last column is ignored
  EXPECT_FLOAT_EQ(out[0], 3.5f);
  EXPECT_FLOAT_EQ(out[1], 5.5f);
  EXPECT_EQ(out[2], -1.0f);
  for (int64_t width = 1; width <= 41; ++width) {
    SCOPED_TRACE(width);
    const std::vector<float> source = randomFloats(size_t(2 * width), uint32_t(width));
    // Sized for the full width although about half is written, so the -1 tail shows any write
    // beyond the last pair.
    std::vector<float> vec(size_t(width), -1.0f), ref(size_t(width), -1.0f);
    downsample2x2(source.data(), vec.data(), width);
    reference::downsample2x2(source.data(), ref.data(), width);
    ASSERT_TRUE(sameFloats(vec, ref));
  }
}

TEST_F(WindowKernels, Upsample) {
  // Four source columns become eight target columns. Both pitches are wider than that, which
  // leaves room for the neighbours at columns 0 and 5 and for untouched target columns.
  const int64_t pitch = 10, targetPitch = 12;
  for (int64_t rows : {2, 3, 7})
    for (int flags = 0; flags < 4; ++flags) {
      // Bit 0 marks the left edge and bit 1 the right, so the four flag values cover each
      // combination.
      const bool left = flags & 1, right = flags & 2;
      SCOPED_TRACE("rows " + std::to_string(rows) + " flags " + std::to_string(flags));
      // The strip starts at column 1; the neighbours are NaN where a flag says they must not be read.
      std::vector<float> source = randomFloats(size_t(rows * pitch), uint32_t(rows + flags));
      for (int64_t k = 0; k < rows; ++k) {
        if (left) source[size_t(k * pitch)] = std::numeric_limits<float>::quiet_NaN();
        if (right) source[size_t(k * pitch + 5)] = std::numeric_limits<float>::quiet_NaN();
      }
      std::vector<float> vec(size_t(2 * rows * targetPitch), -1.0f), ref(vec);
      upsample2x(source.data() + 1, vec.data(), pitch, rows, targetPitch, left, right);
      reference::upsample2x(source.data() + 1, ref.data(), pitch, rows, targetPitch, left, right);
      ASSERT_TRUE(sameFloats(vec, ref));
      // A NaN spreads through any weighted sum that includes it, so eight clean columns show that
      // the forbidden neighbours were left out. The comparison with the reference alone might miss
      // it if both read them.
      for (int64_t k = 0; k < 2 * rows; ++k)
        for (int c = 0; c < 8; ++c) ASSERT_FALSE(std::isnan(vec[size_t(k * targetPitch + c)]));
      // First and last target rows are the widened first and last source rows.
      const float* x = source.data() + 1;
      // At a marked edge the outer neighbour is replaced by the edge element itself, so 0.75 x +
      // 0.25 x gives x back.
      EXPECT_FLOAT_EQ(vec[0], 0.75f * x[0] + 0.25f * (left ? x[0] : x[-1]));
      EXPECT_FLOAT_EQ(vec[size_t((2 * rows - 1) * targetPitch + 7)],
                      0.75f * x[(rows - 1) * pitch + 3] + 0.25f * (right ? x[(rows - 1) * pitch + 3] : x[(rows - 1) * pitch + 4]));
    }
  // A constant stays constant.
  std::vector<float> flat(24, 42.0f), out(64, 0.0f);
  // 4 rows of pitch 6 fill the 24 source floats, and 8 rows of pitch 8 the 64 target floats, so no
  // zero from the prefill may remain.
  upsample2x(flat.data() + 1, out.data(), 6, 4, 8, false, false);
  for (float v : out) EXPECT_FLOAT_EQ(v, 42.0f);
}

TEST_F(WindowKernels, Smoothing121) {
  const uint16_t top[1] = {65535};
  uint8_t word;
  // The weighted sum 4 x 65535 = 262140 does not fit in 16 bits, so this catches an intermediate
  // that wraps.
  smooth121WordsToBytes(top, top, top, &word, 1);
  EXPECT_EQ(word, 255);
  const uint8_t one[1] = {1}, two[1] = {2};
  uint8_t byte;
  // 1 + 2 x 2 + 2 = 7, and 7 / 4 is cut to 1 rather than rounded to 2.
  smooth121Bytes(one, two, two, &byte, 1);
  EXPECT_EQ(byte, 1);
  // Covers the empty row and the tail lengths around blocks of 16 up to 64. The vectors hold one
  // element more than n, which serves as a guard and keeps them non-empty at n = 0.
  for (int64_t n = 0; n <= 67; ++n) {
    SCOPED_TRACE(n);
    const auto ba = randomInts<uint8_t>(size_t(n) + 1, 1), bb = randomInts<uint8_t>(size_t(n) + 1, 2),
               bc = randomInts<uint8_t>(size_t(n) + 1, 3);
    const auto wa = randomInts<uint16_t>(size_t(n) + 1, 4), wb = randomInts<uint16_t>(size_t(n) + 1, 5),
               wc = randomInts<uint16_t>(size_t(n) + 1, 6);
    // The range goes past both ends of a byte, so values below 0 and above 255 are exercised too.
    const auto fa = randomFloats(size_t(n) + 1, 7, -20, 280), fb = randomFloats(size_t(n) + 1, 8, -20, 280),
               fc = randomFloats(size_t(n) + 1, 9, -20, 280);
    std::vector<uint8_t> vec(size_t(n) + 1, 7), ref(size_t(n) + 1, 7);
    smooth121Bytes(ba.data(), bb.data(), bc.data(), vec.data(), n);
    reference::smooth121Bytes(ba.data(), bb.data(), bc.data(), ref.data(), n);
    ASSERT_EQ(vec, ref);
    smooth121WordsToBytes(wa.data(), wb.data(), wc.data(), vec.data(), n);
    reference::smooth121WordsToBytes(wa.data(), wb.data(), wc.data(), ref.data(), n);
    ASSERT_EQ(vec, ref);
    smooth121FloatsToBytes(fa.data(), fb.data(), fc.data(), vec.data(), n);
    reference::smooth121FloatsToBytes(fa.data(), fb.data(), fc.data(), ref.data(), n);
    ASSERT_EQ(vec, ref);
    EXPECT_EQ(vec[size_t(n)], 7);  // nothing written beyond n
  }
}

TEST_F(WindowKernels, VerticalBoxResidual) {
  const int64_t pitch = 32, rows = 10;
  // Rows -r .. rows + r around the output rows.
  auto run = [&](int r, const std::vector<uint8_t>& source, std::vector<uint8_t>& target, bool vector) {
    // The kernel gets a pointer r rows into the source, because its window reaches r rows above
    // and below each output row; the source therefore needs rows + 2r rows.
    const uint8_t* first = source.data() + r * pitch;
    (vector ? verticalBoxResidualBytes : reference::verticalBoxResidualBytes)(first, target.data(), pitch, rows, r);
  };
  std::vector<uint8_t> flat(size_t((rows + 2) * pitch), 100), target(size_t(rows * pitch), 100);
  run(1, flat, target, true);
  // 21845 / 65536 is slightly less than a third: 300 x 21845 = 6553500, which shifts down to 99
  // and not 100.
  for (int64_t t = 0; t < rows; ++t)
    for (int c = 0; c < 16; ++c) ASSERT_EQ(target[size_t(t * pitch + c)], 127);  // mean 99 = 300 * 21845 >> 16
  EXPECT_EQ(target[16], 100);  // columns beyond 16 untouched
  // 1 and 63 are the ends of the accepted radius range.
  for (int r : {1, 4, 63}) {
    SCOPED_TRACE(r);
    const auto source = randomInts<uint8_t>(size_t((rows + 2 * r) * pitch), uint32_t(r));
    // ref starts as a copy of vec, so the columns beyond 16 hold equal random bytes and a stray
    // write by either version breaks the match.
    auto vec = randomInts<uint8_t>(size_t(rows * pitch), 77), ref = vec;
    run(r, source, vec, true);
    run(r, source, ref, false);
    ASSERT_EQ(vec, ref);
  }
  // Radii outside 1..63 write nothing.
  std::vector<uint8_t> untouched(target);
  // 0 and 64 lie one step outside the range at either end; the target must keep the bytes left by
  // the radius 1 run.
  verticalBoxResidualBytes(flat.data() + pitch, untouched.data(), pitch, rows, 0);
  verticalBoxResidualBytes(flat.data() + pitch, untouched.data(), pitch, rows, 64);
  EXPECT_EQ(untouched, target);
}

TEST_F(WindowKernels, SumsOfAbsoluteDifferences) {
  const int64_t pitch = 77;  // odd pitch: rows at every alignment
  std::vector<uint8_t> high(size_t(33 * pitch), 255), low(size_t(33 * pitch), 0);
  // Every byte is 255, so shifting one pointer by a column changes nothing and the sum is 0.
  EXPECT_EQ(sad16x16(high.data(), high.data() + 1, pitch), 0u);
  // The largest possible sums: 16 x 16 x 255 = 65280 still fits in 16 bits, 32 x 32 x 255 = 261120
  // does not.
  EXPECT_EQ(sad16x16(high.data() + 3, low.data() + 5, pitch), 65280u);
  EXPECT_EQ(sad32x32(low.data() + 1, high.data(), pitch), 261120u);
  const auto a = randomInts<uint8_t>(size_t(40 * pitch), 1), b = randomInts<uint8_t>(size_t(40 * pitch), 2);
  // The second pointer moves twice as fast as the first, so the two are mostly aligned
  // differently. The largest offset, 30, plus 32 columns stays within the pitch of 77.
  for (int offset = 0; offset < 16; offset += 3) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(sad16x16(a.data() + offset, b.data() + 2 * offset, pitch),
              reference::sad16x16(a.data() + offset, b.data() + 2 * offset, pitch));
    EXPECT_EQ(sad32x32(a.data() + offset, b.data() + 2 * offset, pitch),
              reference::sad32x32(a.data() + offset, b.data() + 2 * offset, pitch));
  }
  EXPECT_EQ(advanceRows16(a.data(), pitch), a.data() + 16 * pitch);
}

TEST_F(WindowKernels, BlockSums) {
  const int64_t pitch = 40;  // elements per row; kernels take bytes
  std::vector<uint8_t> bytes(size_t(16 * pitch), 255);
  std::vector<uint16_t> words(size_t(16 * pitch), 65535);
  // The largest possible sums, from a misaligned start: 256 x 255 = 65280 and 256 x 65535 =
  // 16776960.
  EXPECT_EQ(sumBlock16x16Bytes(bytes.data() + 1, pitch), 65280);
  EXPECT_EQ(sumBlock16x16Words(words.data() + 1, pitch * 2), 16776960u);
  const auto rb = randomInts<uint8_t>(size_t(16 * pitch), 3);
  const auto rw = randomInts<uint16_t>(size_t(16 * pitch), 4);
  const auto rf = randomFloats(size_t(33 * pitch), 5);
  // Pitches are passed in bytes, so words use 2 * pitch and floats 4 * pitch, while the offsets
  // count elements.
  for (int offset : {0, 1, 3}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(sumBlock16x16Bytes(rb.data() + offset, pitch), reference::sumBlock16x16Bytes(rb.data() + offset, pitch));
    EXPECT_EQ(sumBlock16x16Words(rw.data() + offset, 2 * pitch), reference::sumBlock16x16Words(rw.data() + offset, 2 * pitch));
    const float* f = rf.data() + offset;
    EXPECT_TRUE(sameFloat(sumBlock16x16Floats(f, 4 * pitch), reference::sumBlock16x16Floats(f, 4 * pitch)));
    EXPECT_TRUE(sameFloat(sumBlock32x32Floats(f, 4 * pitch), reference::sumBlock32x32Floats(f, 4 * pitch)));
    EXPECT_TRUE(sameFloat(rmsDeviationBlock32(f, 4 * pitch, 100.0f), reference::rmsDeviationBlock32(f, 4 * pitch, 100.0f)));
  }
  // Values: a block of 2s sums to 512; deviation of 3s from 1 is 2.
  std::vector<float> twos(size_t(32 * pitch), 2.0f), threes(size_t(32 * pitch), 3.0f);
  // 256 x 2 = 512, 1024 x 2 = 2048 and the root of the mean of (3 - 1)^2 = 2 are exact in float,
  // so no tolerance is needed.
  EXPECT_EQ(sumBlock16x16Floats(twos.data(), 4 * pitch), 512.0f);
  EXPECT_EQ(sumBlock32x32Floats(twos.data(), 4 * pitch), 2048.0f);
  EXPECT_EQ(rmsDeviationBlock32(threes.data(), 4 * pitch, 1.0f), 2.0f);
}

TEST_F(WindowKernels, BlendsAndWeightedAccumulation) {
  const int64_t pitch = 37;  // elements per row, odd so rows take every alignment
  const auto source = randomFloats(size_t(32 * pitch), 1);
  const auto weights = randomFloats(32 * 32, 2, 0.0f, 1.0f);
  for (int block : {16, 32}) {
    SCOPED_TRACE(block);
    // Blending reads the target as well, so both versions must start from the same contents.
    // Comparing the whole buffers also covers the elements around the block.
    auto vec = randomFloats(size_t(32 * pitch), 3), ref = vec;
    (block == 16 ? blendBlock16Floats : blendBlock32Floats)(source.data() + 1, 4 * pitch, vec.data() + 2, 4 * pitch,
                                                            weights.data(), 0.7f);
    (block == 16 ? reference::blendBlock16Floats : reference::blendBlock32Floats)(
        source.data() + 1, 4 * pitch, ref.data() + 2, 4 * pitch, weights.data(), 0.7f);
    ASSERT_TRUE(sameFloats(vec, ref));
  }
  // Accumulation into 32 separate rows at a column that is not a multiple of 8.
  const int64_t width = 60, column = 13;
  const auto sourceBytes = randomInts<uint8_t>(size_t(32 * pitch), 4);
  const auto sourceWords = randomInts<uint16_t>(size_t(32 * pitch), 5);
  const auto weights16 = randomInts<int16_t>(32 * 32, 6);
  const auto weights32 = randomInts<int32_t>(32 * 32, 7);
  // Accumulation adds to what is already there, so each reference target is a copy of the
  // kernel's.
  auto v16 = randomInts<int16_t>(size_t(32 * width), 8), r16 = v16;
  auto v32 = randomInts<int32_t>(size_t(32 * width), 9), r32 = v32;
  auto vf = randomFloats(size_t(32 * width), 10), rf = vf;
  int16_t *v16rows[32], *r16rows[32];
  int32_t *v32rows[32], *r32rows[32];
  float *vfrows[32], *rfrows[32];
  for (int i = 0; i < 32; ++i) {
    // Rows in reverse order: the kernels must use the pointers, not a pitch.
    const size_t at = size_t((31 - i) * width);
    v16rows[i] = v16.data() + at;
    r16rows[i] = r16.data() + at;
    v32rows[i] = v32.data() + at;
    r32rows[i] = r32.data() + at;
    vfrows[i] = vf.data() + at;
    rfrows[i] = rf.data() + at;
  }
  // The weights span the full int16_t range, so many products overflow; kernel and reference must
  // wrap alike to match.
  accumulateWeightedBlock32Bytes(sourceBytes.data() + 1, pitch, weights16.data(), v16rows, column);
  reference::accumulateWeightedBlock32Bytes(sourceBytes.data() + 1, pitch, weights16.data(), r16rows, column);
  EXPECT_EQ(v16, r16);
  accumulateWeightedBlock32Words(sourceWords.data() + 1, 2 * pitch, weights32.data(), v32rows, column);
  reference::accumulateWeightedBlock32Words(sourceWords.data() + 1, 2 * pitch, weights32.data(), r32rows, column);
  EXPECT_EQ(v32, r32);
  accumulateWeightedBlock32Floats(source.data() + 1, 4 * pitch, weights.data(), vfrows, column);
  reference::accumulateWeightedBlock32Floats(source.data() + 1, 4 * pitch, weights.data(), rfrows, column);
  EXPECT_TRUE(sameFloats(vf, rf));

  // 16-bit wrap-around: 255 x 200 = 51000 wraps to -14536, plus 1000.
  std::vector<uint8_t> full(32 * 32, 255);
  std::vector<int16_t> w200(32 * 32, 200), acc(32 * 40, 1000);
  int16_t* rows[32];
  // Rows of 40 with a start at column 8 put the last written element at the row's very end, so
  // element 40 is the first of the next row and must stay 1000.
  for (int i = 0; i < 32; ++i) rows[i] = acc.data() + i * 40;
  accumulateWeightedBlock32Bytes(full.data(), 32, w200.data(), rows, 8);
  // -14536 + 1000 = -13536.
  EXPECT_EQ(acc[8], int16_t(51000 - 65536 + 1000));
  EXPECT_EQ(acc[7], 1000);
  EXPECT_EQ(acc[40], 1000);
}

TEST_F(WindowKernels, BlockCopies) {
  const auto source = randomInts<uint8_t>(100 * 30, 1);
  std::vector<uint8_t> target(100 * 30, 0);
  // Despite the order in the name, this copies 8 rows of 32 bytes. Its last target byte is 5 + 7 *
  // 90 + 31 = 666, so it stays clear of the second copy, which starts at 1000.
  copyBlock8x32Bytes(source.data() + 3, 100, target.data() + 5, 90);
  copyBlock16x64Bytes(source.data() + 1000, 100, target.data() + 1000, 80);
  std::vector<uint8_t> expected(100 * 30, 0);
  reference::copyBlock8x32Bytes(source.data() + 3, 100, expected.data() + 5, 90);
  reference::copyBlock16x64Bytes(source.data() + 1000, 100, expected.data() + 1000, 80);
  EXPECT_EQ(target, expected);
  // The row covers target bytes 5 to 36, so 36 must equal its source byte and 37 must still be 0.
  EXPECT_EQ(target[5 + 32], 0);
  EXPECT_EQ(target[5 + 31], source[3 + 31]);
}

TEST_F(WindowKernels, PlanesToRgb32) {
  alignas(16) float p0[8] = {255, 255, 255, 255}, p1[8] = {}, p2[8] = {128.4f, 128.4f, 128.4f, 128.4f};
  uint32_t out[8] = {};
  // The first plane lands in bits 16 to 23, the second in 8 to 15 and the third in 0 to 7, where
  // 128.4 rounds to 0x80. Without an alpha plane the top byte is 0.
  planesToRgb32(p0, p1, p2, nullptr, out, 4, 1.0f, 0.0f, 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0x00FF0080u) << i;
  uint32_t none[4] = {1, 2, 3, 4};
  // Only whole groups of four are converted, so three samples write nothing.
  planesToRgb32(p0, p1, p2, nullptr, none, 3, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(none[0], 1u);
  // NaN and negative values give 0; 6 samples write 4.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  alignas(16) float q0[8] = {nan, -5, 300, 0.5f, 1.5f, 7}, q1[8] = {1, 2, 3, 4, 5, 6}, q2[8] = {};
  uint32_t six[6] = {9, 9, 9, 9, 9, 9};
  planesToRgb32(q0, q1, q2, nullptr, six, 6, 1.0f, 0.0f, 0.0f);
  // The second plane holds 1 to 4, which keeps the pixels distinct while the first plane goes
  // through NaN, -5, 300 (clamped to 255) and 0.5.
  EXPECT_EQ(six[0], 0x00000100u);
  EXPECT_EQ(six[1], 0x00000200u);
  EXPECT_EQ(six[2], 0x00FF0300u);
  EXPECT_EQ(six[3], 0x00000400u);  // 0.5 rounds to even
  EXPECT_EQ(six[4], 9u);
  // With alpha, against the reference.
  const auto a = randomFloats(64, 1, -10, 300), b = randomFloats(64, 2, -10, 300), c = randomFloats(64, 3, -10, 300),
             alpha = randomFloats(64, 4, 0, 255);
  std::vector<uint32_t> vec(64, 5), ref(64, 5);
  // Both passes, with and without alpha, reuse vec and ref, so the second must overwrite the
  // pixels of the first.
  for (const float* al : {alpha.data(), static_cast<const float*>(nullptr)}) {
    planesToRgb32(a.data(), b.data(), c.data(), al, vec.data(), 63, 0.9f, 4.0f, 128.0f);
    reference::planesToRgb32(a.data(), b.data(), c.data(), al, ref.data(), 63, 0.9f, 4.0f, 128.0f);
    EXPECT_EQ(vec, ref);
  }
  // Index 63 lies beyond the 63 samples asked for and keeps its initial 5 through both passes.
  EXPECT_EQ(vec[63], 5u);
}

}  // namespace
