// Math kernels 0 to 27 on PoCL against their processor twins, bit for bit
// where the twin computes the same expression, and the one-dimensional,
// two-dimensional and dithered index rules.
#include <algorithm>
#include <random>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/vector_kernels.h"
#include "tests/gpu/mathkernels/math_test_support.h"

namespace {

using vvtest::MathOnPocl;
using vvtest::randomFloats;
using vvtest::ulpDistance;

// Runs the kernels on an OpenCL device and compares the downloaded buffers with results computed
// on the host. Each test uploads its input, launches over a grid of blocks and downloads; the
// expected values come from the engine's own routines, from a reference loop or from literal
// tables. The colour tests share random planes that their fixture uploads before each test. Most
// float comparisons end in this helper, which first requires equal sizes and then holds the
// largest ulp distance of the whole plane to the limit.
void expectWithin(const std::vector<float>& device, const std::vector<float>& host, int64_t ulps, const char* what) {
  ASSERT_EQ(device.size(), host.size());
  int64_t worst = 0;
  for (size_t i = 0; i < host.size(); ++i) worst = std::max(worst, ulpDistance(device[i], host[i]));
  EXPECT_LE(worst, ulps) << what;
}

using Kernels = MathOnPocl;

TEST_F(Kernels, SampleConversionsRoundTripEveryValueAndMatchConvertSampleRect) {
  // 8-bit: every value up (kernel 6) and back (kernel 8).
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const uint64_t b8 = upload(bytes), f8 = buffer(256 * 4), back8 = buffer(256);
  // The last argument counts groups of four samples, so 64 items cover all 256 values. Kernel 8
  // reads what kernel 6 wrote, so the order of the two launches matters.
  math->mathKernel6(grid1(64), block1(64), b8, 0, f8, 0, 64);
  math->mathKernel8(grid1(64), block1(64), f8, 0, back8, 0, 64);
  std::vector<float> twin8(256);
  // The pitches are in bytes: 256 for the byte row and 256 x 4 = 1024 for the float row.
  convertSampleRect(bytes.data(), stUInt8, 256, twin8.data(), stFloat, 1024, 256, 1);
  EXPECT_EQ(download<float>(f8, 256), twin8);
  EXPECT_EQ(download<uint8_t>(back8, 256), bytes);

  // 16-bit: all 65536 values (kernels 7 and 9).
  std::vector<uint16_t> words(65536);
  for (int i = 0; i < 65536; ++i) words[i] = static_cast<uint16_t>(i);
  const uint64_t w16 = upload(words), f16 = buffer(65536 * 4), back16 = buffer(65536 * 2);
  math->mathKernel7(grid1(16384), block1(16384), w16, 0, f16, 0, 16384);
  math->mathKernel9(grid1(16384), block1(16384), f16, 0, back16, 0, 16384);
  std::vector<float> twin16(65536);
  convertSampleRect(words.data(), stUInt16, 131072, twin16.data(), stFloat, 262144, 65536, 1);
  const std::vector<float> floats16 = download<float>(f16, 65536);
  EXPECT_EQ(floats16, twin16);
  // Words map onto the 0 to 255 scale by a factor of 257, since 255 x 257 = 65535; word 257 is
  // therefore exactly 1.
  EXPECT_EQ(floats16[257], 1.0f);
  EXPECT_EQ(floats16[65535], 255.0f);
  EXPECT_EQ(download<uint16_t>(back16, 65536), words);
}

TEST_F(Kernels, RoundingTableHalvesToEvenAndClamps) {
  const std::vector<float> in = {2.5f, 3.5f, 254.5f, 255.5f, 300.0f, -0.6f, -3.0f, 0.5f,
                                 1.0f, 255.0f, 255.1f, 0.001f, 127.49f, 1.5f, 0.0f, -0.0f};
  // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. Rounding comes before
  // the clamp, so 255.5 becomes 256 and then 255, and -0.6 becomes -1 and then 0.
  const std::vector<uint8_t> want8 = {2, 4, 254, 255, 255, 0, 0, 0, 1, 255, 255, 0, 127, 2, 0, 0};
  const uint64_t src = upload(in), d8 = buffer(16), d16 = buffer(32);
  math->mathKernel8(grid1(4), block1(4), src, 0, d8, 0, 4);
  math->mathKernel9(grid1(4), block1(4), src, 0, d16, 0, 4);
  EXPECT_EQ(download<uint8_t>(d8, 16), want8);
  std::vector<uint8_t> twin8(16);
  std::vector<uint16_t> twin16(16);
  convertSampleRect(in.data(), stFloat, 64, twin8.data(), stUInt8, 16, 16, 1);
  convertSampleRect(in.data(), stFloat, 64, twin16.data(), stUInt16, 32, 16, 1);
  EXPECT_EQ(download<uint8_t>(d8, 16), twin8);
  const std::vector<uint16_t> words = download<uint16_t>(d16, 16);
  EXPECT_EQ(words, twin16);
  // Inputs 8 to 11 are 1, 255, 255.1 and 0.001. Times 257 they give 257, 65535, about 65560.7,
  // which clamps to 65535, and 0.257, which rounds to 0.
  EXPECT_EQ(words[8], 257);
  EXPECT_EQ(words[9], 65535);
  EXPECT_EQ(words[10], 65535);
  EXPECT_EQ(words[11], 0);
}

// Kernels 10 and 11 as written: p = 4 id, the limit rounded up to 16, the
// table walked one entry per lane from (y mod 128) x 128 + (x mod 128).
template <class T>
std::vector<T> ditherReference(const std::vector<float>& s, const std::vector<float>& table, int width, int height,
                               bool words) {
  // 6 x 2 = 12 elements become 16, and 130 x 3 = 390 become 400. The source must hold that many
  // floats, because the loop reads the padding as well.
  const int64_t limit = (int64_t{width} * height + 15) & ~int64_t{15};
  std::vector<T> out(limit);
  for (int64_t p = 0; p < limit; p += 4) {
    const int64_t y = p / width, x = p % width;
    // Row and column are taken once, for the first element of the group. With width 130, p = 128
    // is column 128 of row 0 and starts again at entry 0, while p = 132 is column 2 of row 1 and
    // starts at entry 130.
    const int64_t t = (y % 128) * 128 + (x % 128);
    for (int k = 0; k < 4; ++k) {
      // The modulus matters at the end of the table: at row 127, column 125 of a plane 129 wide, t
      // is 16381 and lane 3 wraps from 16384 to entry 0.
      const float d = table[(t + k) % 16384];
      const float v = words ? s[p + k] * 257.0f + d : s[p + k] + d;
      // lrint follows the current rounding mode, by default to nearest with ties to even. Clamping
      // the long before the cast keeps negative and oversized values from wrapping in the narrow
      // type.
      const long r = std::lrint(v);
      out[p + k] = static_cast<T>(std::clamp<long>(r, 0, words ? 65535 : 255));
    }
  }
  return out;
}

TEST_F(Kernels, DitheredConversionsWalkTheTableAndAZeroTableEqualsThePlainOnes) {
  std::vector<float> table(16384);
  // The values run from -0.375 to 0.375 in steps of 0.125, all exact in a float. Since 128 mod 7
  // is 2, moving down one table row shifts the pattern, so a wrong row offset changes the dither
  // values.
  for (int i = 0; i < 16384; ++i) table[i] = static_cast<float>(i % 7) * 0.125f - 0.375f;
  const uint64_t tableBuffer = upload(table);
  const uint64_t zeroTable = upload(std::vector<float>(16384, 0.0f));
  struct Case {
    int width, height;
  };
  // The first size has groups that cross a row end, the second is wider than the 128 columns of
  // the table, and the third exceeds the table in both directions, so rows wrap too.
  for (const Case c : {Case{6, 2}, Case{130, 3}, Case{129, 130}}) {
    const int64_t limit = (int64_t{c.width} * c.height + 15) & ~int64_t{15};
    // The plane is filled up to the rounded limit because the kernels convert the padding too. The
    // range passes both ends of 0 to 255, so both clamps are exercised.
    const std::vector<float> s = randomFloats(limit, c.width, -2.0f, 257.0f);
    const uint64_t src = upload(s), d8 = buffer(limit), d16 = buffer(limit * 2), p8 = buffer(limit),
                   p16 = buffer(limit * 2);
    // One work item converts four elements, and the limit is a multiple of 16, so the division
    // leaves no remainder.
    const int64_t items = limit / 4;
    math->mathKernel10(grid1(items), block1(items), src, 0, d8, 0, tableBuffer, 0, c.width, c.height);
    math->mathKernel11(grid1(items), block1(items), src, 0, d16, 0, tableBuffer, 0, c.width, c.height);
    EXPECT_EQ(download<uint8_t>(d8, limit), ditherReference<uint8_t>(s, table, c.width, c.height, false)) << c.width;
    EXPECT_EQ(download<uint16_t>(d16, limit), ditherReference<uint16_t>(s, table, c.width, c.height, true)) << c.width;
    // With a zero table: kernels 8 and 9.
    math->mathKernel10(grid1(items), block1(items), src, 0, d8, 0, zeroTable, 0, c.width, c.height);
    math->mathKernel11(grid1(items), block1(items), src, 0, d16, 0, zeroTable, 0, c.width, c.height);
    math->mathKernel8(grid1(items), block1(items), src, 0, p8, 0, static_cast<int32_t>(items));
    math->mathKernel9(grid1(items), block1(items), src, 0, p16, 0, static_cast<int32_t>(items));
    EXPECT_EQ(download<uint8_t>(d8, limit), download<uint8_t>(p8, limit));
    EXPECT_EQ(download<uint16_t>(d16, limit), download<uint16_t>(p16, limit));
  }
  // w = 6, h = 2: the item at p = 12 converts elements 12 to 15; the one at
  // p = 4 takes table entries 4 to 7 although 6 and 7 start row 1.
  std::vector<float> steps(16384, 0.0f);
  // Each entry equals its own index, so the amount added to the constant 100 shows directly which
  // table entry a lane read.
  for (int i = 0; i < 16; ++i) steps[i] = static_cast<float>(i);
  const uint64_t stepTable = upload(steps);
  // The destination is four bytes longer than the rounded limit of 16; the sevens at its end must
  // survive.
  const uint64_t src = upload(std::vector<float>(16, 100.0f)), dst = upload(std::vector<uint8_t>(20, 7));
  // Eight items could reach 32 elements, but 6 x 2 rounds up to only 16, so items 4 to 7 must
  // write nothing.
  math->mathKernel10(GPUDim3{1, 1, 1}, GPUDim3{8, 1, 1}, src, 0, dst, 0, stepTable, 0, 6, 2);
  const std::vector<uint8_t> got = download<uint8_t>(dst, 20);
  // p = 8 (row 1, x 2) starts at entry 130, p = 12 (row 2) at 256: both zero.
  const std::vector<uint8_t> want = {100, 101, 102, 103, 104, 105, 106, 107, 100, 100,
                                     100, 100, 100, 100, 100, 100, 7,   7,   7,   7};
  EXPECT_EQ(got, want);
}

TEST_F(Kernels, ClearsFillsAndRectangleCopiesStayInsideTheirRange) {
  // Every element starts at -1 and all 40 are compared at the end, so a write outside the four
  // ranges shows. A block has 8 items, more than any of the counts passed here, so the surplus
  // items have to stay idle.
  const uint64_t words = upload(std::vector<int32_t>(40, -1));
  math->mathKernel0(grid1(3), GPUDim3{8, 1, 1}, words, 1, 3);      // 16-byte units 1 to 3
  math->mathKernel3(grid1(2), GPUDim3{8, 1, 1}, words, 30, 77, 2); // elements 30, 31
  math->mathKernel2(grid1(1), GPUDim3{8, 1, 1}, words, 8, 5, 1);   // elements 32 to 35
  math->mathKernel1(grid1(2), GPUDim3{8, 1, 1}, words, 36, 2);     // elements 36, 37
  std::vector<int32_t> want(40, -1);
  // Units of 16 bytes hold four integers each: units 1 to 3 are elements 4 to 15.
  std::fill(want.begin() + 4, want.begin() + 16, 0);
  want[30] = want[31] = 77;
  std::fill(want.begin() + 32, want.begin() + 36, 5);
  want[36] = want[37] = 0;
  EXPECT_EQ(download<int32_t>(words, 40), want);

  // A 5 x 3 float rectangle between planes of pitch 32 and 48 bytes, over
  // more work items than the rectangle holds.
  const std::vector<float> src = randomFloats(8 * 4, 3);
  const uint64_t s = upload(src), d = upload(std::vector<float>(12 * 5, -9.0f));
  // Offsets count floats while pitches count bytes. The source rows are 8 floats long, so offset 9
  // is row 1, column 1; the destination rows are 12 long, so 13 is also row 1, column 1.
  math->mathKernel4(GPUDim3{1, 1, 1}, GPUDim3{16, 16, 1}, s, 9, 32, d, 13, 48, 5, 3);
  std::vector<float> wantRect(60, -9.0f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) wantRect[13 + y * 12 + x] = src[9 + y * 8 + x];
  EXPECT_EQ(download<float>(d, 60), wantRect);
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint64_t sb = upload(bytes), db = upload(std::vector<uint8_t>(12, 0));
  // The same copy on bytes: the source rows start at bytes 1 and 5, giving 2, 3 and 6, 7, and the
  // destination rows start at bytes 0 and 3. The third byte of each destination row stays zero.
  math->mathKernel5(GPUDim3{1, 1, 1}, GPUDim3{4, 4, 1}, sb, 1, 4, db, 0, 3, 2, 2);
  EXPECT_EQ(download<uint8_t>(db, 12), (std::vector<uint8_t>{2, 3, 0, 6, 7, 0, 0, 0, 0, 0, 0, 0}));
}

// Holds two sets of three random planes, on the host and on the device, and three output buffers.
// Launches in a test reuse those outputs, so a result has to be fetched with got before the next
// kernel writes the same buffer.
class ColourKernels : public MathOnPocl {
 protected:
  static constexpr int kN = 1000;  // a multiple of 4: the vector twins take whole groups
  void SetUp() override {
    // The base set-up has to come first, because the uploads below go through the base fixture.
    MathOnPocl::SetUp();
    for (int c = 0; c < 3; ++c) {
      // Each plane has a seed of its own, so a kernel that mixes up two planes gives a visibly
      // different result.
      in1[c] = randomFloats(kN, 10 + c);
      in2[c] = randomFloats(kN, 20 + c);
      b1[c] = upload(in1[c]);
      b2[c] = upload(in2[c]);
      out[c] = buffer(kN * 4);
    }
  }
  std::vector<float> got(int c) { return download<float>(out[c], kN); }
  // The weighted differences as the temporal twin forms them.
  void differences(const float k1[3], const float k2[3], std::vector<float> d[3]) {
    for (int c = 0; c < 3; ++c) {
      d[c].assign(kN, 0.0f);
      // The scaled first plane goes into d, which is then both the operand and the target of the
      // subtraction, so the two calls cannot change places. The plane is handled as a single row
      // of kN samples.
      loadScaledRect(in1[c].data(), stFloat, kN, 0, 0, kN, 1, k1[c], d[c].data());
      subtractScaledRect(in2[c].data(), stFloat, kN, 0, 0, kN, 1, k2[c], d[c].data(), d[c].data());
    }
  }
  std::vector<float> in1[3], in2[3];
  uint64_t b1[3] = {}, b2[3] = {}, out[3] = {};
};

TEST_F(ColourKernels, ThreePlaneConversionsMatchTheColourSpaceTable) {
  const GPUDim3 g = grid1(kN), b = block1(kN);
  std::vector<float> h[3];
  for (auto& p : h) p.assign(kN, 0.0f);
  // The five kernels in the table below take three planes in and three out with the same
  // signature, so one member pointer type serves them all.
  auto run6 = [&](void (GPUMathAPI::*k)(const GPUDim3&, const GPUDim3&, uint64_t, int64_t, uint64_t, int64_t,
                                        uint64_t, int64_t, uint64_t, int64_t, uint64_t, int64_t, uint64_t, int64_t,
                                        int32_t)) {
    (math->*k)(g, b, b1[0], 0, b1[1], 0, b1[2], 0, out[0], 0, out[1], 0, out[2], 0, kN);
  };
  struct Case {
    void (GPUMathAPI::*kernel)(const GPUDim3&, const GPUDim3&, uint64_t, int64_t, uint64_t, int64_t, uint64_t,
                               int64_t, uint64_t, int64_t, uint64_t, int64_t, uint64_t, int64_t, int32_t);
    ColorConvertFunc twin;
    int64_t ulps;
    const char* name;
  };
  // Each row pairs a kernel with its host routine and the ulps allowed between them; only kernel
  // 15 gets any slack.
  const Case cases[] = {
      {&GPUMathAPI::mathKernel12, colorSpaceTable.forward[0], 0, "12"},
      {&GPUMathAPI::mathKernel15, colorSpaceTable.forward[1], 2, "15"},  // the vector twin's constants lie an ulp off
      {&GPUMathAPI::mathKernel19, lumaChromaToRgb, 0, "19"},
      {&GPUMathAPI::mathKernel20, colorSpaceTable.forward[2], 0, "20"},
      {&GPUMathAPI::mathKernel24, colorSpaceTable.inverse[2], 0, "24"},
  };
  for (const Case& c : cases) {
    run6(c.kernel);
    c.twin(in1[0].data(), in1[1].data(), in1[2].data(), h[0].data(), h[1].data(), h[2].data(), kN);
    for (int p = 0; p < 3; ++p) expectWithin(got(p), h[p], c.ulps, c.name);
  }
  // Brightness planes: 17 (luma) and 22 (mean; x 0.33333334 against / 3).
  math->mathKernel17(g, b, b1[0], 0, b1[1], 0, b1[2], 0, out[0], 0, kN);
  // A brightness kernel writes a single plane, so only output 0 is compared.
  colorSpaceTable.brightnessPlane[1](in1[0].data(), in1[1].data(), in1[2].data(), h[0].data(), kN);
  expectWithin(got(0), h[0], 2, "17");
  math->mathKernel22(g, b, b1[0], 0, b1[1], 0, b1[2], 0, out[0], 0, kN);
  colorSpaceTable.brightnessPlane[2](in1[0].data(), in1[1].data(), in1[2].data(), h[0].data(), kN);
  expectWithin(got(0), h[0], 1, "22");
  // Grey integer samples give (v, 0, 0) in the opponent space.
  const uint64_t grey = upload(std::vector<float>{0, 17, 128, 255});
  // Binding one buffer to all three inputs makes every sample grey. The count is 4, so only the
  // first four elements of each output are written and read back.
  math->mathKernel20(grid1(4), block1(4), grey, 0, grey, 0, grey, 0, out[0], 0, out[1], 0, out[2], 0, 4);
  EXPECT_EQ(download<float>(out[0], 4), (std::vector<float>{0, 17, 128, 255}));
  EXPECT_EQ(download<float>(out[1], 4), std::vector<float>(4, 0.0f));
}

TEST_F(ColourKernels, WeightedDifferencesMatchTheTemporalTwins) {
  const GPUDim3 g = grid1(kN), b = block1(kN);
  // The weights differ from plane to plane, so a weight applied to the wrong plane shows up in the
  // comparison.
  const float k1[3] = {0.75f, 1.25f, 0.5f}, k2[3] = {0.3f, 0.9f, 1.1f};
  std::vector<float> d[3], h[3];
  // These host differences are both the expected result of kernels 13 and 14 and the input of
  // every host conversion further down.
  differences(k1, k2, d);
  for (auto& p : h) p.assign(kN, 0.0f);
// The arguments follow the kernels' parameter order: three planes with their offsets, their three
// weights, then the same for the second set.
#define VV_TRIPLES b1[0], 0, b1[1], 0, b1[2], 0, k1[0], k1[1], k1[2], b2[0], 0, b2[1], 0, b2[2], 0, k2[0], k2[1], k2[2]
  math->mathKernel13(g, b, VV_TRIPLES, out[0], 0, out[1], 0, out[2], 0, kN);
  for (int p = 0; p < 3; ++p) expectWithin(got(p), d[p], 0, "13");
  // Kernel 14 handles one plane; it gets plane 1 with the weights of plane 1, so its result must
  // equal d[1].
  math->mathKernel14(g, b, b1[1], 0, k1[1], b2[1], 0, k2[1], out[0], 0, kN);
  expectWithin(got(0), d[1], 0, "14");
  struct Case {
    int kernel;
    int space;
    int64_t ulps;
  };
  // The space indexes the forward table. The limits match those of kernels 15 and 20, which do the
  // same conversions without the differences.
  for (const Case c : {Case{16, 1, 2}, Case{21, 2, 0}}) {
    if (c.kernel == 16)
      math->mathKernel16(g, b, VV_TRIPLES, out[0], 0, out[1], 0, out[2], 0, kN);
    else
      math->mathKernel21(g, b, VV_TRIPLES, out[0], 0, out[1], 0, out[2], 0, kN);
    // The kernel subtracts and converts in one launch; the host does it in two steps, converting
    // the differences formed above.
    colorSpaceTable.forward[c.space](d[0].data(), d[1].data(), d[2].data(), h[0].data(), h[1].data(), h[2].data(), kN);
    for (int p = 0; p < 3; ++p) expectWithin(got(p), h[p], c.ulps, c.kernel == 16 ? "16" : "21");
  }
  math->mathKernel18(g, b, VV_TRIPLES, out[0], 0, kN);
  colorSpaceTable.brightnessPlane[1](d[0].data(), d[1].data(), d[2].data(), h[0].data(), kN);
  expectWithin(got(0), h[0], 2, "18");
  math->mathKernel23(g, b, VV_TRIPLES, out[0], 0, kN);
  colorSpaceTable.brightnessPlane[2](d[0].data(), d[1].data(), d[2].data(), h[0].data(), kN);
  expectWithin(got(0), h[0], 1, "23");
#undef VV_TRIPLES
}

TEST_F(ColourKernels, CurveLookupMixesAsTheNoiseLevelPyramidAndElementwiseKernelsMatch) {
  std::vector<float> curves[3];
  for (int c = 0; c < 3; ++c) {
    // 1285 floats are five rows of 257, which fill the 5140 bytes uploaded to table c. The tables
    // must be in place before kernel 25 is launched.
    curves[c] = randomFloats(1285, 40 + c, 0.0f, 20.0f);
    math->uploadConstants(curves[c].data(), c, 5140);
  }
  // The last output takes input 0 alone with weight 1, so it returns the looked-up values unmixed.
  const float w[3][3] = {{0.25f, 0.5f, 0.125f}, {0.3f, 0.6f, 0.1f}, {1.0f, 0.0f, 0.0f}};  // [output][input]
  const int row = 3;
  // Kernel 25's factor m(3i + r) weighs input i in output r.
  math->mathKernel25(grid1(kN), block1(kN), b1[0], 0, b1[1], 0, b1[2], 0, out[0], 0, out[1], 0, out[2], 0, w[0][0],
                     w[1][0], w[2][0], w[0][1], w[1][1], w[2][1], w[0][2], w[1][2], w[2][2], row, kN);
  std::vector<uint8_t> index[3];
  for (int c = 0; c < 3; ++c) {
    index[c].resize(kN);
    // The indices are bytes, so a lookup reaches entries 0 to 255 of a row and never the 257th.
    floatsToBytes(in1[c].data(), index[c].data(), kN);
  }
  for (int r = 0; r < 3; ++r) {
    // Row 3 starts at float 3 x 257 = 771 and ends at 1027, inside the 1285 of the table.
    const float* c0 = curves[0].data() + row * 257;
    const float* c1 = curves[1].data() + row * 257;
    const float* c2 = curves[2].data() + row * 257;
    std::vector<float> h(kN);
    // The products are added from left to right; another order could round differently, and the
    // limit below is zero ulps.
    for (int s = 0; s < kN; ++s)  // the pyramid's mix of looked-up variances
      h[s] = w[r][0] * c0[index[0][s]] + w[r][1] * c1[index[1][s]] + w[r][2] * c2[index[2][s]];
    expectWithin(got(r), h, 0, "25");
  }
  // 26 and 27 against absArray and addArrays; -0.0 becomes +0.0.
  std::vector<float> h(kN);
  math->mathKernel26(grid1(kN), block1(kN), b1[0], 0, out[0], 0, kN);
  absArray(in1[0].data(), h.data(), kN);
  expectWithin(got(0), h, 0, "26");
  math->mathKernel27(grid1(kN), block1(kN), b1[0], 0, b2[0], 0, out[0], 0, kN);
  addArrays(in1[0].data(), in2[0].data(), h.data(), kN);
  expectWithin(got(0), h, 0, "27");
  const uint64_t negativeZero = upload(std::vector<float>{-0.0f, -1.0f, 2.0f, -3.5f});
  math->mathKernel26(grid1(4), block1(4), negativeZero, 0, out[0], 0, 4);
  const std::vector<float> abs = download<float>(out[0], 4);
  // The sign bit has to be tested directly, because -0.0 == 0.0 is true and an equality check
  // would pass either way.
  EXPECT_FALSE(std::signbit(abs[0]));
  EXPECT_EQ(abs[3], 3.5f);
}

TEST_F(ColourKernels, OneDimensionalKernelsLeaveElementsFromNOnUntouched) {
  // Two blocks of 64 make 128 items for a count of 100, so items 100 to 127 must do nothing. The
  // output goes to b1[2], whose old contents are known, which makes a stray write visible.
  math->mathKernel27(GPUDim3{2, 1, 1}, GPUDim3{64, 1, 1}, b1[0], 0, b2[0], 0, b1[2], 0, 100);
  const std::vector<float> after = download<float>(b1[2], kN);
  for (int i = 0; i < kN; ++i) {
    if (i < 100)
      EXPECT_EQ(after[i], in1[0][i] + in2[0][i]);
    else
      ASSERT_EQ(after[i], in1[2][i]) << i;
  }
}

}  // namespace
