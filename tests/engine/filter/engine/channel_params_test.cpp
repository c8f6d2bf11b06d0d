/*
 * Derives the three per-channel filter blocks from a template plus settings and compares them with
 * formulas written out in the tests. The settings come from two helpers, and a test usually
 * changes a few switches before calling the derivation. Tile geometry, residual floor and noise
 * curves are checked through their free functions first. The last test repeats the chain through
 * FilterEngine, where profile, settings and template must be set before the blocks and curves are
 * built.
 */
#include "engine/filter/engine/channel_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_level_record.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"

namespace {

// Factory settings with the temporal filter and its assists off.
FilterSettings spatialOnly() {
  FilterSettings s = factoryFilterSettings;
  // With the temporal filter off the residual noise floor is 0, so tests starting here see the
  // spatial values alone.
  s.temporalFilterOn = 0;
  return s;
}

// Settings in which every value the derivation reads is distinct.
FilterSettings distinctValues() {
  FilterSettings s = spatialOnly();
  s.overallNoiseLevel = 1.5f;
  for (int i = 0; i < 5; ++i) s.frequencyNoiseLevels[i] = 0.5f + 0.25f * float(i);
  // Falls from 0.9 to 0.5; the last level stays above zero, which makes the derivation report five
  // levels.
  for (int i = 0; i < 5; ++i) s.frequencyReductionAmounts[i] = 0.9f - 0.1f * float(i);
  for (int c = 0; c < 3; ++c) {
    s.channelNoiseLevels[c] = 1.0f + float(c);
    s.channelReductionAmounts[c] = 0.3f + 0.2f * float(c);
    s.channelSharpeningAmounts[c] = 0.6f + 0.1f * float(c);
  }
  s.artifactRemovalOn = 1;
  s.dotsRemovalThreshold = 2.0f;
  s.linesRemovalThreshold = 3.0f;
  s.artifactThresholds[0] = 0.5f;
  s.artifactThresholds[1] = 0.75f;
  s.artifactThresholds[2] = 1.25f;
  s.edgeSmoothingOn = 1;
  s.edgeSmoothingAmounts[0] = 0.4f;
  s.edgeSmoothingAmounts[1] = 0.2f;
  s.edgeSmoothingAmounts[2] = 0.1f;
  s.auxiliaryStageOn = 1;
  s.auxiliaryStageValues[0] = 0.7f;  // amount, offset 116
  s.auxiliaryStageValues[3] = 2.0f;  // strength, offset 128
  s.auxiliaryStageValues[4] = 0.5f;  // level strengths, offsets 132..140
  s.auxiliaryStageValues[5] = 1.5f;
  s.auxiliaryStageValues[6] = 2.5f;
  s.sharpeningOn = 1;
  s.haloFreeSharpening = 0;
  s.frequencySharpeningAmounts[0] = 0.8f;
  s.frequencySharpeningAmounts[1] = 0.4f;
  s.frequencySharpeningAmounts[2] = 0.2f;
  return s;
}

// Pins the template values that the other tests multiply by or expect to pass through. The level
// count of 4 and the halo-free flag of 1 also differ from what distinctValues() yields, so a block
// left underived is noticed.
TEST(ChannelParams, BuiltInTemplate) {
  const ChannelFilterParams& t = builtInChannelTemplate;
  EXPECT_FLOAT_EQ(t.noiseLevel[0], 1.06f);
  EXPECT_EQ(t.noiseLevel[4], 1.0f);
  EXPECT_EQ(t.blockMatchAmount[3], 0.0f);
  EXPECT_EQ(t.sharpening[2], 1.0f);
  EXPECT_EQ(t.sharpening[3], 0.0f);
  EXPECT_EQ(t.haloFreeSharpening, 1);
  EXPECT_EQ(t.levelCount, 4);
  EXPECT_EQ(t.qualityIndex, 2);
}

TEST(ChannelParams, EachFieldReadsItsSettings) {
  const FilterSettings s = distinctValues();
  const ChannelFilterParams& t = builtInChannelTemplate;
  ChannelFilterParams p[3];
  // The 0 before the output leaves the five-level force off; the count of 5 checked below
  // therefore comes from the amounts themselves.
  deriveChannelFilterParams(t, s, csLumaChroma, 1.0f, 0, p);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    for (int i = 0; i < 5; ++i) {
      // Four factors multiply. Channel 1 at level 2 has 2.0 x 1.0 x 1.5, three times the template
      // value.
      EXPECT_FLOAT_EQ(p[c].noiseLevel[i], t.noiseLevel[i] * s.channelNoiseLevels[c] * s.frequencyNoiseLevels[i] * 1.5f);
      // The template plays no part here: channel 2 at level 1 gets 0.7 x 0.8 = 0.56.
      EXPECT_FLOAT_EQ(p[c].reductionAmount[i], s.channelReductionAmounts[c] * s.frequencyReductionAmounts[i]);
    }
    for (int i = 0; i < 3; ++i) {
      // One threshold is spread over three levels by shared multipliers, the same for each
      // channel: 2.0 becomes 1.0, 1.5 and 2.5.
      EXPECT_FLOAT_EQ(p[c].dotsThreshold[i], 2.0f * s.artifactThresholds[i]);
      EXPECT_FLOAT_EQ(p[c].linesThreshold[i], 3.0f * s.artifactThresholds[i]);
      // In csLumaChroma only channel 0 receives the amount, while the strength on the next line
      // goes to all three channels.
      EXPECT_FLOAT_EQ(p[c].blockMatchAmount[i], c == 0 ? 0.7f : 0.0f);
      EXPECT_FLOAT_EQ(p[c].blockMatchStrength[i], 2.0f * s.auxiliaryStageValues[4 + i]);
      EXPECT_FLOAT_EQ(p[c].edgeSmoothing[i], s.edgeSmoothingAmounts[i]);
      EXPECT_FLOAT_EQ(p[c].sharpening[i], s.channelSharpeningAmounts[c] * s.frequencySharpeningAmounts[i]);
    }
    for (int i = 3; i < 5; ++i) {  // the settings do not reach levels 3 and 4
      EXPECT_EQ(p[c].dotsThreshold[i], t.dotsThreshold[i]);
      EXPECT_EQ(p[c].blockMatchAmount[i], t.blockMatchAmount[i]);
      EXPECT_EQ(p[c].sharpening[i], t.sharpening[i]);
    }
    // The template holds 1, so a 0 proves that the setting was copied.
    EXPECT_EQ(p[c].haloFreeSharpening, 0);
    EXPECT_EQ(p[c].residualNoiseFloor, 0.0f);
    EXPECT_EQ(p[c].levelCount, 5);
  }
}

// The spatial switch overrides the sharpening, edge and artifact switches, which distinctValues()
// leaves on. Noise levels fall back to the plain template values without the setting factors.
TEST(ChannelParams, SpatialFilterOffKeepsNoiseLevelsAndZeroesAmounts) {
  FilterSettings s = distinctValues();
  s.spatialFilterOn = 0;
  ChannelFilterParams p[3];
  deriveChannelFilterParams(builtInChannelTemplate, s, csRGB, 1.0f, 0, p);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(p[c].noiseLevel[i], builtInChannelTemplate.noiseLevel[i]);
      EXPECT_EQ(p[c].reductionAmount[i], 0.0f);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p[c].dotsThreshold[i], 0.0f);
      EXPECT_EQ(p[c].linesThreshold[i], 0.0f);
      EXPECT_EQ(p[c].blockMatchAmount[i], 0.0f);
      EXPECT_EQ(p[c].edgeSmoothing[i], 0.0f);
      EXPECT_EQ(p[c].sharpening[i], 0.0f);
      EXPECT_GT(p[c].blockMatchStrength[i], 0.0f);  // does not depend on the switch
    }
    // Levels 3 and 4 keep the template's threshold of 1 even with the filter off, because the
    // zeroing covers only the three levels that settings can reach.
    EXPECT_EQ(p[c].dotsThreshold[3], 1.0f);
    EXPECT_EQ(p[c].linesThreshold[4], 1.0f);
  }
}

// The count is the highest level with an amount above zero, plus one, and at least 3. Amounts {1,
// 1, 0, 0, 0} would give 2 and are raised to 3; a lone 0.1 at level 4 gives 5; a negative amount
// does not count, so {1, 1, 1, 1, -1} gives 4. The force flag gives 5 whatever the amounts.
TEST(ChannelParams, LevelCountFollowsTheHighestReducedFrequency) {
  struct Case {
    float amounts[5];
    uint8_t force;
    int64_t levels;
  } cases[] = {
      {{1, 1, 0, 0, 0}, 0, 3},  {{0, 0, 0, 0, 0}, 0, 3},  {{0, 0, 1, 0, 0}, 0, 3},   {{1, 1, 1, 0.5f, 0}, 0, 4},
      {{0, 0, 0, 0, 0.1f}, 0, 5}, {{1, 1, 1, 1, -1}, 0, 4}, {{1, 0, 0, 0, 0}, 1, 5},
  };
  for (const Case& c : cases) {
    FilterSettings s = spatialOnly();
    s.sharpeningOn = 0;
    for (int i = 0; i < 5; ++i) s.frequencyReductionAmounts[i] = c.amounts[i];
    EXPECT_EQ(channelLevelCount(s, c.force), c.levels) << c.amounts[3] << " " << c.amounts[4];
  }
  // The factory amounts reach three levels only, so the 5 comes from the noise-level assist and
  // not from the amounts or the force flag.
  FilterSettings assisted = spatialOnly();
  assisted.temporalFilterOn = 1;
  assisted.noiseLevelTuningAssistOn = 1;
  EXPECT_EQ(channelLevelCount(assisted, 0), 5);
}

TEST(ChannelParams, QualityIndexAndTileGeometry) {
  struct Case {
    int32_t colorSpace, mode;
    int64_t q0, q12;
    uint8_t force;
    int64_t size, border;
  } cases[] = {
      {csRGB, 2, 4, 4, 1, 160, 128},       {csRGB, 0, 2, 2, 0, 96, 16},
      {csLumaChroma, 1, 3, 2, 0, 96, 24},  {csLumaChroma, 2, 4, 2, 1, 160, 128},
      {csOpponent, 0, 2, 1, 1, 128, 64},   {csOpponent, 1, 3, 2, 0, 96, 24},
  };
  // Channel 0 has index 2 + mode in each row. The other two channels share it in csRGB but stay
  // lower in the luma/chroma and opponent spaces, where the table never takes them above 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "space " << c.colorSpace << " mode " << c.mode);
    FilterSettings s = spatialOnly();  // High, Mid, Low reduced: 3 levels unless forced
    s.spatialQualityMode = c.mode;
    ChannelFilterParams p[3];
    deriveChannelFilterParams(builtInChannelTemplate, s, c.colorSpace, 1.0f, c.force, p);
    EXPECT_EQ(p[0].qualityIndex, c.q0);
    EXPECT_EQ(p[1].qualityIndex, c.q12);
    EXPECT_EQ(p[2].qualityIndex, c.q12);
    // The geometry is computed from the derived blocks, so it must follow the derivation. In these
    // rows the border equals channel 0's index times two to the level count: 3 x 8 = 24 for three
    // levels, 4 x 32 = 128 for five.
    SpatialTileGeometry g = spatialTileGeometry(p);
    EXPECT_EQ(g.size, c.size);
    EXPECT_EQ(g.border, c.border);
  }
}

// With this assist on, the amounts and the quality mode come from tuningAssistSettings instead of
// the caller's settings, while the overall noise level is still the caller's.
TEST(ChannelParams, TuningAssistTakesTheAssistRecord) {
  FilterSettings s = distinctValues();
  s.temporalFilterOn = 1;
  s.slowShutterOn = 1;
  s.slowShutterTuningAssistOn = 1;
  s.spatialQualityMode = 2;
  ChannelFilterParams p[3];
  deriveChannelFilterParams(builtInChannelTemplate, s, csRGB, 1.0f, 0, p);
  const FilterSettings& q = tuningAssistSettings;
  // The caller's own settings would give 0.3 x 0.5 = 0.15 here, so the larger value can only come
  // from the record.
  EXPECT_FLOAT_EQ(p[0].reductionAmount[4], 0.9f * 1.0f);
  EXPECT_FLOAT_EQ(p[1].reductionAmount[0], 0.9f * q.frequencyReductionAmounts[0]);
  EXPECT_EQ(p[0].qualityIndex, 2 + q.spatialQualityMode);
  EXPECT_EQ(p[0].levelCount, 5);
  // The noise level still follows the engine's own settings (overall level 1.5).
  EXPECT_FLOAT_EQ(p[0].noiseLevel[1], q.channelNoiseLevels[0] * q.frequencyNoiseLevels[1] * 1.5f);
}

// The assist amount is used as it stands, without channel or frequency factors: channel 0 at level
// 0 would otherwise be 0.3 x 0.9 = 0.27. The temporal filter need not be on for it.
TEST(ChannelParams, FilterTuningAssistAmountReplacesTheReductionAmounts) {
  FilterSettings s = distinctValues();
  s.filterTuningAssistOn = 1;
  s.tuneAssistAmount = 0.35f;
  ChannelFilterParams p[3];
  deriveChannelFilterParams(builtInChannelTemplate, s, csRGB, 1.0f, 0, p);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(p[c].reductionAmount[i], 0.35f);
}

// The expected values follow sqrt(a x n + 1) / (n + 1), where a is the strength and n = 2 x radius
// x a / distance. Radius 2, strength 1 and distance 2 give n = 2 and sqrt(3) / 3. Negative,
// infinite and subnormal distances give 0 as well.
TEST(ChannelParams, ResidualNoiseFloorOfTheTemporalFilter) {
  FilterSettings s = spatialOnly();
  EXPECT_EQ(residualNoiseFloor(s, 1.0f), 0.0f);
  s.temporalFilterOn = 1;
  s.temporalRadius = 2;
  s.temporalAmount = 1.0f;
  EXPECT_FLOAT_EQ(residualNoiseFloor(s, 1.0f), std::sqrt(5.0f) / 5.0f);  // n = 4
  EXPECT_FLOAT_EQ(residualNoiseFloor(s, 2.0f), std::sqrt(3.0f) / 3.0f);  // n = 2
  s.temporalAmount = 0.5f;  // n = 2, sqrt(0.5 x 2 + 1) / 3
  EXPECT_FLOAT_EQ(residualNoiseFloor(s, 1.0f), std::sqrt(2.0f) / 3.0f);
  // A distance of 0 (an infinite stored rate) or NaN gives no floor, not NaN.
  for (float d : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-40f})
    EXPECT_EQ(residualNoiseFloor(s, d), 0.0f) << d;
  s.slowShutterOn = 1;
  s.slowShutterTuningAssistOn = 1;  // strength 1.0 whatever the amount
  EXPECT_FLOAT_EQ(residualNoiseFloor(s, 1.0f), std::sqrt(5.0f) / 5.0f);
  // Both assists are on now and this one wins: n becomes 0 and the formula gives sqrt(1) / 1 = 1.
  s.noiseLevelTuningAssistOn = 1;  // strength 0: nothing averaged
  EXPECT_FLOAT_EQ(residualNoiseFloor(s, 1.0f), 1.0f);
  ChannelFilterParams p[3];
  // Turning it off lets the slow-shutter assist apply again, so the derivation must write the same
  // floor into all three blocks.
  s.noiseLevelTuningAssistOn = 0;
  deriveChannelFilterParams(builtInChannelTemplate, s, csRGB, 1.0f, 0, p);
  for (const ChannelFilterParams& c : p) EXPECT_FLOAT_EQ(c.residualNoiseFloor, std::sqrt(5.0f) / 5.0f);
}

// Nine points lie 32 entries apart, and 8 x 32 = 256 is why a curve needs 257 entries: the last
// one holds the final point itself.
TEST(NoiseCurves, InterpolateBetweenPointsAndEndOnTheLastOne) {
  NoiseLevelRecord levels[3][9] = {};
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 9; ++p) {
      levels[c][p].value = 0.37f + 0.113f * float(p * (c + 1));
      for (int i = 0; i < 5; ++i) levels[c][p].bandFactors[i] = 1.0f / (1.0f + 0.31f * float(i + p));
    }
  const float gains[3] = {1.0f, 1.5f, 0.7f};
  static float curves[3][5][257];
  buildNoiseCurveTable(levels, gains, curves);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 5; ++i) {
      auto g = [&](int p) { return levels[c][p].value * levels[c][p].bandFactors[i]; };
      // Gain is applied before squaring, in the same order as the exact comparisons below need.
      // Interpolation comes earlier still: points 1 and 3 have a midpoint of 2 and a squared value
      // of 4, whereas averaging their squares would give 5.
      auto sq = [&](float v) { return gains[c] * v * (gains[c] * v); };
      EXPECT_EQ(curves[c][i][256], sq(g(8))) << c << " " << i;
      EXPECT_EQ(curves[c][i][0], sq(g(0)));
      EXPECT_EQ(curves[c][i][96], sq(g(3)));
      EXPECT_FLOAT_EQ(curves[c][i][16 + 32 * 4], sq(0.5f * (g(4) + g(5))));
      // Entry 232 lies 8 of 32 steps past point 7, hence the weights 0.75 and 0.25.
      EXPECT_FLOAT_EQ(curves[c][i][8 + 32 * 7], sq(0.75f * g(7) + 0.25f * g(8)));
    }
}

TEST(EngineChannelParams, DeriveTileSizeAndCurvesFromTheEngineInputs) {
  NoiseProfile profile;
  profile.colorSpace = csRGB;
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 9; ++p) profile.levels[c][p].value = 2.0f;
  FilterSettings s = spatialOnly();
  s.spatialQualityMode = 2;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  engine.setFilterSettings(&s);
  engine.setChannelTemplate(&builtInChannelTemplate);
  // The argument forces five levels, as in the free function.
  engine.deriveChannelParams(1);
  EXPECT_EQ(engine.spatialTileSide, 160);  // RGB, Highest, five levels
  EXPECT_EQ(engine.spatialTileBorder, 128);
  EXPECT_EQ(engine.channelParams[2].qualityIndex, 4);
  // The tile size alone: stored and returned, the border left as it is.
  engine.spatialTileBorder = -7;
  // The engine reads the settings through the pointer it was given, so this change reaches the
  // next call without setting them again. The settings must therefore outlive the engine's use of
  // them.
  s.spatialQualityMode = 0;
  EXPECT_EQ(engine.spatialTileSize(0), 96);
  EXPECT_EQ(engine.spatialTileSide, 96);
  EXPECT_EQ(engine.spatialTileBorder, -7);
  EXPECT_EQ(engine.channelParams[2].qualityIndex, 4);  // the blocks are not rebuilt
  // Curves with and without the adaptive gains.
  engine.adaptive.gains[1] = 1.5f;
  // The argument switches the adaptive gains on. Channel 1 gets (1.5 x 2 x factor) squared, while
  // channel 0 still has a gain of 1.
  engine.buildNoiseCurves(1);
  // Entry 100 lies between points 3 and 4 but is compared with the factor of point 0, so the check
  // relies on the default factors being equal at those points.
  const float factor = profile.levels[1][0].bandFactors[2];
  EXPECT_FLOAT_EQ(engine.noiseCurves[1][2][100], (1.5f * 2.0f * factor) * (1.5f * 2.0f * factor));
  EXPECT_FLOAT_EQ(engine.noiseCurves[0][2][100], (2.0f * factor) * (2.0f * factor));
  // The stored gain of 1.5 stays in place and is ignored when the argument is 0.
  engine.buildNoiseCurves(0);
  EXPECT_FLOAT_EQ(engine.noiseCurves[1][2][100], (2.0f * factor) * (2.0f * factor));
}

}  // namespace
