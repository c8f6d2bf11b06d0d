/*
 * Puts every field of a parameter record into its not-set state; since the first pass weight
 * becomes negative, block matching is off for each level.
 */
#include "engine/filter/blockmatch/sad_filter_params.h"

#include <cstring>

void resetSADFilterParams(SADFilterParams* params) {
  for (auto& level : params->passWeight)
    for (float& weight : level) weight = kSADNotSet;
  std::memset(params->passOffsets, kSADOffsetNotSet, sizeof(params->passOffsets));
  for (int64_t round = 0; round < kSADRoundCount; ++round)
    for (int64_t level = 0; level < kSADLevelCount; ++level) {
      params->scoreLow[round][level] = kSADNotSet;
      params->scoreHigh[round][level] = kSADNotSet;
    }
}
