#pragma once
// Shared inputs of the engine tests and the spatial-pass benchmark: noisy
// frames of flat blocks with known clean content, a noise profile measured by
// the analysis from a flat area with the same noise, and an engine set up with
// both.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/support/fixture_cache.h"

namespace engine_fixtures {

inline constexpr float kSigma = 8.0f;
inline constexpr int64_t kBlock = 160;   // side of the flat blocks of a test frame
inline constexpr int64_t kMargin = 24;   // flat-area samples keep this far from block edges

// The processor's vector paths, as the application shell turns them on at
// start-up; the worker counts stay as the tests set them.
inline void useVectorPaths() {
  static const bool done = [] {
    const ProcessorInfo saved = processorInfo;
    detectProcessorInfo();
    processorInfo.cpuWorkerCount = saved.cpuWorkerCount;
    processorInfo.analysisWorkerCount = saved.analysisWorkerCount;
    return true;
  }();
  (void)done;
}

// Clean value of channel c at (x, y): flat blocks of different mid-tone colours.
inline float cleanValue(int c, int64_t x, int64_t y) {
  const int64_t bx = x / kBlock, by = y / kBlock;
  const uint32_t k = static_cast<uint32_t>(bx * 7 + by * 13 + c * 5);
  return 50.0f + static_cast<float>((k * 37u) % 150u);
}

inline bool inFlatArea(int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t fx = x % kBlock, fy = y % kBlock;
  if (fx < kMargin || fx >= kBlock - kMargin || fy < kMargin || fy >= kBlock - kMargin) return false;
  // Blocks cut by the frame's right or bottom edge count only away from it.
  return x < width - kMargin && y < height - kMargin;
}

inline void storeSample(Image& image, int c, int64_t i, float v) {
  switch (image.sampleType) {
    case stUInt8:
      static_cast<uint8_t*>(image.planes[c])[i] = static_cast<uint8_t>(std::clamp(std::lrint(v), 0L, 255L));
      break;
    case stUInt16:
      static_cast<uint16_t*>(image.planes[c])[i] =
          static_cast<uint16_t>(std::clamp(std::lrint(v * 257.0f), 0L, 65535L));
      break;
    default:
      static_cast<float*>(image.planes[c])[i] = v;
      break;
  }
}

inline float loadSample(const Image& image, int c, int64_t i) {
  switch (image.sampleType) {
    case stUInt8:
      return static_cast<const uint8_t*>(image.planes[c])[i];
    case stUInt16:
      return static_cast<const uint16_t*>(image.planes[c])[i] / 257.0f;
    default:
      return static_cast<const float*>(image.planes[c])[i];
  }
}

// Flat blocks plus independent Gaussian noise of kSigma in every channel.
inline void makeNoisyFrame(Image& image, int64_t width, int64_t height, int32_t sampleType, uint32_t seed,
                           bool grey = false) {
  image.allocate(width, height, sampleType, grey, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, kSigma);
  for (int c = 0; c < (grey ? 1 : 3); ++c) {
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) storeSample(image, c, y * width + x, cleanValue(c, x, y) + noise(rng));
    }
  }
  image.updateSignature();
}

// RMS difference to the clean content over the flat areas, all channels.
inline double flatAreaNoise(const Image& image) {
  double sum = 0;
  int64_t n = 0;
  for (int c = 0; c < (image.grey ? 1 : 3); ++c) {
    for (int64_t y = 0; y < image.height; ++y) {
      for (int64_t x = 0; x < image.width; ++x) {
        if (!inFlatArea(x, y, image.width, image.height)) continue;
        const double d = loadSample(image, c, y * image.width + x) - cleanValue(c, x, y);
        sum += d * d;
        ++n;
      }
    }
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// makeProfile's measurement of its area.
inline void measureProfileModels(NoiseProfile& profile, int32_t colorSpace, uint32_t seed, bool grey, int64_t side) {
  const int64_t n = side * side;
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, kSigma);
  std::vector<float> rgb(3 * n), converted(3 * n);
  for (float& v : rgb) v = std::clamp(std::nearbyint(128.0f + noise(rng)), 0.0f, 255.0f);
  if (grey) {
    std::copy(rgb.begin(), rgb.begin() + n, rgb.begin() + n);
    std::copy(rgb.begin(), rgb.begin() + n, rgb.begin() + 2 * n);
  }
  colorSpaceTable.forward[colorSpace](rgb.data(), rgb.data() + n, rgb.data() + 2 * n, converted.data(),
                                      converted.data() + n, converted.data() + 2 * n, n);
  // The six analyses side by side, each with a stack of its own.
  std::vector<std::thread> analyses;
  for (int k = 0; k < 6; ++k) {
    const float* plane = (k < 3 ? rgb.data() : converted.data()) + (k % 3) * n;
    analyses.emplace_back([plane, &profile, k, side] {
      GrowingMemoryStack stack;
      analyzePlaneNoise(plane, side, side, &profile.models[k], 5, -1, &stack);
    });
  }
  for (std::thread& t : analyses) t.join();
}

// A profile measured by the analysis from a 256 x 256 flat area with the
// frames' noise: models 0..2 of the RGB planes, 3..5 of the planes converted
// to the profile's colour space; fine-tune levels as reset (1.0). A grey
// area has the same noise in all three channels. The measured models are
// kept for the program's later processes (tests/support/fixture_cache.h).
inline void makeProfile(NoiseProfile& profile, int32_t colorSpace = csLumaChroma, uint32_t seed = 99,
                        bool grey = false) {
  constexpr int64_t kSide = 256;
  useVectorPaths();
  profile.reset();
  profile.colorSpace = colorSpace;
  // A test may have switched the vector paths off since.
  const std::string cached = "profile-" + std::to_string(colorSpace) + "-" + std::to_string(seed) +
                             (grey ? "-grey" : "") + (processorInfo.hasSSE41 ? "" : "-scalar");
  if (!vvtest::loadFixture(cached, profile.models, kProfileModelCount)) {
    measureProfileModels(profile, colorSpace, seed, grey, kSide);
    vvtest::storeFixture(cached, profile.models, kProfileModelCount);
  }
  profile.ready = 1;
  profile.areaWidth = profile.areaHeight = kSide;
  profile.updateSignature();
}

// makeProfile's default profile, made once per process (it takes seconds)
// and shared by the programs' cases.
inline NoiseProfile& sharedProfile() {
  static NoiseProfile* made = [] {
    auto* p = new NoiseProfile;
    makeProfile(*p);
    return p;
  }();
  return *made;
}

// Analysis corrections that let blocks with the profile's noise through the
// adaptive measurement (a profile built by the analysis alone has none).
inline void allowBlockMeasurement(NoiseProfile& profile) {
  for (auto& v : profile.auxiliaryBlocks) {
    float* values = reinterpret_cast<float*>(&v);
    for (int i = 0; i < AFT_NoiseParams::kFloatCount; ++i) values[i] = 0.25f;
  }
  profile.updateSignature();
}

// Factory settings with the channel and frequency reduction amounts at 1.0.
inline FilterSettings fullAmountSettings() {
  FilterSettings s = factoryFilterSettings;
  for (float& v : s.channelReductionAmounts) v = 1.0f;
  for (float& v : s.frequencyReductionAmounts) v = 1.0f;
  s.temporalFilterOn = 0;
  return s;
}

// Factory settings with the temporal filter off: the spatial pass alone.
inline FilterSettings spatialFactorySettings() {
  FilterSettings s = factoryFilterSettings;
  s.temporalFilterOn = 0;
  return s;
}

inline void attach(FilterEngine& engine, NoiseProfile& profile, const FilterSettings& settings) {
  engine.setNoiseProfile(&profile);
  engine.setFilterSettings(&settings);
  engine.setChannelTemplate(&builtInChannelTemplate);
}

inline bool samePixels(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.sampleType != b.sampleType || a.grey != b.grey) return false;
  for (int c = 0; c < (a.grey ? 1 : 3); ++c) {
    if (std::memcmp(a.planes[c], b.planes[c], static_cast<size_t>(a.planeBytes())) != 0) return false;
  }
  return true;
}

}  // namespace engine_fixtures
