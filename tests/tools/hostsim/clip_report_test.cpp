// The figures of the main job's report: PSNR, the noise on flat areas with
// and without a clean frame, and the side-by-side picture.
#include "tools/hostsim/clip_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;

// A clean frame: flat grey on the left half, a fine texture on the right
// (or everywhere with textureEverywhere).
HostFrame cleanFrame(HostPixelFormat format, bool textureEverywhere = false) {
  HostFrame f(kWidth, kHeight, format);
  const float full = hostFullScale(format);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      f.setSample(x, y, 0, full);
      for (int32_t c = 1; c <= 3; ++c) {
        double v = 0.4 + 0.05 * c;
        if (textureEverywhere || x >= kWidth / 2) v += 0.25 * std::sin(0.9 * x + 0.7 * y + c);
        f.setSample(x, y, c, float(v * full));
      }
    }
  }
  return f;
}

// The clean frame plus Gaussian noise of sigma on the 0..255 scale.
HostFrame noisy(const HostFrame& clean, double sigma, uint32_t seed) {
  HostFrame f = clean;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma / 255.0);
  const float full = hostFullScale(clean.format());
  for (int32_t y = 0; y < clean.height(); ++y)
    for (int32_t x = 0; x < clean.width(); ++x)
      for (int32_t c = 1; c <= 3; ++c) f.setSample(x, y, c, float((clean.normalized(x, y, c) + noise(rng)) * full));
  return f;
}

TEST(ClipReport, FiguresAgainstACleanFrame) {
  for (HostPixelFormat format : {HostPixelFormat::argb8, HostPixelFormat::argb16, HostPixelFormat::argbFloat}) {
    SCOPED_TRACE(hostPixelFormatName(format));
    const HostFrame clean = cleanFrame(format);
    const HostFrame input = noisy(clean, 8.0, 1), output = noisy(clean, 2.0, 2);
    const FrameFigures f = ClipReport::measure(input, output, &clean);
    EXPECT_NEAR(f.psnrBefore, 20.0 * std::log10(255.0 / 8.0), 0.3);
    EXPECT_NEAR(f.psnrAfter, 20.0 * std::log10(255.0 / 2.0), 0.6);
    // Flat: the left half less its edge columns.
    EXPECT_NEAR(f.flatFraction, 0.5, 0.05);
    EXPECT_NEAR(f.flatNoiseBefore, 8.0, 0.4);
    EXPECT_NEAR(f.flatNoiseAfter, 2.0, 0.3);
    EXPECT_EQ(ClipReport::measure(clean, clean, &clean).psnrAfter, 99.0);
  }
}

TEST(ClipReport, TextureIsNotCountedAsNoise) {
  // No flat pixels in the clean frame: the quietest blocks, still against
  // the clean frame.
  const HostFrame clean = cleanFrame(HostPixelFormat::argb16, true);
  const HostFrame input = noisy(clean, 6.0, 3);
  const FrameFigures f = ClipReport::measure(input, clean, &clean);
  EXPECT_NEAR(f.flatNoiseBefore, 6.0, 0.6);
  EXPECT_EQ(f.flatNoiseAfter, 0.0);
  EXPECT_GT(f.flatFraction, 0.0);

  // Without a clean frame: the input's blocks that vary as noise does (the flat half).
  const HostFrame halfFlat = cleanFrame(HostPixelFormat::argb16);
  const HostFrame noisyHalf = noisy(halfFlat, 6.0, 4);
  const FrameFigures g = ClipReport::measure(noisyHalf, halfFlat, nullptr);
  EXPECT_EQ(g.psnrBefore, 0.0);
  EXPECT_NEAR(g.flatNoiseBefore, 6.0, 0.5);
  EXPECT_LT(g.flatNoiseAfter, 0.1);
  EXPECT_EQ(g.flatArea, FlatArea::noiseBlocks);
  EXPECT_NEAR(ClipReport::measure(noisyHalf, noisyHalf, nullptr).flatNoiseAfter, g.flatNoiseBefore, 1e-9);
}

// Without a clean frame the figure comes from the blocks where noise alone
// shows, however small a share of the frame they are: here a flat square of
// 6 % of a textured frame, and black bars, whose clipped noise says nothing.
// The figures agree with those against the clean frame.
TEST(ClipReport, WithoutACleanFrameNoiseIsMeasuredWhereItAloneShows) {
  const int32_t side = 256;
  HostFrame clean(side, side, HostPixelFormat::argbFloat);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      clean.setSample(x, y, 0, 1.0f);
      for (int32_t c = 1; c <= 3; ++c) {
        double v = 0.45 + 0.1 * std::sin(0.4 * x + 0.3 * y + c);  // gentle texture, under the noise's size
        if (x >= 96 && x < 160 && y >= 96 && y < 160) v = 0.4;
        if (y < 32) v = 0.0;
        clean.setSample(x, y, c, float(v));
      }
    }
  }
  const HostFrame input = noisy(clean, 8.0, 7), output = noisy(clean, 2.0, 8);
  // Noise clipped at black, as a file holds it.
  HostFrame clippedInput = input, clippedOutput = output;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      for (int32_t c = 1; c <= 3; ++c) {
        clippedInput.setSample(x, y, c, std::max(0.0f, input.sample(x, y, c)));
        clippedOutput.setSample(x, y, c, std::max(0.0f, output.sample(x, y, c)));
      }
    }
  }
  // Against the clean frame, with the noise of the black bars whole (float
  // frames hold values below 0).
  const FrameFigures with = ClipReport::measure(input, output, &clean);
  const FrameFigures without = ClipReport::measure(clippedInput, clippedOutput, nullptr);
  EXPECT_EQ(with.flatArea, FlatArea::cleanFlat);
  EXPECT_EQ(without.flatArea, FlatArea::noiseBlocks);
  EXPECT_NEAR(without.flatNoiseBefore, 8.0, 0.5);
  EXPECT_NEAR(without.flatNoiseAfter, 2.0, 0.2);
  EXPECT_NEAR(without.flatNoiseBefore / with.flatNoiseBefore, 1.0, 0.1);
  EXPECT_NEAR(without.flatNoiseAfter / with.flatNoiseAfter, 1.0, 0.1);
  EXPECT_NEAR(without.flatFraction, 64.0 * 64.0 / (side * side), 0.01);
}

TEST(ClipReport, FramesOfOtherSizesAreMeasuredWhereAllHavePixels) {
  const HostFrame clean = cleanFrame(HostPixelFormat::argb8);
  HostFrame smallClean(40, 30, HostPixelFormat::argb8);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      for (int32_t c = 0; c < 4; ++c) smallClean.setSample(x, y, c, clean.sample(x, y, c));
  const HostFrame input = noisy(clean, 8.0, 5);
  const FrameFigures f = ClipReport::measure(input, input, &smallClean);
  EXPECT_NEAR(f.flatNoiseBefore, 8.0, 0.8);
  EXPECT_EQ(f.flatNoiseBefore, f.flatNoiseAfter);
  EXPECT_EQ(f.psnrBefore, 0.0);  // no PSNR against a clean frame of another size
  // Too small for a block, an empty clean frame counts as none.
  EXPECT_EQ(ClipReport::measure(HostFrame(8, 8, HostPixelFormat::argb8), input, nullptr).flatNoiseBefore, 0.0);
  const HostFrame none;
  EXPECT_EQ(ClipReport::measure(input, input, &none).psnrBefore, 0.0);
}

TEST(ClipReport, SideBySideJoinsInputAndOutputInTheInputsFormat) {
  const HostFrame input = noisy(cleanFrame(HostPixelFormat::argb8), 8.0, 6);
  HostFrame output(50, 70, HostPixelFormat::argb16);
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < 50; ++x)
      for (int32_t c = 1; c <= 3; ++c) output.setSample(x, y, c, float((x + y + c) % 256) * 32768.0f / 255.0f);
  const HostFrame joined = ClipReport::sideBySide(input, output);
  ASSERT_EQ(joined.format(), HostPixelFormat::argb8);
  ASSERT_EQ(joined.width(), kWidth + 4 + 50);
  ASSERT_EQ(joined.height(), 70);
  for (int32_t y = 0; y < 70; ++y) {
    for (int32_t x = 0; x < joined.width(); ++x) {
      ASSERT_EQ(joined.sample(x, y, 0), 255.0f);
      for (int32_t c = 1; c <= 3; ++c) {
        float expected = 128.0f;  // the gap and below the shorter input
        if (x < kWidth && y < kHeight) expected = input.sample(x, y, c);
        if (x >= kWidth + 4) expected = float((x - kWidth - 4 + y + c) % 256);
        ASSERT_EQ(joined.sample(x, y, c), expected) << x << "," << y << "," << c;
      }
    }
  }
}

}  // namespace
