#pragma once
// The filter settings record: every parameter of the noise filter in one
// plain 2828-byte record of fixed little-endian layout. The same bytes are
// the body of a preset file and the clip settings in the host project, so
// every offset below is part of those formats and must never move.
//
// The record has no constructor of its own: a new record is a copy of
// factoryFilterSettings or defaultFilterSettings. All operations are static
// functions taking whole records.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class BaseStorage;
struct FilterSettings;

// What FilterSettings::checkOutsideRecord found: one bit per checked value
// (a float, an integer mode or a switch byte; the order of the check's table).
struct FilterSettingsCheck {
  static constexpr int kCheckedValues = 80;
  std::bitset<kCheckedValues> notFinite;  // set to the factory value: no finite number
  std::bitset<kCheckedValues> unknown;    // set to the factory value: a mode or switch no filter knows
  std::bitset<kCheckedValues> clamped;    // brought to its control's range

  bool any() const { return notFinite.any() || unknown.any() || clamped.any(); }
  // The values changed, with what they were and became, e.g.
  // "overallNoiseLevel nan -> 1 (factory value); temporalRadius 1000000 -> 5 (range end)";
  // before is the record as it was given to the check, after as it left it.
  std::string describe(const FilterSettings& before, const FilterSettings& after) const;
};

struct FilterSettings {
  // Spatial filter.
  uint8_t spatialFilterOn;                // 0
  uint8_t reserved1[3];                   // 1
  float overallNoiseLevel;                // 4
  float frequencyNoiseLevels[5];          // 8: High, Mid, Low, Very Low, Ultra Low
  float frequencyReductionAmounts[5];     // 28: same bands
  float channelNoiseLevels[3];            // 48: Y, Cr, Cb
  float channelReductionAmounts[3];       // 60: Y, Cr, Cb
  uint8_t artifactRemovalOn;              // 72
  uint8_t reserved2[3];                   // 73
  float dotsRemovalThreshold;             // 76
  float linesRemovalThreshold;            // 80
  float artifactThresholds[3];            // 84: High, Mid, Low
  uint8_t edgeSmoothingOn;                // 96
  uint8_t reserved3[3];                   // 97
  float edgeSmoothingAmounts[3];          // 100: High, Mid, Low
  uint8_t auxiliaryStageOn;               // 112: a further spatial stage, not on the settings page
  uint8_t reserved4[3];                   // 113
  float auxiliaryStageValues[7];          // 116
  uint8_t sharpeningOn;                   // 144
  uint8_t haloFreeSharpening;             // 145: "Prevent Over-Sharpening"
  uint8_t reserved5[2];                   // 146
  float channelSharpeningAmounts[3];      // 148: Y, Cr, Cb
  float frequencySharpeningAmounts[3];    // 160: High, Mid, Low
  // Per-clip collapsed states of the settings page's groups (1 = collapsed).
  uint8_t groupStates[33];                // 172..204
  // Temporal filter.
  uint8_t temporalFilterOn;               // 205
  uint8_t reserved6[2];                   // 206
  int32_t temporalRadius;                 // 208: window of 2r + 1 frames
  float temporalNoiseLevel;               // 212
  uint8_t adaptToChangingNoise;           // 216
  uint8_t dustAndScratchesOn;             // 217
  uint8_t reserved7[2];                   // 218
  int32_t dustAndScratchesMode;           // 220: 0 Normal, 1 Aggressive
  float dustAndScratchesThreshold;        // 224
  uint8_t slowShutterOn;                  // 228
  uint8_t reserved8[3];                   // 229
  int32_t slowShutterMode;                // 232: 0 Manual, 1 Adaptive
  float slowShutterFrameRate;             // 236: fraction of the clip's rate
  uint8_t groupStates2[17];               // 240..256: more collapsed group states
  uint8_t reserved9[3];                   // 257
  int32_t spatialQualityMode;             // 260: 0 Normal, 1 High, 2 Highest
  int32_t clipWord;                       // 264: per-clip value
  // Mixing with the original frame.
  uint8_t mixWithOriginalOn;              // 268
  uint8_t reserved10[3];                  // 269
  float mixAmount;                        // 272
  float channelMixAmounts[3];             // 276: Y, Cr, Cb
  uint8_t mixGroupState;                  // 288: "Mix" group collapsed
  uint8_t reserved11[3];                  // 289
  uint32_t clipWord2;                     // 292: per-clip word carried with byte 288
  float temporalAmount;                   // 296
  float dustAndScratchesAmount;           // 300
  uint32_t temporalQualityMode;           // 304: 0 Normal, 1 High
  // Tuning assists.
  uint8_t filterTuningAssistOn;           // 308
  uint8_t reserved12[3];                  // 309
  float tuneAssistAmount;                 // 312
  uint8_t noiseLevelTuningAssistOn;       // 316
  uint8_t slowShutterTuningAssistOn;      // 317
  uint8_t reserved13[458];                // 318..775, zero
  char versionTag[4];                     // 776: 3-character version tag and a NUL
  char description[2048];                 // 780: NUL-terminated, at most 2047 bytes of text

  // Hash of all 2828 bytes: notices any change at all.
  static uint32_t hash(const FilterSettings& record);
  // Equal for two records exactly when they filter alike (as far as the hash
  // can tell): values of switched-off stages, group states, the per-clip word
  // and the description do not count.
  static uint32_t effectiveHash(const FilterSettings& record);
  // Effective hash with the spatial filter switched off: unchanged by spatial values.
  static uint32_t temporalHash(const FilterSettings& record);
  // The temporal noise level while the noise-level tuning assist is on, else
  // the overall noise level.
  static float effectiveNoiseLevel(const FilterSettings& record);
  static bool equals(const FilterSettings& a, const FilterSettings& b);
  // Copies the source but keeps the target's collapsed-group bytes (172..204, 240..256).
  static void assignKeepClipValues(FilterSettings& target, const FilterSettings& source);
  // Copies the spatial noise-reduction values: the frequency and channel
  // noise levels and reduction amounts, artifact removal, edge smoothing and
  // the auxiliary stage, each with its switch.
  static void copyReductionValues(FilterSettings& target, const FilterSettings& source);
  // Copies the sharpening switch, "Prevent Over-Sharpening" and both sets of
  // sharpening amounts.
  static void copySharpeningValues(FilterSettings& target, const FilterSettings& source);
  // Copies the source upgraded to the current version (file_version_table.cpp).
  static void assignUpgraded(FilterSettings& target, const FilterSettings& source);
  // Whether every floating-point value of the record is a finite number.
  static bool valuesFinite(const FilterSettings& record);
  // The check of a record that comes from outside (a preset file, the clip
  // settings of a project), after its upgrade. A value beyond the range of
  // the control that sets it on the settings page is brought to the nearer
  // end of that range (the temporal radius into 1..5, as the render takes
  // it); an integer mode outside the values the filter knows, a switch byte
  // other than 0 or 1, and a value that is no finite number (with or without
  // a control) take their factory values. Everything else stays, byte for
  // byte: a record the product wrote comes out unchanged.
  static FilterSettingsCheck checkOutsideRecord(FilterSettings& record);

  // Preset files (preset_file.cpp). Save results: 0 done, 1 cannot create,
  // 2 write error. Load and read results: 0 done, 1 cannot open, 2 read or
  // format error, 3 not a preset file, 4 older version, 5 newer version; the
  // record is written only on 0.
  static int saveToFile(const FilterSettings& record, const std::string& path);
  static int loadFromFile(FilterSettings& record, const std::string& path);
  static int write(const FilterSettings& record, BaseStorage* storage);
  static int read(FilterSettings& record, BaseStorage* storage);
};

static_assert(sizeof(FilterSettings) == 2828);
static_assert(std::is_trivially_copyable_v<FilterSettings> && std::is_standard_layout_v<FilterSettings>);
static_assert(offsetof(FilterSettings, spatialFilterOn) == 0);
static_assert(offsetof(FilterSettings, overallNoiseLevel) == 4);
static_assert(offsetof(FilterSettings, frequencyNoiseLevels) == 8);
static_assert(offsetof(FilterSettings, frequencyReductionAmounts) == 28);
static_assert(offsetof(FilterSettings, channelNoiseLevels) == 48);
static_assert(offsetof(FilterSettings, channelReductionAmounts) == 60);
static_assert(offsetof(FilterSettings, artifactRemovalOn) == 72);
static_assert(offsetof(FilterSettings, dotsRemovalThreshold) == 76);
static_assert(offsetof(FilterSettings, linesRemovalThreshold) == 80);
static_assert(offsetof(FilterSettings, artifactThresholds) == 84);
static_assert(offsetof(FilterSettings, edgeSmoothingOn) == 96);
static_assert(offsetof(FilterSettings, edgeSmoothingAmounts) == 100);
static_assert(offsetof(FilterSettings, auxiliaryStageOn) == 112);
static_assert(offsetof(FilterSettings, auxiliaryStageValues) == 116);
static_assert(offsetof(FilterSettings, sharpeningOn) == 144);
static_assert(offsetof(FilterSettings, haloFreeSharpening) == 145);
static_assert(offsetof(FilterSettings, channelSharpeningAmounts) == 148);
static_assert(offsetof(FilterSettings, frequencySharpeningAmounts) == 160);
static_assert(offsetof(FilterSettings, groupStates) == 172);
static_assert(offsetof(FilterSettings, temporalFilterOn) == 205);
static_assert(offsetof(FilterSettings, temporalRadius) == 208);
static_assert(offsetof(FilterSettings, temporalNoiseLevel) == 212);
static_assert(offsetof(FilterSettings, adaptToChangingNoise) == 216);
static_assert(offsetof(FilterSettings, dustAndScratchesOn) == 217);
static_assert(offsetof(FilterSettings, dustAndScratchesMode) == 220);
static_assert(offsetof(FilterSettings, dustAndScratchesThreshold) == 224);
static_assert(offsetof(FilterSettings, slowShutterOn) == 228);
static_assert(offsetof(FilterSettings, slowShutterMode) == 232);
static_assert(offsetof(FilterSettings, slowShutterFrameRate) == 236);
static_assert(offsetof(FilterSettings, groupStates2) == 240);
static_assert(offsetof(FilterSettings, spatialQualityMode) == 260);
static_assert(offsetof(FilterSettings, clipWord) == 264);
static_assert(offsetof(FilterSettings, mixWithOriginalOn) == 268);
static_assert(offsetof(FilterSettings, mixAmount) == 272);
static_assert(offsetof(FilterSettings, channelMixAmounts) == 276);
static_assert(offsetof(FilterSettings, mixGroupState) == 288);
static_assert(offsetof(FilterSettings, clipWord2) == 292);
static_assert(offsetof(FilterSettings, temporalAmount) == 296);
static_assert(offsetof(FilterSettings, dustAndScratchesAmount) == 300);
static_assert(offsetof(FilterSettings, temporalQualityMode) == 304);
static_assert(offsetof(FilterSettings, filterTuningAssistOn) == 308);
static_assert(offsetof(FilterSettings, tuneAssistAmount) == 312);
static_assert(offsetof(FilterSettings, noiseLevelTuningAssistOn) == 316);
static_assert(offsetof(FilterSettings, slowShutterTuningAssistOn) == 317);
static_assert(offsetof(FilterSettings, reserved13) == 318);
static_assert(offsetof(FilterSettings, versionTag) == 776);
static_assert(offsetof(FilterSettings, description) == 780);

// The factory values (version tag "805", empty description). Constant data,
// built at compile time so that other constant records can start from it.
inline constexpr FilterSettings factoryFilterSettings = [] {
  FilterSettings s{};
  s.spatialFilterOn = 1;
  s.overallNoiseLevel = 1.0f;
  for (float& v : s.frequencyNoiseLevels) v = 1.0f;
  s.frequencyReductionAmounts[0] = 1.0f;
  s.frequencyReductionAmounts[1] = 1.0f;
  s.frequencyReductionAmounts[2] = 1.0f;
  for (float& v : s.channelNoiseLevels) v = 1.0f;
  s.channelReductionAmounts[0] = 0.4f;
  s.channelReductionAmounts[1] = 0.8f;
  s.channelReductionAmounts[2] = 0.8f;
  s.artifactRemovalOn = 1;
  s.dotsRemovalThreshold = 1.5f;
  s.linesRemovalThreshold = 1.5f;
  for (float& v : s.artifactThresholds) v = 1.0f;
  s.edgeSmoothingAmounts[0] = 0.5f;
  s.edgeSmoothingAmounts[1] = 0.3f;
  s.auxiliaryStageValues[0] = 1.0f;
  s.auxiliaryStageValues[3] = 1.0f;
  s.auxiliaryStageValues[4] = 1.0f;
  s.auxiliaryStageValues[5] = 1.0f;
  s.auxiliaryStageValues[6] = 1.0f;
  s.haloFreeSharpening = 1;
  s.channelSharpeningAmounts[0] = 1.0f;
  s.frequencySharpeningAmounts[0] = 1.0f;
  for (int i = 0; i <= 182 - 172; ++i) s.groupStates[i] = 1;  // 172..182
  s.groupStates[184 - 172] = 1;
  s.groupStates[185 - 172] = 1;
  s.temporalFilterOn = 1;
  s.temporalRadius = 2;
  s.temporalNoiseLevel = 1.0f;
  s.dustAndScratchesThreshold = 1.5f;
  s.slowShutterFrameRate = 0.5f;
  for (int i = 0; i <= 245 - 240; ++i) s.groupStates2[i] = 1;  // 240..245
  s.mixAmount = 0.75f;
  for (float& v : s.channelMixAmounts) v = 1.0f;
  s.mixGroupState = 1;
  s.temporalAmount = 1.0f;
  s.dustAndScratchesAmount = 1.0f;
  s.tuneAssistAmount = 0.85f;
  s.versionTag[0] = '8';
  s.versionTag[1] = '0';
  s.versionTag[2] = '5';
  return s;
}();

// The process-wide default: starts as the factory record; the preferences may
// replace it with the user's default preset. New settings copy it.
extern FilterSettings defaultFilterSettings;
