#include "engine/filter/spatial/spatial_tile_denoiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/spatial/spatial_denoiser_fixtures.h"

namespace {

using namespace spatial_fixtures;

class SseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { processorInfo.hasSSE41 = cpuHasSSE41(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SseEnvironment);

bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> texturedPlane(int64_t w, int64_t h, uint32_t seed) {
  std::vector<float> p = gaussianNoise(w * h, kNoiseSigma, seed);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      p[size_t(y * w + x)] += 110.0f + 0.4f * float(x) + (x > w / 2 ? 50.0f : 0.0f) +
                              15.0f * std::sin(float(3 * x + y) * 0.5f);
  return p;
}

// Filters one whole plane (the inner rectangle is the plane) with sigma 1 everywhere.
std::vector<float> denoiseWhole(const std::vector<float>& source, int64_t w, int64_t h, const ChannelFilterParams& p,
                                GrowingMemoryStack& stack, std::vector<float>* bands = nullptr,
                                int32_t bandMode = 0, TerminateNotifier* cancel = nullptr) {
  std::vector<float> destination(source.size(), -7.0f);
  const std::vector<float> sigma = constantSigmaPyramid(w, h, p.levelCount);
  denoisePlanesSpatialCpu(cancel, source.data(), destination.data(), sigma.data(), w, h, TileRect{0, 0, w, h}, p,
                          measuredNoiseModel(), bands ? bands->data() : nullptr, bandMode, &stack);
  return destination;
}

// Filters a plane tile by tile as the spatial tile pass does: tiles of the
// quality's tile size, each filtered with its border of overlap and only its
// inner rectangle kept.
std::vector<float> denoiseInTiles(const std::vector<float>& image, int64_t width, int64_t height,
                                  const ChannelFilterParams& p, GrowingMemoryStack& stack) {
  const int64_t tile = tileSizeTable[p.qualityIndex][p.levelCount - 1];
  const int64_t border = tileBorderTable[p.qualityIndex][p.levelCount - 1];
  std::vector<float> out(image.size());
  for (int64_t ty = 0; ty < height; ty += tile)
    for (int64_t tx = 0; tx < width; tx += tile) {
      const int64_t iw = std::min(tile, width - tx), ih = std::min(tile, height - ty);
      const int64_t sx = std::max<int64_t>(0, tx - border), sy = std::max<int64_t>(0, ty - border);
      const int64_t sw = std::min(width, tx + iw + border) - sx, sh = std::min(height, ty + ih + border) - sy;
      std::vector<float> source(size_t(sw * sh)), destination(size_t(sw * sh));
      for (int64_t y = 0; y < sh; ++y)
        std::memcpy(&source[size_t(y * sw)], &image[size_t((sy + y) * width + sx)], size_t(sw) * sizeof(float));
      const std::vector<float> sigma = constantSigmaPyramid(sw, sh, p.levelCount);
      denoisePlanesSpatialCpu(nullptr, source.data(), destination.data(), sigma.data(), sw, sh,
                              TileRect{ty - sy, tx - sx, iw, ih}, p, measuredNoiseModel(), nullptr, 0, &stack);
      for (int64_t y = 0; y < ih; ++y)
        std::memcpy(&out[size_t((ty + y) * width + tx)], &destination[size_t((ty - sy + y) * sw + tx - sx)],
                    size_t(iw) * sizeof(float));
    }
  return out;
}

// Level `levels` of the plane's pyramid brought back to full size.
std::vector<float> lowPassAtFullSize(const std::vector<float>& plane, int64_t w, int64_t h, int64_t levels) {
  PyramidGeometry g;
  computePyramidLevels(g, w, h);
  std::vector<float> level = plane, spare(plane.size()), smooth(plane.size());
  DirectionalBoxFilter rows, columns;
  for (int64_t j = 0; j < levels; ++j) {
    rows.reinit(g.width[j], g.height[j], 0.0f);
    columns.reinit(g.width[j], g.height[j], 1.5707964f);
    rows.apply(level.data(), spare.data(), 1, false);
    columns.apply(spare.data(), smooth.data(), 1, false);
    downsamplePlane2x(smooth.data(), level.data(), g.width[j], g.height[j]);
  }
  for (int64_t j = levels; j > 0; --j) {
    upsamplePlane2x(level.data(), spare.data(), g.width[j], g.height[j], g.widthOdd[j - 1], g.heightOdd[j - 1]);
    std::swap(level, spare);
  }
  level.resize(plane.size());
  return level;
}

double rms(const std::vector<float>& a, const std::vector<float>& b, int64_t width, int64_t x0, int64_t y0,
           int64_t x1, int64_t y1) {
  double sum = 0;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      const double d = double(a[size_t(y * width + x)]) - b[size_t(y * width + x)];
      sum += d * d;
    }
  return std::sqrt(sum / double((x1 - x0) * (y1 - y0)));
}

// ---- nothing to do, and the bands

struct ZeroCase {
  int64_t quality, levels, width, height;
};

// With every amount and the sharpening 0 and no noise floor the destination
// is the source bit for bit: without a band output by the work test, with one
// because all corrections are zero. The bands then add up to the source minus
// its coarsest low-pass, and band k alone is that level's Laplacian band.
TEST(DenoisePlanesSpatial, ZeroAmountsKeepTheSourceAndSplitItIntoBands) {
  const ZeroCase cases[] = {{0, 3, 96, 80}, {1, 4, 101, 67}, {2, 4, 160, 160}, {3, 5, 123, 97}, {4, 5, 160, 144},
                            {4, 3, 64, 64}};
  GrowingMemoryStack stack;
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << ", " << c.levels << " levels, " << c.width << " x "
                                    << c.height);
    const int64_t n = c.width * c.height;
    const std::vector<float> source = texturedPlane(c.width, c.height, 11);
    ChannelFilterParams p = zeroAmountParams(c.quality, c.levels);
    p.blockMatchAmount[0] = 1.0f;
    EXPECT_TRUE(bitEqual(denoiseWhole(source, c.width, c.height, p, stack), source));

    std::vector<float> sum(size_t(n), 5.0f);
    EXPECT_TRUE(bitEqual(denoiseWhole(source, c.width, c.height, p, stack, &sum, kSpatialBandModeSum), source));
    const std::vector<float> low = lowPassAtFullSize(source, c.width, c.height, c.levels);
    for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(sum[size_t(i)], source[size_t(i)] - low[size_t(i)], 2e-3) << i;

    std::vector<float> bands(size_t(n * c.levels), 5.0f);
    EXPECT_TRUE(bitEqual(denoiseWhole(source, c.width, c.height, p, stack, &bands, 0), source));
    std::vector<float> finer = source;  // low-pass of the previous level at full size
    for (int64_t k = 0; k < c.levels; ++k) {
      const std::vector<float> coarser = lowPassAtFullSize(source, c.width, c.height, k + 1);
      for (int64_t i = 0; i < n; ++i)
        ASSERT_NEAR(bands[size_t(k * n + i)], finer[size_t(i)] - coarser[size_t(i)], 2e-3) << k << " " << i;
      finer = coarser;
    }
    EXPECT_EQ(stack.groupCount, 0);
  }
}

// ---- denoising

struct DenoiseCase {
  int64_t quality;
  bool blockMatching;
};

// The synthetic image with Gaussian noise of sigma 8, filtered in tiles with
// full amounts and a constant noise sigma of 1 (the footage's noise equals
// the profile's). On the two flat patches the noise left must be at most half
// of sigma, over the whole image the mean squared error must fall at least
// 4 times, and the rectangle's left edge (a step of 80 between columns 119
// and 120) must keep at least 90 % of its height between columns 116 and 123
// and still make at least 85 % of it between columns 119 and 120.
TEST(DenoisePlanesSpatial, RemovesNoiseAndKeepsEdges) {
  const DenoiseCase cases[] = {{2, false}, {1, false}, {3, false}, {4, true}};
  using Image = SyntheticImage;
  const Image image;
  const std::vector<float> noisy = image.noisy(99);
  const double noisyMse = std::pow(rms(noisy, image.clean, Image::kWidth, 0, 0, Image::kWidth, Image::kHeight), 2);
  GrowingMemoryStack stack;
  for (const DenoiseCase& c : cases) {
    SCOPED_TRACE(c.quality);
    const ChannelFilterParams p = channelParams(c.quality, 4, c.blockMatching);
    const std::vector<float> out = denoiseInTiles(noisy, Image::kWidth, Image::kHeight, p, stack);

    for (const auto& f : Image::kFlat) {
      const double flatRms = rms(out, image.clean, Image::kWidth, f[0], f[1], f[2], f[3]);
      EXPECT_LE(flatRms, 0.5 * kNoiseSigma) << "flat patch at " << f[0] << ", " << f[1];
    }
    const double mse = std::pow(rms(out, image.clean, Image::kWidth, 0, 0, Image::kWidth, Image::kHeight), 2);
    EXPECT_LE(mse * 4, noisyMse) << "mse " << mse << " of " << noisyMse;

    // Mean profile across the left edge over its middle rows.
    auto column = [&](int64_t x) {
      double sum = 0;
      for (int64_t y = Image::kRect[1] + 16; y < Image::kRect[3] - 16; ++y) sum += out[size_t(y * Image::kWidth + x)];
      return sum / double(Image::kRect[3] - Image::kRect[1] - 32);
    };
    const double step = Image::kRectValue - Image::kBackground;
    const int64_t e = Image::kEdgeX;
    EXPECT_GE(column(e + 3) - column(e - 4), 0.9 * step);
    EXPECT_GE(column(e) - column(e - 1), 0.85 * step);
    EXPECT_EQ(stack.groupCount, 0);
  }
}

// The same input gives the same bits: on one stack twice, and on a stack
// whose cached blocks hold stale bytes.
TEST(DenoisePlanesSpatial, RepeatedRunsAreIdentical) {
  const std::vector<float> source = texturedPlane(150, 130, 5);
  for (int64_t q : {2, 4}) {
    SCOPED_TRACE(q);
    ChannelFilterParams p = channelParams(q, 5, q == 4);
    p.sharpening[0] = 0.5f;
    p.edgeSmoothing[0] = 0.5f;
    p.residualNoiseFloor = 0.3f;
    GrowingMemoryStack stack;
    const std::vector<float> first = denoiseWhole(source, 150, 130, p, stack);
    EXPECT_TRUE(bitEqual(denoiseWhole(source, 150, 130, p, stack), first));
    GrowingMemoryStack poisoned;
    poisonStack(poisoned, 8 << 20, 12);
    EXPECT_TRUE(bitEqual(denoiseWhole(source, 150, 130, p, poisoned), first));
    for (float v : first) ASSERT_TRUE(std::isfinite(v));
  }
}

// Planes down to a single sample, whose coarse levels are empty or lie
// beyond twice the plane's size in the band buffer (4 x 4: level 2 starts at
// float 32): zero amounts keep the source bit for bit and give the bands
// of the pyramid (an empty low-pass counts as 0), full amounts stay finite.
TEST(DenoisePlanesSpatial, TinyPlanes) {
  const int64_t sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {5, 5}, {7, 3}, {17, 9}, {9, 17}, {23, 31}};
  GrowingMemoryStack stack;
  for (const auto& size : sizes)
    for (int64_t q : {0, 2, 4})
      for (int64_t levels : {3, 5}) {
        const int64_t w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", quality " << q << ", " << levels << " levels");
        const std::vector<float> source = texturedPlane(w, h, 3);
        std::vector<float> bands(size_t(w * h * levels));
        EXPECT_TRUE(bitEqual(denoiseWhole(source, w, h, zeroAmountParams(q, levels), stack, &bands,
                                          kSpatialBandModeSum),
                             source));
        const std::vector<float> low = lowPassAtFullSize(source, w, h, levels);
        for (int64_t i = 0; i < w * h; ++i)
          ASSERT_NEAR(bands[size_t(i)], source[size_t(i)] - low[size_t(i)], 2e-3) << i;
        ChannelFilterParams p = channelParams(q, levels, q == 4);
        p.sharpening[0] = 1.0f;
        for (float v : denoiseWhole(source, w, h, p, stack, &bands, kSpatialBandModeSum)) ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(stack.groupCount, 0);
      }
}

// ---- cancellation and arguments

// A cancel at the first check point of the coarsest level, or a few later,
// returns with all scratch given back.
TEST(DenoisePlanesSpatial, CancelReturnsTheScratch) {
  const std::vector<float> source = texturedPlane(128, 112, 8);
  GrowingMemoryStack stack;
  for (int64_t after : {1, 2, 3, 6}) {
    SCOPED_TRACE(after);
    CountingNotifier cancel(after);
    denoiseWhole(source, 128, 112, channelParams(4, 5, true), stack, nullptr, 0, &cancel);
    EXPECT_GE(cancel.asked.load(), after);
    EXPECT_EQ(stack.groupCount, 0);
    EXPECT_EQ(stack.depth[0], 0);
  }
}

TEST(DenoisePlanesSpatial, RejectsBadArguments) {
  GrowingMemoryStack stack;
  const int64_t w = 32, h = 24;
  std::vector<float> source(size_t(w * h), 1.0f), destination(source.size());
  const std::vector<float> sigma = constantSigmaPyramid(w, h, 5);
  auto call = [&](const ChannelFilterParams& p, TileRect inner, float* dst) {
    denoisePlanesSpatialCpu(nullptr, source.data(), dst, sigma.data(), w, h, inner, p, measuredNoiseModel(), nullptr,
                            0, &stack);
  };
  const TileRect whole{0, 0, w, h};
  ChannelFilterParams p = channelParams(2, 4);
  EXPECT_NO_THROW(call(p, whole, destination.data()));
  EXPECT_NO_THROW(call(p, TileRect{4, 8, 8, 8}, destination.data()));
  EXPECT_THROW(call(p, whole, source.data()), std::invalid_argument);
  EXPECT_THROW(call(p, TileRect{0, 0, w + 1, h}, destination.data()), std::invalid_argument);
  EXPECT_THROW(call(p, TileRect{-1, 0, 4, 4}, destination.data()), std::invalid_argument);
  EXPECT_THROW(call(p, TileRect{0, 0, 0, h}, destination.data()), std::invalid_argument);
  for (int64_t levels : {0, 6}) {
    p.levelCount = levels;
    EXPECT_THROW(call(p, whole, destination.data()), std::invalid_argument);
  }
  p = channelParams(5, 4);
  EXPECT_THROW(call(p, whole, destination.data()), std::invalid_argument);
  EXPECT_EQ(stack.groupCount, 0);
}

}  // namespace
