/*
 * Tests the building of per-level noise maps from three image planes, brightness-indexed noise
 * curves and per-channel noise models. The fixture gives each channel, level and brightness its
 * own curve value, so a wrong lookup shows up as a wrong number. A test sizes the planes, fills
 * them, runs the builder and reads levels back from one flat buffer per output, laid out by the
 * pyramid geometry. Output buffers start as NaN, which exposes values that were skipped or written
 * out of place. The memory stack is checked for leftover groups after each fixture run.
 */
#include "engine/filter/spatial/noise_level_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"

namespace {

// Noise of channel c at level L grows with brightness b, so a map tells
// which channel, level and brightness it came from: sqrt(curve) = base + b / 64.
float curveRoot(int c, int level, int b) { return 1.0f + float(c) + 10.0f * float(level) + float(b) / 64.0f; }

class NoiseLevelPyramid : public ::testing::Test {
 protected:
  // The curves are static and shared between tests, so they are rewritten before each one. They
  // hold squares because the maps are expected to contain the root.
  void SetUp() override {
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 5; ++l)
        for (int b = 0; b < 257; ++b) curves[c][l][b] = curveRoot(c, l, b) * curveRoot(c, l, b);
    // Reference noise differs by channel and level, for example 2 + 1 + 1 = 4 for channel 1 at
    // level 2, so a mix using the wrong band gives a different result.
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 5; ++l) models[c].bandHigh(l) = 2.0f + float(c) + 0.5f * float(l);
  }
  // Must run before fill and run, which take the plane size and level layout from here. It also
  // resets the outputs to NaN.
  void setSize(int64_t width, int64_t height) {
    w = width;
    h = height;
    computePyramidLevels(g, w, h);
    for (auto& p : planes) p.assign(size_t(w * h), 0.0f);
    // The 64 spare floats past the pyramid's end stay NaN unless something writes beyond the last
    // level.
    for (auto& o : outputs)
      o.assign(size_t(pyramidBufferFloats(g, 5) + 64), std::numeric_limits<float>::quiet_NaN());
  }
  void fill(int c, float value) { planes[c].assign(size_t(w * h), value); }
  void run(int32_t colorSpace, const float* weight = nullptr, int64_t first = 0, int64_t count = 5) {
    buildNoiseLevelPyramid(curves, colorSpace, models, planes[0].data(), planes[1].data(), planes[2].data(), w, h,
                           weight, outputs[0].data(), outputs[1].data(), outputs[2].data(), first, count, &stack);
    // Whatever groups the builder opens on the stack must be closed again when it returns.
    EXPECT_EQ(stack.groupCount, 0);
  }
  // Every value of level i of output r.
  std::vector<float> levelValues(int r, int i) const {
    const float* p = outputs[r].data() + g.offset[i];
    return std::vector<float>(p, p + g.size[i]);
  }

  static float curves[3][5][257];
  NoiseParameters models[3] = {};
  GrowingMemoryStack stack;
  int64_t w = 0, h = 0;
  PyramidGeometry g;
  std::vector<float> planes[3];
  std::vector<float> outputs[3];
};
float NoiseLevelPyramid::curves[3][5][257];

TEST_F(NoiseLevelPyramid, RgbMapsAreEachChannelsOwnCurve) {
  setSize(100, 72);
  for (int c = 0; c < 3; ++c) fill(c, 40.0f + 50.0f * float(c));
  run(csRGB);
  // A flat plane stays flat at each level, so one number describes a whole map. Green at level 2
  // has brightness 90 and expects 1 + 1 + 20 + 90 / 64 = 23.40625.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 5; ++i)
      for (float v : levelValues(r, i)) ASSERT_FLOAT_EQ(v, curveRoot(r, i, 40 + 50 * r)) << r << " level " << i;
  // A change of the green plane moves the green map only.
  std::vector<float> red = levelValues(0, 0), blue = levelValues(2, 1);
  for (size_t k = 0; k < planes[1].size(); ++k) planes[1][k] = float((k * 37) % 255);
  run(csRGB);
  EXPECT_EQ(levelValues(0, 0), red);
  EXPECT_EQ(levelValues(2, 1), blue);
  // Confirms that the patterned plane did alter the green map; otherwise the unchanged red and
  // blue maps would prove little.
  EXPECT_NE(levelValues(1, 0), std::vector<float>(levelValues(1, 0).size(), curveRoot(1, 0, 90)));
}

TEST_F(NoiseLevelPyramid, ConvertedChannelsMixTheRgbCurvesByReferenceNoise) {
  setSize(64, 64);
  const int bytes[3] = {30, 120, 200};
  for (int c = 0; c < 3; ++c) fill(c, float(bytes[c]));
  for (int32_t space : {csLumaChroma, csOpponent}) {
    SCOPED_TRACE(space);
    run(space);
    float m[3][3];
    colorSpaceTable.varianceTransfer[space](&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0],
                                            &m[2][1], &m[2][2]);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 5; ++i) {
        double num = 0, den = 0;
        for (int c = 0; c < 3; ++c) {
          // A channel counts by its squared reference noise times its share in this output. At
          // level 0 the squares are 4, 9 and 16, so equal shares would mix the curves 4 : 9 : 16.
          // Dividing by the sum of weights makes the overall scale of a matrix row irrelevant.
          double v = double(models[c].bandHigh(i)) * models[c].bandHigh(i) * m[r][c];
          num += v * curves[c][i][bytes[c]];
          den += v;
        }
        for (float x : levelValues(r, i)) ASSERT_NEAR(x, std::sqrt(num / den), 1e-4 * std::sqrt(num / den));
      }
  }
}

TEST_F(NoiseLevelPyramid, WeightPlaneScalesTheMaps) {
  setSize(90, 60);
  for (int c = 0; c < 3; ++c) fill(c, 100.0f);
  std::vector<float> zero(size_t(w * h), 0.0f), half(size_t(w * h), 0.5f);
  run(csLumaChroma, zero.data());
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 5; ++i)
      for (float v : levelValues(r, i)) ASSERT_EQ(v, 0.0f);
  run(csRGB, half.data());
  // The weight multiplies the finished root, not the variance, so 0.5 halves the map instead of
  // scaling it by 0.707.
  for (int r = 0; r < 3; ++r)
    for (float v : levelValues(r, 2)) ASSERT_FLOAT_EQ(v, 0.5f * curveRoot(r, 2, 100));
}

TEST_F(NoiseLevelPyramid, OddSizesWriteWholeLevelsAndNothingElse) {
  setSize(97, 51);
  // Makes sure the case is the intended one: 97 halves to 48 and leaves one column over.
  ASSERT_EQ(g.width[0], 2 * g.width[1] + 1);
  for (int c = 0; c < 3; ++c)
    for (int64_t k = 0; k < w * h; ++k) planes[c][size_t(k)] = float((k * (c + 3)) % 251);
  run(csOpponent, nullptr, 0, 5);
  for (int r = 0; r < 3; ++r) {
    // Marks the positions that belong to a level. Gaps between levels and the tail stay unmarked
    // and must still be NaN afterwards.
    std::vector<bool> inLevel(outputs[r].size(), false);
    for (int i = 0; i < 5; ++i)
      for (int64_t k = 0; k < g.size[i]; ++k) inLevel[size_t(g.offset[i] + k)] = true;
    for (size_t k = 0; k < outputs[r].size(); ++k) {
      // The smallest curve root is 1, at channel 0, level 0 and brightness 0, so a written value
      // can never be zero.
      if (inLevel[k])
        ASSERT_TRUE(std::isfinite(outputs[r][k]) && outputs[r][k] > 0.0f) << r << " at " << k;
      else
        ASSERT_TRUE(std::isnan(outputs[r][k])) << r << " wrote outside its levels at " << k;
    }
  }
}

TEST_F(NoiseLevelPyramid, FirstLevelShiftsTheCurvesAndModels) {
  setSize(80, 80);
  for (int c = 0; c < 3; ++c) fill(c, 60.0f);
  // Output level i takes curve and model level i + 1 but is still stored at the offset of level i.
  // The first map therefore expects 11 + 60 / 64 = 11.9375.
  run(csRGB, nullptr, 1, 4);
  for (int i = 0; i < 4; ++i)
    for (float v : levelValues(0, i)) ASSERT_FLOAT_EQ(v, curveRoot(0, i + 1, 60));
  EXPECT_TRUE(std::isnan(outputs[0][size_t(g.offset[4])]));  // level 4 not asked for
}

TEST_F(NoiseLevelPyramid, OnlyRequestedOutputsAndBadArguments) {
  setSize(64, 48);
  // Null outputs are skipped, and the green buffer keeps its NaN.
  buildNoiseLevelPyramid(curves, csRGB, models, planes[0].data(), planes[1].data(), planes[2].data(), w, h, nullptr,
                         outputs[0].data(), nullptr, nullptr, 0, 5, &stack);
  EXPECT_FALSE(std::isnan(outputs[0][0]));
  EXPECT_TRUE(std::isnan(outputs[1][0]));
  // Starting at level 1 and asking for five levels would need a sixth curve, so the call is
  // refused.
  EXPECT_THROW(buildNoiseLevelPyramid(curves, csRGB, models, planes[0].data(), planes[1].data(), planes[2].data(), w,
                                      h, nullptr, outputs[0].data(), nullptr, nullptr, 1, 5, &stack),
               std::invalid_argument);
  EXPECT_THROW(buildNoiseLevelPyramid(curves, 7, models, planes[0].data(), planes[1].data(), planes[2].data(), w, h,
                                      nullptr, outputs[0].data(), nullptr, nullptr, 0, 5, &stack),
               std::invalid_argument);
  // The refused calls must leave the stack balanced as well.
  EXPECT_EQ(stack.groupCount, 0);
}

TEST_F(NoiseLevelPyramid, NoReferenceNoiseGivesZeroNotNaN) {
  setSize(64, 64);
  for (int c = 0; c < 3; ++c)
    for (int l = 0; l < 5; ++l) models[c].bandHigh(l) = 0.0f;
  // With zero reference noise the weights sum to zero, and a plain division would give 0 / 0. The
  // maps must come out as exact zeros.
  run(csLumaChroma);
  for (int r = 0; r < 3; ++r)
    for (float v : levelValues(r, 0)) ASSERT_EQ(v, 0.0f);
}

TEST_F(NoiseLevelPyramid, EngineFormReadsTheEnginesCurvesAndProfile) {
  setSize(64, 64);
  for (int c = 0; c < 3; ++c) fill(c, 77.0f);
  // Declared before the engine, which is handed its address, so the profile outlives the engine
  // when the test ends.
  NoiseProfile profile;
  profile.colorSpace = csRGB;
  for (int c = 0; c < 3; ++c) profile.models[c] = models[c];
  FilterEngine engine;
  // Copies the table as one run of 3 * 5 * 257 = 3855 floats, which requires the engine's array to
  // have the same layout.
  std::copy(&curves[0][0][0], &curves[0][0][0] + 3 * 5 * 257, &engine.noiseCurves[0][0][0]);
  EXPECT_THROW(buildNoiseLevelPyramid(engine, planes[0].data(), planes[1].data(), planes[2].data(), w, h, nullptr,
                                      outputs[0].data(), nullptr, nullptr, 0, 5, &stack),
               std::invalid_argument);  // no profile
  engine.setNoiseProfile(&profile);
  // Colour space and models now come from the profile. The middle output is left out and three
  // levels are requested, so level 2 is the last one written.
  buildNoiseLevelPyramid(engine, planes[0].data(), planes[1].data(), planes[2].data(), w, h, nullptr,
                         outputs[0].data(), nullptr, outputs[2].data(), 0, 3, &stack);
  for (float v : levelValues(2, 2)) ASSERT_FLOAT_EQ(v, curveRoot(2, 2, 77));
}

}  // namespace
