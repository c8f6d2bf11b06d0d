/*
 * Checks noise level records and the profile that holds nine of them for each of three channels.
 * Small builders put a record in the measured, untouched or hand-set state, and the tests pass
 * these through the record's conversions and the completion of missing levels. Two checkers then
 * tell a record that completion rewrote from one it left alone byte for byte. The later tests edit
 * a profile and compare its completeness, size score, overall quality and noise summary with
 * figures worked out separately. No state is shared: tests build their own records or profile, and
 * table cases that change one start from a new one.
 */
#include "engine/profiles/noise_level_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/filter/engine/color_space.h"
#include "engine/profiles/noise_profile.h"

namespace {

// A usable data point for completion: it has a count and no flags. The factors are 0.7 rather than
// 1 so that a rewritten record, whose factors become 1, can't be mistaken for a kept one.
NoiseLevelRecord measured(float v) {
  NoiseLevelRecord r{};
  r.value = v;
  for (float& f : r.bandFactors) f = 0.7f;
  r.measurementCount = 1;
  return r;
}

// Neutral record, neither measured nor set by hand. The empty braces zero the count and the flags,
// so completion is free to replace it but takes no data point from it.
NoiseLevelRecord untouched() {
  NoiseLevelRecord r{};
  r.value = 1.0f;
  for (float& f : r.bandFactors) f = 1.0f;
  return r;
}

// Goes through init(), so the record carries setWithoutMeasurement; that flag is what completion
// looks at when overwriting is off.
NoiseLevelRecord handSet(float v) {
  NoiseLevelRecord r = untouched();
  r.init(v);
  return r;
}

// Completion leaves a record in the same state as init() does: neutral factors, no measurements,
// flagged as set. The doubtful flag is left out here because it survives the rewrite.
void expectReplaced(const NoiseLevelRecord& r, float value, int level) {
  SCOPED_TRACE(level);
  EXPECT_NEAR(r.value, value, 1e-5f);
  for (float f : r.bandFactors) EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(r.measurementCount, 0);
  EXPECT_EQ(r.setWithoutMeasurement, 1);
  // Tested against the stored value, not the expected one: a result meant to be 3.0 may be rounded
  // to either side of the limit, and the flag must follow what is stored.
  EXPECT_EQ(r.aboveThree, r.value > 3.0f ? 1 : 0);
}

// Covers the flags and the spare byte too, and needs bit-identical floats, so even a rewrite with
// an equal value shows up if it touches a flag.
bool sameBytes(const NoiseLevelRecord& a, const NoiseLevelRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NoiseLevelRecord, InitSetsByHandAndKeepsDoubtful) {
  NoiseLevelRecord r = measured(2.0f);
  r.doubtful = 1;
  r.init(3.5f);
  EXPECT_EQ(r.value, 3.5f);
  for (float f : r.bandFactors) EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(r.measurementCount, 0);
  EXPECT_EQ(r.setWithoutMeasurement, 1);
  EXPECT_EQ(r.doubtful, 1);
  EXPECT_EQ(r.aboveThree, 1);
  r.init(3.0f);
  EXPECT_EQ(r.aboveThree, 0);  // only above 3
}

TEST(NoiseLevelRecord, FromOldRecordAddsFifthFactor) {
  OldNoiseLevelRecord old{};
  old.value = 1.25f;
  // 0.5, 1.5, 2.5 and 3.5 are exact in binary, so the copies can be compared without a tolerance.
  for (int i = 0; i < 4; ++i) old.bandFactors[i] = 0.5f + i;
  old.measurementCount = 7;
  old.setWithoutMeasurement = 1;
  old.doubtful = 1;
  old.aboveThree = 1;
  // A nonzero spare byte shows that it is cleared in the new record instead of being carried over.
  old.spare = 0xAA;
  const NoiseLevelRecord r = NoiseLevelRecord::fromOldRecord(old);
  EXPECT_EQ(r.value, 1.25f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.bandFactors[i], 0.5f + i);
  EXPECT_EQ(r.bandFactors[4], 1.0f);
  EXPECT_EQ(r.measurementCount, 7);
  EXPECT_EQ(r.setWithoutMeasurement, 1);
  EXPECT_EQ(r.doubtful, 1);
  EXPECT_EQ(r.aboveThree, 1);
  EXPECT_EQ(r.spare, 0);
}

TEST(NoiseLevelRecord, SwapBytesReversesNumbersOnly) {
  NoiseLevelRecord r = measured(1.5f);
  // Four different bytes, so any wrong order within the word is noticed.
  r.measurementCount = 0x01020304;
  // Different flag values reveal a swap that wrongly treats the last four bytes as one more
  // number.
  r.setWithoutMeasurement = 1;
  r.doubtful = 2;
  r.aboveThree = 3;
  const NoiseLevelRecord before = r;
  r.swapBytes();
  const auto* a = reinterpret_cast<const uint8_t*>(&before);
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  // Seven 4-byte numbers come first: the value, five band factors and the count, bytes 0 to 27.
  // The single-byte fields follow in 28 to 31 and have no byte order.
  for (int word = 0; word < 7; ++word) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[4 * word + k], a[4 * word + 3 - k]) << word;
  }
  for (int k = 28; k < 32; ++k) EXPECT_EQ(b[k], a[k]);
  // Swapping is its own inverse, so a second call must give back the starting record.
  r.swapBytes();
  EXPECT_TRUE(sameBytes(r, before));
}

// ---- Completing one channel ----

struct CompletionCase {
  const char* name;
  std::vector<std::pair<int, float>> points;  // measured levels
  std::vector<std::pair<int, float>> handSet;  // levels set by hand
  // True lets completion also replace levels set by hand; measured data points are kept either
  // way.
  bool overwriteSet;
  std::vector<float> expected;  // per level; NaN: the record stays as it was
};

TEST(NoiseProfileLevels, CompletionTable) {
  // Marks a level that must not change. NaN equals nothing, itself included, so the loop below has
  // to test it with isnan.
  const float keep = NAN;
  // Expected values follow from the number of data points. With two, (2, 0.5) and (6, 2.5), level
  // 0 works out at 0.5 - 2 * 0.5 = -0.5 and is clamped to 0. In the parabola case the upper line
  // has slope (1.98 - 1.32) / 3 = 0.22, so level 8 is 1.98 + 0.22 = 2.2. Hand-set levels never act
  // as data points: the 9.0 at level 4 doesn't bend the line around it.
  const std::vector<CompletionCase> cases = {
      {"no points", {}, {{3, 2.0f}}, true, {keep, keep, keep, keep, keep, keep, keep, keep, keep}},
      {"one point", {{4, 1.2f}}, {}, false, {1.2f, 1.2f, 1.2f, 1.2f, keep, 1.2f, 1.2f, 1.2f, 1.2f}},
      // Line through (2, 0.5) and (6, 2.5), slope 0.5: clamped at 0 below, above three at 8.
      {"two points", {{2, 0.5f}, {6, 2.5f}}, {}, false, {0.0f, 0.0f, keep, 1.0f, 1.5f, 2.0f, keep, 3.0f, 3.5f}},
      // Constant below 4 (first point only), line through 5 and 6 above.
      {"three adjacent", {{4, 1.0f}, {5, 1.2f}, {6, 1.6f}}, {}, false,
       {1.0f, 1.0f, 1.0f, 1.0f, keep, keep, keep, 2.0f, 2.4f}},
      // Parabola 0.02 x^2 + 1 inside; lines through the two outer points at each end.
      {"parabola", {{1, 1.02f}, {4, 1.32f}, {7, 1.98f}}, {}, false,
       {0.92f, keep, 1.08f, 1.18f, keep, 1.5f, 1.72f, keep, 2.2f}},
      {"hand-set kept", {{4, 1.2f}}, {{0, 2.0f}, {8, 0.5f}}, false,
       {keep, 1.2f, 1.2f, 1.2f, keep, 1.2f, 1.2f, 1.2f, keep}},
      {"hand-set replaced", {{4, 1.2f}}, {{0, 2.0f}, {8, 0.5f}}, true,
       {1.2f, 1.2f, 1.2f, 1.2f, keep, 1.2f, 1.2f, 1.2f, 1.2f}},
      {"hand-set between kept", {{2, 0.5f}, {6, 2.5f}}, {{4, 9.0f}}, false,
       {0.0f, 0.0f, keep, 1.0f, keep, 2.0f, keep, 3.0f, 3.5f}},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseLevelRecord records[9];
    for (auto& r : records) r = untouched();
    for (auto [level, v] : c.points) records[level] = measured(v);
    // Applied after the measured points, so a level listed in both would end up hand-set.
    for (auto [level, v] : c.handSet) records[level] = handSet(v);
    NoiseLevelRecord before[9];
    std::memcpy(before, records, sizeof records);
    NoiseProfile::completeChannelLevels(records, c.overwriteSet);
    for (int i = 0; i < 9; ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(sameBytes(records[i], before[i])) << "level " << i;
      } else {
        expectReplaced(records[i], c.expected[i], i);
      }
    }
  }
}

TEST(NoiseProfileLevels, CompletionSkipsUnusableRecordsAndKeepsDoubtful) {
  NoiseLevelRecord records[9];
  for (auto& r : records) r = untouched();
  records[4] = measured(1.2f);
  records[2] = measured(5.0f);
  records[2].doubtful = 1;  // not a data point, replaceable, stays doubtful
  records[6] = measured(4.0f);
  records[6].aboveThree = 1;  // not a data point
  NoiseProfile::completeChannelLevels(records, false);
  // Only level 4 is left as a data point, so its 1.2 spreads everywhere. Had level 2 or 6 counted,
  // a line would have been drawn and the values would differ.
  expectReplaced(records[2], 1.2f, 2);
  EXPECT_EQ(records[2].doubtful, 1);
  expectReplaced(records[6], 1.2f, 6);
  EXPECT_EQ(records[6].aboveThree, 0);
}

TEST(NoiseProfileLevels, OnePointValueIsNotClamped) {
  NoiseLevelRecord records[9];
  for (auto& r : records) r = untouched();
  records[3] = measured(-0.5f);
  NoiseProfile::completeChannelLevels(records, false);
  // A single point is copied as it is; the clamp at 0 belongs to values computed from a line.
  EXPECT_EQ(records[0].value, -0.5f);
}

TEST(NoiseProfileLevels, AutoCompleteEachChannelAndSnapshots) {
  NoiseProfile p;
  p.levels[0][4] = measured(1.2f);
  p.levels[1][8] = measured(2.0f);
  p.levels[2][0] = handSet(0.5f);
  p.updateSignature();
  const uint32_t signature = p.signature;

  p.saveLevelsSnapshot();
  EXPECT_EQ(p.snapshotValid, 1);
  EXPECT_EQ(std::memcmp(p.levelsSnapshot, p.levels, sizeof p.levels), 0);
  // Three channels of nine levels laid end to end, so channel c, level i is at 9 * c + i and
  // saved[18] is level 0 of channel 2.
  NoiseLevelRecord saved[27];
  std::memcpy(saved, p.levels, sizeof saved);

  p.autoComplete(true);
  EXPECT_EQ(p.levels[0][0].value, 1.2f);
  EXPECT_EQ(p.levels[1][0].value, 2.0f);
  EXPECT_TRUE(sameBytes(p.levels[2][0], saved[18]));  // no data point in channel 2
  EXPECT_EQ(p.signature, signature);                  // level operations leave it alone

  // Restoring brings back the levels from before autoComplete() and uses up the snapshot, which is
  // then no longer valid.
  p.restoreLevelsSnapshot();
  EXPECT_EQ(p.snapshotValid, 0);
  EXPECT_EQ(std::memcmp(p.levels, saved, sizeof saved), 0);
  EXPECT_EQ(p.signature, signature);
}

// ---- Completeness, size score, quality ----

TEST(NoiseProfileQuality, CompletenessTable) {
  struct Case {
    const char* name;
    void (*edit)(NoiseProfile&);
    float expected;
  };
  const Case cases[] = {
      {"reset", [](NoiseProfile&) {}, 0.0f},
      {"all measured", [](NoiseProfile& p) { for (auto& ch : p.levels) for (auto& r : ch) r = measured(1.1f); }, 1.0f},
      {"one measured above three",
       [](NoiseProfile& p) {
         for (auto& ch : p.levels) for (auto& r : ch) r = measured(1.1f);
         // A level above three counts as -1 instead of +1: 26 - 1 = 25 of 27.
         p.levels[1][3].aboveThree = 1;
       },
       25.0f / 27.0f},
      {"one hand-set, one zero",
       [](NoiseProfile& p) {
         // The expected figure fits 2/3 for each hand-set level and -1 for the zero one: 4/3 - 1 =
         // 1/3, and 1/3 of 27 records is 1/81.
         p.levels[0][0].init(2.0f);
         p.levels[0][1].init(2.0f);
         p.levels[0][2].init(0.0f);  // zero counts against, whatever else it is
       },
       1.0f / 81.0f},
      {"all doubtful", [](NoiseProfile& p) { for (auto& ch : p.levels) for (auto& r : ch) r.doubtful = 1; }, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseProfile p;
    c.edit(p);
    EXPECT_NEAR(p.fineTuneCompleteness(), c.expected, 1e-6f);
  }
}

TEST(NoiseProfileQuality, SampleSizeScoreTable) {
  struct Case {
    int64_t w, h;
    float expected;
  };
  // The smaller side decides. From 16 up the score gains 1 per doubling, linear in between, and
  // stops at 5: for 300 x 40, 40 lies a quarter of the way from 32 (2) to 64 (3), giving 2.25.
  // Below 16 it falls in proportion, so 8 gives 0.5, and empty or negative sizes give 0.
  const Case cases[] = {{300, 40, 2.25f}, {16, 1000, 1.0f}, {512, 512, 5.0f}, {8, 8, 0.5f}, {0, 100, 0.0f},
                        {-5, 100, 0.0f},  {256, 300, 5.0f}, {255, 255, 4.0f + 127.0f / 128.0f}, {64, 64, 3.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(sampleSizeScore(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

// Colour-space models whose bands give a known score: the luminance channel a
// band ratio of 1 (quality 1), the chroma channels 2 (quality 0.5, lifted to 0.75).
void setBands(NoiseParameters& m, bool lum, float ratio) {
  for (int j = 0; j < 5; ++j) {
    m.values[5 + j] = (lum ? 1.8f : 2.6999998f) * ratio;
    m.values[10 + j] = 1.0f;
    m.values[15 + 8 * j + 1] = -1.0f;  // no variation steps: h stays 1
  }
}

TEST(NoiseProfileQuality, OverallQualityTable) {
  struct Case {
    const char* name;
    void (*edit)(NoiseProfile&);
    float expected;
  };
  // Each channel adds 0.5 to its quality: 1.5 for luminance, 1.25 for each chroma channel. With
  // all qualities at 1 the bracket is 3.375 + 0.25 = 3.625, hence the divisor. The last 0.5 is the
  // share left when no level is tuned; full tuning doubles it. Here the result is about 0.358.
  const float base = (1.5f * 1.25f * 1.25f + 0.25f) / 3.625f * 0.5f;
  const Case cases[] = {
      {"not ready", [](NoiseProfile& p) { p.ready = 0; }, 0.0f},
      // Unset models stop every band loop: mean 1, all three qualities 1.
      {"unset models", [](NoiseProfile& p) { p.models[3].reset(); p.models[4].reset(); p.models[5].reset(); }, 0.5f},
      {"measured bands", [](NoiseProfile&) {}, base},
      {"all clipped", [](NoiseProfile& p) { p.clipping[0] = p.clipping[1] = p.clipping[2] = 1; }, base / 8.0f},
      {"one clipped", [](NoiseProfile& p) { p.clipping[1] = 1; }, base / 2.0f},
      {"size class 2", [](NoiseProfile& p) { p.sizeClass = 2; }, base * 0.4f},
      {"area 300 x 40", [](NoiseProfile& p) { p.areaWidth = 300; p.areaHeight = 40; }, base * 0.45f},
      {"area width only uses class", [](NoiseProfile& p) { p.areaWidth = 300; }, base},
      {"fully tuned",
       [](NoiseProfile& p) { for (auto& ch : p.levels) for (auto& r : ch) r = measured(1.0f); },
       base * 2.0f},
      // A variation step of 0.6 at the luminance channel's first band: h = 0.6 / 0.3 = 2.
      {"variation step",
       [](NoiseProfile& p) {
         // The doubled h makes the luminance ratio 2 and its quality 0.5, so its factor drops from
         // 1.5 to 1.0.
         for (int j = 1; j < 5; ++j) {
           p.models[3].values[15 + 8 * j + 1] = 0.6f;
           p.models[3].values[15 + 8 * j + 2] = -1.0f;
         }
       },
       (1.0f * 1.25f * 1.25f + 0.25f) / 3.625f * 0.5f},
      // A too small first band stops the loop before anything is counted.
      {"band loop stops", [](NoiseProfile& p) { p.models[4].values[5 + 2] = 0.0f; p.models[5].values[5 + 2] = 0.0f; },
       (1.5f * 1.5f * 1.5f + 0.25f) / 3.625f * 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseProfile p;
    p.ready = 1;
    // Size class 5 gives the full size factor of 1; class 2 gives 2 / 5 = 0.4, and a known area
    // uses its size score over 5 instead.
    p.sizeClass = 5;
    setBands(p.models[3], true, 1.0f);
    setBands(p.models[4], false, 2.0f);
    setBands(p.models[5], false, 2.0f);
    // Runs last so that a case can override any of the defaults above.
    c.edit(p);
    EXPECT_NEAR(p.overallQuality(), c.expected, 1e-5f);
  }
}

TEST(NoiseProfileQuality, NoiseLevelSummary) {
  NoiseProfile p;
  p.colorSpace = csRGB;
  const float v[3] = {2.0f, 3.0f, 6.0f};
  for (int c = 0; c < 3; ++c) {
    for (int b = 0; b < 5; ++b) {
      // Both sets of three models get the same band values, so the total must come out the same in
      // either colour space.
      p.models[c].values[b] = v[c] * (b + 1);
      p.models[3 + c].values[b] = v[c] * (b + 1);
    }
  }
  for (auto& r : p.levels[1]) r.value = 2.0f;  // channel 1 twice as noisy at every level
  p.levels[2][0].bandFactors[4] = 0.0f;        // one level of band 4 silent in channel 2

  const NoiseLevelSummary s = p.noiseLevelSummary();
  double total = 0, model = 0, ch[3] = {0, 0, 0};
  for (int b = 0; b < 5; ++b) {
    const double r = v[0] * (b + 1), g = 2 * v[1] * (b + 1), bl = v[2] * (b + 1);
    // Squares are averaged over the nine levels, not the factors: one silent level leaves 8/9 of
    // the power. At band 4, 30 * 30 = 900 becomes 800.
    const double bl2 = b == 4 ? bl * bl * 8 / 9 : bl * bl;
    EXPECT_NEAR(s.bands[b], std::sqrt(r * r + g * g + bl2), 1e-3) << b;
    total += r * r + g * g + bl2;
    // The model-only figure ignores the level records, so the doubled channel 1 and the silent
    // band don't enter: 49 * 55 = 2695, root about 51.9, against about 63.9 for the total.
    model += (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * (b + 1) * (b + 1);
    ch[0] += r * r;
    ch[1] += g * g;
    ch[2] += bl2;
  }
  EXPECT_NEAR(s.total, std::sqrt(total), 1e-3);
  EXPECT_NEAR(s.modelOnly, std::sqrt(model), 1e-3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.channels[k], std::sqrt(ch[k]), 1e-3) << k;

  // In another colour space the channel levels are rescaled to the total.
  p.colorSpace = csLumaChroma;
  const NoiseLevelSummary y = p.noiseLevelSummary();
  EXPECT_NEAR(std::sqrt(y.channels[0] * y.channels[0] + y.channels[1] * y.channels[1] +
                        y.channels[2] * y.channels[2]),
              y.total, 1e-3);
  EXPECT_NEAR(y.total, s.total, 1e-3);
}

TEST(NoiseProfileQuality, NoiseLevelSummaryOfSilentModelsIsFinite) {
  NoiseProfile p;
  for (auto& m : p.models)
    for (int b = 0; b < 5; ++b) m.values[b] = 0.0f;
  const NoiseLevelSummary s = p.noiseLevelSummary();
  EXPECT_EQ(s.total, 0.0f);
  // Comparing with 0 also rules out NaN, which a rescaling by 0 / 0 would produce.
  for (float c : s.channels) EXPECT_EQ(c, 0.0f);
}

}  // namespace
