#include "tools/hostsim/clip_generator.h"

#include "tools/hostsim/frame_rows.h"
#include "tools/hostsim/host_sim.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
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
      patchSide_(std::max(settings.flatPatchSide, 0)) {}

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

void ClipGenerator::makeFrames(int32_t index, Noise* noise, HostFrame* noisy, HostFrame* clean) const {
  const float full = hostFullScale(format_);
  const double ox = motionX_ * index;
  const double oy = motionY_ * index;
  std::vector<AxisTerms> columns(static_cast<size_t>(width_));
  for (int32_t x = 0; x < width_; ++x) columns[size_t(x)] = xTerms(x - ox);
  // The flat patch, centred on the first frame; a side of s covers s whole pixels.
  const double px0 = std::floor((width_ - patchSide_) / 2.0), py0 = std::floor((height_ - patchSide_) / 2.0);
  HostFrame c(width_, height_, format_);
  HostFrame n;
  if (noise) n.allocate(width_, height_, format_);

  // The frame goes in bands of rows. The noise comes from one stream, so
  // this thread draws it band by band, in pixel order, while helpers compute
  // the scene of the bands drawn and store both frames: the same frames on
  // any number of threads.
  constexpr int32_t kBandRows = 8;
  const int32_t bands = (height_ + kBandRows - 1) / kBandRows;
  const size_t bandSamples = size_t(width_) * kBandRows * 3;
  struct RowBuffers {
    std::vector<float> clean, noisy;  // values in host units (alpha, red, green, blue)
  };
  auto makeRows = [&](RowBuffers& rows, int32_t band, const double* normals) {
    const int32_t y0 = band * kBandRows, y1 = std::min(height_, y0 + kBandRows);
    for (int32_t y = y0; y < y1; ++y) {
      const AxisTerms ty = yTerms(y - oy);
      const bool patchRow = patchSide_ > 0 && ty.at >= py0 && ty.at < py0 + patchSide_;
      for (int32_t x = 0; x < width_; ++x) {
        const AxisTerms& tx = columns[size_t(x)];
        double rgb[3];
        if (patchRow && tx.at >= px0 && tx.at < px0 + patchSide_) {
          for (int32_t k = 0; k < 3; ++k) rgb[k] = patchValue(k);
        } else {
          sceneRgb(tx, ty, rgb);
        }
        float* cp = &rows.clean[size_t(x) * 4];
        cp[0] = full;
        for (int32_t k = 0; k < 3; ++k) cp[k + 1] = float(rgb[k] * full);
        if (normals) {
          const double* z = normals + (size_t(y - y0) * size_t(width_) + size_t(x)) * 3;
          float* np = &rows.noisy[size_t(x) * 4];
          np[0] = full;
          for (int32_t k = 0; k < 3; ++k) {
            const double v = rgb[k] + sigma_ * z[k];
            np[k + 1] = float(std::clamp(v, 0.0, 1.0) * full);
          }
        }
      }
      framerows::fromHostUnits(rows.clean.data(), width_, format_, c.row(y));
      if (normals) framerows::fromHostUnits(rows.noisy.data(), width_, format_, n.row(y));
    }
  };
  auto draw = [&](std::vector<double>& normals, int32_t band) {
    const size_t count = size_t(std::min(height_ - band * kBandRows, kBandRows)) * size_t(width_) * 3;
    for (size_t i = 0; i < count; ++i) normals[i] = noise->next();
  };

  // Helpers only where a frame is large enough to share.
  const int32_t helpers = int64_t(width_) * height_ >= 256 * 256
                              ? int32_t(std::clamp<unsigned>(std::thread::hardware_concurrency() / 4, 1u, 3u))
                              : 0;
  const int32_t slots = std::max(1, 2 * helpers);
  std::vector<std::vector<double>> normals(size_t(noise ? slots : 0), std::vector<double>(bandSamples));
  std::vector<RowBuffers> rows(size_t(helpers + 1), RowBuffers{std::vector<float>(size_t(width_) * 4),
                                                               std::vector<float>(size_t(width_) * 4)});
  std::mutex mutex;
  std::condition_variable changed;
  int32_t drawn = noise ? 0 : bands;  // bands whose noise is ready
  std::vector<uint8_t> finished(size_t(bands), 0);
  int32_t nextBand = 0;
  auto help = [&](RowBuffers& buffers) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      const int32_t band = nextBand;
      if (band >= bands) return;
      changed.wait(lock, [&] { return drawn > band || nextBand != band; });
      if (nextBand != band) continue;
      ++nextBand;
      lock.unlock();
      makeRows(buffers, band, noise ? normals[size_t(band % slots)].data() : nullptr);
      lock.lock();
      finished[size_t(band)] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int32_t h = 0; h < helpers; ++h) pool.emplace_back(help, std::ref(rows[size_t(h) + 1]));
  } catch (const std::system_error&) {
    // Fewer helpers, or this thread alone.
  }
  if (pool.empty()) {
    for (int32_t band = 0; band < bands; ++band) {
      if (noise) draw(normals[0], band);
      makeRows(rows[0], band, noise ? normals[0].data() : nullptr);
    }
  } else {
    if (noise) {
      for (int32_t band = 0; band < bands; ++band) {
        {
          // A slot is drawn again once the band that used it is stored.
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return band < slots || finished[size_t(band - slots)]; });
        }
        draw(normals[size_t(band % slots)], band);
        std::lock_guard<std::mutex> lock(mutex);
        drawn = band + 1;
        changed.notify_all();
      }
    }
    for (std::thread& t : pool) t.join();
  }
  if (clean) *clean = std::move(c);
  if (noise) *noisy = std::move(n);
}

HostFrame ClipGenerator::cleanFrame(int32_t index) const {
  HostFrame frame;
  makeFrames(index, nullptr, nullptr, &frame);
  return frame;
}

void ClipGenerator::makeFrame(int32_t index, Noise& noise, HostFrame* noisy, HostFrame* clean) const {
  makeFrames(index, &noise, noisy, clean);
}

void ClipGenerator::skipFrame(Noise& noise) const {
  const int64_t samples = int64_t(width_) * height_ * 3;
  for (int64_t i = 0; i < samples; ++i) noise.next();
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
