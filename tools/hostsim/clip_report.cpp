#include "tools/hostsim/clip_report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kBlock = 16;
constexpr int32_t kGap = 4;
// A clean pixel is flat when its 3 x 3 neighbourhood varies by less than
// this (normalised samples, every colour channel).
constexpr double kFlatStep = 1.0 / 255.0;
// Without a clean frame: blocks whose variance is at most this many times
// the quietest block's count as noise alone; the quietest is taken past the
// quietest 1 / kStrayShare of the blocks.
constexpr double kNoiseSpread = 1.5;
constexpr size_t kStrayShare = 500;
// A block with more samples of a channel at black or white than this (of
// 256) is clipped.
constexpr int32_t kClippedSamples = 2;

bool flatAt(const HostFrame& clean, int32_t x, int32_t y) {
  for (int32_t c = 1; c <= 3; ++c) {
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const double v = clean.normalized(x + dx, y + dy, c);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    if (hi - lo > kFlatStep) return false;
  }
  return true;
}

// Mean squared difference of the colour samples of a block to the clean
// frame's, 0..255 scale.
double blockError(const HostFrame& f, const HostFrame& clean, int32_t bx, int32_t by) {
  double sum = 0;
  for (int32_t c = 1; c <= 3; ++c) {
    for (int32_t y = by; y < by + kBlock; ++y) {
      for (int32_t x = bx; x < bx + kBlock; ++x) {
        const double d = (f.normalized(x, y, c) - clean.normalized(x, y, c)) * 255.0;
        sum += d * d;
      }
    }
  }
  return sum / (3.0 * kBlock * kBlock);
}

// Mean squared deviation of the colour samples of a block from their mean;
// negative when a colour channel reaches black or white in more than
// clippedLimit samples (clipped noise, or none, says nothing of the noise).
double blockVariance(const HostFrame& f, int32_t bx, int32_t by, int32_t clippedLimit = kBlock * kBlock) {
  double total = 0;
  for (int32_t c = 1; c <= 3; ++c) {
    double sum = 0, sum2 = 0;
    int32_t clipped = 0;
    for (int32_t y = by; y < by + kBlock; ++y) {
      for (int32_t x = bx; x < bx + kBlock; ++x) {
        const double n = f.normalized(x, y, c);
        clipped += n <= 0.0 || n >= 1.0 ? 1 : 0;
        const double v = n * 255.0;
        sum += v;
        sum2 += v * v;
      }
    }
    if (clipped > clippedLimit) return -1.0;
    const double n = double(kBlock) * kBlock;
    total += std::max(0.0, sum2 / n - (sum / n) * (sum / n));
  }
  return total / 3.0;
}

}  // namespace

FrameFigures ClipReport::measure(const HostFrame& input, const HostFrame& output, const HostFrame* clean) {
  FrameFigures f;
  if (clean && clean->empty()) clean = nullptr;
  if (clean) {
    f.psnrBefore = hostFramePsnr(input, *clean);
    f.psnrAfter = hostFramePsnr(output, *clean);
  }
  // Only where all frames have pixels.
  int32_t w = std::min(input.width(), output.width()), h = std::min(input.height(), output.height());
  if (clean) {
    w = std::min(w, clean->width());
    h = std::min(h, clean->height());
  }
  if (w < kBlock || h < kBlock) return f;
  if (clean) {
    double before = 0, after = 0;
    int64_t n = 0;
    for (int32_t y = 1; y + 1 < h; ++y) {
      for (int32_t x = 1; x + 1 < w; ++x) {
        if (!flatAt(*clean, x, y)) continue;
        for (int32_t c = 1; c <= 3; ++c) {
          const double ref = clean->normalized(x, y, c);
          const double di = (input.normalized(x, y, c) - ref) * 255.0;
          const double d_o = (output.normalized(x, y, c) - ref) * 255.0;
          before += di * di;
          after += d_o * d_o;
        }
        ++n;
      }
    }
    // Enough flat pixels for a figure: one per cent of the frame.
    if (n * 100 >= int64_t(w) * h) {
      f.flatNoiseBefore = std::sqrt(before / (3.0 * double(n)));
      f.flatNoiseAfter = std::sqrt(after / (3.0 * double(n)));
      f.flatFraction = double(n) / (double(w) * h);
      f.flatArea = FlatArea::cleanFlat;
      return f;
    }
  }
  struct Block {
    double variance;
    int32_t x, y;
  };
  std::vector<Block> blocks;
  if (clean) {
    // Too few flat pixels: the quietest tenth of the clean picture's blocks,
    // the noise still the difference to it, so that texture is not counted.
    for (int32_t by = 0; by + kBlock <= h; by += kBlock) {
      for (int32_t bx = 0; bx + kBlock <= w; bx += kBlock) blocks.push_back({blockVariance(*clean, bx, by), bx, by});
    }
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.variance < b.variance; });
    const size_t used = std::max<size_t>(1, blocks.size() / 10);
    double before = 0, after = 0;
    for (size_t i = 0; i < used; ++i) {
      before += blockError(input, *clean, blocks[i].x, blocks[i].y);
      after += blockError(output, *clean, blocks[i].x, blocks[i].y);
    }
    f.flatNoiseBefore = std::sqrt(before / double(used));
    f.flatNoiseAfter = std::sqrt(after / double(used));
    f.flatFraction = double(used) * kBlock * kBlock / (double(w) * h);
    f.flatArea = FlatArea::cleanQuietBlocks;
    return f;
  }
  // No clean picture: the blocks of the input whose variation is that of
  // noise alone. Noise varies a block's samples by about the same amount
  // everywhere, texture adds to it; so the blocks within a noise's spread of
  // the quietest are flat, however few or many they are. Blocks without
  // noise to measure (clipped to black or white, or constant) are left out.
  for (int32_t by = 0; by + kBlock <= h; by += kBlock) {
    for (int32_t bx = 0; bx + kBlock <= w; bx += kBlock) {
      if (const double variance = blockVariance(input, bx, by, kClippedSamples); variance >= 0.0)
        blocks.push_back({variance, bx, by});
    }
  }
  if (blocks.empty()) return f;
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.variance < b.variance; });
  // The quietest, all but a few stray ones (a block's variance of noise
  // alone strays by about 5 % over its 768 samples).
  const double quietest = blocks[std::min(blocks.size() - 1, blocks.size() / kStrayShare)].variance;
  size_t used = 0;
  while (used < blocks.size() && blocks[used].variance <= quietest * kNoiseSpread) ++used;
  used = std::max<size_t>(1, used);
  double before = 0, after = 0;
  for (size_t i = 0; i < used; ++i) {
    before += blocks[i].variance;
    after += blockVariance(output, blocks[i].x, blocks[i].y);
  }
  f.flatNoiseBefore = std::sqrt(before / double(used));
  f.flatNoiseAfter = std::sqrt(after / double(used));
  f.flatFraction = double(used) * kBlock * kBlock / (double(w) * h);
  f.flatArea = FlatArea::noiseBlocks;
  return f;
}

HostFrame ClipReport::sideBySide(const HostFrame& input, const HostFrame& output) {
  const int32_t w = input.width(), h = std::max(input.height(), output.height());
  HostFrame joined(w + kGap + output.width(), h, input.format());
  const float grey = 0.5f * hostFullScale(input.format());
  const float full = hostFullScale(input.format());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < joined.width(); ++x) {
      joined.setSample(x, y, 0, full);
      for (int32_t c = 1; c <= 3; ++c) {
        float v = grey;
        if (x < w && y < input.height()) {
          v = input.sample(x, y, c);
        } else if (x >= w + kGap && y < output.height()) {
          v = float(output.normalized(x - w - kGap, y, c) * full);
        }
        joined.setSample(x, y, c, v);
      }
    }
  }
  return joined;
}

const char* flatAreaWords(FlatArea area) {
  switch (area) {
    case FlatArea::cleanFlat:
      return "where the clean frames are flat";
    case FlatArea::cleanQuietBlocks:
      return "in the 16 x 16 blocks where the clean frames vary least";
    case FlatArea::noiseBlocks:
      return "in the 16 x 16 blocks of the input that vary as noise alone does (no clean clip)";
    case FlatArea::none:
      break;
  }
  return "not measured";
}
