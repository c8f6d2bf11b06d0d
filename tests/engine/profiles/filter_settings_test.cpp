/*
 * Checks the filter settings record as a block of 2828 bytes, together with the table of its file
 * versions. The tests cover the factory contents, the hashes that decide whether two records
 * filter alike, the mending of records from outside and the upgrade of older ones. Most are tables
 * of small functions: one changes a copy of a record, and for mending and upgrading a second one
 * builds the wanted result, which is compared byte for byte. The cases start from the factory
 * record, so a new factory value can make a case change nothing; the hash tables guard against
 * that.
 */
#include "engine/profiles/filter_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/filter/engine/engine_statics.h"
#include "engine/profiles/file_version_table.h"
#include "engine/runtime/hash.h"
#include "tests/engine/profiles/profiles_test_helpers.h"

namespace {

using Bytes = std::vector<unsigned char>;
using profilestest::bytesOf;

// Copies the bytes in the order of the machine, as the record itself holds them, and works at any
// offset; the four bytes must lie inside b.
void putFloat(Bytes& b, size_t offset, float v) { std::memcpy(&b[offset], &v, 4); }
void putInt(Bytes& b, size_t offset, int32_t v) { std::memcpy(&b[offset], &v, 4); }

// The factory image written out from the layout table, independently of the struct.
Bytes expectedFactoryImage() {
  // Whatever is not set below must be zero in the record, padding and spare bytes included. Fields
  // are placed by number, so one that moves in the struct fails the comparison.
  Bytes b(2828, 0);
  b[0] = 1;
  putFloat(b, 4, 1.0f);
  for (int i = 0; i < 5; ++i) putFloat(b, 8 + 4 * i, 1.0f);
  // This fills offsets 28 to 39. The two floats at 40 and 44 stay zero, and the tuning assist
  // record differs in exactly these two among others.
  for (int i = 0; i < 3; ++i) putFloat(b, 28 + 4 * i, 1.0f);
  for (int i = 0; i < 3; ++i) putFloat(b, 48 + 4 * i, 1.0f);
  putFloat(b, 60, 0.4f);
  putFloat(b, 64, 0.8f);
  putFloat(b, 68, 0.8f);
  b[72] = 1;
  putFloat(b, 76, 1.5f);
  putFloat(b, 80, 1.5f);
  for (int i = 0; i < 3; ++i) putFloat(b, 84 + 4 * i, 1.0f);
  putFloat(b, 100, 0.5f);
  putFloat(b, 104, 0.3f);
  // The indexes 1 and 2 are left out, so offsets 120 and 124 stay zero between values of 1.
  for (int i : {0, 3, 4, 5, 6}) putFloat(b, 116 + 4 * i, 1.0f);
  b[145] = 1;
  putFloat(b, 148, 1.0f);
  putFloat(b, 160, 1.0f);
  // Offsets 172 to 182 are set, 183 stays zero, and 184 and 185 are set on the next line. All of
  // them belong to groupStates, which starts at 172.
  for (int i = 172; i <= 182; ++i) b[i] = 1;
  b[184] = b[185] = 1;
  b[205] = 1;
  putInt(b, 208, 2);
  putFloat(b, 212, 1.0f);
  putFloat(b, 224, 1.5f);
  putFloat(b, 236, 0.5f);
  for (int i = 240; i <= 245; ++i) b[i] = 1;
  putFloat(b, 272, 0.75f);
  for (int i = 0; i < 3; ++i) putFloat(b, 276 + 4 * i, 1.0f);
  b[288] = 1;
  putFloat(b, 296, 1.0f);
  putFloat(b, 300, 1.0f);
  putFloat(b, 312, 0.85f);
  // Four bytes are copied, so the terminating zero is part of the tag. The 2048 bytes of
  // description follow at 780 and end the record at 2828; they are empty in the factory record.
  std::memcpy(&b[776], "805", 4);
  return b;
}

TEST(FilterSettingsRecord, FactoryImageMatchesTheLayoutTable) {
  EXPECT_EQ(bytesOf(factoryFilterSettings), expectedFactoryImage());
  EXPECT_TRUE(FilterSettings::equals(defaultFilterSettings, factoryFilterSettings));
}

TEST(FilterSettingsRecord, TuningAssistRecordDiffersFromFactoryOnlyInFiveAmounts) {
  // Starting from the factory image proves both halves of the claim: the five values below are
  // new, and nothing else is. Offsets 40 and 44 go from 0 to 1, and 60, 64 and 68 go from 0.4, 0.8
  // and 0.8 to 0.9.
  Bytes expected = expectedFactoryImage();
  putFloat(expected, 40, 1.0f);
  putFloat(expected, 44, 1.0f);
  putFloat(expected, 60, 0.9f);
  putFloat(expected, 64, 0.9f);
  putFloat(expected, 68, 0.9f);
  EXPECT_EQ(bytesOf(tuningAssistSettings), expected);
  // The hash cases below show that temporalAmount of a record does not count while either assist
  // is at work, so these two constants matter for the result then.
  EXPECT_EQ(noiseAssistTemporalAmount, 0.0f);
  EXPECT_EQ(slowShutterAssistTemporalAmount, 1.0f);
}

// One case: a base record and a change; whether the change shows in the hash.
struct HashCase {
  const char* name;
  // Applied to the factory record before it is copied, so both records of the case share it.
  std::function<void(FilterSettings&)> base;
  // Applied to the second record alone.
  std::function<void(FilterSettings&)> change;
  bool differs;
};

// Stands for a case without preparation. An empty std::function would throw when checkHashCases
// calls it.
void noBase(FilterSettings&) {}

// Builds two records that differ by the change alone and compares them under the given hash, so
// one helper serves the effective and the temporal hash.
void checkHashCases(const std::vector<HashCase>& cases, uint32_t (*hashOf)(const FilterSettings&)) {
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings a = factoryFilterSettings;
    c.base(a);
    FilterSettings b = a;
    c.change(b);
    // Without this guard a case that expects equal hashes would pass trivially if its change wrote
    // the value already there. A failure here also ends the helper, so later cases of the table do
    // not run.
    ASSERT_NE(FilterSettings::hash(a), FilterSettings::hash(b)) << "the change must change the bytes";
    if (c.differs) {
      EXPECT_NE(hashOf(a), hashOf(b));
    } else {
      EXPECT_EQ(hashOf(a), hashOf(b));
    }
  }
}

// Both switches are needed: a case below shows that the assist has no hold on the spatial values
// while the temporal filter is off.
void noiseAssistOn(FilterSettings& s) {
  s.temporalFilterOn = 1;
  s.noiseLevelTuningAssistOn = 1;
}

// This assist needs slow shutter itself as well as the temporal filter; with slow shutter off the
// spatial values count again.
void slowShutterAssistOn(FilterSettings& s) {
  s.temporalFilterOn = 1;
  s.slowShutterOn = 1;
  s.slowShutterTuningAssistOn = 1;
}

// Changes to every kind of spatial value at once (no switches).
void changeSpatialValues(FilterSettings& s) {
  s.frequencyNoiseLevels[1] = 2.0f;
  s.frequencyReductionAmounts[4] = 0.5f;
  s.channelNoiseLevels[2] = 0.3f;
  s.channelReductionAmounts[0] = 0.1f;
  s.dotsRemovalThreshold = 0.2f;
  s.artifactThresholds[2] = 2.2f;
  s.edgeSmoothingAmounts[2] = 0.7f;
  s.auxiliaryStageValues[2] = 3.0f;
  s.haloFreeSharpening = 0;
  s.frequencySharpeningAmounts[1] = 0.4f;
  s.tuneAssistAmount = 0.2f;
}

// Two records that filter alike should share this hash. Many cases come in pairs, the same change
// with its switch off and on, to show that the switch decides whether the value counts.
TEST(FilterSettingsRecord, EffectiveHashCountsOnlyWhatFilters) {
  std::vector<HashCase> cases = {
      {"edge smoothing amounts while it is off", noBase,
       [](FilterSettings& s) { s.edgeSmoothingAmounts[0] = 0.9f; }, false},
      {"edge smoothing amounts while it is on", [](FilterSettings& s) { s.edgeSmoothingOn = 1; },
       [](FilterSettings& s) { s.edgeSmoothingAmounts[0] = 0.9f; }, true},
      {"a spatial switch with the spatial filter off", [](FilterSettings& s) { s.spatialFilterOn = 0; },
       [](FilterSettings& s) { s.edgeSmoothingOn = 1; }, true},
      {"spatial values with the spatial filter off", [](FilterSettings& s) { s.spatialFilterOn = 0; },
       [](FilterSettings& s) {
         // With the spatial filter off even the quality mode and the filter tuning assist drop
         // out. The case just above shows the exception: the edge smoothing switch still counts.
         changeSpatialValues(s);
         s.overallNoiseLevel = 2.0f;
         s.spatialQualityMode = 2;
         s.filterTuningAssistOn = 1;
       },
       false},
      {"overall noise level with the spatial filter on", noBase,
       [](FilterSettings& s) { s.overallNoiseLevel = 2.0f; }, true},
      {"spatial quality mode", noBase, [](FilterSettings& s) { s.spatialQualityMode = 1; }, true},
      {"artifact thresholds with artifact removal off", [](FilterSettings& s) { s.artifactRemovalOn = 0; },
       [](FilterSettings& s) { s.linesRemovalThreshold = 0.1f; }, false},
      {"artifact thresholds with artifact removal on", noBase,
       [](FilterSettings& s) { s.linesRemovalThreshold = 0.1f; }, true},
      {"auxiliary values with the stage off", noBase,
       [](FilterSettings& s) { s.auxiliaryStageValues[6] = 0.0f; }, false},
      {"auxiliary values with the stage on", [](FilterSettings& s) { s.auxiliaryStageOn = 1; },
       [](FilterSettings& s) { s.auxiliaryStageValues[6] = 0.0f; }, true},
      {"halo-free sharpening with sharpening off", noBase,
       [](FilterSettings& s) { s.haloFreeSharpening = 0; }, false},
      {"halo-free sharpening with sharpening on", [](FilterSettings& s) { s.sharpeningOn = 1; },
       [](FilterSettings& s) { s.haloFreeSharpening = 0; }, true},
      {"description", noBase, [](FilterSettings& s) { std::strcpy(s.description, "other"); }, false},
      {"last description byte", noBase, [](FilterSettings& s) { s.description[2047] = 'x'; }, false},
      {"collapsed group 172", noBase, [](FilterSettings& s) { s.groupStates[0] = 0; }, false},
      {"spare group byte 204", noBase, [](FilterSettings& s) { s.groupStates[32] = 1; }, false},
      {"collapsed group 240", noBase, [](FilterSettings& s) { s.groupStates2[0] = 0; }, false},
      {"spare group byte 256", noBase, [](FilterSettings& s) { s.groupStates2[16] = 1; }, false},
      {"clip word", noBase, [](FilterSettings& s) { s.clipWord = 7; }, false},
      {"spare byte 320", noBase, [](FilterSettings& s) { s.reserved13[2] = 1; }, false},
      {"spare byte 775", noBase, [](FilterSettings& s) { s.reserved13[457] = 1; }, false},
      {"spare byte 318", noBase, [](FilterSettings& s) { s.reserved13[0] = 1; }, true},
      {"spare byte 319", noBase, [](FilterSettings& s) { s.reserved13[1] = 1; }, true},
      {"version tag", noBase, [](FilterSettings& s) { s.versionTag[2] = '2'; }, true},
      {"mix group state", noBase, [](FilterSettings& s) { s.mixGroupState = 0; }, true},
      {"clip word 2", noBase, [](FilterSettings& s) { s.clipWord2 = 3; }, true},
      {"mix amount while mixing is off", noBase, [](FilterSettings& s) { s.mixAmount = 0.5f; }, true},
      {"channel mix while mixing is off", noBase, [](FilterSettings& s) { s.channelMixAmounts[1] = 0.5f; },
       true},
      {"mix switch", noBase, [](FilterSettings& s) { s.mixWithOriginalOn = 1; }, true},
      {"adapt to changing noise", noBase, [](FilterSettings& s) { s.adaptToChangingNoise = 1; }, true},
      // Filter tuning assist: the reduction amounts are replaced while it is on.
      {"reduction amounts under the filter tuning assist", [](FilterSettings& s) { s.filterTuningAssistOn = 1; },
       [](FilterSettings& s) {
         // The assist supplies these amounts itself. Its own strength, tuneAssistAmount, counts in
         // the next two cases whether the assist is on or not.
         s.channelReductionAmounts[1] = 0.1f;
         s.frequencyReductionAmounts[3] = 0.3f;
       },
       false},
      {"tune-assist amount under the filter tuning assist",
       [](FilterSettings& s) { s.filterTuningAssistOn = 1; },
       [](FilterSettings& s) { s.tuneAssistAmount = 0.5f; }, true},
      {"tune-assist amount without the filter tuning assist", noBase,
       [](FilterSettings& s) { s.tuneAssistAmount = 0.5f; }, true},
      // Temporal part.
      {"temporal values with the temporal filter off", [](FilterSettings& s) { s.temporalFilterOn = 0; },
       [](FilterSettings& s) {
         // One switch takes the whole temporal part out, including the slow shutter and dust
         // switches and both assists that depend on it.
         s.temporalRadius = 4;
         s.temporalNoiseLevel = 2.0f;
         s.temporalAmount = 0.3f;
         s.dustAndScratchesOn = 1;
         s.dustAndScratchesMode = 1;
         s.dustAndScratchesThreshold = 3.0f;
         s.dustAndScratchesAmount = 0.2f;
         s.slowShutterOn = 1;
         s.slowShutterMode = 0;
         s.slowShutterFrameRate = 0.9f;
         s.temporalQualityMode = 1;
         s.noiseLevelTuningAssistOn = 1;
         s.slowShutterTuningAssistOn = 1;
       },
       false},
      {"temporal radius", noBase, [](FilterSettings& s) { s.temporalRadius = 3; }, true},
      {"temporal amount", noBase, [](FilterSettings& s) { s.temporalAmount = 0.5f; }, true},
      {"temporal quality mode", noBase, [](FilterSettings& s) { s.temporalQualityMode = 1; }, true},
      {"dust values with dust and scratches off", noBase,
       [](FilterSettings& s) {
         // Mode, threshold and amount all drop out together while the dust switch is off; the next
         // case turns it on and changes the threshold alone.
         s.dustAndScratchesMode = 1;
         s.dustAndScratchesThreshold = 4.0f;
         s.dustAndScratchesAmount = 0.1f;
       },
       false},
      {"dust threshold with dust and scratches on", [](FilterSettings& s) { s.dustAndScratchesOn = 1; },
       [](FilterSettings& s) { s.dustAndScratchesThreshold = 4.0f; }, true},
      {"slow shutter values with slow shutter off", noBase,
       [](FilterSettings& s) {
         s.slowShutterMode = 1;
         s.slowShutterFrameRate = 0.25f;
       },
       false},
      {"slow shutter rate with slow shutter on", [](FilterSettings& s) { s.slowShutterOn = 1; },
       [](FilterSettings& s) { s.slowShutterFrameRate = 0.25f; }, true},
      // Noise-level tuning assist: spatial values come from the assist record.
      {"spatial values under the noise-level assist", noiseAssistOn,
       [](FilterSettings& s) {
         // This goes further than switching off the spatial filter: its switches, spatialFilterOn
         // among them, and the overall noise level are replaced too. The temporal noise level
         // still counts, as a later case shows.
         changeSpatialValues(s);
         s.overallNoiseLevel = 2.0f;
         s.spatialQualityMode = 2;
         s.spatialFilterOn = 0;
         s.artifactRemovalOn = 0;
         s.edgeSmoothingOn = 1;
         s.auxiliaryStageOn = 1;
         s.sharpeningOn = 1;
         s.filterTuningAssistOn = 1;
       },
       false},
      {"temporal amount under the noise-level assist", noiseAssistOn,
       [](FilterSettings& s) { s.temporalAmount = 0.2f; }, false},
      {"temporal noise level under the noise-level assist", noiseAssistOn,
       [](FilterSettings& s) { s.temporalNoiseLevel = 2.0f; }, true},
      {"noise-level assist with the temporal filter off",
       [](FilterSettings& s) {
         // The assist is on but idle without the temporal filter, so a channel noise level of the
         // record must show in the hash again.
         s.temporalFilterOn = 0;
         s.noiseLevelTuningAssistOn = 1;
       },
       [](FilterSettings& s) { s.channelNoiseLevels[0] = 2.0f; }, true},
      {"switching the noise-level assist on", noBase,
       [](FilterSettings& s) { s.noiseLevelTuningAssistOn = 1; }, true},
      // Slow-shutter tuning assist: spatial values replaced, own overall level kept.
      {"spatial values under the slow-shutter assist", slowShutterAssistOn,
       [](FilterSettings& s) {
         // The list leaves out the overall noise level, which this assist takes from the record; a
         // case of its own below checks that it counts.
         changeSpatialValues(s);
         s.spatialQualityMode = 2;
         s.edgeSmoothingOn = 1;
         s.sharpeningOn = 1;
         s.filterTuningAssistOn = 1;
       },
       false},
      {"temporal amount under the slow-shutter assist", slowShutterAssistOn,
       [](FilterSettings& s) { s.temporalAmount = 0.2f; }, false},
      {"overall noise level under the slow-shutter assist", slowShutterAssistOn,
       [](FilterSettings& s) { s.overallNoiseLevel = 2.0f; }, true},
      {"slow-shutter assist with slow shutter off",
       [](FilterSettings& s) { s.slowShutterTuningAssistOn = 1; },
       [](FilterSettings& s) { s.channelNoiseLevels[0] = 2.0f; }, true},
  };
  checkHashCases(cases, FilterSettings::effectiveHash);
}

// Here the switch of the spatial filter does not count at all, while those for sharpening and
// artifact removal do, even though the values behind them are ignored.
TEST(FilterSettingsRecord, TemporalHashIgnoresSpatialValuesButNotSwitches) {
  std::vector<HashCase> cases = {
      {"spatial values", noBase,
       [](FilterSettings& s) {
         // The overall noise level is without effect in this case. Under the slow-shutter assist
         // the same field does change the hash, as the case further down requires.
         s.overallNoiseLevel = 0.5f;
         s.frequencyNoiseLevels[0] = 2.0f;
         s.channelReductionAmounts[2] = 0.1f;
         s.linesRemovalThreshold = 0.3f;
         s.spatialQualityMode = 2;
         s.tuneAssistAmount = 0.3f;
       },
       false},
      {"spatial filter switch", noBase, [](FilterSettings& s) { s.spatialFilterOn = 0; }, false},
      {"sharpening switch", noBase, [](FilterSettings& s) { s.sharpeningOn = 1; }, true},
      {"artifact removal switch", noBase, [](FilterSettings& s) { s.artifactRemovalOn = 0; }, true},
      {"temporal radius", noBase, [](FilterSettings& s) { s.temporalRadius = 5; }, true},
      {"overall noise level under the slow-shutter assist", slowShutterAssistOn,
       [](FilterSettings& s) { s.overallNoiseLevel = 2.0f; }, true},
      {"spatial values under the slow-shutter assist", slowShutterAssistOn,
       [](FilterSettings& s) { s.channelNoiseLevels[1] = 2.0f; }, false},
  };
  checkHashCases(cases, FilterSettings::temporalHash);
}

// Checks which of two fields gives the level: temporalNoiseLevel when the temporal filter and the
// noise-level assist are both on, overallNoiseLevel otherwise. The last row shows that a temporal
// switch of 2 does not count as on.
TEST(FilterSettingsRecord, EffectiveNoiseLevel) {
  struct Case {
    uint8_t temporalOn, noiseAssist;
    float expected;
  } cases[] = {{0, 0, 0.7f}, {1, 0, 0.7f}, {0, 1, 0.7f}, {1, 1, 1.9f}, {2, 1, 0.7f}};
  for (const Case& c : cases) {
    FilterSettings s = factoryFilterSettings;
    // The two levels differ from each other and from the factory value, so the result tells which
    // field it came from.
    s.overallNoiseLevel = 0.7f;
    s.temporalNoiseLevel = 1.9f;
    s.temporalFilterOn = c.temporalOn;
    s.noiseLevelTuningAssistOn = c.noiseAssist;
    EXPECT_EQ(FilterSettings::effectiveNoiseLevel(s), c.expected)
        << int(c.temporalOn) << "/" << int(c.noiseAssist);
  }
}

TEST(FilterSettingsRecord, EqualsComparesEveryByte) {
  FilterSettings a = factoryFilterSettings;
  FilterSettings b = a;
  EXPECT_TRUE(FilterSettings::equals(a, b));
  // The full hash runs over all 2828 bytes, so unlike the effective hash it also changes with the
  // description and the group states.
  EXPECT_EQ(FilterSettings::hash(a), hashMemory(&a, 2828));
  b.description[0] = 'x';
  EXPECT_FALSE(FilterSettings::equals(a, b));
  b = a;
  // The first description byte is zero here, so a comparison that stopped at the end of the text
  // would miss this one.
  b.description[2047] = 'x';
  EXPECT_FALSE(FilterSettings::equals(a, b));
}

TEST(FilterSettingsRecord, AssignKeepClipValuesKeepsOnlyTheGroupBytes) {
  // The seed is fixed, so a failure comes back in the same way on the next run.
  std::mt19937 rng(17);
  FilterSettings target, source;
  // The records are filled as raw bytes, which also reaches padding and spare bytes that no field
  // assignment would touch.
  auto* t = reinterpret_cast<unsigned char*>(&target);
  auto* s = reinterpret_cast<unsigned char*>(&source);
  for (size_t i = 0; i < sizeof target; ++i) {
    t[i] = static_cast<unsigned char>(rng());
    s[i] = static_cast<unsigned char>(t[i] ^ 0x5A);  // every byte differs
  }
  // The old bytes must be copied now, because the assignment below overwrites the target.
  const Bytes before = bytesOf(target);
  FilterSettings::assignKeepClipValues(target, source);
  const Bytes after = bytesOf(target);
  for (size_t i = 0; i < sizeof target; ++i) {
    // The two kept ranges are the whole of groupStates, 33 bytes from 172, and of groupStates2, 17
    // bytes from 240, with their spare bytes. Everything else must come from the source.
    const bool kept = (i >= 172 && i <= 204) || (i >= 240 && i <= 256);
    ASSERT_EQ(after[i], kept ? before[i] : s[i]) << "byte " << i;
  }
}

// The check of a record from outside: each kind of damage is mended in its
// own value and reported; the rest of the record stays byte for byte, and a
// record the product writes (ends of the ranges included) passes untouched.
TEST(FilterSettingsRecord, OutsideRecordCheckMendsOnlyTheDamagedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(FilterSettings&)> damage;
    std::function<void(FilterSettings&)> mend;  // the checked record's difference from the damaged one
    // The exact text of describe, including the order of the values and the reason given for each
    // repair.
    const char* described;
  };
  // The table shows two kinds of repair. A finite number outside its range moves to the nearest
  // end, while NaN, infinity, an unknown mode or a bad switch byte goes back to the factory value.
  const std::vector<Case> cases = {
      {"high-band amount NaN", [nan](FilterSettings& s) { s.frequencyReductionAmounts[0] = nan; },
       [](FilterSettings& s) { s.frequencyReductionAmounts[0] = 1.0f; },
       "frequencyReductionAmounts[0] nan -> 1 (factory value)"},
      {"luminance amount -5", [](FilterSettings& s) { s.channelReductionAmounts[0] = -5.0f; },
       [](FilterSettings& s) { s.channelReductionAmounts[0] = 0.0f; },
       "channelReductionAmounts[0] -5 -> 0 (range end)"},
      {"overall level 1e30, temporal level inf",
       [inf](FilterSettings& s) {
         // Both values are far too large, yet they are mended differently: 1e30 is finite and
         // becomes the range end 2.5, infinity becomes the factory value 1.
         s.overallNoiseLevel = 1e30f;
         s.temporalNoiseLevel = inf;
       },
       [](FilterSettings& s) {
         s.overallNoiseLevel = 2.5f;
         s.temporalNoiseLevel = 1.0f;
       },
       "overallNoiseLevel 1e+30 -> 2.5 (range end); temporalNoiseLevel inf -> 1 (factory value)"},
      {"value without a control -inf", [inf](FilterSettings& s) { s.auxiliaryStageValues[3] = -inf; },
       [](FilterSettings& s) { s.auxiliaryStageValues[3] = 1.0f; },
       "auxiliaryStageValues[3] -inf -> 1 (factory value)"},
      {"radius 1000000", [](FilterSettings& s) { s.temporalRadius = 1000000; },
       [](FilterSettings& s) { s.temporalRadius = 5; }, "temporalRadius 1000000 -> 5 (range end)"},
      {"modes no filter knows",
       [](FilterSettings& s) {
         s.dustAndScratchesMode = 2;
         s.slowShutterMode = -1;
         s.spatialQualityMode = 3;
         // The text reports this value as a signed number, -2147483648.
         s.temporalQualityMode = 0x80000000u;
       },
       [](FilterSettings& s) {
         s.dustAndScratchesMode = 0;
         s.slowShutterMode = 0;
         s.spatialQualityMode = 0;
         s.temporalQualityMode = 0;
       },
       "dustAndScratchesMode 2 -> 0 (factory value); slowShutterMode -1 -> 0 (factory value); "
       "spatialQualityMode 3 -> 0 (factory value); temporalQualityMode -2147483648 -> 0 (factory value)"},
      {"switch bytes other than 0 and 1",
       [](FilterSettings& s) {
         // A damaged switch does not simply become on: 2 turns into 1 here because the factory
         // record has the temporal filter on, and 0x80 turns into 0 because mixing is off there.
         s.temporalFilterOn = 2;
         s.mixWithOriginalOn = 0x80;
       },
       [](FilterSettings& s) {
         s.temporalFilterOn = 1;
         s.mixWithOriginalOn = 0;
       },
       "temporalFilterOn 2 -> 1 (factory value); mixWithOriginalOn 128 -> 0 (factory value)"},
  };
  // The base differs from the factory record in an amount, a switch and the description, so a
  // check that reset the whole record would be noticed.
  FilterSettings base = factoryFilterSettings;
  base.channelReductionAmounts[1] = 0.25f;
  base.edgeSmoothingOn = 1;
  std::snprintf(base.description, sizeof base.description, "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings damaged = base;
    c.damage(damaged);
    // The check works in place, so the damaged record is kept apart; describe needs both to write
    // its old and new values.
    FilterSettings checked = damaged;
    const FilterSettingsCheck found = FilterSettings::checkOutsideRecord(checked);
    FilterSettings wanted = damaged;
    // The wanted record is the damaged one with the named repairs, which proves that all other
    // bytes were left alone.
    c.mend(wanted);
    EXPECT_EQ(bytesOf(checked), bytesOf(wanted));
    EXPECT_TRUE(found.any());
    EXPECT_EQ(found.describe(damaged, checked), c.described);
    // Checked once, the record passes again untouched.
    FilterSettings again = checked;
    EXPECT_FALSE(FilterSettings::checkOutsideRecord(again).any());
    EXPECT_EQ(bytesOf(again), bytesOf(checked));
  }

  // These values lie on the ends of their ranges or are the highest modes, and they must pass. One
  // step further, such as mode 3 for spatialQualityMode or 2 for the dust mode, is mended above.
  FilterSettings edges = base;
  edges.overallNoiseLevel = 2.5f;
  edges.frequencyNoiseLevels[4] = 0.0f;
  edges.dustAndScratchesThreshold = 5.0f;
  edges.temporalRadius = 1;
  edges.spatialQualityMode = 2;
  edges.temporalQualityMode = 2;
  edges.dustAndScratchesMode = 1;
  edges.slowShutterMode = 1;
  // A value without a control has no range to be moved into, so even this size passes as long as
  // it is finite.
  edges.auxiliaryStageValues[1] = -1e30f;  // no control sets it
  // Neither the clip word nor a group state has a wrong value for this check.
  edges.clipWord = -5;
  edges.groupStates[3] = 0;
  for (const FilterSettings& sound : {factoryFilterSettings, tuningAssistSettings, edges}) {
    FilterSettings checked = sound;
    EXPECT_FALSE(FilterSettings::checkOutsideRecord(checked).any());
    EXPECT_EQ(bytesOf(checked), bytesOf(sound));
  }
}

TEST(FileVersionTable, FindsTagsByThreeBytes) {
  // The expected number is the index in the table, which runs from the oldest version to the
  // current one, or -1 for a tag that is not there. 804 shows that lying between known versions is
  // not enough.
  struct Case {
    const char* tag;
    int expected;
  } cases[] = {{"805", 12}, {"802", 11}, {"801", 10}, {"800", 9}, {"502", 8},
               {"10h", 2},  {"@ ;", 1},  {"@ .", 0},  {"804", -1}, {"900", -1},
               {"80", -1},  {"805x", 12}, {"@ .?", 0}};
  for (const Case& c : cases) {
    // The zeroed buffer gives the short tag "80" a zero as its third byte, which matches no entry.
    // With four characters, as in "805x", no terminator is left, and the lookup must manage with
    // three bytes.
    char tag[4] = {};
    std::memcpy(tag, c.tag, std::strlen(c.tag));
    EXPECT_EQ(findFileVersion(tag), c.expected) << c.tag;
  }
  // Three zero bytes are unknown to the lookup itself; it is the upgrade that treats such a tag as
  // 800, as the table below shows.
  const char zeros[3] = {0, 0, 0};
  EXPECT_EQ(findFileVersion(zeros), -1);
  EXPECT_STREQ(FileVersionTable[kCurrentFileVersion].tag, "805");
  EXPECT_STREQ(FileVersionTable[0].text, "1.0 beta 3");
}

// A record of some older version with every value the upgrade looks at set
// away from what the upgrade would write.
FilterSettings olderRecord(const char* tag, int32_t dustMode) {
  FilterSettings s = factoryFilterSettings;
  // Four bytes are read, so the tag must have at least that many. This lets "802x" bring a fourth
  // byte other than zero into the record.
  std::memcpy(s.versionTag, tag, 4);
  s.temporalAmount = 0.3f;
  s.dustAndScratchesAmount = 0.2f;
  s.dustAndScratchesMode = dustMode;
  s.spatialQualityMode = 2;
  s.temporalQualityMode = 0;
  s.tuneAssistAmount = 0.5f;
  // The index is written as the offset in the record minus the start of the array. The factory
  // record has 1 in these places, so 0 makes the collapsing by the upgrade visible.
  s.groupStates[184 - 172] = 0;
  s.groupStates[185 - 172] = 0;
  s.groupStates2[242 - 240] = 0;
  s.groupStates2[243 - 240] = 0;
  s.groupStates2[244 - 240] = 0;
  s.filterTuningAssistOn = 1;
  s.noiseLevelTuningAssistOn = 1;
  s.slowShutterTuningAssistOn = 1;
  // The level and the description are not rewritten for known versions, so they show that the
  // values of the user survive.
  s.overallNoiseLevel = 1.3f;
  std::strcpy(s.description, "kept");
  return s;
}

// The changes shared by the upgrades from versions before 805: five group bytes set to 1 and all
// three assists switched off.
void groupsCollapsedAssistsOff(FilterSettings& s) {
  s.groupStates[184 - 172] = 1;
  s.groupStates[185 - 172] = 1;
  s.groupStates2[242 - 240] = 1;
  s.groupStates2[243 - 240] = 1;
  s.groupStates2[244 - 240] = 1;
  s.filterTuningAssistOn = 0;
  s.noiseLevelTuningAssistOn = 0;
  s.slowShutterTuningAssistOn = 0;
}

// Copies the terminating zero too, so a stray fourth byte from the old tag is replaced.
void stamped(FilterSettings& s) { std::memcpy(s.versionTag, "805", 4); }

// The changes for tag 800, a zero tag and the oldest tag. The dust amount is passed in because it
// depends on the old dust mode, which is itself reset to 0 here.
void oldAmounts(FilterSettings& s, float dustAmount) {
  s.temporalAmount = 1.0f;
  s.dustAndScratchesAmount = dustAmount;
  s.dustAndScratchesMode = 0;
  s.temporalQualityMode = 2;
  s.tuneAssistAmount = 0.85f;
}

TEST(FileVersionTable, UpgradeTable) {
  struct Case {
    const char* name;
    FilterSettings source;
    std::function<void(FilterSettings&)> expect;  // applied to a copy of the source
  };
  const char zeroTag[4] = {0, 0, 0, 0};
  // The older the version, the more is rewritten: up to 800 the amounts, the dust mode and the
  // later steps, for 801 the temporal quality mode and the tune-assist amount, for 802 just
  // groups, assists and tag. A record of 805 loses its assists alone, and an unknown tag gives the
  // factory record.
  std::vector<Case> cases = {
      {"800 aggressive dust", olderRecord("800", 1),
       [](FilterSettings& s) {
         oldAmounts(s, 1.0f);
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"800 normal dust", olderRecord("800", 0),
       [](FilterSettings& s) {
         // Dust mode 0 leads to the amount 0.65, while mode 1 above and mode 3 of the oldest tag
         // lead to 1.0.
         oldAmounts(s, 0.65f);
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"zero tag counts as 800", olderRecord(zeroTag, 0),
       [](FilterSettings& s) {
         oldAmounts(s, 0.65f);
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"oldest tag", olderRecord("@ .", 3),
       [](FilterSettings& s) {
         oldAmounts(s, 1.0f);
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"801", olderRecord("801", 1),
       [](FilterSettings& s) {
         // The temporal amount 0.3, the dust amount 0.2 and the dust mode 1 of the source stay as
         // they are from this version on.
         s.temporalQualityMode = 2;
         s.tuneAssistAmount = 0.85f;
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"802", olderRecord("802", 1),
       [](FilterSettings& s) {
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"802 with a non-NUL fourth byte", olderRecord("802x", 1),
       [](FilterSettings& s) {
         groupsCollapsedAssistsOff(s);
         stamped(s);
       }},
      {"805 with assists on", olderRecord("805", 1),
       [](FilterSettings& s) {
         // The group bytes stay at 0 here, since collapsing them belongs to the upgrade from older
         // versions.
         s.filterTuningAssistOn = 0;
         s.noiseLevelTuningAssistOn = 0;
         s.slowShutterTuningAssistOn = 0;
       }},
      {"805 with a non-NUL fourth byte keeps it", olderRecord("805x", 1),
       [](FilterSettings& s) {
         // No stamp is written for the current version, so the fourth byte of the tag remains; in
         // the 802 case above it is replaced.
         s.filterTuningAssistOn = 0;
         s.noiseLevelTuningAssistOn = 0;
         s.slowShutterTuningAssistOn = 0;
       }},
      {"unknown 900", olderRecord("900", 1), [](FilterSettings& s) { s = factoryFilterSettings; }},
      {"unknown 804", olderRecord("804", 0), [](FilterSettings& s) { s = factoryFilterSettings; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings expected = c.source;
    c.expect(expected);
    const FilterSettings source = c.source;
    FilterSettings target = factoryFilterSettings;
    // A value in the target that must be gone afterwards: the upgrade overwrites the whole record
    // and merges nothing from the old target.
    target.clipWord = 99;
    FilterSettings::assignUpgraded(target, source);
    EXPECT_EQ(bytesOf(target), bytesOf(expected));
    EXPECT_TRUE(FilterSettings::equals(source, c.source)) << "the source must not change";
    // Upgrading in place gives the same.
    FilterSettings inPlace = c.source;
    // Source and target are one object here, so the upgrade must not read a value after replacing
    // it. If the dust mode were reset to 0 before the amount was chosen, the aggressive 800 record
    // would get 0.65 and not 1.0.
    FilterSettings::assignUpgraded(inPlace, inPlace);
    EXPECT_TRUE(FilterSettings::equals(inPlace, expected));
  }
}

}  // namespace
