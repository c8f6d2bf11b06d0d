/*
 * Puts each level record of a profile back to neutral factors and cleared marks, then invalidates
 * the snapshot without erasing its contents.
 */
#include "engine/filter/analysis/noise_equalizer.h"

#include "engine/profiles/noise_profile.h"

void resetNoiseEqualizer(NoiseProfile* profile) {
  for (auto& channel : profile->levels) {
    for (NoiseLevelRecord& record : channel) {
      record.value = 1.0f;
      for (float& factor : record.bandFactors) factor = 1.0f;
      record.measurementCount = 0;
      record.setWithoutMeasurement = 0;
      record.doubtful = 0;
      record.aboveThree = 0;
    }
  }
  profile->snapshotValid = 0;
}
