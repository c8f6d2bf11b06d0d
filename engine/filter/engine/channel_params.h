#pragma once
// Derivation of the spatial filter's per-channel parameters, its tile size
// and border, and the per-channel noise-variance curves, as free functions of
// the records they read. The engine's members (filter_engine.h) apply them to
// its own settings, profile and adaptive state.
#include <cstdint>

#include "engine/filter/engine/channel_filter_params.h"

struct FilterSettings;
struct NoiseLevelRecord;

// A temporal tuning assist is active: the temporal filter is on and either
// the noise-level tuning assist, or slow shutter with its tuning assist.
bool temporalTuningAssistActive(const FilterSettings& settings);
// The record the spatial parameters are taken from: the tuning-assist record
// while a temporal tuning assist is active, else the settings themselves.
const FilterSettings& spatialParameterSettings(const FilterSettings& settings);
// Pyramid levels the spatial filter processes (3, 4 or 5) for these settings.
int64_t channelLevelCount(const FilterSettings& settings, uint8_t forceFiveLevels);
// Quality index of converted channel 0..2 for a colour space and a spatial
// quality mode (0 Normal, 1 High, 2 Highest; out-of-range modes are clamped).
int64_t channelQualityIndex(int32_t colorSpace, int32_t spatialQualityMode, int64_t channel);
// Relative noise left by the temporal filter (0 when it is off), with the
// strength and radius the temporal pass uses (effectiveTemporalStrength,
// temporalWindowRadius).
float residualNoiseFloor(const FilterSettings& settings, float referenceDistance);

struct SpatialTileGeometry {
  int64_t size;
  int64_t border;
};
// Tile size and border of the spatial pass for the given channel blocks.
SpatialTileGeometry spatialTileGeometry(const ChannelFilterParams params[3]);

// The three channel blocks for settings and a profile colour space.
void deriveChannelFilterParams(const ChannelFilterParams& channelTemplate, const FilterSettings& settings,
                               int32_t colorSpace, float referenceDistance, uint8_t forceFiveLevels,
                               ChannelFilterParams out[3]);

// Noise-variance curves [channel][level][brightness 0..256] from the 3 x 9
// level records of a profile (brightness points 0, 32, ..., 256), each
// channel's values scaled by its gain before squaring.
void buildNoiseCurveTable(const NoiseLevelRecord levels[3][9], const float gains[3], float curves[3][5][257]);
