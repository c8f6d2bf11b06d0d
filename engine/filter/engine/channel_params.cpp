/*
 * Turns the user's filter settings into the three per-channel parameter blocks of the spatial
 * filter, and a profile's noise levels into variance curves. Each block starts as a copy of a
 * template, whose factors are then multiplied by the matching settings; switches enter as factors
 * of 0 or 1. The level count and quality index put into the blocks then select the tile size and
 * border from tables. The free functions work only on their arguments, while the FilterEngine
 * members supply the engine's state, with fallbacks for a missing template, settings or profile,
 * and store the results.
 */
#include "engine/filter/engine/channel_params.h"

#include <algorithm>
#include <cmath>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_level_record.h"
#include "engine/profiles/noise_profile.h"

const ChannelFilterParams builtInChannelTemplate = {
    {1.06f, 1.0f, 1.0f, 1.0f, 1.0f},  // noiseLevel
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},   // reductionAmount
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},   // dotsThreshold
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},   // linesThreshold
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},   // blockMatchAmount
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},   // blockMatchStrength
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},   // edgeSmoothing
    1,                                // haloFreeSharpening
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},   // sharpening
    0.0f,                             // residualNoiseFloor
    4,                                // levelCount
    2,                                // qualityIndex
};

namespace {

// Any nonzero byte counts as on here, whereas the tests written as == 1 accept only 1.
float flag(uint8_t value) { return value ? 1.0f : 0.0f; }

// Levels whose per-level amounts the settings reach (High, Mid, Low).
constexpr int kSettingsLevels = 3;

}  // namespace

bool temporalTuningAssistActive(const FilterSettings& s) {
  return s.temporalFilterOn && (s.noiseLevelTuningAssistOn || (s.slowShutterOn && s.slowShutterTuningAssistOn));
}

const FilterSettings& spatialParameterSettings(const FilterSettings& s) {
  return temporalTuningAssistActive(s) ? tuningAssistSettings : s;
}

// The count follows the coarsest level with a positive reduction amount, but is at least 3:
// amounts reaching level 3 give 4, and all zero gives 3. A forced count or an active tuning assist
// skips the search and gives 5.
int64_t channelLevelCount(const FilterSettings& settings, uint8_t forceFiveLevels) {
  if (forceFiveLevels == 1) return 5;
  if (temporalTuningAssistActive(settings)) return 5;
  const FilterSettings& q = settings;
  int64_t j = -1;
  for (int64_t i = 4; i >= 0; --i) {
    if (q.frequencyReductionAmounts[i] > 0) {
      j = i;
      break;
    }
  }
  if (j < 2) {
    for (int64_t k = 2; k > j; --k) {
      if (q.frequencySharpeningAmounts[k] * flag(q.sharpeningOn) > 0) {
        j = k;
        break;
      }
    }
  }
  return std::max<int64_t>(j, 2) + 1;
}

// RGB channels and channel 0 get 2, 3 or 4 for modes 0, 1 and 2; the other channels get 1, 2 and
// 2. Index 0 is not produced here.
int64_t channelQualityIndex(int32_t colorSpace, int32_t spatialQualityMode, int64_t channel) {
  int64_t mode = std::clamp<int64_t>(spatialQualityMode, 0, 2);
  if (colorSpace == csRGB || channel == 0) return 2 + mode;
  return mode == 0 ? 1 : 2;
}

float residualNoiseFloor(const FilterSettings& s, float referenceDistance) {
  if (!s.temporalFilterOn) return 0.0f;
  const float e = effectiveTemporalStrength(s);
  // The radius as the temporal filter reads it: a stored record may carry anything.
  const int64_t radius = temporalWindowRadius(s);
  // A stored slow-shutter rate can leave no distance at all: the floor then
  // tends to 0, where the formula would give NaN.
  if (!(referenceDistance > 0.0f) || !std::isfinite(referenceDistance)) return 0.0f;
  // With m = 2 radius / distance neighbours of weight e beside one sample of weight 1, n = m e is
  // the added weight. The result is the noise of that weighted mean, sqrt(1 + m e^2) / (1 + m e).
  // For radius 2, distance 2 and e = 0.5, n is 1 and the floor sqrt(1.5) / 2, about 0.61.
  float n = 2.0f * float(radius) / referenceDistance * e;
  // A tiny distance can overflow n, and infinity divided by infinity would be NaN.
  if (!std::isfinite(n)) return 0.0f;
  return std::sqrt(e * n + 1.0f) / (1.0f + n);
}

SpatialTileGeometry spatialTileGeometry(const ChannelFilterParams params[3]) {
  SpatialTileGeometry g{0, 0};
  for (int c = 0; c < 3; ++c) {
    // The clamps keep both table indices in range whatever the block holds; level counts 1 to 5
    // map to columns 0 to 4. Size and border are maximised separately, so they may come from
    // different channels.
    int64_t q = std::clamp<int64_t>(params[c].qualityIndex, 0, kQualityIndexCount - 1);
    int64_t column = std::clamp<int64_t>(params[c].levelCount, 1, 5) - 1;
    g.size = std::max(g.size, tileSizeTable[q][column]);
    g.border = std::max(g.border, tileBorderTable[q][column]);
  }
  return g;
}

void deriveChannelFilterParams(const ChannelFilterParams& t, const FilterSettings& settings, int32_t colorSpace,
                               float referenceDistance, uint8_t forceFiveLevels, ChannelFilterParams out[3]) {
  // q may be the tuning-assist record, but the noise level, the residual floor and the level count
  // are still taken from the caller's own settings.
  const FilterSettings& q = spatialParameterSettings(settings);
  const float n = FilterSettings::effectiveNoiseLevel(settings);
  const float floorValue = residualNoiseFloor(settings, referenceDistance);
  const float spatialOn = flag(q.spatialFilterOn);
  const int64_t levelCount = channelLevelCount(settings, forceFiveLevels);
  for (int c = 0; c < 3; ++c) {
    ChannelFilterParams& p = out[c];
    // t must not be an element of out: it is read again for each channel, and the first pass would
    // already have scaled it.
    p = t;
    p.residualNoiseFloor = floorValue;
    for (int i = 0; i < kChannelFilterLevels; ++i) {
      // With the spatial filter off the noise level stays at the template value, while the
      // reduction amount below becomes 0.
      if (q.spatialFilterOn)
        p.noiseLevel[i] = t.noiseLevel[i] * q.channelNoiseLevels[c] * q.frequencyNoiseLevels[i] * n;
      if (q.filterTuningAssistOn == 1)
        p.reductionAmount[i] = t.reductionAmount[i] * spatialOn * q.tuneAssistAmount;
      else
        p.reductionAmount[i] =
            t.reductionAmount[i] * spatialOn * q.channelReductionAmounts[c] * q.frequencyReductionAmounts[i];
      if (i >= kSettingsLevels) continue;  // levels 3 and 4 keep the template
      const float artifacts = flag(q.artifactRemovalOn) * spatialOn;
      p.dotsThreshold[i] = t.dotsThreshold[i] * artifacts * q.dotsRemovalThreshold * q.artifactThresholds[i];
      p.linesThreshold[i] = t.linesThreshold[i] * artifacts * q.linesRemovalThreshold * q.artifactThresholds[i];
      // auxiliaryStageValues: [0] amount (116), [3] strength (128), [4 + i] level strengths (132..140).
      p.blockMatchAmount[i] =
          c == 0 ? t.blockMatchAmount[i] * flag(q.auxiliaryStageOn) * spatialOn * q.auxiliaryStageValues[0] : 0.0f;
      // No on/off flag enters the strength; switching the stage off acts through the amount alone.
      p.blockMatchStrength[i] = t.blockMatchStrength[i] * q.auxiliaryStageValues[3] * q.auxiliaryStageValues[4 + i];
      // Unlike its neighbours this does not use the template: the setting replaces the template
      // value on levels 0 to 2.
      p.edgeSmoothing[i] = flag(q.edgeSmoothingOn) * spatialOn * q.edgeSmoothingAmounts[i];
      p.sharpening[i] = t.sharpening[i] * flag(q.sharpeningOn) * spatialOn * q.channelSharpeningAmounts[c] *
                        q.frequencySharpeningAmounts[i];
    }
    p.haloFreeSharpening = q.haloFreeSharpening;
    p.levelCount = levelCount;
    p.qualityIndex = channelQualityIndex(colorSpace, q.spatialQualityMode, c);
  }
}

void buildNoiseCurveTable(const NoiseLevelRecord levels[3][9], const float gains[3], float curves[3][5][257]) {
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 5; ++i) {
      float g[9];
      for (int p = 0; p < 9; ++p) g[p] = levels[c][p].value * levels[c][p].bandFactors[i];
      // Brightness 40 gives t = 1.25, so the value lies a quarter of the way from point 1 to point
      // 2. The values are interpolated first and squared afterwards: a value of 2 with gain 1.5 is
      // stored as 9.
      for (int j = 0; j <= 256; ++j) {
        float t = float(j) / 32.0f;
        int f = std::min(int(t), 7);
        // The last point is taken as it is, not rebuilt from the segment below it.
        float value = j == 256 ? g[8] : g[f] + (t - float(f)) * (g[f + 1] - g[f]);
        float scaled = gains[c] * value;
        curves[c][i][j] = scaled * scaled;
      }
    }
  }
}

// ---- the engine's members

namespace {

const FilterSettings& engineSettings(const FilterEngine& engine) {
  return engine.settings ? *engine.settings : factoryFilterSettings;
}

// A reset profile's colour space when the engine has no profile.
int32_t engineColorSpace(const FilterEngine& engine) { return engine.profile ? engine.profile->colorSpace : 1; }

}  // namespace

void FilterEngine::deriveChannelParams(uint8_t forceFiveLevels) {
  const ChannelFilterParams& t = channelTemplate ? *channelTemplate : builtInChannelTemplate;
  deriveChannelFilterParams(t, engineSettings(*this), engineColorSpace(*this), adaptive.referenceDistance,
                            forceFiveLevels, channelParams);
  SpatialTileGeometry g = spatialTileGeometry(channelParams);
  spatialTileSide = g.size;
  spatialTileBorder = g.border;
}

// Works on a local copy, so channelParams and spatialTileBorder keep their earlier contents and
// only spatialTileSide changes. Callers that need the blocks or the border have to run
// deriveChannelParams.
int64_t FilterEngine::spatialTileSize(uint8_t forceFiveLevels) {
  const ChannelFilterParams& t = channelTemplate ? *channelTemplate : builtInChannelTemplate;
  ChannelFilterParams params[3];
  deriveChannelFilterParams(t, engineSettings(*this), engineColorSpace(*this), adaptive.referenceDistance,
                            forceFiveLevels, params);
  spatialTileSide = spatialTileGeometry(params).size;
  return spatialTileSide;
}

// Without a profile the curves stay as they were.
void FilterEngine::buildNoiseCurves(uint8_t withGains) {
  if (!profile) return;
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  buildNoiseCurveTable(profile->levels, withGains == 1 ? adaptive.gains : ones, noiseCurves);
}
