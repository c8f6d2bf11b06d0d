#include "tools/hostsim/clip_generator.h"

#include "tools/hostsim/host_sim.h"

#include <algorithm>
#include <cmath>
#include <random>

ClipGenerator::ClipGenerator(const GeneratedClipSettings& settings)
    : width_(std::max(settings.width, 1)),
      height_(std::max(settings.height, 1)),
      frames_(std::max(settings.frames, 1)),
      format_(settings.format),
      sigma_(std::max(settings.noiseSigma, 0.0)),
      seed_(settings.seed),
      motionX_(settings.motionX),
      motionY_(settings.motionY),
      patchSide_(std::max(settings.flatPatchSide, 0)) {}

double ClipGenerator::scene(double x, double y, int32_t channel) {
  const double checker = (int64_t(std::floor(x / 8.0)) + int64_t(std::floor(y / 8.0))) & 1 ? 1.0 : 0.0;
  const double dx = std::fmod(std::fabs(x), 40.0) - 20.0;
  const double dy = std::fmod(std::fabs(y), 32.0) - 16.0;
  const double disc = 1.0 / (1.0 + std::exp((std::sqrt(dx * dx + dy * dy) - 9.0) * 0.8));
  double v = 0.5;
  switch (channel) {
    case 0:
      v = 0.45 + 0.22 * std::sin(0.21 * x) * std::cos(0.17 * y) + 0.18 * checker;
      break;
    case 1:
      v = 0.40 + 0.20 * std::sin(0.13 * (x + y)) + 0.25 * disc;
      break;
    default:
      v = 0.35 + 0.15 * std::cos(0.09 * x - 0.23 * y) + 0.12 * checker + 0.2 * disc;
      break;
  }
  return std::clamp(v, 0.02, 0.98);
}

double ClipGenerator::patchValue(int32_t channel) {
  // A little below middle grey, where noise measurements are most reliable.
  static constexpr double kPatch[3] = {0.40, 0.38, 0.36};
  return kPatch[std::clamp(channel, 0, 2)];
}

double ClipGenerator::sceneAt(double x, double y, int32_t channel) const {
  if (patchSide_ > 0) {
    // Centred on the first frame; a side of s covers s whole pixels.
    const double x0 = std::floor((width_ - patchSide_) / 2.0), y0 = std::floor((height_ - patchSide_) / 2.0);
    if (x >= x0 && x < x0 + patchSide_ && y >= y0 && y < y0 + patchSide_) return patchValue(channel);
  }
  return scene(x, y, channel);
}

HostFrame ClipGenerator::cleanFrame(int32_t index) const {
  HostFrame frame(width_, height_, format_);
  const float full = hostFullScale(format_);
  const double ox = motionX_ * index;
  const double oy = motionY_ * index;
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      frame.setSample(x, y, 0, full);
      for (int32_t c = 0; c < 3; ++c) {
        frame.setSample(x, y, c + 1, float(sceneAt(x - ox, y - oy, c) * full));
      }
    }
  }
  return frame;
}

void ClipGenerator::makeFrame(int32_t index, Noise& noise, HostFrame* noisy, HostFrame* clean) const {
  const float full = hostFullScale(format_);
  // One scene evaluation per sample serves the clean and the noisy frame.
  HostFrame c(width_, height_, format_);
  HostFrame n(width_, height_, format_);
  const double ox = motionX_ * index;
  const double oy = motionY_ * index;
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      c.setSample(x, y, 0, full);
      n.setSample(x, y, 0, full);
      for (int32_t k = 1; k < 4; ++k) {
        const double value = sceneAt(x - ox, y - oy, k - 1);
        c.setSample(x, y, k, float(value * full));
        const double v = value + sigma_ * noise.normal(noise.random);
        n.setSample(x, y, k, float(std::clamp(v, 0.0, 1.0) * full));
      }
    }
  }
  *noisy = std::move(n);
  if (clean) *clean = std::move(c);
}

void ClipGenerator::skipFrame(Noise& noise) const {
  const int64_t samples = int64_t(width_) * height_ * 3;
  for (int64_t i = 0; i < samples; ++i) noise.normal(noise.random);
}

void ClipGenerator::generate(std::vector<HostFrame>* noisy, std::vector<HostFrame>* clean) const {
  Noise noise = startNoise();
  noisy->clear();
  clean->clear();
  for (int32_t i = 0; i < frames_; ++i) {
    HostFrame n, c;
    makeFrame(i, noise, &n, &c);
    noisy->push_back(std::move(n));
    clean->push_back(std::move(c));
  }
}
