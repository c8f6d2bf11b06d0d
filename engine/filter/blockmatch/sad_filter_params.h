#pragma once
// The block-matching part of a plane's noise model: the last 2800 bytes of a
// NoiseParameters record. Stored raw with the noise profile, so its layout is
// part of stored data.
#include <cstddef>
#include <cstdint>

inline constexpr int64_t kSADLevelCount = 5;     // pyramid levels 0..4
inline constexpr int64_t kSADPassCount = 8;      // pattern passes per level
inline constexpr int64_t kSADPairCount = 32;     // offset pairs per pass (0..23 used, 24..31 reserved)
inline constexpr int64_t kSADUsedPairCount = 24;
inline constexpr int64_t kSADRoundCount = 2;     // rounds of the block matching
inline constexpr int64_t kSADMaxOffset = 24;     // largest offset component of a pass
inline constexpr float kSADNotSet = -1.0f;       // not-set value of the weights and scores
inline constexpr uint8_t kSADOffsetNotSet = 0xFF;  // not-set value of every offset byte

struct SADFilterParams {
  // Per level and pass; a pass runs while its weight is > 0; a first weight
  // < 0 switches the level's block-matching stage off.
  float passWeight[kSADLevelCount][kSADPassCount];
  // (dx, dy) signed-byte pairs of each pattern pass.
  int8_t passOffsets[kSADLevelCount][kSADPassCount][kSADPairCount][2];
  // Median and 0.85 quantile of the round's block match score on pure noise.
  float scoreLow[kSADRoundCount][kSADLevelCount];
  float scoreHigh[kSADRoundCount][kSADLevelCount];
};

static_assert(sizeof(SADFilterParams) == 2800);
static_assert(alignof(SADFilterParams) == 4);
static_assert(offsetof(SADFilterParams, passWeight) == 0);
static_assert(offsetof(SADFilterParams, passOffsets) == 160);
static_assert(offsetof(SADFilterParams, scoreLow) == 2720);
static_assert(offsetof(SADFilterParams, scoreHigh) == 2760);

// Number of 32-bit weights before the offset bytes (passWeight) and after them
// (scoreLow, scoreHigh).
inline constexpr int64_t kSADLeadingFloatCount = 40;
inline constexpr int64_t kSADTrailingFloatCount = 20;

// Writes the not-set values into all 2800 bytes: -1.0 into the 40 pass
// weights and the 20 scores, 0xFF into every offset byte (pairs read (-1, -1)).
void resetSADFilterParams(SADFilterParams* params);
