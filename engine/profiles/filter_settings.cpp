/*
 * Hashes, compares, copies and checks filter settings records, treating a record as one flat block
 * of bytes at fixed offsets. The plain hash and the comparison look at the raw bytes, while the
 * effective hash first rewrites a private copy so that values the filter would not use are set to
 * fixed ones. The check of outside records is driven by one table of fields: the check and its
 * description walk it in the same order, and the running position of a value is its bit number in
 * the result. Callers therefore need to keep a copy of the record from before the check if they
 * want the description.
 */
#include "engine/profiles/filter_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/filter/engine/engine_statics.h"
#include "engine/runtime/hash.h"

// Constant-initialised from a constexpr record, so it holds the factory values before any dynamic
// initialiser runs.
FilterSettings defaultFilterSettings = factoryFilterSettings;

namespace {

// Zeroes the record's bytes first..last (inclusive).
void clearBytes(FilterSettings& s, size_t first, size_t last) {
  // Both ends count, hence the + 1: clearBytes(b, 76, 95) clears 20 bytes, the two removal
  // thresholds and the three artifact thresholds.
  std::memset(reinterpret_cast<unsigned char*>(&s) + first, 0, last - first + 1);
}

// T is deduced from the array and from the value, and both must agree: a float array needs 0.0f,
// as a plain 0 does not compile.
template <class T, size_t N>
void fill(T (&values)[N], T value) {
  for (T& v : values) v = value;
}

// Serves the array fields, which cannot be assigned with =. Both sides share the type T, so arrays
// of different lengths are refused at compile time.
template <class T>
void copyField(T& target, const T& source) {
  std::memcpy(&target, &source, sizeof(T));
}

}  // namespace

// The reserved members fill the gaps between the fields, so the record has no hidden padding that
// could make equal records hash differently.
uint32_t FilterSettings::hash(const FilterSettings& record) {
  return hashMemory(&record, sizeof(FilterSettings));
}

// Normalises a copy in steps and hashes that. The order matters: assist values go in first,
// because the later steps test the switches of the copy, which the assist may have changed.
uint32_t FilterSettings::effectiveHash(const FilterSettings& s) {
  FilterSettings b = s;
  const FilterSettings& assist = tuningAssistSettings;

  // A temporal tuning assist replaces the record's spatial settings.
  if (b.temporalFilterOn != 0 &&
      (b.noiseLevelTuningAssistOn != 0 || (b.slowShutterOn != 0 && b.slowShutterTuningAssistOn != 0))) {
    // copyReductionValues and copySharpeningValues leave out the spatial switch and the filter
    // tuning assist, so these are copied singly. The overall noise level is not taken from the
    // assist record; it is chosen below.
    b.spatialFilterOn = assist.spatialFilterOn;
    copyReductionValues(b, assist);
    copySharpeningValues(b, assist);
    b.filterTuningAssistOn = assist.filterTuningAssistOn;
    b.tuneAssistAmount = assist.tuneAssistAmount;
  }

  // The noise level, temporal amount and spatial quality the filter really uses.
  float noiseLevel = s.overallNoiseLevel;
  float temporalAmount = s.temporalAmount;
  int32_t spatialQuality = s.spatialQualityMode;
  // The noise level assist wins when both assists are on. With an overall level of 1.0 and a
  // temporal level of 1.3 it gives 1.3, while the slow shutter assist keeps 1.0 and changes just
  // the amount and the quality.
  if (s.temporalFilterOn == 1 && s.noiseLevelTuningAssistOn == 1) {
    noiseLevel = s.temporalNoiseLevel;
    temporalAmount = noiseAssistTemporalAmount;
    spatialQuality = assist.spatialQualityMode;
  } else if (s.temporalFilterOn == 1 && s.slowShutterOn == 1 && s.slowShutterTuningAssistOn == 1) {
    temporalAmount = slowShutterAssistTemporalAmount;
    spatialQuality = assist.spatialQualityMode;
  }
  // Written before the spatial part, which sets both to zero again when the spatial filter is off.
  b.overallNoiseLevel = noiseLevel;
  b.spatialQualityMode = spatialQuality;

  // Temporal part.
  const bool temporalOrSlowShutterOff = b.temporalFilterOn == 0 || b.slowShutterOn == 0;
  // With the temporal filter off its leftovers must not count: records that differ in a radius of
  // 2 or 5 get the same zero here.
  if (b.temporalFilterOn == 0) {
    b.temporalRadius = 0;
    b.temporalNoiseLevel = 0.0f;
    b.temporalAmount = 0.0f;
    b.dustAndScratchesOn = 0;
    b.dustAndScratchesMode = 0;
    b.dustAndScratchesThreshold = 0.0f;
    b.dustAndScratchesAmount = 0.0f;
    b.slowShutterOn = 0;
    b.temporalQualityMode = 0;
    b.noiseLevelTuningAssistOn = 0;
    b.slowShutterTuningAssistOn = 0;
  } else {
    b.temporalAmount = temporalAmount;
    // The same rule one level down: mode, threshold and amount matter only while their own switch
    // is on.
    if (b.dustAndScratchesOn == 0) {
      b.dustAndScratchesMode = 0;
      b.dustAndScratchesThreshold = 0.0f;
      b.dustAndScratchesAmount = 0.0f;
    }
  }
  // An unused slow shutter gets one fixed pair of values, mode 1 and rate 0, whatever the record
  // held.
  if (temporalOrSlowShutterOff) {
    b.slowShutterMode = 1;
    b.slowShutterFrameRate = 0.0f;
  }
  // The collapsed states in groupStates2 concern the settings page, not the picture.
  clearBytes(b, 240, 256);

  // Spatial part.
  if (b.spatialFilterOn != 0 && b.filterTuningAssistOn != 0) {
    fill(b.channelReductionAmounts, b.tuneAssistAmount);
    fill(b.frequencyReductionAmounts, 1.0f);
  }
  if (b.spatialFilterOn == 0) {
    b.overallNoiseLevel = 0.0f;
    fill(b.frequencyNoiseLevels, 0.0f);
    fill(b.frequencyReductionAmounts, 0.0f);
    fill(b.channelNoiseLevels, 0.0f);
    fill(b.channelReductionAmounts, 0.0f);
    b.spatialQualityMode = 0;
    b.filterTuningAssistOn = 0;
    b.tuneAssistAmount = 0.0f;
  }
  // The sub-stages depend on two switches, their own and that of the spatial filter; either one
  // being off clears their values. The second range, 116..143, is the seven auxiliary stage
  // values.
  if (b.artifactRemovalOn == 0 || b.spatialFilterOn == 0) clearBytes(b, 76, 95);
  if (b.edgeSmoothingOn == 0 || b.spatialFilterOn == 0) fill(b.edgeSmoothingAmounts, 0.0f);
  if (b.auxiliaryStageOn == 0 || b.spatialFilterOn == 0) clearBytes(b, 116, 143);
  if (b.sharpeningOn == 0 || b.spatialFilterOn == 0) {
    b.haloFreeSharpening = 0;
    fill(b.channelSharpeningAmounts, 0.0f);
    fill(b.frequencySharpeningAmounts, 0.0f);
  }

  // Page state, per-clip word, spare bytes and the description.
  clearBytes(b, 172, 204);
  b.clipWord = 0;
  // Bytes 776..779 between the two ranges, the version tag, stay in the hash.
  clearBytes(b, 320, 775);
  clearBytes(b, 780, 2827);

  return hashMemory(&b, sizeof(FilterSettings));
}

// The switch is turned off in a copy, so the caller's record stays as it is.
uint32_t FilterSettings::temporalHash(const FilterSettings& record) {
  FilterSettings copy = record;
  copy.spatialFilterOn = 0;
  return effectiveHash(copy);
}

// The assist counts only together with the temporal filter: with the assist on and the filter off,
// the overall level is returned.
float FilterSettings::effectiveNoiseLevel(const FilterSettings& record) {
  if (record.temporalFilterOn == 1 && record.noiseLevelTuningAssistOn == 1) return record.temporalNoiseLevel;
  return record.overallNoiseLevel;
}

// Compares bits, not values: the description, group states and reserved bytes count, 0.0 differs
// from -0.0, and a NaN equals one with the same bits.
bool FilterSettings::equals(const FilterSettings& a, const FilterSettings& b) {
  return std::memcmp(&a, &b, sizeof(FilterSettings)) == 0;
}

// The overall noise level and the spatial switch are not copied; a caller that needs them sets
// them itself.
void FilterSettings::copyReductionValues(FilterSettings& target, const FilterSettings& source) {
  copyField(target.frequencyNoiseLevels, source.frequencyNoiseLevels);
  copyField(target.frequencyReductionAmounts, source.frequencyReductionAmounts);
  copyField(target.channelNoiseLevels, source.channelNoiseLevels);
  copyField(target.channelReductionAmounts, source.channelReductionAmounts);
  target.artifactRemovalOn = source.artifactRemovalOn;
  target.dotsRemovalThreshold = source.dotsRemovalThreshold;
  target.linesRemovalThreshold = source.linesRemovalThreshold;
  copyField(target.artifactThresholds, source.artifactThresholds);
  target.edgeSmoothingOn = source.edgeSmoothingOn;
  copyField(target.edgeSmoothingAmounts, source.edgeSmoothingAmounts);
  target.auxiliaryStageOn = source.auxiliaryStageOn;
  copyField(target.auxiliaryStageValues, source.auxiliaryStageValues);
}

void FilterSettings::copySharpeningValues(FilterSettings& target, const FilterSettings& source) {
  target.sharpeningOn = source.sharpeningOn;
  target.haloFreeSharpening = source.haloFreeSharpening;
  copyField(target.channelSharpeningAmounts, source.channelSharpeningAmounts);
  copyField(target.frequencySharpeningAmounts, source.frequencySharpeningAmounts);
}

// Saves the two group arrays, overwrites the whole record and puts them back. The copy is a
// memmove, so target and source may be the same record. The mix group state and both clip words
// come from the source.
void FilterSettings::assignKeepClipValues(FilterSettings& target, const FilterSettings& source) {
  uint8_t groups[sizeof target.groupStates];
  uint8_t groups2[sizeof target.groupStates2];
  std::memcpy(groups, target.groupStates, sizeof groups);
  std::memcpy(groups2, target.groupStates2, sizeof groups2);
  std::memmove(&target, &source, sizeof(FilterSettings));
  std::memcpy(target.groupStates, groups, sizeof groups);
  std::memcpy(target.groupStates2, groups2, sizeof groups2);
}

namespace {

// The values an outside record is checked for: where each lies, how many
// there are, what kind, and the range the filter or the settings page takes.
enum class Kind {
  floats,        // floats with a slider: kept within its range
  freeFloats,    // floats no control sets: only checked to be numbers
  mode,          // a 32-bit mode: values minimum..maximum are known
  radius,        // the temporal radius: kept within 1..5
  switchByte,    // a switch: 0 or 1
};

// One table row, covering a single value or an array of count values of the same kind and range.
// Mode and radius limits are small whole numbers, which a float holds exactly.
struct CheckedField {
  const char* name;
  size_t offset;
  int count;
  Kind kind;
  float minimum, maximum;
};

// Builds a row from the field's name, so offset and count follow the record: frequencyNoiseLevels
// has 20 bytes, 20 / 4 = 5 values. The name as text is what the description prints.
#define VV_FIELD(field, kind, lo, hi)                                                                 \
  CheckedField {                                                                                      \
    #field, offsetof(FilterSettings, field),                                                          \
        int(sizeof(FilterSettings::field) / (Kind::kind == Kind::switchByte ? 1 : 4)), Kind::kind, lo, hi \
  }

// The order of the rows fixes the bit numbers: bit 0 is spatialFilterOn, bit 1 overallNoiseLevel,
// bits 2..6 the frequency noise levels. Check and description share the table, so a new row shifts
// both alike.
constexpr CheckedField kCheckedFields[] = {
    VV_FIELD(spatialFilterOn, switchByte, 0, 1),
    VV_FIELD(overallNoiseLevel, floats, 0.0f, 2.5f),
    VV_FIELD(frequencyNoiseLevels, floats, 0.0f, 2.5f),
    VV_FIELD(frequencyReductionAmounts, floats, 0.0f, 1.0f),
    VV_FIELD(channelNoiseLevels, floats, 0.0f, 2.5f),
    VV_FIELD(channelReductionAmounts, floats, 0.0f, 1.0f),
    VV_FIELD(artifactRemovalOn, switchByte, 0, 1),
    VV_FIELD(dotsRemovalThreshold, floats, 0.0f, 2.5f),
    VV_FIELD(linesRemovalThreshold, floats, 0.0f, 2.5f),
    VV_FIELD(artifactThresholds, floats, 0.0f, 2.5f),
    VV_FIELD(edgeSmoothingOn, switchByte, 0, 1),
    VV_FIELD(edgeSmoothingAmounts, floats, 0.0f, 1.0f),
    VV_FIELD(auxiliaryStageOn, switchByte, 0, 1),
    VV_FIELD(auxiliaryStageValues, freeFloats, 0.0f, 0.0f),
    VV_FIELD(sharpeningOn, switchByte, 0, 1),
    VV_FIELD(haloFreeSharpening, switchByte, 0, 1),
    VV_FIELD(channelSharpeningAmounts, floats, 0.0f, 2.5f),
    VV_FIELD(frequencySharpeningAmounts, floats, 0.0f, 2.5f),
    VV_FIELD(temporalFilterOn, switchByte, 0, 1),
    VV_FIELD(temporalRadius, radius, 1, 5),
    VV_FIELD(temporalNoiseLevel, floats, 0.0f, 2.5f),
    VV_FIELD(adaptToChangingNoise, switchByte, 0, 1),
    VV_FIELD(dustAndScratchesOn, switchByte, 0, 1),
    VV_FIELD(dustAndScratchesMode, mode, 0, 1),
    VV_FIELD(dustAndScratchesThreshold, floats, 0.0f, 5.0f),
    VV_FIELD(slowShutterOn, switchByte, 0, 1),
    VV_FIELD(slowShutterMode, mode, 0, 1),
    VV_FIELD(slowShutterFrameRate, floats, 0.0f, 1.0f),
    VV_FIELD(spatialQualityMode, mode, 0, 2),
    VV_FIELD(mixWithOriginalOn, switchByte, 0, 1),
    VV_FIELD(mixAmount, floats, 0.0f, 1.0f),
    VV_FIELD(channelMixAmounts, floats, 0.0f, 1.0f),
    VV_FIELD(temporalAmount, floats, 0.0f, 1.0f),
    VV_FIELD(dustAndScratchesAmount, floats, 0.0f, 1.0f),
    // The upgrade of an older record copies the spatial mode (0..2) into it;
    // the temporal filter takes 2 as High.
    VV_FIELD(temporalQualityMode, mode, 0, 2),
    VV_FIELD(filterTuningAssistOn, switchByte, 0, 1),
    VV_FIELD(tuneAssistAmount, floats, 0.0f, 1.0f),
    VV_FIELD(noiseLevelTuningAssistOn, switchByte, 0, 1),
    VV_FIELD(slowShutterTuningAssistOn, switchByte, 0, 1),
};

#undef VV_FIELD

constexpr int checkedValueCount() {
  int n = 0;
  for (const CheckedField& f : kCheckedFields) n += f.count;
  return n;
}
// The table now has 67 values. More than the bitsets hold would make set() and test() throw at run
// time, so a growing table stops the build here.
static_assert(checkedValueCount() <= FilterSettingsCheck::kCheckedValues);

bool isFloat(Kind kind) { return kind == Kind::floats || kind == Kind::freeFloats; }

// Must agree with the divisor in VV_FIELD, or the element offsets would run past the field.
size_t elementSize(Kind kind) { return kind == Kind::switchByte ? 1 : 4; }

const unsigned char* bytesAt(const FilterSettings& s, size_t offset) {
  return reinterpret_cast<const unsigned char*>(&s) + offset;
}

// The copy avoids reading bytes through a pointer of the wrong type. It also lets the unsigned
// temporalQualityMode be read as int32_t: 0xFFFFFFFF comes out as -1 and fails the range test.
template <class T>
T valueAt(const FilterSettings& s, size_t offset) {
  T v;
  std::memcpy(&v, bytesAt(s, offset), sizeof v);
  return v;
}

template <class T>
void setValueAt(FilterSettings& s, size_t offset, T v) {
  std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &v, sizeof v);
}

// A value as the description prints it.
std::string valueText(const FilterSettings& s, const CheckedField& f, size_t at) {
  char text[48];
  if (isFloat(f.kind))
    std::snprintf(text, sizeof text, "%g", double(valueAt<float>(s, at)));
  else if (f.kind == Kind::switchByte)
    std::snprintf(text, sizeof text, "%u", unsigned(valueAt<uint8_t>(s, at)));
  else
    std::snprintf(text, sizeof text, "%d", int(valueAt<int32_t>(s, at)));
  return text;
}

}  // namespace

bool FilterSettings::valuesFinite(const FilterSettings& record) {
  for (const CheckedField& f : kCheckedFields) {
    if (!isFloat(f.kind)) continue;
    for (int i = 0; i < f.count; ++i)
      if (!std::isfinite(valueAt<float>(record, f.offset + 4 * size_t(i)))) return false;
  }
  return true;
}

// Changes the record in place and sets at most one bit per value, which tells what was done to it.
FilterSettingsCheck FilterSettings::checkOutsideRecord(FilterSettings& record) {
  FilterSettingsCheck found;
  int bit = 0;
  for (const CheckedField& f : kCheckedFields) {
    for (int i = 0; i < f.count; ++i, ++bit) {
      const size_t at = f.offset + elementSize(f.kind) * size_t(i);
      // Only a value found wrong is written: every other byte stays as it was.
      if (isFloat(f.kind)) {
        const float v = valueAt<float>(record, at);
        // Comes before the range test: a NaN fails both comparisons and would pass as in range,
        // and an infinity would end at a range end instead of the factory value.
        if (!std::isfinite(v)) {
          setValueAt(record, at, valueAt<float>(factoryFilterSettings, at));
          found.notFinite.set(bit);
        } else if (f.kind == Kind::floats && (v < f.minimum || v > f.maximum)) {
          // The ends themselves are allowed: a noise level of 2.5 stays, 3.0 becomes 2.5 and -1.0
          // becomes 0. The freeFloats are kept out because their table limits are just 0 and 0.
          setValueAt(record, at, std::clamp(v, f.minimum, f.maximum));
          found.clamped.set(bit);
        }
      } else if (f.kind == Kind::switchByte) {
        if (valueAt<uint8_t>(record, at) > 1) {
          setValueAt(record, at, valueAt<uint8_t>(factoryFilterSettings, at));
          found.unknown.set(bit);
        }
      } else {
        const int32_t v = valueAt<int32_t>(record, at);
        const auto lo = int32_t(f.minimum), hi = int32_t(f.maximum);
        // The continue still runs the loop's ++i and ++bit, so the numbering holds.
        if (v >= lo && v <= hi) continue;
        // A radius is a quantity, so the nearer end is closest to what was stored: 0 becomes 1. A
        // mode number names a choice, where nearness means nothing: a spatialQualityMode of 7
        // becomes the factory 0.
        if (f.kind == Kind::radius) {
          setValueAt(record, at, std::clamp(v, lo, hi));
          found.clamped.set(bit);
        } else {
          setValueAt(record, at, valueAt<int32_t>(factoryFilterSettings, at));
          found.unknown.set(bit);
        }
      }
    }
  }
  return found;
}

// Repeats the walk of checkOutsideRecord to find the field behind a bit. Gives an empty text when
// no bit is set.
std::string FilterSettingsCheck::describe(const FilterSettings& before, const FilterSettings& after) const {
  std::string text;
  int bit = 0;
  for (const CheckedField& f : kCheckedFields) {
    for (int i = 0; i < f.count; ++i, ++bit) {
      const char* why = notFinite.test(bit) || unknown.test(bit) ? "factory value"
                        : clamped.test(bit)                         ? "range end"
                                                                    : nullptr;
      if (!why) continue;
      const size_t at = f.offset + elementSize(f.kind) * size_t(i);
      if (!text.empty()) text += "; ";
      text += f.name;
      // Only arrays get an index, counted from 0.
      if (f.count > 1) text += "[" + std::to_string(i) + "]";
      text += " " + valueText(before, f, at) + " -> " + valueText(after, f, at) + " (" + why + ")";
    }
  }
  return text;
}
