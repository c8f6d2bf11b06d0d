/*
 * Pins the byte layout of the noise record and the operations that depend on it. The record holds
 * 1305 model floats, then 40 weights, 2560 offset bytes and 20 scores, and reset, byte swapping
 * and sanitizing treat these ranges differently. Tests start from seeded random bytes or from
 * reset values, run one operation and check the ranges. Random records are compared as raw bytes,
 * because their words can be NaNs, which never compare equal as floats.
 */
#include "engine/filter/analysis/noise_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Byte ranges of the record.
constexpr size_t kModelBytes = 4 * 1305;            // floats 0..1304
// The model ends at byte 5220, the weights at 5380, the offsets at 7940 and the scores at 8020.
// All are multiples of 4, so a walk in steps of 4 never straddles two ranges.
constexpr size_t kWeightsBegin = kModelBytes;       // 40 pass weights
constexpr size_t kOffsetsBegin = kWeightsBegin + 160;
constexpr size_t kScoresBegin = kOffsetsBegin + 2560;  // 20 scores
constexpr size_t kRecordBytes = 8020;

std::vector<uint8_t> bytesOf(const NoiseParameters& record) {
  std::vector<uint8_t> bytes(kRecordBytes);
  std::memcpy(bytes.data(), &record, kRecordBytes);
  return bytes;
}

float floatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

bool isWordByte(size_t offset) { return offset < kOffsetsBegin || offset >= kScoresBegin; }

// The same seed gives the same bytes on every run, so a failure can be reproduced.
NoiseParameters randomRecord(uint32_t seed) {
  NoiseParameters record;
  std::mt19937 rng(seed);
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < kRecordBytes; ++i) bytes[i] = static_cast<uint8_t>(rng());
  return record;
}

TEST(NoiseParametersTest, ResetWritesTheNotSetPattern) {
  // Starting from random bytes exposes any byte the reset fails to write.
  NoiseParameters record = randomRecord(1);
  record.reset();
  const std::vector<uint8_t> bytes = bytesOf(record);
  for (size_t offset = 0; offset < kModelBytes; offset += 4) ASSERT_EQ(floatAt(bytes, offset), -1e6f) << offset;
  for (size_t offset = kWeightsBegin; offset < kOffsetsBegin; offset += 4)
    ASSERT_EQ(floatAt(bytes, offset), -1.0f) << offset;
  for (size_t offset = kOffsetsBegin; offset < kScoresBegin; ++offset) ASSERT_EQ(bytes[offset], 0xFF) << offset;
  for (size_t offset = kScoresBegin; offset < kRecordBytes; offset += 4)
    ASSERT_EQ(floatAt(bytes, offset), -1.0f) << offset;
  // The offset pairs read as (-1, -1).
  EXPECT_EQ(record.sadFilterParams.passOffsets[4][7][31][0], -1);
  EXPECT_EQ(record.sadFilterParams.passOffsets[0][0][0][1], -1);
}

TEST(NoiseParametersTest, BlockMatchingResetTouchesOnlyItsOwnBytes) {
  NoiseParameters record = randomRecord(2);
  const std::vector<uint8_t> before = bytesOf(record);
  resetSADFilterParams(&record.sadFilterParams);
  const std::vector<uint8_t> after = bytesOf(record);
  EXPECT_EQ(0, std::memcmp(before.data(), after.data(), kModelBytes));
  EXPECT_EQ(floatAt(after, kWeightsBegin), -1.0f);
  EXPECT_EQ(floatAt(after, kRecordBytes - 4), -1.0f);
}

// Every index of floats 0..1304 belongs to exactly one block value.
TEST(NoiseParametersTest, NamedBlocksTileTheModelFloats) {
  std::vector<int> hits(NoiseParameters::kModelFloatCount, 0);
  NoiseParameters record;
  auto hit = [&](const float& value) {
    // The accessors have to return references into values: the index is the distance from its
    // start, and a returned copy would have an unrelated address.
    const int64_t index = &value - record.values;
    // A failed assertion leaves only the lambda, but that is enough to keep a bad index away from
    // hits.
    ASSERT_GE(index, 0);
    ASSERT_LT(index, NoiseParameters::kModelFloatCount);
    ++hits[static_cast<size_t>(index)];
  };
  // The loops make 5 * (3 + 8) + 25 * 2 + 25 * 3 * 16 = 1305 calls, so one hit per float means no
  // gap and no overlap.
  for (int64_t p = 0; p < 5; ++p) {
    hit(record.bandMean(p));
    hit(record.bandHigh(p));
    hit(record.bandMedian(p));
    for (int64_t s = 0; s < 8; ++s) hit(record.bandVariation(p, s));
    for (int64_t q = 0; q < 5; ++q) {
      hit(record.wideResidual(q, p));
      hit(record.bestResidual(q, p));
      for (int64_t d = 0; d < 16; ++d) {
        hit(record.fineDirectional(q, p, d));
        hit(record.midDirectional(q, p, d));
        hit(record.coarseDirectional(q, p, d));
      }
    }
  }
  for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 1) << "float " << i;
  // Spot values of the index formulas.
  EXPECT_EQ(&record.bandVariation(1, 2) - record.values, 25);
  EXPECT_EQ(&record.wideResidual(2, 3) - record.values, 68);
  // Direction runs fastest, then level, then quality: 80 + 16 * (5 * 1 + 2) + 3 = 195.
  EXPECT_EQ(&record.fineDirectional(1, 2, 3) - record.values, 195);
  EXPECT_EQ(&record.bestResidual(3, 1) - record.values, 496);
  EXPECT_EQ(&record.midDirectional(0, 1, 2) - record.values, 523);
  EXPECT_EQ(&record.coarseDirectional(4, 0, 0) - record.values, 1225);
}

TEST(NoiseParametersTest, SwapBytesReversesWordsAndKeepsOffsetPairs) {
  const NoiseParameters original = randomRecord(3);
  NoiseParameters record = original;
  record.swapBytes();
  const std::vector<uint8_t> a = bytesOf(original);
  const std::vector<uint8_t> b = bytesOf(record);
  for (size_t offset = 0; offset < kRecordBytes; offset += 4) {
    for (size_t k = 0; k < 4; ++k) {
      // In a reversed word byte 0 comes from byte 3 and byte 1 from byte 2; inside the offsets
      // each byte stays in place.
      const uint8_t expected = isWordByte(offset) ? a[offset + 3 - k] : a[offset + k];
      ASSERT_EQ(b[offset + k], expected) << "byte " << offset + k;
    }
  }
  record.swapBytes();
  EXPECT_EQ(0, std::memcmp(&record, &original, kRecordBytes));
}

TEST(NoiseParametersTest, SwapBytesOfKnownValues) {
  NoiseParameters record;
  record.reset();
  record.values[1304] = 1.0f;                       // 00 00 80 3F
  record.sadFilterParams.scoreHigh[1][4] = 1.0f;    // the last float of the record
  record.sadFilterParams.passOffsets[2][3][4][0] = 5;
  record.sadFilterParams.passOffsets[2][3][4][1] = -7;
  record.swapBytes();
  const std::vector<uint8_t> bytes = bytesOf(record);
  const uint8_t swappedOne[4] = {0x3F, 0x80, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(bytes.data() + 4 * 1304, swappedOne, 4));
  EXPECT_EQ(0, std::memcmp(bytes.data() + kRecordBytes - 4, swappedOne, 4));
  // A reset weight, -1.0 (00 00 80 BF little-endian), is reversed too.
  const uint8_t swappedMinusOne[4] = {0xBF, 0x80, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(bytes.data() + kWeightsBegin, swappedMinusOne, 4));
  // Pairs 4 and 5 share a four-byte word, so reversing it would turn 5, -7, -1, -1 into -1, -1,
  // -7, 5 and this read would give -1.
  EXPECT_EQ(record.sadFilterParams.passOffsets[2][3][4][0], 5);
  EXPECT_EQ(record.sadFilterParams.passOffsets[2][3][4][1], -7);
}

TEST(NoiseParametersTest, SanitizeReplacesOnlyUnsetMarkersInTheModel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    float out;
  };
  const Case cases[] = {
      {-1.0f, -1e6f},
      {std::nextafter(-1.0f, -2.0f), std::nextafter(-1.0f, -2.0f)},  // -1.0000001
      {std::nextafter(-1.0f, 0.0f), std::nextafter(-1.0f, 0.0f)},    // -0.99999994
      {nan, -1e6f},
      {inf, -1e6f},
      {-inf, -1e6f},
      {-1e6f, -1e6f},
      {0.25f, 0.25f},
      {-0.75f, -0.75f},
      {1.0f, 1.0f},
  };
  // The first and last model floats are among the positions, so a loop that starts late or stops
  // early shows.
  for (const int64_t index : {int64_t{0}, int64_t{54}, int64_t{700}, int64_t{1304}}) {
    for (const Case& c : cases) {
      NoiseParameters record;
      record.reset();
      record.values[index] = c.in;
      record.sanitize();
      // No expected value is a NaN, so plain equality works even for the NaN input. Among finite
      // inputs only exactly -1.0 is replaced: its nearest neighbours on both sides and -0.75 stay.
      EXPECT_EQ(record.values[index], c.out) << "float " << index << " from " << c.in;
    }
  }
}

TEST(NoiseParametersTest, SanitizeKeepsBlockMatchingValuesAndClearsNonFiniteWeights) {
  NoiseParameters record;
  record.reset();
  SADFilterParams& sad = record.sadFilterParams;
  sad.passWeight[0][0] = 0.5f;
  sad.passWeight[1][3] = std::numeric_limits<float>::quiet_NaN();
  sad.passWeight[4][7] = std::numeric_limits<float>::infinity();
  sad.scoreLow[1][2] = 3.0f;
  sad.scoreHigh[0][4] = -std::numeric_limits<float>::infinity();
  // Offset bytes forming a NaN or -1.0 word must stay as they are.
  const int8_t pairs[4][2] = {{-1, -1}, {0, 0}, {-128, 127}, {24, -24}};
  std::memcpy(sad.passOffsets[2][0], pairs, sizeof(pairs));
  const uint8_t minusOne[4] = {0x00, 0x00, 0x80, 0xBF};
  std::memcpy(sad.passOffsets[3][1][5], minusOne, 4);
  // Offsets not written above are still 0xFF from the reset, and four such bytes read as a float
  // are a NaN. Sanitizing this block word by word would therefore change it, which the comparison
  // of all 2560 bytes detects.
  const std::vector<uint8_t> offsetsBefore(reinterpret_cast<const uint8_t*>(sad.passOffsets),
                                           reinterpret_cast<const uint8_t*>(sad.passOffsets) + 2560);
  record.sanitize();
  EXPECT_EQ(sad.passWeight[0][0], 0.5f);
  EXPECT_EQ(sad.passWeight[0][1], -1.0f);  // the not-set value of this part stays
  // Here a non-finite value becomes -1.0, while in the model floats it becomes -1e6: each part has
  // its own not-set value.
  EXPECT_EQ(sad.passWeight[1][3], -1.0f);
  EXPECT_EQ(sad.passWeight[4][7], -1.0f);
  EXPECT_EQ(sad.scoreLow[1][2], 3.0f);
  EXPECT_EQ(sad.scoreLow[0][0], -1.0f);
  EXPECT_EQ(sad.scoreHigh[0][4], -1.0f);
  EXPECT_EQ(0, std::memcmp(offsetsBefore.data(), sad.passOffsets, 2560));
}

}  // namespace
