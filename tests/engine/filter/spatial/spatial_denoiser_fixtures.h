#pragma once
// Shared inputs of the spatial denoiser tests: channel parameter blocks as the
// engine forms them, a noise model measured from pure noise, constant noise
// sigma pyramids, a synthetic test image and cancel notifiers.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/vector_kernels.h"

namespace spatial_fixtures {

inline constexpr float kNoiseSigma = 8.0f;

// The channel block the engine derives from its built-in template and the
// factory settings, with the removal amounts at full strength:
//   noiseLevel 1.06, 1, 1, 1, 1 (template x channel and band levels of 1);
//   reductionAmount 1 on every level ("full amounts");
//   dots and lines 1.5 on levels 0..2 (factory thresholds 1.5 x band factors 1), template 1 above;
//   edge smoothing and sharpening 0 (both switched off in the factory settings);
//   block matching: strength 1, 1, 1, 0, 0 (template); amount 1, 1, 1, 0, 0 when asked for
//   (the template with the stage switched on), else 0;
//   halo-free sharpening on, no temporal noise floor.
inline ChannelFilterParams channelParams(int64_t qualityIndex, int64_t levelCount, bool blockMatching = false) {
  ChannelFilterParams p{};
  const float noiseLevel[5] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
  const float artifact[5] = {1.5f, 1.5f, 1.5f, 1.0f, 1.0f};
  const float blockMatch[5] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int k = 0; k < 5; ++k) {
    p.noiseLevel[k] = noiseLevel[k];
    p.reductionAmount[k] = 1.0f;
    p.dotsThreshold[k] = artifact[k];
    p.linesThreshold[k] = artifact[k];
    p.blockMatchAmount[k] = blockMatching ? blockMatch[k] : 0.0f;
    p.blockMatchStrength[k] = blockMatch[k];
    p.edgeSmoothing[k] = 0.0f;
    p.sharpening[k] = 0.0f;
  }
  p.haloFreeSharpening = 1;
  p.residualNoiseFloor = 0.0f;
  p.levelCount = levelCount;
  p.qualityIndex = qualityIndex;
  return p;
}

// The same block with every amount 0: nothing is to be removed or sharpened.
inline ChannelFilterParams zeroAmountParams(int64_t qualityIndex, int64_t levelCount) {
  ChannelFilterParams p = channelParams(qualityIndex, levelCount);
  for (int k = 0; k < 5; ++k) {
    p.reductionAmount[k] = 0.0f;
    p.sharpening[k] = 0.0f;
  }
  return p;
}

inline std::vector<float> gaussianNoise(int64_t n, float sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, sigma);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(rng);
  return v;
}

// Band p of a plane by the pyramid every multiscale routine builds.
inline std::vector<float> bandOf(const std::vector<float>& plane, int64_t width, int64_t height, int level) {
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  std::vector<float> current = plane, smooth(plane.size()), spare(plane.size()), next, up(plane.size());
  DirectionalBoxFilter rows, columns;
  for (int j = 0;; ++j) {
    const int64_t w = g.width[j], h = g.height[j];
    rows.reinit(w, h, 0.0f);
    columns.reinit(w, h, 1.5707964f);
    rows.apply(current.data(), spare.data(), 1, false);
    columns.apply(spare.data(), smooth.data(), 1, false);
    next.assign(size_t(g.size[j + 1]) + 1, 0.0f);
    downsamplePlane2x(smooth.data(), next.data(), w, h);
    upsamplePlane2x(next.data(), up.data(), g.width[j + 1], g.height[j + 1], g.widthOdd[j], g.heightOdd[j]);
    if (j == level) {
      std::vector<float> band(size_t(g.size[j]));
      subtractArrays(current.data(), up.data(), band.data(), g.size[j]);
      return band;
    }
    current.assign(next.begin(), next.begin() + g.size[j + 1]);
  }
}

// The noise model of a 256 x 256 plane of Gaussian noise of sigma 8, as a
// profile of such footage holds it: every quality index, five levels. Where
// the analysis leaves the block-matching record of a level unset, it is
// measured here from the level's band of the same noise (the band as guide).
inline const NoiseParameters& measuredNoiseModel() {
  static const NoiseParameters model = [] {
    constexpr int64_t kSide = 256;
    std::vector<float> plane = gaussianNoise(kSide * kSide, kNoiseSigma, 4242);
    for (float& v : plane) v += 128.0f;
    NoiseParameters m;
    GrowingMemoryStack stack;
    analyzePlaneNoise(plane.data(), kSide, kSide, &m, 5, -1, &stack);
    for (int level = 0; level < 3; ++level) {
      if (m.sadFilterParams.passWeight[level][0] >= 0.0f) continue;
      const int64_t w = kSide >> level;
      std::vector<float> band = bandOf(plane, kSide, kSide, level);
      SADFilterContext context;
      sadFilterPrepare(&context, w, w, &stack);
      sadFilterAnalyseCPU(&context, band.data(), band.data(), w, w, level, &m.sadFilterParams);
      sadFilterRelease(&context);
    }
    return m;
  }();
  return model;
}

// A packed pyramid of levelCount levels of a width x height plane, every value `value`.
inline std::vector<float> constantSigmaPyramid(int64_t width, int64_t height, int64_t levelCount,
                                               float value = 1.0f) {
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  return std::vector<float>(size_t(pyramidBufferFloats(g, levelCount)), value);
}

// Test image of 320 x 224 samples (on the 0..255 scale): a horizontal
// gradient, two flat patches, a bright rectangle with straight edges, a disc
// and a patch of fine texture.
struct SyntheticImage {
  static constexpr int64_t kWidth = 320;
  static constexpr int64_t kHeight = 224;
  // Flat patches (x0, y0, x1, y1), exclusive ends.
  static constexpr int64_t kFlat[2][4] = {{16, 120, 96, 208}, {232, 16, 304, 96}};
  // The rectangle: value 170 on a flat 90 background, left edge at x = kEdgeX.
  static constexpr int64_t kRect[4] = {120, 120, 216, 208};
  static constexpr int64_t kEdgeX = 120;
  static constexpr float kBackground = 90.0f;
  static constexpr float kRectValue = 170.0f;

  std::vector<float> clean;

  SyntheticImage() : clean(size_t(kWidth * kHeight)) {
    for (int64_t y = 0; y < kHeight; ++y)
      for (int64_t x = 0; x < kWidth; ++x) {
        float v = kBackground;
        if (y < 104) v = 40.0f + 0.5f * float(x);  // gradient band along the top
        if (x >= kFlat[1][0] - 8 && y < kFlat[1][3] + 8) v = 200.0f;  // flat patch 2 and its frame
        if (x >= kFlat[0][0] - 8 && x < kFlat[0][2] + 8 && y >= kFlat[0][1] - 8) v = 60.0f;
        if (x >= kRect[0] && x < kRect[2] && y >= kRect[1] && y < kRect[3]) v = kRectValue;
        const float dx = float(x) - 268.0f, dy = float(y) - 164.0f;
        if (dx * dx + dy * dy < 30.0f * 30.0f) v = 130.0f;  // disc
        if (x >= 140 && x < 216 && y >= 20 && y < 96)  // fine texture: period 5 and 7 ripples
          v = 120.0f + 18.0f * std::sin(float(x) * 1.2566371f) * std::cos(float(y) * 0.8975979f);
        clean[size_t(y * kWidth + x)] = v;
      }
  }

  std::vector<float> noisy(uint32_t seed) const {
    std::vector<float> n = gaussianNoise(kWidth * kHeight, kNoiseSigma, seed);
    for (size_t i = 0; i < n.size(); ++i) n[i] += clean[i];
    return n;
  }
};

// Answers yes from the `after`-th question on (1 = at once).
class CountingNotifier : public TerminateNotifier {
 public:
  explicit CountingNotifier(int64_t after) : after(after) {}
  bool isTerminated() override { return ++asked >= after; }
  int64_t after;
  std::atomic<int64_t> asked{0};
};

// Leaves the stack's first `levels` levels with cached blocks of `bytes`
// bytes filled with NaN bytes; later takes of at most that size reuse them,
// so a routine reading scratch it has not written sees garbage.
inline void poisonStack(GrowingMemoryStack& stack, int64_t bytes, int levels) {
  const std::vector<uint8_t> fill(size_t(bytes), 0xFF);
  for (int i = 0; i < levels; ++i) copyMemory(stack.push(bytes, 0x7E57u), fill.data(), bytes, false);
  for (int i = 0; i < levels; ++i) stack.popGroup();
}

}  // namespace spatial_fixtures
