/*
 * Computes the noise maps on the device, one output level per pass. A pass halves the three planes
 * and the optional weight, mixes the halved planes into three channels by the level's curves and
 * nine weights, takes roots, applies the weight and upsamples into the output pyramid. The halved
 * planes then become the input of the following pass, so the passes must run in order.
 */
#include <stdexcept>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/mathkernels/math_front_ends.h"

void buildNoiseLevelPyramidGpu(const FilterEngine& engine, const GPUBufferRef& p0, const GPUBufferRef& p1,
                               const GPUBufferRef& p2, int64_t w, int64_t h, const GPUBufferRef& weight,
                               const GPUBufferRef& out0, const GPUBufferRef& out1, const GPUBufferRef& out2,
                               int64_t firstLevel, int64_t levelCount, GPUMemoryStack* gpuStack) {
  if (!engine.profile) throw std::invalid_argument("buildNoiseLevelPyramidGpu: the engine has no noise profile");
  // The cap of 5 also bounds the geometry: pass i reads entry i + 1, so the last pass reaches at
  // most entry 5 of the six.
  if (firstLevel < 0 || levelCount < 0 || firstLevel + levelCount > 5 || w < 0 || h < 0)
    throw std::invalid_argument("buildNoiseLevelPyramidGpu: level range or size out of range");
  const int32_t colorSpace = engine.profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount)
    throw std::invalid_argument("buildNoiseLevelPyramidGpu: unknown colour space");
  if (levelCount == 0 || w * h == 0) return;

  float m[3][3];
  colorSpaceTable.varianceTransfer[colorSpace](&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2],
                                               &m[2][0], &m[2][1], &m[2][2]);
  PyramidGeometry g;
  computePyramidLevels(g, w, h);

  // As on the processor, downsampled levels alternate between two slots of
  // one buffer (a level is built from the one before it).
  const int64_t quarter = (w * h / 4 + 3) & ~int64_t{3};
  // For a 64 x 48 tile, quarter is 768: level 1 fills floats 0..767 and level 2 the 192 floats
  // after it. Level 3 may then overwrite level 1, already consumed.
  const int64_t downBytes = (quarter + w * h / 16 + 4) * 4;
  const int64_t mixedBytes = (w * h / 4 + 4) * 4;
  GPUBufferRef down[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef mixed[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef downWeight = floatView();
  const bool weighted = weight.buffer != 0;
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &down[0], downBytes, &down[1], downBytes, &down[2], downBytes, &mixed[0], mixedBytes, &mixed[1],
             mixedBytes, &mixed[2], mixedBytes, &downWeight, weighted ? downBytes : 0, nullptr);

  GPUBufferRef current[3] = {p0, p1, p2};
  GPUBufferRef currentWeight = weight;
  const GPUBufferRef outputs[3] = {out0, out1, out2};
  for (int64_t i = 0; i < levelCount; ++i) {
    const int64_t level = firstLevel + i;
    const int64_t slot = i % 2 == 0 ? 0 : quarter;
    const int64_t size = g.size[i + 1];
    const int32_t lw = static_cast<int32_t>(g.width[i]), lh = static_cast<int32_t>(g.height[i]);
    GPUBufferRef next[3];
    for (int c = 0; c < 3; ++c) {
      next[c] = deviceAt(down[c], slot);
      runMathKernel52(current[c], next[c], lw, lh);
    }
    GPUBufferRef nextWeight{};
    if (weighted) {
      nextWeight = deviceAt(downWeight, slot);
      runMathKernel52(currentWeight, nextWeight, lw, lh);
    }

    // firstLevel shifts the curve and the model but not the geometry, which follows i. References
    // are squared because the mixing works on variances.
    float v[3];
    for (int c = 0; c < 3; ++c) {
      const float reference = engine.profile->models[c].bandHigh(level);
      v[c] = reference * reference;
    }
    // m9[3 c + r]: the weight of RGB channel c in converted channel r.
    float m9[9];
    // Shares of the reference variance: with v = 4, 1, 1 and a matrix row 0.25, 0.5, 0.25 the
    // total is 1.75 and the weights are 0.571, 0.286, 0.143. A zero total gives zero weights
    // instead of a division by zero.
    for (int r = 0; r < 3; ++r) {
      const float total = v[0] * m[r][0] + v[1] * m[r][1] + v[2] * m[r][2];
      for (int c = 0; c < 3; ++c) m9[3 * c + r] = total != 0.0f ? v[c] * m[r][c] / total : 0.0f;
    }
    runMathKernel25(next[0], next[1], next[2], mixed[0], mixed[1], mixed[2], m9, static_cast<int32_t>(level), size);
    for (int r = 0; r < 3; ++r) {
      if (!outputs[r].buffer) continue;
      gpuSqrtAbs(mixed[r], mixed[r], size);
      // Applied after the root, so the weight scales the standard deviation linearly.
      if (weighted) gpuMultiply(mixed[r], nextWeight, mixed[r], size);
      // The source has the size of level i + 1, while the odd flags come from level i, whose exact
      // size must be restored.
      runMathKernel53(mixed[r], deviceAt(outputs[r], g.offset[i]), g.width[i + 1], static_cast<int32_t>(g.height[i + 1]),
                      g.widthOdd[i] != 0, g.heightOdd[i] != 0);
    }
    for (int c = 0; c < 3; ++c) current[c] = next[c];
    currentWeight = nextWeight;
  }
}
