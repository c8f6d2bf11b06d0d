#pragma once
// Synthetic frames for the motion tests and benchmark: a smooth random
// texture, shifted copies of it with independent noise, and the scratch
// stacks the motion stage takes.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"

namespace motion_fixtures {

// A texture of (w + 2 m) x (h + 2 m) floats on the 0..255 scale: random
// values smoothed by two 5 x 5 box passes, stretched around 128.
struct Texture {
  int64_t width = 0, height = 0, margin = 0;
  std::vector<float> v;
  float at(int64_t x, int64_t y) const { return v[(y + margin) * width + (x + margin)]; }
};

inline Texture makeTexture(int64_t w, int64_t h, int64_t margin, uint32_t seed) {
  Texture t;
  t.margin = margin;
  t.width = w + 2 * margin;
  t.height = h + 2 * margin;
  const int64_t W = t.width, H = t.height;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 255.0f);
  std::vector<float> a(W * H), b(W * H);
  for (float& x : a) x = u(rng);
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t y = 0; y < H; ++y) {
      for (int64_t x = 0; x < W; ++x) {
        float s = 0;
        int n = 0;
        for (int64_t dy = -2; dy <= 2; ++dy) {
          for (int64_t dx = -2; dx <= 2; ++dx) {
            const int64_t xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
            s += a[yy * W + xx];
            ++n;
          }
        }
        b[y * W + x] = s / static_cast<float>(n);
      }
    }
    a.swap(b);
  }
  for (float& x : a) x = std::fmin(std::fmax(128.0f + (x - 127.5f) * 3.0f, 0.0f), 255.0f);
  t.v = std::move(a);
  return t;
}

// A frame whose sample at p is texture(p - shift) x gain + noise, each channel
// with its own offset; signed.
inline std::unique_ptr<Image> makeFrame(const Texture& t, int64_t w, int64_t h, int32_t sampleType, int64_t shiftX,
                                        int64_t shiftY, float sigma, uint32_t seed, float gain = 1.0f) {
  auto image = std::make_unique<Image>();
  image->allocate(w, h, sampleType, false, false, false);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, sigma);
  for (int c = 0; c < 3; ++c) {
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        float v = (t.at(x - shiftX, y - shiftY) * 0.8f + 20.0f + 5.0f * c) * gain;
        if (sigma > 0) v += noise(rng);
        v = std::fmin(std::fmax(v, 0.0f), 255.0f);
        const int64_t i = y * w + x;
        if (sampleType == stUInt8) {
          static_cast<uint8_t*>(image->planes[c])[i] = static_cast<uint8_t>(std::lround(v));
        } else if (sampleType == stUInt16) {
          static_cast<uint16_t*>(image->planes[c])[i] = static_cast<uint16_t>(std::lround(v * 257.0f));
        } else {
          static_cast<float*>(image->planes[c])[i] = v;
        }
      }
    }
  }
  image->updateSignature();
  return image;
}

inline float sampleAt(const Image& image, int c, int64_t x, int64_t y) {
  const int64_t i = y * image.width + x;
  if (image.sampleType == stUInt8) return static_cast<const uint8_t*>(image.planes[c])[i];
  if (image.sampleType == stUInt16) return static_cast<const uint16_t*>(image.planes[c])[i] / 257.0f;
  return static_cast<const float*>(image.planes[c])[i];
}

// The processor's vector paths as the application turns them on at start-up,
// with the given worker count.
inline void useVectorPaths(int64_t workers) {
  static const bool detected = (detectProcessorInfo(), true);
  (void)detected;
  processorInfo.cpuWorkerCount = workers;
}

struct Stacks {
  std::unique_ptr<GrowingMemoryStack[]> stacks{new GrowingMemoryStack[16]};
  GrowingMemoryStack* get() { return stacks.get(); }
};

}  // namespace motion_fixtures
