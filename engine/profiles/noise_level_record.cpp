/*
 * Sets, byte-swaps and converts the fine-tune noise level records of a profile.
 */
#include "engine/profiles/noise_level_record.h"

#include <cstring>

namespace {

// Works on the raw bits, so one function serves floats and integers: 0x11223344 becomes
// 0x44332211.
void swapWord(void* word) {
  uint32_t v;
  std::memcpy(&v, word, 4);
  v = __builtin_bswap32(v);
  std::memcpy(word, &v, 4);
}

}  // namespace

void NoiseLevelRecord::init(float v) {
  value = v;
  for (float& factor : bandFactors) factor = 1.0f;
  measurementCount = 0;
  setWithoutMeasurement = 1;
  // Exactly 3.0 does not set the mark.
  aboveThree = v > 3.0f ? 1 : 0;
}

// The marks are single bytes without an order to reverse. A second call restores the record.
void NoiseLevelRecord::swapBytes() {
  swapWord(&value);
  for (float& factor : bandFactors) swapWord(&factor);
  swapWord(&measurementCount);
}

NoiseLevelRecord NoiseLevelRecord::fromOldRecord(const OldNoiseLevelRecord& old) {
  NoiseLevelRecord record{};
  record.value = old.value;
  for (int i = 0; i < 4; ++i) record.bandFactors[i] = old.bandFactors[i];
  record.bandFactors[4] = 1.0f;
  record.measurementCount = old.measurementCount;
  record.setWithoutMeasurement = old.setWithoutMeasurement;
  record.doubtful = old.doubtful;
  record.aboveThree = old.aboveThree;
  record.spare = 0;
  return record;
}
