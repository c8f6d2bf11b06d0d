#include "tools/hostsim/clip_generator.h"

#include "tools/hostsim/frame_rows.h"
#include "tools/hostsim/host_sim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <sched.h>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

ClipGenerator::ClipGenerator(const GeneratedClipSettings& settings)
    : width_(std::max(settings.width, 1)),
      height_(std::max(settings.height, 1)),
      frames_(std::max(settings.frames, 1)),
      format_(settings.format),
      sigma_(std::max(settings.noiseSigma, 0.0)),
      seed_(settings.seed),
      motionX_(settings.motionX),
      motionY_(settings.motionY),
      patchSide_(std::max(settings.flatPatchSide, 0)),
      threads_(std::max(settings.makerThreads, 0)) {}

namespace {

// The scene's terms that depend on x alone or on y alone; a frame computes
// them once per column and once per row.
struct AxisTerms {
  double at = 0;      // the coordinate
  double wave = 0;    // sin(0.21 x), cos(0.17 y)
  int64_t cell = 0;   // the checkerboard's cell
  double offset = 0;  // from the centre of the disc's tile
};

AxisTerms xTerms(double x) { return {x, std::sin(0.21 * x), int64_t(std::floor(x / 8.0)), std::fmod(std::fabs(x), 40.0) - 20.0}; }
AxisTerms yTerms(double y) { return {y, std::cos(0.17 * y), int64_t(std::floor(y / 8.0)), std::fmod(std::fabs(y), 32.0) - 16.0}; }

// The three colour channels of the scene at a point, 0..1.
void sceneRgb(const AxisTerms& tx, const AxisTerms& ty, double rgb[3]) {
  const double x = tx.at, y = ty.at;
  const double checker = (tx.cell + ty.cell) & 1 ? 1.0 : 0.0;
  const double disc = 1.0 / (1.0 + std::exp((std::sqrt(tx.offset * tx.offset + ty.offset * ty.offset) - 9.0) * 0.8));
  rgb[0] = std::clamp(0.45 + 0.22 * tx.wave * ty.wave + 0.18 * checker, 0.02, 0.98);
  rgb[1] = std::clamp(0.40 + 0.20 * std::sin(0.13 * (x + y)) + 0.25 * disc, 0.02, 0.98);
  rgb[2] = std::clamp(0.35 + 0.15 * std::cos(0.09 * x - 0.23 * y) + 0.12 * checker + 0.2 * disc, 0.02, 0.98);
}

}  // namespace

double ClipGenerator::scene(double x, double y, int32_t channel) {
  double rgb[3];
  sceneRgb(xTerms(x), yTerms(y), rgb);
  return rgb[std::clamp(channel, 0, 2)];
}

double ClipGenerator::patchValue(int32_t channel) {
  // A little below middle grey, where noise measurements are most reliable.
  static constexpr double kPatch[3] = {0.40, 0.38, 0.36};
  return kPatch[std::clamp(channel, 0, 2)];
}

namespace {

// Rows per band: each band's noise is a stream of its own.
constexpr int32_t kBandRows = 8;

uint64_t mixBits(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The processors this process may run on (its affinity), at least 1.
int32_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return int32_t(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace

ClipGenerator::Noise ClipGenerator::bandNoise(int32_t index, int32_t band) const {
  const uint64_t z = mixBits((uint64_t(seed_) << 32) ^ uint32_t(index)) ^ mixBits(0x9E3779B97F4A7C15ull + uint32_t(band));
  const uint64_t m = mixBits(z);
  return Noise{std::mt19937(uint32_t(m ^ (m >> 32)))};
}

void ClipGenerator::makeFrames(int32_t index, bool withNoise, HostFrame* noisy, HostFrame* clean) const {
  const float full = hostFullScale(format_);
  const double ox = motionX_ * index;
  const double oy = motionY_ * index;
  std::vector<AxisTerms> columns(static_cast<size_t>(width_));
  for (int32_t x = 0; x < width_; ++x) columns[size_t(x)] = xTerms(x - ox);
  // The flat patch, centred on the first frame; a side of s covers s whole pixels.
  const double px0 = std::floor((width_ - patchSide_) / 2.0), py0 = std::floor((height_ - patchSide_) / 2.0);
  HostFrame c(width_, height_, format_);
  HostFrame n;
  if (withNoise) n.allocate(width_, height_, format_);

  // The frame goes in bands of rows, each with a noise stream of its own
  // seeded by the clip's seed, the frame and the band, so that the threads
  // sharing a frame make its bands in any order: the same frames on any
  // number of threads, and any frame without the ones before it.
  const int32_t bands = (height_ + kBandRows - 1) / kBandRows;
  struct Buffers {
    std::vector<float> clean, noisy;  // a row in host units (alpha, red, green, blue)
    std::vector<double> normals;      // a band's noise
  };
  auto makeBand = [&](Buffers& b, int32_t band) {
    const int32_t y0 = band * kBandRows, y1 = std::min(height_, y0 + kBandRows);
    if (withNoise) {
      Noise noise = bandNoise(index, band);
      const size_t count = size_t(y1 - y0) * size_t(width_) * 3;
      for (size_t i = 0; i < count; ++i) b.normals[i] = noise.next();
    }
    for (int32_t y = y0; y < y1; ++y) {
      const AxisTerms ty = yTerms(y - oy);
      const bool patchRow = patchSide_ > 0 && ty.at >= py0 && ty.at < py0 + patchSide_;
      const double* z = withNoise ? b.normals.data() + size_t(y - y0) * size_t(width_) * 3 : nullptr;
      for (int32_t x = 0; x < width_; ++x) {
        const AxisTerms& tx = columns[size_t(x)];
        double rgb[3];
        if (patchRow && tx.at >= px0 && tx.at < px0 + patchSide_) {
          for (int32_t k = 0; k < 3; ++k) rgb[k] = patchValue(k);
        } else {
          sceneRgb(tx, ty, rgb);
        }
        float* cp = &b.clean[size_t(x) * 4];
        cp[0] = full;
        for (int32_t k = 0; k < 3; ++k) cp[k + 1] = float(rgb[k] * full);
        if (z) {
          float* np = &b.noisy[size_t(x) * 4];
          np[0] = full;
          for (int32_t k = 0; k < 3; ++k) {
            const double v = rgb[k] + sigma_ * z[size_t(x) * 3 + size_t(k)];
            np[k + 1] = float(std::clamp(v, 0.0, 1.0) * full);
          }
        }
      }
      framerows::fromHostUnits(b.clean.data(), width_, format_, c.row(y));
      if (z) framerows::fromHostUnits(b.noisy.data(), width_, format_, n.row(y));
    }
  };

  // Helpers only where a frame is large enough to share.
  int32_t threads = threads_ > 0 ? threads_
                    : int64_t(width_) * height_ >= 256 * 256 ? std::min(usableProcessors(), 8)
                                                             : 1;
  threads = std::clamp(threads, 1, std::max(bands, 1));
  std::atomic<int32_t> next{0};
  // Memory that runs out on any thread ends the frame: the others stop, all
  // are joined, and the caller gets the failure (never a helper's abort).
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      Buffers b{std::vector<float>(size_t(width_) * 4), std::vector<float>(size_t(width_) * 4),
                std::vector<double>(withNoise ? size_t(width_) * kBandRows * 3 : 0)};
      for (int32_t band = next++; band < bands; band = next++) makeBand(b, band);
    } catch (...) {
      next = bands;
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int32_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer helpers (no thread or no memory for one), or this thread alone.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  if (clean) *clean = std::move(c);
  if (withNoise) *noisy = std::move(n);
}

HostFrame ClipGenerator::cleanFrame(int32_t index) const {
  HostFrame frame;
  makeFrames(index, false, nullptr, &frame);
  return frame;
}

void ClipGenerator::makeFrame(int32_t index, HostFrame* noisy, HostFrame* clean) const {
  makeFrames(index, true, noisy, clean);
}

void ClipGenerator::generate(std::vector<HostFrame>* noisy, std::vector<HostFrame>* clean) const {
  noisy->clear();
  clean->clear();
  for (int32_t i = 0; i < frames_; ++i) {
    HostFrame n, c;
    makeFrame(i, &n, &c);
    noisy->push_back(std::move(n));
    clean->push_back(std::move(c));
  }
}
