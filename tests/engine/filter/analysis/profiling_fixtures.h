#pragma once
// Inputs of the profiling tests and benchmarks: textured frames with a flat
// noisy patch planted in them, flat noisy areas, and a cancel query that
// always says yes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

namespace profiling_fixtures {

struct Patch {
  int64_t x, y, side;
};

// Strong texture in every channel (no flat place larger than a few samples),
// plus Gaussian noise of sigma; the patch holds flat mid-grey colours with
// the same noise.
inline void makeTexturedFrame(Image& image, int64_t width, int64_t height, int32_t sampleType, const Patch& patch,
                              uint32_t seed, float sigma = engine_fixtures::kSigma) {
  image.allocate(width, height, sampleType, false, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  const float flat[3] = {120.0f, 112.0f, 128.0f};
  for (int c = 0; c < 3; ++c) {
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const bool inPatch = x >= patch.x && x < patch.x + patch.side && y >= patch.y && y < patch.y + patch.side;
        const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float clean = inPatch ? flat[c]
                                    : 125.0f + 55.0f * std::sin(fx * 0.31f + static_cast<float>(c)) *
                                                   std::cos(fy * 0.23f) +
                                          35.0f * std::sin((fx + 2.0f * fy) * 0.07f);
        engine_fixtures::storeSample(image, c, y * width + x, clean + noise(rng));
      }
    }
  }
  image.updateSignature();
}

// The profile the engine builds from the flat patch of makeTexturedFrame's
// 8-bit frame (seed 7); the caller owns it.
inline NoiseProfile* buildPatchProfile(int64_t width, int64_t height, const Patch& patch) {
  Image frame, area;
  makeTexturedFrame(frame, width, height, stUInt8, patch, 7);
  frame.extractRegion(patch.x, patch.y, patch.side, patch.side, area, stUInt8);
  auto* profile = new NoiseProfile;
  FilterEngine engine;
  engine.setNoiseProfile(profile);
  engine.buildProfile(area, 1);
  return profile;
}

// A flat area of the given means with Gaussian noise of sigma in every channel.
inline void makeFlatArea(Image& image, int64_t width, int64_t height, int32_t sampleType, float mean, float sigma,
                         uint32_t seed) {
  image.allocate(width, height, sampleType, false, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < width * height; ++i) engine_fixtures::storeSample(image, c, i, mean + noise(rng));
  }
  image.updateSignature();
}

class AlwaysCancel : public TerminateNotifier {
 public:
  bool isTerminated() override { return true; }
};

// A path in the temporary folder, removed with the object.
class TempPath {
 public:
  explicit TempPath(const char* name)
      : path_((std::filesystem::temp_directory_path() / ("profiling_" + std::to_string(::getpid()) + "_" + name))
                  .string()) {}
  ~TempPath() { std::remove(path_.c_str()); }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

}  // namespace profiling_fixtures
