/*
 * Checks the weights that the temporal filter derives from a plane by judging its pyramid levels
 * against a noise model. Some tests run the whole pyramid, others a single level. Energy below a
 * threshold T keeps weight 1 and the weight falls to 0 at twice T; at higher quality a directional
 * stage can lower it further. The reference buffers are filled with 1, so the thresholds come from
 * the model and the strength alone.
 */
#include "engine/filter/temporal/temporal_pyramid_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/growing_memory_stack.h"

namespace {

// A model whose band noise is `high` at every level; directional references
// set to `directional` (or left unset).
NoiseParameters model(float high, float directional) {
  NoiseParameters m;
  // reset comes first, so fields that are not filled below hold what it gives them.
  m.reset();
  for (int64_t p = 0; p < 5; ++p) {
    m.bandHigh(p) = high;
    for (int64_t q = 0; q < 5; ++q) {
      for (int64_t d = 0; d < 16; ++d) m.fineDirectional(q, p, d) = directional;
    }
  }
  return m;
}

struct Planes {
  int64_t w, h;
  std::vector<float> plane, reference, weights;
  // In the initialiser list w(w) sets the member from the parameter, and w * h uses the
  // parameters. The weight fill of -1 lies outside 0..1 and exposes samples that are never
  // written.
  Planes(int64_t w, int64_t h) : w(w), h(h), plane(w * h), weights(w * h, -1.0f) {
    // The reference must cover five pyramid levels, not one plane, so its size is taken from the
    // computed geometry.
    PyramidGeometry g;
    computePyramidLevels(g, w, h);
    reference.assign(pyramidBufferFloats(g, 5), 1.0f);
  }
  void noise(float sigma, uint32_t seed) {
    // A fixed seed repeats the same noise in each run, but another standard library may draw other
    // values from std::normal_distribution, so a check must not depend on single noise samples.
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    for (float& v : plane) v = n(rng);
  }
};

TEST(TemporalPyramidWeights, NoiseWithinTheModelGivesWeightOne) {
  Planes t(80, 72);
  t.noise(1.0f, 5);
  const std::vector<float> before = t.plane;
  GrowingMemoryStack stack;
  // The quality levels share one plane, which works only because the function leaves its input
  // alone; the comparison with before confirms this after the four runs.
  for (int64_t quality : {0, 1, 2, 3}) {
    const NoiseParameters m = model(4.0f, 50.0f);
    filterPlanePyramidCpu(t.plane.data(), t.reference.data(), t.weights.data(), t.w, t.h, 1.0f, m, quality, &stack);
    for (float v : t.weights) ASSERT_EQ(v, 1.0f) << "quality " << quality;
  }
  EXPECT_EQ(t.plane, before);
}

TEST(TemporalPyramidWeights, AStrongEdgeIsStructure) {
  Planes t(80, 80);
  t.noise(1.0f, 6);
  for (int64_t y = 0; y < t.h; ++y) {
    for (int64_t x = 40; x < t.w; ++x) t.plane[y * t.w + x] += 60.0f;
  }
  GrowingMemoryStack stack;
  const NoiseParameters m = model(1.0f, 1.0f);
  filterPlanePyramidCpu(t.plane.data(), t.reference.data(), t.weights.data(), t.w, t.h, 1.0f, m, 2, &stack);
  // Columns 39 and 40 are the two sides of the step, far from the border; both must reach exactly
  // 0, not just a lower weight.
  EXPECT_EQ(t.weights[40 * t.w + 40], 0.0f);
  EXPECT_EQ(t.weights[40 * t.w + 39], 0.0f);
  for (float v : t.weights) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(TemporalPyramidWeights, UnsetDirectionalReferencesSkipTheDirectionalStage) {
  Planes t(96, 64);
  t.noise(3.0f, 7);
  for (int64_t x = 0; x < t.w; ++x) t.plane[32 * t.w + x] += 12.0f;  // a thin line
  GrowingMemoryStack stack;
  std::vector<float> energyOnly(t.w * t.h), unset(t.w * t.h), tight(t.w * t.h);
  const NoiseParameters withoutDirections = model(6.0f, NoiseParameters::kNotSet);
  filterPlanePyramidCpu(t.plane.data(), t.reference.data(), energyOnly.data(), t.w, t.h, 1.0f, withoutDirections, 0,
                        &stack);
  filterPlanePyramidCpu(t.plane.data(), t.reference.data(), unset.data(), t.w, t.h, 1.0f, withoutDirections, 3,
                        &stack);
  // Exact equality: with unset references quality 3 must give the very weights of quality 0, with
  // nothing lowered afterwards.
  EXPECT_EQ(unset, energyOnly);
  // With tight directional references the line lowers the weights further.
  const NoiseParameters withDirections = model(6.0f, 0.05f);
  filterPlanePyramidCpu(t.plane.data(), t.reference.data(), tight.data(), t.w, t.h, 1.0f, withDirections, 3, &stack);
  double sumEnergy = 0, sumTight = 0;
  for (int64_t i = 0; i < t.w * t.h; ++i) {
    // The directional stage may only lower a weight; 1e-6 allows for rounding. The sums then show
    // that it did so somewhere.
    ASSERT_LE(tight[i], energyOnly[i] + 1e-6f);
    sumEnergy += energyOnly[i];
    sumTight += tight[i];
  }
  EXPECT_LT(sumTight, sumEnergy);
}

TEST(TemporalPyramidWeightsLevel, EnergyRampRunsFromTToTwiceT) {
  // Interior samples of a constant band: the local RMS is the band value.
  constexpr int64_t w = 24, h = 20;
  const float high = 2.0f;
  const NoiseParameters m = model(high, NoiseParameters::kNotSet);
  const float strength = 0.8f;
  struct Case {
    int64_t level;
    float factor;  // band value in units of T
    float weight;
  };
  const Case cases[] = {{0, 0.5f, 1.0f}, {0, 1.5f, 0.5f}, {0, 2.5f, 0.0f}, {1, 1.5f, 0.5f}, {3, 1.25f, 0.75f}};
  GrowingMemoryStack stack;
  for (const Case& c : cases) {
    const float levelFactor = c.level == 0 ? 1.06f : 1.0f;
    // Level 0 gets an extra factor of 1.06. For level 1, 1.1 x 0.8 = 0.88, times 1.15256 and 2
    // gives a T of about 2.03, and a band at 1.5 T maps to 2 - 1.5 = 0.5. The casts fix where the
    // value is rounded to float; double arithmetic throughout would give a slightly different T.
    const double T = double(float(double(float(1.1f * levelFactor * strength)) * 1.1525623690678148)) * high;
    std::vector<float> band(w * h, static_cast<float>(c.factor * T * (1.0 + 1e-4))), ref(w * h, 1.0f),
        weights(w * h);
    filterPlanePyramidLevelCpu(band.data(), weights.data(), ref.data(), nullptr, nullptr, strength, w, h, c.level, m,
                               2, &stack);
    // Sample (12, 10) is the middle of the 24 x 20 band, away from border effects on the local
    // RMS.
    EXPECT_NEAR(weights[10 * w + 12], c.weight, 1e-4f) << "level " << c.level << " factor " << c.factor;
  }
}

TEST(TemporalPyramidWeightsLevel, DirectionsNeedALevelWiderThanTwiceTheRadius) {
  // Quality 2 has scale-0 radius 4: a level side of 8 gets no directional
  // judgement, a side of 9 does. Tight directional references make any
  // directional energy structure, while the band's energy is well within T.
  const NoiseParameters m = model(10.0f, 1e-4f);
  GrowingMemoryStack stack;
  struct Case {
    int64_t side;
    float weight;
  };
  for (Case c : {Case{8, 1.0f}, Case{9, 0.0f}, Case{16, 0.0f}}) {
    const int64_t n = c.side * c.side;
    std::vector<float> band(n, 1.0f), ref(n, 1.0f), weights(n);
    // T is near 1.1 x 1.1526 x 10 = 12.7 while the band is 1, so the energy part gives weight 1
    // and a 0 can only come from the directions. Side 8 equals 2 x 4 and is left out; 9 is the
    // first side that counts.
    filterPlanePyramidLevelCpu(band.data(), weights.data(), ref.data(), nullptr, nullptr, 1.0f, c.side, c.side, 1, m,
                               2, &stack);
    EXPECT_EQ(weights[(c.side / 2) * c.side + c.side / 2], c.weight) << "side " << c.side;
  }
}

TEST(TemporalPyramidWeights, RefusesBadArguments) {
  Planes t(8, 8);
  GrowingMemoryStack stack;
  const NoiseParameters m = model(1.0f, 1.0f);
  // This call must succeed first, so that each refusal below has one cause: height 7, quality 5 or
  // a null plane.
  EXPECT_NO_THROW(
      filterPlanePyramidCpu(t.plane.data(), t.reference.data(), t.weights.data(), 8, 8, 1.0f, m, 0, &stack));
  EXPECT_THROW(filterPlanePyramidCpu(t.plane.data(), t.reference.data(), t.weights.data(), 8, 7, 1.0f, m, 0, &stack),
               std::invalid_argument);
  EXPECT_THROW(filterPlanePyramidCpu(t.plane.data(), t.reference.data(), t.weights.data(), 8, 8, 1.0f, m, 5, &stack),
               std::invalid_argument);
  EXPECT_THROW(filterPlanePyramidCpu(nullptr, t.reference.data(), t.weights.data(), 8, 8, 1.0f, m, 0, &stack),
               std::invalid_argument);
}

}  // namespace
