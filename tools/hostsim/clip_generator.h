#pragma once
// Generated test clips: a textured scene (waves, a checkerboard and a soft
// disc, different per colour channel) moving by a fixed number of pixels per
// frame, with Gaussian noise added per channel, optionally with a flat
// square patch in the scene. Deterministic for a seed.
#include "tools/hostsim/host_frame.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

struct GeneratedClipSettings;

class ClipGenerator {
 public:
  explicit ClipGenerator(const GeneratedClipSettings& settings);

  // The clean frame at index, normalised samples in 0..1 (alpha 1).
  HostFrame cleanFrame(int32_t index) const;
  // Clean and noisy frames of the whole clip.
  void generate(std::vector<HostFrame>* noisy, std::vector<HostFrame>* clean) const;

  // A standard normal value a call, from the polar method over uniform
  // doubles of 53 bits made from two 32-bit draws: the values
  // std::normal_distribution<double> gives with this engine, computed inline.
  struct Noise {
    std::mt19937 random;
    double saved = 0.0;
    bool hasSaved = false;
    double next() {
      if (hasSaved) {
        hasSaved = false;
        return saved;
      }
      double x, y, r2;
      do {
        x = 2.0 * uniform() - 1.0;
        y = 2.0 * uniform() - 1.0;
        r2 = x * x + y * y;
      } while (r2 > 1.0 || r2 == 0.0);
      const double mult = std::sqrt(-2.0 * std::log(r2) / r2);
      saved = x * mult;
      hasSaved = true;
      return y * mult;
    }
    double uniform() {
      double sum = double(random());
      sum += double(random()) * 4294967296.0;
      const double u = sum / 18446744073709551616.0;
      return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
    }
  };
  // The noisy and the clean frame at index, made on the settings' number of
  // threads (makerThreads). Each band of 8 rows of a frame draws its noise
  // from a stream of its own, seeded by the clip's seed, the frame's index
  // and the band's: any frame is made alone, in any order, the same on any
  // number of threads.
  void makeFrame(int32_t index, HostFrame* noisy, HostFrame* clean) const;
  int32_t frameCount() const { return frames_; }

  // The scene's colour channel c (0 red, 1 green, 2 blue) at a point, 0..1.
  static double scene(double x, double y, int32_t channel);
  // The flat patch's colour channel c (0 red, 1 green, 2 blue), 0..1.
  static double patchValue(int32_t channel);

 private:
  // The clean frame at index and, withNoise, the noisy one: the scene with this clip's flat patch,
  // computed once per pixel for both.
  void makeFrames(int32_t index, bool withNoise, HostFrame* noisy, HostFrame* clean) const;
  // The noise stream of a band of rows of frame index.
  Noise bandNoise(int32_t index, int32_t band) const;

  int32_t width_;
  int32_t height_;
  int32_t frames_;
  HostPixelFormat format_;
  double sigma_;
  uint32_t seed_;
  double motionX_;
  double motionY_;
  int32_t patchSide_;
  int32_t threads_;  // 0: chosen by the frame's size and the processors
};
