/*
 * Halves the plane three times, turns the magnitude of each coarse value into a weight against a
 * noise threshold, and enlarges the weights back through the same sizes. Two scratch planes take
 * turns as source and target. Neither ever holds the full size, so level 1 sets their length, and
 * the last step writes straight into weights.
 */
#include "engine/filter/temporal/coarse_weight_map.h"

#include <cmath>
#include <stdexcept>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {
constexpr int64_t kCoarseLevel = 3;
constexpr double kCoarseThresholdScale = 5.071374416351318;
}  // namespace

void computeCoarseWeightMapCpu(const float* plane, float* weights, int64_t width, int64_t height,
                               const NoiseParameters& model, float strength, GrowingMemoryStack* stack) {
  if (!plane || !weights || !stack) throw std::invalid_argument("computeCoarseWeightMapCpu: missing buffer");
  // Three halvings take 8 to 4, 2 and 1, so level 3 still has a sample.
  if (width < 8 || height < 8) throw std::invalid_argument("computeCoarseWeightMapCpu: plane side below 8");
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  const int64_t bytes = g.size[1] * static_cast<int64_t>(sizeof(float));

  MemoryStackScope scope(stack);
  float *a = nullptr, *b = nullptr;
  scope.take(kCoarseWeightMapScratchCode, &a, bytes, &b, bytes, nullptr);

  // Three plain 2 x 2 reductions: level 1 in a, level 2 in b, level 3 in a.
  downsamplePlane2x(plane, a, g.width[0], g.height[0]);
  downsamplePlane2x(a, b, g.width[1], g.height[1]);
  downsamplePlane2x(b, a, g.width[2], g.height[2]);
  const int64_t n = g.size[kCoarseLevel];
  absArray(a, a, n);
  // With strength 1 and bandHigh(3) at 0.2 or -0.2, T is about 1.014: weight 1 up to there, 0 from
  // about 2.029.
  const float T = static_cast<float>(static_cast<double>(strength) * kCoarseThresholdScale *
                                     std::fabs(static_cast<double>(model.bandHigh(kCoarseLevel))));
  remapRangeClampArray(a, a, n, T, 2.0f * T, 1.0f, 0.0f);

  // The odd flags are those of the finer level being rebuilt, because a halved size alone does not
  // tell whether it was odd.
  upsamplePlane2x(a, b, g.width[3], g.height[3], g.widthOdd[2], g.heightOdd[2]);
  upsamplePlane2x(b, a, g.width[2], g.height[2], g.widthOdd[1], g.heightOdd[1]);
  upsamplePlane2x(a, weights, g.width[1], g.height[1], g.widthOdd[0], g.heightOdd[0]);
}
