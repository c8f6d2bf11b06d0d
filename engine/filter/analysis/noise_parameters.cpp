#include "engine/filter/analysis/noise_parameters.h"

#include <cmath>

#include "engine/runtime/byte_order.h"

void NoiseParameters::reset() {
  for (float& value : values) value = kNotSet;
  resetSADFilterParams(&sadFilterParams);
}

void NoiseParameters::swapBytes() {
  // The blocks of floats 0..1304 follow one another without a gap, so they
  // are swapped as one run. Of the block-matching record only the weights are
  // words; its offsets are single bytes and keep their order.
  byteSwap32Array(values, kModelFloatCount);
  byteSwap32Array(sadFilterParams.passWeight, kSADLeadingFloatCount);
  byteSwap32Array(sadFilterParams.scoreLow, kSADRoundCount * kSADLevelCount);
  byteSwap32Array(sadFilterParams.scoreHigh, kSADRoundCount * kSADLevelCount);
}

void NoiseParameters::sanitize() {
  // Older writers used -1.0 as the not-set value. A non-finite value can only
  // come from a damaged file; readers take magnitudes and would carry it into
  // every filter result, so it counts as not set as well.
  for (float& value : values)
    if (value == -1.0f || !std::isfinite(value)) value = kNotSet;
  auto clearNonFinite = [](float& weight) {
    if (!std::isfinite(weight)) weight = kSADNotSet;
  };
  for (auto& level : sadFilterParams.passWeight)
    for (float& weight : level) clearNonFinite(weight);
  for (int64_t round = 0; round < kSADRoundCount; ++round)
    for (int64_t level = 0; level < kSADLevelCount; ++level) {
      clearNonFinite(sadFilterParams.scoreLow[round][level]);
      clearNonFinite(sadFilterParams.scoreHigh[round][level]);
    }
}
