/*
 * Checks extractFrequencyBand against a slow reference pyramid on random planes of several sizes.
 * ReferencePyramid builds six levels, band() takes the difference of two neighbouring levels, and
 * toFullSize brings a band back to the plane's size for comparison through expectNear. The
 * extraction gets a working copy, so the plane the reference was built from stays as it was. A
 * global environment sets the SSE4.1 flag before the tests run.
 */
#include "engine/filter/analysis/frequency_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/analysis/pyramid_reference.h"
#include "tests/support/random_floats.h"

namespace {

class SseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { processorInfo.hasSSE41 = cpuHasSSE41(); }
};
// The constant exists for its initialiser, which registers the environment before main starts the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SseEnvironment);

using pyramid_reference::boxMean3x3;
using pyramid_reference::down;
using pyramid_reference::Plane;
using pyramid_reference::up;

std::vector<float> randomPlane(int64_t n, uint32_t seed) {
  return vvtest::uniformFloats(static_cast<size_t>(n), seed, 0.0f, 255.0f);
}

// Each up() call goes from level l to l - 1, so a level 2 plane takes two calls and a level 0
// plane comes back unchanged.
Plane toFullSize(Plane p, const PyramidGeometry& g, int level) {
  for (int l = level; l > 0; --l) p = up(p, g, l);
  return p;
}

struct ReferencePyramid {
  ReferencePyramid(const std::vector<float>& plane, int64_t w, int64_t h) {
    // The geometry must be filled first: the loop below reads the width and height of the level
    // above from it.
    computePyramidLevels(g, w, h);
    levels[0].assign(plane.begin(), plane.end());
    for (int l = 1; l < 6; ++l)
      levels[l] = down(boxMean3x3(levels[l - 1], g.width[l - 1], g.height[l - 1]), g.width[l - 1], g.height[l - 1]);
  }
  // Valid for p from 0 to 4, since it reads levels[p + 1] and the last level is 5.
  Plane band(int p) const {
    Plane b = up(levels[p + 1], g, p + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = levels[p][i] - b[i];
    return b;
  }
  PyramidGeometry g;
  Plane levels[6];
};

// The size check guards the indexing below. A failed ASSERT leaves only this helper, so the
// calling test goes on with its next size.
void expectNear(const std::vector<float>& actual, const Plane& expected, double tolerance, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " sample " << i;
}

const int64_t kSizes[][2] = {{67, 45}, {129, 97}, {64, 64}, {33, 40}, {20, 13}, {1, 1}};

// Normalisation off: the five bands telescope to the plane minus its
// low-pass, the level-5 remainder brought up through every level.
TEST(FrequencyBand, SumOfBandsIsPlaneMinusLowPass) {
  GrowingMemoryStack stack;
  for (const auto& size : kSizes) {
    const int64_t w = size[0], h = size[1];
    const std::vector<float> plane = randomPlane(w * h, uint32_t(w + 100 * h));
    const ReferencePyramid reference(plane, w, h);
    Plane expected = toFullSize(reference.levels[5], reference.g, 5);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = plane[i] - expected[i];

    // The extra float at the end is a sentinel: it must still be -1 afterwards, which shows that
    // nothing was written just past the w * h results.
    std::vector<float> work = plane, out(plane.size() + 1, -1.0f);
    extractFrequencyBand(work.data(), out.data(), 1, false, w, h, &stack);
    EXPECT_EQ(out.back(), -1.0f);
    out.pop_back();
    expectNear(out, expected, 2e-3, "mode 1");
    // Whatever the call took from the stack must be given back before it returns, as the same
    // stack serves the next size.
    EXPECT_EQ(stack.groupCount, 0);
    EXPECT_EQ(stack.depth[0], 0);
  }
}

TEST(FrequencyBand, ThreeFinestBandsAtFullSize) {
  GrowingMemoryStack stack;
  for (const auto& size : kSizes) {
    const int64_t w = size[0], h = size[1], n = w * h;
    const std::vector<float> plane = randomPlane(n, uint32_t(3 * w + h));
    const ReferencePyramid reference(plane, w, h);
    // Mode 0 writes three full-size planes one after the other, band p starting at p * n.
    std::vector<float> work = plane, out(size_t(3 * n) + 1, -1.0f);
    extractFrequencyBand(work.data(), out.data(), 0, false, w, h, &stack);
    EXPECT_EQ(out.back(), -1.0f);
    for (int p = 0; p < 3; ++p) {
      const std::vector<float> band(out.begin() + p * n, out.begin() + (p + 1) * n);
      expectNear(band, toFullSize(reference.band(p), reference.g, p), 2e-3, "mode 0");
    }
  }
}

TEST(FrequencyBand, NormalisedWeightedSum) {
  GrowingMemoryStack stack;
  for (const auto& size : kSizes) {
    const int64_t w = size[0], h = size[1];
    const std::vector<float> plane = randomPlane(w * h, uint32_t(w * h));
    const ReferencePyramid reference(plane, w, h);
    Plane expected(plane.size(), 0.0);
    double gain = 1;
    // The gains are 1, 1.25, 1.5625, 1.953125 and 2.44140625, so coarser bands weigh more.
    for (int p = 0; p < 5; ++p, gain *= 1.25) {
      const int64_t bw = reference.g.width[p], bh = reference.g.height[p];
      Plane band = reference.band(p), energy(band.size());
      for (size_t i = 0; i < band.size(); ++i) energy[i] = band[i] * band[i];
      energy = boxMean3x3(boxMean3x3(energy, bw, bh), bw, bh);
      // The divisor is the square root of the local RMS. Where a band is 16 all around, the energy
      // is 256 and the result 16 / 4.01, about 3.99. The 0.01 keeps the divisor above zero where
      // the band vanishes.
      for (size_t i = 0; i < band.size(); ++i) band[i] /= std::sqrt(std::sqrt(energy[i])) + 0.01;
      band = toFullSize(band, reference.g, p);
      for (size_t i = 0; i < band.size(); ++i) expected[i] += gain * band[i];
    }
    std::vector<float> work = plane, out(plane.size());
    extractFrequencyBand(work.data(), out.data(), 1, true, w, h, &stack);
    expectNear(out, expected, 2e-3, "normalised");
  }
}

TEST(FrequencyBand, BadArgumentsAreRefused) {
  GrowingMemoryStack stack;
  float plane[4] = {}, out[4] = {};
  EXPECT_THROW(extractFrequencyBand(plane, out, 2, false, 2, 2, &stack), std::invalid_argument);
  EXPECT_THROW(extractFrequencyBand(plane, out, 1, false, -2, 2, &stack), std::invalid_argument);
  EXPECT_THROW(extractFrequencyBand(plane, out, 1, false, 2, 2, nullptr), std::invalid_argument);
  // A refused call must not leave a group open on the caller's stack.
  EXPECT_EQ(stack.groupCount, 0);
}

}  // namespace
