#include "engine/profiles/filter_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/filter/engine/engine_statics.h"
#include "engine/runtime/hash.h"

FilterSettings defaultFilterSettings = factoryFilterSettings;

namespace {

// Zeroes the record's bytes first..last (inclusive).
void clearBytes(FilterSettings& s, size_t first, size_t last) {
  std::memset(reinterpret_cast<unsigned char*>(&s) + first, 0, last - first + 1);
}

template <class T, size_t N>
void fill(T (&values)[N], T value) {
  for (T& v : values) v = value;
}

template <class T>
void copyField(T& target, const T& source) {
  std::memcpy(&target, &source, sizeof(T));
}

}  // namespace

uint32_t FilterSettings::hash(const FilterSettings& record) {
  return hashMemory(&record, sizeof(FilterSettings));
}

uint32_t FilterSettings::effectiveHash(const FilterSettings& s) {
  FilterSettings b = s;
  const FilterSettings& assist = tuningAssistSettings;

  // A temporal tuning assist replaces the record's spatial settings.
  if (b.temporalFilterOn != 0 &&
      (b.noiseLevelTuningAssistOn != 0 || (b.slowShutterOn != 0 && b.slowShutterTuningAssistOn != 0))) {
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
  if (s.temporalFilterOn == 1 && s.noiseLevelTuningAssistOn == 1) {
    noiseLevel = s.temporalNoiseLevel;
    temporalAmount = noiseAssistTemporalAmount;
    spatialQuality = assist.spatialQualityMode;
  } else if (s.temporalFilterOn == 1 && s.slowShutterOn == 1 && s.slowShutterTuningAssistOn == 1) {
    temporalAmount = slowShutterAssistTemporalAmount;
    spatialQuality = assist.spatialQualityMode;
  }
  b.overallNoiseLevel = noiseLevel;
  b.spatialQualityMode = spatialQuality;

  // Temporal part.
  const bool temporalOrSlowShutterOff = b.temporalFilterOn == 0 || b.slowShutterOn == 0;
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
    if (b.dustAndScratchesOn == 0) {
      b.dustAndScratchesMode = 0;
      b.dustAndScratchesThreshold = 0.0f;
      b.dustAndScratchesAmount = 0.0f;
    }
  }
  if (temporalOrSlowShutterOff) {
    b.slowShutterMode = 1;
    b.slowShutterFrameRate = 0.0f;
  }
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
  clearBytes(b, 320, 775);
  clearBytes(b, 780, 2827);

  return hashMemory(&b, sizeof(FilterSettings));
}

uint32_t FilterSettings::temporalHash(const FilterSettings& record) {
  FilterSettings copy = record;
  copy.spatialFilterOn = 0;
  return effectiveHash(copy);
}

float FilterSettings::effectiveNoiseLevel(const FilterSettings& record) {
  if (record.temporalFilterOn == 1 && record.noiseLevelTuningAssistOn == 1) return record.temporalNoiseLevel;
  return record.overallNoiseLevel;
}

bool FilterSettings::equals(const FilterSettings& a, const FilterSettings& b) {
  return std::memcmp(&a, &b, sizeof(FilterSettings)) == 0;
}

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

// The record's floats: where they lie, how many, and the range their
// slider on the settings page takes (none: no control sets them).
struct FloatField {
  size_t offset;
  int count;
  bool hasControl;
  float minimum, maximum;
};

#define VV_FLOATS(field, lo, hi) \
  FloatField { offsetof(FilterSettings, field), int(sizeof(FilterSettings::field) / sizeof(float)), true, lo, hi }

const FloatField kFloatFields[] = {
    VV_FLOATS(overallNoiseLevel, 0.0f, 2.5f),
    VV_FLOATS(frequencyNoiseLevels, 0.0f, 2.5f),
    VV_FLOATS(frequencyReductionAmounts, 0.0f, 1.0f),
    VV_FLOATS(channelNoiseLevels, 0.0f, 2.5f),
    VV_FLOATS(channelReductionAmounts, 0.0f, 1.0f),
    VV_FLOATS(dotsRemovalThreshold, 0.0f, 2.5f),
    VV_FLOATS(linesRemovalThreshold, 0.0f, 2.5f),
    VV_FLOATS(artifactThresholds, 0.0f, 2.5f),
    VV_FLOATS(edgeSmoothingAmounts, 0.0f, 1.0f),
    {offsetof(FilterSettings, auxiliaryStageValues), 7, false, 0.0f, 0.0f},
    VV_FLOATS(channelSharpeningAmounts, 0.0f, 2.5f),
    VV_FLOATS(frequencySharpeningAmounts, 0.0f, 2.5f),
    VV_FLOATS(temporalNoiseLevel, 0.0f, 2.5f),
    VV_FLOATS(dustAndScratchesThreshold, 0.0f, 5.0f),
    VV_FLOATS(slowShutterFrameRate, 0.0f, 1.0f),
    VV_FLOATS(mixAmount, 0.0f, 1.0f),
    VV_FLOATS(channelMixAmounts, 0.0f, 1.0f),
    VV_FLOATS(temporalAmount, 0.0f, 1.0f),
    VV_FLOATS(dustAndScratchesAmount, 0.0f, 1.0f),
    VV_FLOATS(tuneAssistAmount, 0.0f, 1.0f),
};

#undef VV_FLOATS

float floatAt(const FilterSettings& s, size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof v);
  return v;
}

void setFloatAt(FilterSettings& s, size_t offset, float v) {
  std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &v, sizeof v);
}

constexpr int32_t kRadiusMinimum = 1, kRadiusMaximum = 5;

}  // namespace

bool FilterSettings::valuesFinite(const FilterSettings& record) {
  for (const FloatField& f : kFloatFields)
    for (int i = 0; i < f.count; ++i)
      if (!std::isfinite(floatAt(record, f.offset + sizeof(float) * size_t(i)))) return false;
  return true;
}

void FilterSettings::clampToControlRanges(FilterSettings& record) {
  for (const FloatField& f : kFloatFields) {
    if (!f.hasControl) continue;
    for (int i = 0; i < f.count; ++i) {
      const size_t at = f.offset + sizeof(float) * size_t(i);
      const float v = floatAt(record, at);
      // Only values beyond the range are written: every other byte stays as it was.
      if (v < f.minimum || v > f.maximum) setFloatAt(record, at, std::clamp(v, f.minimum, f.maximum));
    }
  }
  record.temporalRadius = std::clamp(record.temporalRadius, kRadiusMinimum, kRadiusMaximum);
}
