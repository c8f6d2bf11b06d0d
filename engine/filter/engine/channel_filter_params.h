#pragma once
// The per-channel parameter block of the spatial filter: per pyramid level
// strengths, amounts and stage factors, the level count and the quality
// index. The engine holds one per converted colour channel, formed from its
// channel template and the filter settings; the spatial denoiser only reads it.
#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr int64_t kChannelFilterLevels = 5;  // pyramid levels 0..4, 0 finest

struct ChannelFilterParams {
  float noiseLevel[kChannelFilterLevels];          // noise level factor
  float reductionAmount[kChannelFilterLevels];     // removal amount
  float dotsThreshold[kChannelFilterLevels];       // isolated-dot removal factor
  float linesThreshold[kChannelFilterLevels];      // thin-line removal factor
  float blockMatchAmount[kChannelFilterLevels];    // block-matching stage: mix
  float blockMatchStrength[kChannelFilterLevels];  // block-matching stage: strength divisor
  float edgeSmoothing[kChannelFilterLevels];
  uint8_t haloFreeSharpening;                      // 0 / 1: limit sharpening to the local level
  float sharpening[kChannelFilterLevels];
  float residualNoiseFloor;  // noise left by the temporal filter, relative; 0 when it is off
  int64_t levelCount;        // pyramid levels processed, 3..5
  int64_t qualityIndex;      // 0..4, the directional quality record used
};

static_assert(std::is_trivially_copyable_v<ChannelFilterParams> && std::is_standard_layout_v<ChannelFilterParams>);
static_assert(offsetof(ChannelFilterParams, haloFreeSharpening) == 140);
static_assert(offsetof(ChannelFilterParams, sharpening) == 144);
static_assert(offsetof(ChannelFilterParams, levelCount) == 168);
static_assert(sizeof(ChannelFilterParams) == 184);
