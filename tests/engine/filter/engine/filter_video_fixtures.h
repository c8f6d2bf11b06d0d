#pragma once
// Inputs of the host render job tests: windows of synthetic frames (a static
// scene of flat blocks, or a moving texture with a sharp-edged square whose
// clean content is known), the settings of the temporal filter, and the
// host's way of driving the job.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/motion/motion_fixtures.h"

namespace filter_video_fixtures {

using engine_fixtures::kSigma;

// Factory settings with the temporal filter at radius r and nothing that
// changes from frame to frame on its own.
inline FilterSettings temporalSettings(int32_t radius, bool spatialOn) {
  FilterSettings s = factoryFilterSettings;
  s.spatialFilterOn = spatialOn ? 1 : 0;
  s.temporalFilterOn = 1;
  s.temporalRadius = radius;
  s.temporalQualityMode = 0;
  s.adaptToChangingNoise = 0;
  s.dustAndScratchesOn = 0;
  s.slowShutterOn = 0;
  s.noiseLevelTuningAssistOn = 0;
  s.slowShutterTuningAssistOn = 0;
  return s;
}

// The host's ring: 2r + 1 window frames (centre at r) and the frame after them.
struct Ring {
  std::vector<std::unique_ptr<Image>> frames;
  std::vector<Image*> pointers;

  void add(std::unique_ptr<Image> frame) {
    frames.push_back(std::move(frame));
    pointers.push_back(frames.back().get());
  }
  Image** data() { return pointers.data(); }
  Image* lookAhead() { return pointers.back(); }
  const Image& centre() const { return *frames[(frames.size() - 2) / 2]; }
};

// A static scene of flat blocks: every frame has its own noise of factor x kSigma.
inline Ring staticRing(int64_t radius, int64_t w, int64_t h, int32_t sampleType, float factor = 1.0f,
                       uint32_t seed = 500) {
  Ring ring;
  for (int64_t i = 0; i < 2 * radius + 2; ++i) {
    auto image = std::make_unique<Image>();
    image->allocate(w, h, sampleType, false, false, false);
    std::mt19937 rng(seed + static_cast<uint32_t>(i));
    std::normal_distribution<float> noise(0.0f, kSigma * factor);
    for (int c = 0; c < 3; ++c) {
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          engine_fixtures::storeSample(*image, c, y * w + x, engine_fixtures::cleanValue(c, x, y) + noise(rng));
        }
      }
    }
    image->updateSignature();
    ring.add(std::move(image));
  }
  return ring;
}

// A moving scene: a smooth texture moving by (vx, vy) samples per frame, and
// a bright square with sharp edges moving by (sx, 0) over it.
struct MovingScene {
  static constexpr int64_t kMargin = 48;
  static constexpr int64_t kSquare = 40;
  static constexpr float kSquareValue = 235.0f;
  int64_t width, height, vx, vy, sx;
  motion_fixtures::Texture texture;

  MovingScene(int64_t w, int64_t h, int64_t vx, int64_t vy, int64_t sx, uint32_t seed)
      : width(w), height(h), vx(vx), vy(vy), sx(sx), texture(motion_fixtures::makeTexture(w, h, kMargin, seed)) {}

  // Left edge of the square in frame t (time offset from the centre).
  int64_t squareX(int64_t t) const { return width / 2 - kSquare / 2 + sx * t; }
  bool inSquare(int64_t t, int64_t x, int64_t y) const {
    const int64_t x0 = squareX(t), y0 = height / 2 - kSquare / 2;
    return x >= x0 && x < x0 + kSquare && y >= y0 && y < y0 + kSquare;
  }
  float clean(int64_t t, int c, int64_t x, int64_t y) const {
    if (inSquare(t, x, y)) return kSquareValue - 10.0f * static_cast<float>(c);
    return texture.at(x - vx * t, y - vy * t) * 0.7f + 30.0f + 5.0f * static_cast<float>(c);
  }
  std::unique_ptr<Image> frame(int64_t t, int32_t sampleType, float sigma, uint32_t seed) const {
    auto image = std::make_unique<Image>();
    image->allocate(width, height, sampleType, false, false, false);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (int c = 0; c < 3; ++c) {
      for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
          engine_fixtures::storeSample(*image, c, y * width + x, clean(t, c, x, y) + noise(rng));
        }
      }
    }
    image->updateSignature();
    return image;
  }
  Ring ring(int64_t radius, int32_t sampleType, float sigma, uint32_t seed) const {
    Ring r;
    for (int64_t t = -radius; t <= radius + 1; ++t) r.add(frame(t, sampleType, sigma, seed + static_cast<uint32_t>(t + 50)));
    return r;
  }
};

// RMS difference of an image to the clean centre of a scene, all channels,
// away from the frame's edges.
inline double rmsError(const Image& image, const MovingScene& scene, int64_t border = 8) {
  double sum = 0;
  int64_t n = 0;
  for (int c = 0; c < 3; ++c) {
    for (int64_t y = border; y < scene.height - border; ++y) {
      for (int64_t x = border; x < scene.width - border; ++x) {
        const double d = engine_fixtures::loadSample(image, c, y * scene.width + x) - scene.clean(0, c, x, y);
        sum += d * d;
        ++n;
      }
    }
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// Start on the host's render thread, the look-ahead offer from a second
// thread while the job runs, then finish.
inline uint8_t driveAsHost(FilterEngine& engine, Ring& ring, Image& output, int64_t frameIndex = 17) {
  engine.startFilterVideo(ring.data(), &output, frameIndex);
  std::thread offer([&] { engine.offerLookAheadFrame(ring.lookAhead()); });
  offer.join();
  return engine.finishFilterVideo();
}

}  // namespace filter_video_fixtures
