#include "engine/filter/spatial/spatial_level_denoiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/spatial/spatial_denoiser_fixtures.h"

namespace {

using namespace spatial_fixtures;

class SseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { processorInfo.hasSSE41 = cpuHasSSE41(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SseEnvironment);

// A level's inputs: the band of a noisy plane with a bright bar and a ripple,
// the noise sigma (constant unless a test says otherwise) and the four carry
// planes as a coarser level would leave them.
struct LevelInput {
  int64_t width, height, level;
  std::vector<float> band, sigma;
  std::vector<float> weak, blockMatch, structure;
  std::vector<uint8_t> directionIndex;

  LevelInput(int64_t w, int64_t h, int64_t k, uint32_t seed = 7) : width(w), height(h), level(k) {
    const int64_t n = w * h;
    std::vector<float> plane = gaussianNoise(n, kNoiseSigma, seed);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        float& v = plane[size_t(y * w + x)];
        v += 100.0f;
        if (x >= w / 3 && x < w / 3 + 3) v += 60.0f;                          // a bright vertical bar
        if (y > h / 2) v += 20.0f * std::sin(float(x + 2 * y) * 0.7853982f);  // a diagonal ripple
      }
    band = bandOf(plane, w, h, 0);
    sigma.assign(size_t(n), 1.0f);
    weak.assign(size_t(n), 0.0f);
    blockMatch.assign(size_t(n), 0.0f);
    structure.assign(size_t(n), 0.0f);
    directionIndex.assign(size_t(n), 0);
    // Carries of a coarser level: some structure, directions 0..3.
    for (int64_t i = 0; i < n; ++i) {
      structure[size_t(i)] = float(i % 5) * 0.2f;
      directionIndex[size_t(i)] = uint8_t(i % 4);
      weak[size_t(i)] = 0.5f * std::sin(float(i) * 0.1f);
    }
  }

  std::vector<float> run(const ChannelFilterParams& params, const NoiseParameters& model, GrowingMemoryStack& stack,
                         TerminateNotifier* cancel = nullptr) {
    std::vector<float> out(band.size(), std::numeric_limits<float>::quiet_NaN());
    denoisePyramidLevelCpu(cancel, band.data(), out.data(), sigma.data(), width, height, level, params, model,
                           weak.data(), blockMatch.data(), structure.data(), directionIndex.data(), &stack);
    return out;
  }
};

bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Zero-padded 3 x 3 box mean, in double.
std::vector<double> box3(const std::vector<double>& p, int64_t w, int64_t h) {
  std::vector<double> out(p.size());
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      double sum = 0;
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t yy = y + dy, xx = x + dx;
          if (yy >= 0 && yy < h && xx >= 0 && xx < w) sum += p[size_t(yy * w + xx)];
        }
      out[size_t(y * w + x)] = sum / 9;
    }
  return out;
}

// The simple path by its definition: -c5 x N x ramp(L; 1.1 S sigma -> 1, x2 -> 0) x G.
std::vector<double> simplePathReference(const LevelInput& in, const ChannelFilterParams& p, const NoiseParameters& m) {
  const int64_t n = in.width * in.height;
  std::vector<double> N(static_cast<size_t>(n)), sq(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    N[size_t(i)] = double(in.band[size_t(i)]) / (double(in.sigma[size_t(i)]) + 1e-4);
    sq[size_t(i)] = N[size_t(i)] * N[size_t(i)];
  }
  const std::vector<double> L = box3(sq, in.width, in.height);
  const double S = double(p.noiseLevel[in.level]) + 1e-6;
  const double t = 1.1 * S * std::fabs(double(m.bandHigh(in.level)));
  std::vector<double> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const double ramp = std::clamp(1.0 - (std::sqrt(L[size_t(i)]) - t) / t, 0.0, 1.0);
    out[size_t(i)] = -double(p.reductionAmount[in.level]) * N[size_t(i)] * ramp * double(in.sigma[size_t(i)]);
  }
  return out;
}

// ---- which path runs

struct SimplePathCase {
  const char* name;
  int64_t quality, width, height;
  bool fineUnset;  // the model's first fine directional value of the level not measured
};

// Quality 0, a level too small for the scale-0 radius and an unmeasured model
// all take the simple path, whose correction is given by formula.
TEST(DenoisePyramidLevel, SimplePathWhereTheDirectionalStageCannotRun) {
  const SimplePathCase cases[] = {
      {"quality 0", 0, 48, 40, false},
      {"width 8 at quality 2", 2, 8, 40, false},
      {"height 8 at quality 4", 4, 48, 8, false},
      {"fine value not measured at quality 2", 2, 48, 40, true},
      {"fine value not measured at quality 4", 4, 48, 40, true},
  };
  GrowingMemoryStack stack;
  for (const SimplePathCase& c : cases) {
    SCOPED_TRACE(c.name);
    LevelInput in(c.width, c.height, 1);
    for (size_t i = 0; i < in.sigma.size(); ++i) in.sigma[i] = 0.75f + 0.5f * float(i % 3);
    NoiseParameters model = measuredNoiseModel();
    if (c.fineUnset) model.fineDirectional(c.quality, 1, 0) = NoiseParameters::kNotSet;
    ChannelFilterParams p = channelParams(c.quality, 4, c.quality == 4);
    p.reductionAmount[1] = 0.7f;
    const std::vector<float> out = in.run(p, model, stack);
    const std::vector<double> ref = simplePathReference(in, p, model);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ref[i], 1e-3 + 1e-4 * std::fabs(ref[i])) << i;
    EXPECT_EQ(stack.groupCount, 0);
  }
}

// ---- the amount

// With amount 0, no noise floor and no sharpening nothing is removed, whatever
// the stages estimate, at every quality (block matching on at quality 4).
TEST(DenoisePyramidLevel, ZeroAmountGivesZeroCorrection) {
  GrowingMemoryStack stack;
  for (int64_t q = 0; q < kQualityIndexCount; ++q) {
    SCOPED_TRACE(q);
    LevelInput in(64, 56, 0);
    ChannelFilterParams p = channelParams(q, 4, q == 4);
    p.reductionAmount[0] = 0.0f;
    p.edgeSmoothing[0] = 0.5f;
    const std::vector<float> out = in.run(p, measuredNoiseModel(), stack);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
}

// The noise floor: with amount c5 the noise left is at most (1 - c5) x floor.
// Amount 0 and floor 1: nothing is removed where sigma (0.5) is below the
// floor, half of the estimate where sigma is 2 (a = 1 - 1 / 2), exactly as
// amount 0.5 without a floor. Amount 1 skips the rule.
TEST(DenoisePyramidLevel, NoiseFloorLimitsTheAmountPerSample) {
  GrowingMemoryStack stack;
  for (int64_t q : {0, 2}) {
    SCOPED_TRACE(q);
    LevelInput in(64, 48, 0);
    for (int64_t i = 0; i < int64_t(in.sigma.size()); ++i) in.sigma[size_t(i)] = (i % 64) < 32 ? 0.5f : 2.0f;
    const NoiseParameters& model = measuredNoiseModel();

    ChannelFilterParams floorParams = channelParams(q, 4);
    floorParams.reductionAmount[0] = 0.0f;
    floorParams.residualNoiseFloor = 1.0f;
    ChannelFilterParams halfParams = channelParams(q, 4);
    halfParams.reductionAmount[0] = 0.5f;
    const std::vector<float> withFloor = in.run(floorParams, model, stack);
    const std::vector<float> half = in.run(halfParams, model, stack);
    int64_t removed = 0;
    for (int64_t i = 0; i < int64_t(withFloor.size()); ++i) {
      if ((i % 64) < 32) {
        ASSERT_EQ(withFloor[size_t(i)], 0.0f) << i;
      } else {
        ASSERT_EQ(withFloor[size_t(i)], half[size_t(i)]) << i;
        removed += withFloor[size_t(i)] != 0.0f;
      }
    }
    EXPECT_GT(removed, 1000);

    ChannelFilterParams fullFloor = channelParams(q, 4);
    fullFloor.residualNoiseFloor = 1.0f;
    EXPECT_TRUE(bitEqual(in.run(fullFloor, model, stack), in.run(channelParams(q, 4), model, stack)));
  }
}

// Halo-free sharpening bounds the sharpening term by the local level:
// |c36 H| <= c36 x 1.33 L / (1 + c36) with L the local RMS of the normalised
// band, so with amount 0 the whole correction obeys it. Without the limit the
// term grows past it, and a flat level gets no sharpening at all.
TEST(DenoisePyramidLevel, HaloFreeSharpeningStaysWithinTheLocalLevel) {
  GrowingMemoryStack stack;
  LevelInput in(64, 64, 0);
  const int64_t n = in.width * in.height;
  std::vector<double> sq(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) sq[size_t(i)] = double(in.band[size_t(i)]) * in.band[size_t(i)];
  const std::vector<double> L = box3(sq, in.width, in.height);

  ChannelFilterParams p = channelParams(2, 4);
  p.reductionAmount[0] = 0.0f;
  p.sharpening[0] = 2.0f;
  const std::vector<float> limited = in.run(p, measuredNoiseModel(), stack);
  p.haloFreeSharpening = 0;
  const std::vector<float> unlimited = in.run(p, measuredNoiseModel(), stack);
  int64_t above = 0, sharpened = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double bound = 2.0 * 1.33 * std::sqrt(L[size_t(i)]) / 3.0;
    ASSERT_LE(std::fabs(limited[size_t(i)]), bound * 1.0001 + 1e-4) << i;
    above += std::fabs(unlimited[size_t(i)]) > bound * 1.01;
    sharpened += limited[size_t(i)] != 0.0f;
  }
  EXPECT_GT(above, 0);
  EXPECT_GT(sharpened, n / 10);

  LevelInput flat(64, 64, 0);
  std::fill(flat.band.begin(), flat.band.end(), 0.0f);
  p.haloFreeSharpening = 1;
  for (float v : flat.run(p, measuredNoiseModel(), stack)) ASSERT_EQ(v, 0.0f);
}

// ---- block matching and its carry

struct BlockMatchCase {
  const char* name;
  int64_t width, height;
  bool coarseUnset;  // the model's coarse directional value of the level not measured
};

// The block-matching stage works on the plane of the coarse scale: where that
// scale does not run (level too small for radius 12, or not measured) the
// stage is skipped and its carry cleared, so the result never depends on
// what the carry or the scratch memory held before.
TEST(DenoisePyramidLevel, BlockMatchingOnlyAfterTheCoarseScale) {
  const BlockMatchCase cases[] = {
      {"level of 20 x 20", 20, 20, false},
      {"coarse value not measured", 64, 48, true},
  };
  for (const BlockMatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseParameters model = measuredNoiseModel();
    if (c.coarseUnset) model.coarseDirectional(4, 0, 0) = NoiseParameters::kNotSet;
    const ChannelFilterParams withBlockMatching = channelParams(4, 4, true);
    const ChannelFilterParams without = channelParams(4, 4, false);

    GrowingMemoryStack fresh;
    LevelInput reference(c.width, c.height, 0);
    const std::vector<float> expected = reference.run(without, model, fresh);

    GrowingMemoryStack poisoned;
    poisonStack(poisoned, 8 << 20, 12);
    LevelInput in(c.width, c.height, 0);
    std::fill(in.blockMatch.begin(), in.blockMatch.end(), 1e30f);
    const std::vector<float> out = in.run(withBlockMatching, model, poisoned);
    EXPECT_TRUE(bitEqual(out, expected));
    for (float v : in.blockMatch) ASSERT_EQ(v, 0.0f);
  }
}

// Where the coarse scale runs, block matching changes the result, hands its
// filtered plane on through the carry, and gives the same bits on a fresh
// stack, on a stack full of stale bytes and on a repeated call.
TEST(DenoisePyramidLevel, BlockMatchingIsRepeatable) {
  const NoiseParameters& model = measuredNoiseModel();
  ASSERT_GE(model.sadFilterParams.passWeight[0][0], 0.0f);
  const ChannelFilterParams withBlockMatching = channelParams(4, 4, true);

  GrowingMemoryStack fresh;
  LevelInput first(72, 64, 0);
  const std::vector<float> expected = first.run(withBlockMatching, model, fresh);
  LevelInput plain(72, 64, 0);
  const std::vector<float> without = plain.run(channelParams(4, 4, false), model, fresh);
  EXPECT_FALSE(bitEqual(expected, without));
  int64_t carried = 0;
  for (float v : first.blockMatch) carried += v != 0.0f;
  EXPECT_GT(carried, int64_t(first.blockMatch.size()) / 2);

  GrowingMemoryStack poisoned;
  poisonStack(poisoned, 8 << 20, 12);
  LevelInput again(72, 64, 0);
  EXPECT_TRUE(bitEqual(again.run(withBlockMatching, model, poisoned), expected));
  LevelInput third(72, 64, 0);
  EXPECT_TRUE(bitEqual(third.run(withBlockMatching, model, poisoned), expected));
  EXPECT_TRUE(bitEqual(third.blockMatch, first.blockMatch));
  EXPECT_EQ(poisoned.groupCount, 0);
}

// ---- cancellation and arguments

// A cancel seen at any of the check points (the first answers yes at once,
// later ones after a few questions, some inside block matching) returns with
// all scratch given back.
TEST(DenoisePyramidLevel, CancelReturnsTheScratch) {
  GrowingMemoryStack stack;
  for (int64_t after = 1; after <= 8; ++after) {
    SCOPED_TRACE(after);
    LevelInput in(72, 64, 0);
    CountingNotifier cancel(after);
    in.run(channelParams(4, 4, true), measuredNoiseModel(), stack, &cancel);
    EXPECT_GE(cancel.asked.load(), 1);
    EXPECT_EQ(stack.groupCount, 0);
    EXPECT_EQ(stack.depth[0], 0);
  }
}

TEST(DenoisePyramidLevel, RejectsBadArguments) {
  GrowingMemoryStack stack;
  std::vector<float> band(64, 1.0f), out(64), sigma(64, 1.0f);
  const NoiseParameters& model = measuredNoiseModel();
  auto call = [&](int64_t w, int64_t h, int64_t level, int64_t quality, GrowingMemoryStack* s) {
    ChannelFilterParams p = channelParams(quality, 4);
    denoisePyramidLevelCpu(nullptr, band.data(), out.data(), sigma.data(), w, h, level, p, model, nullptr, nullptr,
                           nullptr, nullptr, s);
  };
  EXPECT_THROW(call(-1, 8, 0, 2, &stack), std::invalid_argument);
  EXPECT_THROW(call(8, 8, 5, 2, &stack), std::invalid_argument);
  EXPECT_THROW(call(8, 8, -1, 2, &stack), std::invalid_argument);
  EXPECT_THROW(call(8, 8, 0, 5, &stack), std::invalid_argument);
  EXPECT_THROW(call(8, 8, 0, 2, nullptr), std::invalid_argument);
  EXPECT_NO_THROW(call(0, 8, 0, 2, nullptr));  // an empty level has nothing to do
}

}  // namespace
