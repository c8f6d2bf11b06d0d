#include "engine/runtime/range_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& plane) {
  Bytes out(plane.size() + plane.size() / 10 + 16);
  int32_t n = rangeCompress(plane.data(), static_cast<int64_t>(plane.size()), out.data(),
                            static_cast<int32_t>(out.size()));
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Bytes decompress(const Bytes& packed, size_t length) {
  Bytes out(length + 8, 0xCD);  // guard bytes behind the plane
  rangeDecompress(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                  static_cast<int64_t>(length));
  for (size_t i = length; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "wrote past the plane";
  out.resize(length);
  return out;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(RangeCoderTest, PlanesRoundTrip) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 3.0);
  Bytes noisy(250000);
  for (size_t i = 0; i < noisy.size(); ++i)
    noisy[i] = static_cast<uint8_t>(128 + static_cast<int>(noise(rng)));
  Bytes ramp(70000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);

  const std::vector<Bytes> planes = {randomBytes(300000, 1), noisy, ramp, Bytes(100000, 0x80),
                                     Bytes{0x00}, Bytes{0xFF}, Bytes{0x00, 0xFF, 0x01},
                                     randomBytes(17, 3)};
  for (const Bytes& plane : planes) {
    Bytes packed = compress(plane);
    EXPECT_EQ(decompress(packed, plane.size()), plane) << "plane of " << plane.size();
  }
  EXPECT_LT(compress(Bytes(100000, 0x80)).size(), 200u);
  EXPECT_LE(compress(Bytes{0x42}).size(), 5u);
  EXPECT_LT(compress(noisy).size(), noisy.size() * 6 / 10);  // the model adapts
}

TEST(RangeCoderTest, EncodesHandDerivedBytes) {
  // Plane {0x41, 0x43}: symbols 0x41, then the difference 2. Model: 256
  // symbols of frequency 1 (T = 256), +4 per symbol.
  //  0x41: r = 0xFFFFFFFF / 256 = 0x00FFFFFF; low = 65 * r = 0x40FFFFBF;
  //        range = r = 0x00FFFFFF. (low + range) ^ low = 0x41FFFFBE ^ 0x40FFFFBF
  //        = 0x01000001 >= TOP and range >= BOTTOM: nothing emitted.
  //        f[0x41] = 5, T = 260.
  //  2:    r = 0x00FFFFFF / 260 = 64527 = 0xFC0F; C(2) = 2;
  //        low = 0x40FFFFBF + 2 * 0xFC0F = 0x4101F7DD; range = 0xFC0F.
  //        (0x4101F7DD + 0xFC0F) ^ 0x4101F7DD = 0x4102F3EC ^ 0x4101F7DD = 0x00030431
  //        < TOP: emit 0x41; low = 0x01F7DD00, range = 0x00FC0F00.
  //        (0x02F3EC00 ^ 0x01F7DD00) = 0x03043100 >= TOP, range >= BOTTOM: stop.
  //  flush: 01 F7 DD 00.
  EXPECT_EQ(compress(Bytes{0x41, 0x43}), (Bytes{0x41, 0x01, 0xF7, 0xDD, 0x00}));
  // Plane {0}: r = 0x00FFFFFF, low = 0, range = 0x00FFFFFF < TOP apart:
  // emit 0x00; low = 0, range = 0xFFFFFF00: stop. flush: 00 00 00 00.
  EXPECT_EQ(compress(Bytes{0x00}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(RangeCoderTest, CarrylessUnderflowStepByHand) {
  // A fixed model {256, 1, 65279} (T = 65536) and symbol 1:
  //  r = 0xFFFFFFFF / 65536 = 0xFFFF; low = 256 * 0xFFFF = 0x00FFFF00; range = 0xFFFF.
  //  (0x00FFFF00 + 0xFFFF) ^ 0x00FFFF00 = 0x0100FEFF ^ 0x00FFFF00 = 0x010001FF >= TOP,
  //  but range < BOTTOM: range = (0 - 0x00FFFF00) & 0xFFFF = 0x0100; emit 0x00;
  //  low = 0xFFFF0000, range = 0x00010000.
  //  (low + range) wraps to 0; 0 ^ 0xFFFF0000 >= TOP and range >= BOTTOM: stop.
  //  flush: FF FF 00 00.
  const uint32_t initial[3] = {256, 1, 65279};
  uint32_t freq[3];
  RangeCoderModel model;
  ASSERT_FALSE(model.init(3, freq, initial, 0, 65536, false));
  uint8_t out[16];
  RangeEncoder enc;
  enc.init(nullptr, out, sizeof out);
  ASSERT_EQ(enc.encode(model, 1), 0);
  enc.flush();
  ASSERT_EQ(enc.error, 0);
  EXPECT_EQ(Bytes(out, out + enc.count), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));

  // Decoding: code = 0x00FFFF00, target = 0x00FFFF00 / 0xFFFF = 256 = C(1).
  RangeDecoder dec;
  dec.init(nullptr, out, enc.count);
  EXPECT_EQ(dec.decode(model), 1);
  EXPECT_EQ(dec.error, 0);
}

TEST(RangeCoderTest, ModelHalvesAtTheSameSymbolInEncoderAndDecoder) {
  // From T = 256 in steps of 4 the total first passes 65,535 with the
  // 16,320th symbol (256 + 4 * 16320 = 65536).
  const Bytes symbols = randomBytes(40000, 11);
  Bytes packed(50000);
  uint32_t encFreq[256];
  RangeCoderModel encModel;
  ASSERT_FALSE(encModel.init(256, encFreq, nullptr, 4, 0xFFFF, true));
  RangeEncoder enc;
  enc.init(nullptr, packed.data(), static_cast<int64_t>(packed.size()));
  std::vector<size_t> encHalved;
  for (size_t i = 0; i < symbols.size(); ++i) {
    uint32_t before = encModel.total;
    ASSERT_EQ(enc.encode(encModel, symbols[i]), 0);
    if (encModel.total < before) encHalved.push_back(i);
  }
  enc.flush();
  ASSERT_EQ(enc.error, 0);
  ASSERT_FALSE(encHalved.empty());
  EXPECT_EQ(encHalved[0], 16319u);

  uint32_t sum = 0;
  for (uint32_t f : encFreq) {
    EXPECT_GT(f, 0u);
    sum += f;
  }
  EXPECT_EQ(sum, encModel.total);

  uint32_t decFreq[256];
  RangeCoderModel decModel;
  ASSERT_FALSE(decModel.init(256, decFreq, nullptr, 4, 0xFFFF, true));
  RangeDecoder dec;
  dec.init(nullptr, packed.data(), enc.count);
  std::vector<size_t> decHalved;
  for (size_t i = 0; i < symbols.size(); ++i) {
    uint32_t before = decModel.total;
    ASSERT_EQ(dec.decode(decModel), symbols[i]) << "symbol " << i;
    if (decModel.total < before) decHalved.push_back(i);
  }
  EXPECT_EQ(decHalved, encHalved);
  EXPECT_EQ(dec.error, 0);
}

TEST(RangeCoderTest, RejectsSymbolsAndModelsItCannotCode) {
  uint32_t freq[256];
  RangeCoderModel model;
  ASSERT_FALSE(model.init(256, freq, nullptr, 4, 0xFFFF, true));
  uint8_t out[16];
  RangeEncoder enc;
  enc.init(nullptr, out, sizeof out);
  EXPECT_EQ(enc.encode(model, 256), -1);
  EXPECT_EQ(enc.error, 1);
  EXPECT_EQ(enc.count, 0u);
  EXPECT_EQ(enc.low, 0u);
  EXPECT_EQ(enc.range, 0xFFFFFFFFu);
  EXPECT_EQ(model.total, 256u);

  // A symbol of frequency 0 cannot be coded either.
  const uint32_t sparse[4] = {3, 0, 2, 1};
  uint32_t sparseFreq[4];
  ASSERT_FALSE(model.init(4, sparseFreq, sparse, 1, 100, false));
  enc.init(nullptr, out, sizeof out);
  EXPECT_EQ(enc.encode(model, 1), -1);
  EXPECT_EQ(enc.error, 1);

  // The coder's precision bounds limit and total at 65,536.
  std::vector<uint32_t> big(2), ones(2, 32768);
  EXPECT_FALSE(model.init(2, big.data(), ones.data(), 1, 65536, true));
  EXPECT_TRUE(model.init(2, big.data(), ones.data(), 1, 65537, true));
  ones[1] = 32769;
  EXPECT_TRUE(model.init(2, big.data(), ones.data(), 1, 65536, true));
  EXPECT_TRUE(model.init(0, big.data(), nullptr, 1, 100, true));
  EXPECT_TRUE(model.init(4, nullptr, nullptr, 1, 100, true));
  enc.init(nullptr, out, sizeof out);
  EXPECT_EQ(enc.encode(model, 0), -1);
}

TEST(RangeCoderTest, DecoderFlagsInputTheEncoderCannotProduce) {
  // code 0xFFFFFFFF: r = 0x00FFFFFF, target = 0xFFFFFFFF / r = 256, not below T.
  const uint8_t bad[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t freq[256];
  RangeCoderModel model;
  model.init(256, freq, nullptr, 4, 0xFFFF, true);
  RangeDecoder dec;
  dec.init(nullptr, bad, 4);
  EXPECT_EQ(dec.decode(model), -1);
  EXPECT_EQ(dec.error, 1);

  // Exhausted input reads as zero bytes with error 2.
  dec.init(nullptr, bad, 2);
  EXPECT_EQ(dec.code, 0xFFFF0000u);
  EXPECT_EQ(dec.count, 2u);
  EXPECT_EQ(dec.error, 2);

  // Damaged or cut streams still give exactly the plane's length.
  const Bytes plane = randomBytes(5000, 5);
  Bytes packed = compress(plane);
  Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  decompress(cut, plane.size());
  decompress(randomBytes(300, 9), plane.size());
  decompress(Bytes{}, 10);
}

TEST(RangeCoderTest, OutputThatDoesNotFitIsAFailure) {
  const Bytes plane = randomBytes(1000, 2);
  Bytes roomy = compress(plane);
  const int32_t needed = static_cast<int32_t>(roomy.size());

  Bytes exact(static_cast<size_t>(needed));
  EXPECT_EQ(rangeCompress(plane.data(), 1000, exact.data(), needed), needed);
  EXPECT_EQ(exact, roomy);

  Bytes shortBuf(static_cast<size_t>(needed - 1));
  EXPECT_EQ(rangeCompress(plane.data(), 1000, shortBuf.data(), needed - 1), -1);
  EXPECT_EQ(rangeCompress(plane.data(), 1000, nullptr, needed), -1);
  // A one-byte plane in a capacity of 1.1 x its size (1 byte) cannot fit.
  uint8_t one = 0x42, tiny = 0;
  EXPECT_EQ(rangeCompress(&one, 1, &tiny, 1), -1);
  EXPECT_EQ(rangeCompress(&one, 0, exact.data(), needed), -1);
}

TEST(RangeCoderTest, FileOutputAndInputMatchBuffers) {
  const Bytes plane = randomBytes(3000, 4);
  Bytes packed = compress(plane);

  std::vector<uint8_t> diffs(plane.size());
  diffs[0] = plane[0];
  for (size_t i = 1; i < plane.size(); ++i) diffs[i] = static_cast<uint8_t>(plane[i] - plane[i - 1]);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  uint32_t freq[256];
  RangeCoderModel model;
  model.init(256, freq, nullptr, 4, 0xFFFF, true);
  RangeEncoder enc;
  enc.init(f, nullptr, 0);
  for (uint8_t d : diffs) enc.encode(model, d);
  enc.flush();
  EXPECT_EQ(enc.error, 0);
  EXPECT_EQ(enc.count, packed.size());
  std::rewind(f);
  Bytes fromFile(packed.size());
  ASSERT_EQ(std::fread(fromFile.data(), 1, fromFile.size(), f), fromFile.size());
  EXPECT_EQ(fromFile, packed);

  std::rewind(f);
  model.init(256, freq, nullptr, 4, 0xFFFF, true);
  RangeDecoder dec;
  dec.init(f, nullptr, 0);
  for (size_t i = 0; i < diffs.size(); ++i) ASSERT_EQ(dec.decode(model), diffs[i]);
  EXPECT_EQ(dec.error, 0);
  std::fclose(f);

  // Neither buffer nor file: nothing can be written.
  enc.init(nullptr, nullptr, 0);
  enc.encode(model, 0);
  enc.flush();
  EXPECT_EQ(enc.error, 2);
}

}  // namespace
