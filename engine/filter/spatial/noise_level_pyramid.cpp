/*
 * Predicts, for a run of pyramid levels, how strong the noise is at each sample of up to three
 * output channels, given the brightness there. Each pass halves the three input planes, turns them
 * into byte indices for the noise curves, mixes the looked-up variances into each output channel,
 * takes the root and writes it upsampled to the size the pass started from. The halved planes then
 * feed the next pass, so levels must run in order. The first overload takes curves, colour space
 * and models from the engine and hands over to the second, which does the work.
 */
#include "engine/filter/spatial/noise_level_pyramid.h"

#include <cmath>
#include <stdexcept>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

void buildNoiseLevelPyramid(const FilterEngine& engine, const float* p0, const float* p1, const float* p2,
                            int64_t w, int64_t h, const float* weight, float* out0, float* out1, float* out2,
                            int64_t firstLevel, int64_t levelCount, GrowingMemoryStack* stack) {
  if (!engine.profile) throw std::invalid_argument("buildNoiseLevelPyramid: the engine has no noise profile");
  buildNoiseLevelPyramid(engine.noiseCurves, engine.profile->colorSpace, engine.profile->models, p0, p1, p2, w, h,
                         weight, out0, out1, out2, firstLevel, levelCount, stack);
}

// firstLevel picks only the curves and reference noise; the geometry starts at the planes passed
// in. With firstLevel 2 and levelCount 3, curves 2, 3 and 4 are used, and the w x h input is what
// the first pass halves.
void buildNoiseLevelPyramid(const float curves[3][5][257], int32_t colorSpace, const NoiseParameters rgbModels[3],
                            const float* p0, const float* p1, const float* p2, int64_t w, int64_t h,
                            const float* weight, float* out0, float* out1, float* out2, int64_t firstLevel,
                            int64_t levelCount, GrowingMemoryStack* stack) {
  if (firstLevel < 0 || levelCount < 0 || firstLevel + levelCount > 5 || w < 0 || h < 0)
    throw std::invalid_argument("buildNoiseLevelPyramid: level range or size out of range");
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount)
    throw std::invalid_argument("buildNoiseLevelPyramid: unknown colour space");
  // An empty range returns before the stack check, so it may come with a null stack.
  if (levelCount == 0) return;
  if (!stack) throw std::invalid_argument("buildNoiseLevelPyramid: no scratch stack");

  float m[3][3];
  colorSpaceTable.varianceTransfer[colorSpace](&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2],
                                               &m[2][0], &m[2][1], &m[2][2]);
  PyramidGeometry g;
  computePyramidLevels(g, w, h);

  // Downsampled planes alternate between two slots of one buffer, since a
  // level is built from the one before it: level 1, 3, 5 at the start, level
  // 2, 4 behind a quarter of the tile.
  const int64_t quarter = w * h / 4;
  // For a 64 x 64 tile this is 1024 + 256 floats: level 1 (32 x 32) fills the first 1024, level 2
  // (16 x 16) the rest, and level 3 overwrites level 1, which is no longer read by then.
  const int64_t downFloats = quarter + w * h / 16;
  const int64_t floatBytes = int64_t(sizeof(float));
  float* down[3];
  float* downWeight = nullptr;
  uint8_t* bytes[3];
  float* mixed[3];
  MemoryStackScope scope(stack);
  scope.take(kNoiseLevelPyramidScratchCode, &down[0], downFloats * floatBytes, &down[1], downFloats * floatBytes,
             &down[2], downFloats * floatBytes, &bytes[0], quarter, &bytes[1], quarter, &bytes[2], quarter,
             &mixed[0], quarter * floatBytes, &mixed[1], quarter * floatBytes, &mixed[2], quarter * floatBytes,
             &downWeight, weight ? downFloats * floatBytes : 0, nullptr);

  const float* current[3] = {p0, p1, p2};
  const float* currentWeight = weight;
  float* outputs[3] = {out0, out1, out2};
  for (int64_t i = 0; i < levelCount; ++i) {
    const int64_t level = firstLevel + i;
    const int64_t slot = i % 2 == 0 ? 0 : quarter;
    const int64_t size = g.size[i + 1];
    float* next[3];
    for (int c = 0; c < 3; ++c) {
      next[c] = down[c] + slot;
      downsamplePlane2x(current[c], next[c], g.width[i], g.height[i]);
      floatsToBytes(next[c], bytes[c], size);
    }
    float* nextWeight = nullptr;
    if (weight) {
      nextWeight = downWeight + slot;
      downsamplePlane2x(currentWeight, nextWeight, g.width[i], g.height[i]);
    }

    float v[3];
    for (int c = 0; c < 3; ++c) {
      // The models give amplitudes; they are squared because variances, not amplitudes, add up
      // across channels.
      const float reference = rgbModels[c].bandHigh(level);
      v[c] = reference * reference;
    }
    const float* curve0 = curves[0][level];
    const float* curve1 = curves[1][level];
    const float* curve2 = curves[2][level];
    for (int r = 0; r < 3; ++r) {
      // A null output skips only its own mix; all three inputs are still halved, since every
      // output may draw on each of them.
      if (!outputs[r]) continue;
      const float total = v[0] * m[r][0] + v[1] * m[r][1] + v[2] * m[r][2];
      // No reference noise at all in this channel: no noise to expect.
      const float w0 = total != 0.0f ? v[0] * m[r][0] / total : 0.0f;
      // The shares sum to 1 when total is not zero. Variances 4, 1, 1 with the matrix row 0.5, 1,
      // 1 give terms 2, 1, 1 and shares 0.5, 0.25, 0.25.
      const float w1 = total != 0.0f ? v[1] * m[r][1] / total : 0.0f;
      const float w2 = total != 0.0f ? v[2] * m[r][2] / total : 0.0f;
      float* x = mixed[r];
      for (int64_t s = 0; s < size; ++s) {
        float value = w0 * curve0[bytes[0][s]] + w1 * curve1[bytes[1][s]] + w2 * curve2[bytes[2][s]];
        value = std::sqrt(std::fabs(value));
        // Applied after the root, so a weight of 0.5 halves the noise amplitude, not its variance.
        if (nextWeight) value *= nextWeight[s];
        x[s] = value;
      }
      upsamplePlane2x(x, outputs[r] + g.offset[i], g.width[i + 1], g.height[i + 1], g.widthOdd[i] != 0,
                      g.heightOdd[i] != 0);
    }
    for (int c = 0; c < 3; ++c) current[c] = next[c];
    currentWeight = nextWeight;
  }
}
