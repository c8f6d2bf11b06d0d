/*
 * Checks computeCoarseWeightMapCpu, which turns coarse structure in a plane into weights between 0
 * and 1. The weight is 1 up to a threshold T, then falls linearly and reaches 0 at twice T, where
 * T is the strength times a fixed factor times the magnitude of the model's level 3 reference. The
 * judgement rests on 8 x 8 block means, so fine noise has no say.
 */
#include "engine/filter/temporal/coarse_weight_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/runtime/growing_memory_stack.h"

namespace {

NoiseParameters modelWithCoarseNoise(float bandHigh3) {
  NoiseParameters m;
  m.reset();
  m.bandHigh(3) = bandHigh3;
  return m;
}

TEST(CoarseWeightMap, ConstantPlanesFollowTheRampFromTToTwiceT) {
  // An odd size exercises every odd flag of the three upsampling steps.
  constexpr int64_t w = 37, h = 29;
  const NoiseParameters model = modelWithCoarseNoise(-2.0f);  // extrapolated: the magnitude counts
  const float strength = 0.75f;
  // About 7.607. A plane at 1.5 T, about 11.41, gets weight 2 - 1.5 = 0.5, and the negative case
  // shows that the sign of the value plays no part.
  const float T = static_cast<float>(0.75 * 5.071374416351318 * 2.0);
  struct Case {
    float value;
    float weight;
  };
  const Case cases[] = {{0.0f, 1.0f},    {T, 1.0f},         {1.5f * T, 0.5f}, {2.0f * T, 0.0f},
                        {5.0f * T, 0.0f}, {-1.5f * T, 0.5f}, {0.5f * T, 1.0f}};
  GrowingMemoryStack stack;
  for (const Case& c : cases) {
    std::vector<float> plane(w * h, c.value), weights(w * h, -7.0f);
    computeCoarseWeightMapCpu(plane.data(), weights.data(), w, h, model, strength, &stack);
    for (int64_t i = 0; i < w * h; ++i) {
      ASSERT_NEAR(weights[i], c.weight, 1e-4f) << "value " << c.value << " at " << i;
    }
  }
}

TEST(CoarseWeightMap, LargeCoarseStructureIsZeroAndFarAwayIsOne) {
  constexpr int64_t w = 96, h = 64;
  const NoiseParameters model = modelWithCoarseNoise(1.0f);
  std::vector<float> plane(w * h, 0.0f), weights(w * h);
  for (int64_t y = 0; y < 32; ++y) {
    // With strength 1 and reference 1, 2 T is about 10.14, so the block of 100 lies far beyond the
    // ramp and must get 0.
    for (int64_t x = 0; x < 32; ++x) plane[y * w + x] = 100.0f;
  }
  // Fine noise that averages away in the 8 x 8 block means.
  for (int64_t i = 0; i < w * h; ++i) plane[i] += (i % 2 == 0) ? 3.0f : -3.0f;
  GrowingMemoryStack stack;
  computeCoarseWeightMapCpu(plane.data(), weights.data(), w, h, model, 1.0f, &stack);
  EXPECT_FLOAT_EQ(weights[8 * w + 8], 0.0f);
  EXPECT_FLOAT_EQ(weights[(h - 1) * w + (w - 1)], 1.0f);
  EXPECT_FLOAT_EQ(weights[10 * w + 80], 1.0f);
  // The plane is left as it was.
  EXPECT_FLOAT_EQ(plane[0], 103.0f);
}

TEST(CoarseWeightMap, RefusesPlanesWithoutACoarseLevel) {
  const NoiseParameters model = modelWithCoarseNoise(1.0f);
  // Height 7 is less than one block of 8, so no coarse level can be built.
  std::vector<float> plane(64 * 7, 0.0f), weights(64 * 7);
  GrowingMemoryStack stack;
  EXPECT_THROW(computeCoarseWeightMapCpu(plane.data(), weights.data(), 64, 7, model, 1.0f, &stack),
               std::invalid_argument);
  EXPECT_THROW(computeCoarseWeightMapCpu(nullptr, weights.data(), 8, 8, model, 1.0f, &stack), std::invalid_argument);
}

}  // namespace
