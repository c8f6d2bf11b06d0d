#include "engine/filter/analysis/uniform_area_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"

using namespace engine_fixtures;
using namespace profiling_fixtures;

namespace {

// The full-size search takes too long for the sanitizer's Debug build; there
// the frame is smaller and its largest area size that fits is 128.
#ifdef VV_SANITIZER_BUILD
constexpr int64_t kFrameWidth = 480, kFrameHeight = 180, kPatchSide = 170;
constexpr int64_t kFilterWidth = 320, kFilterHeight = 240;
#else
constexpr int64_t kFrameWidth = 1920, kFrameHeight = 1080, kPatchSide = 400;
constexpr int64_t kFilterWidth = 1280, kFilterHeight = 720;
#endif

class UniformAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = processorInfo.cpuWorkerCount;
    processorInfo.cpuWorkerCount = 4;
    useVectorPaths();
    engine_.setNoiseProfile(&profile_);
  }
  void TearDown() override { processorInfo.cpuWorkerCount = saved_; }

  int32_t search(const Image& frame) { return engine_.findUniformArea(frame, &x_, &y_, &w_, &h_); }

  int64_t saved_ = 1;
  NoiseProfile profile_;
  FilterEngine engine_;
  int64_t x_ = -7, y_ = -7, w_ = -7, h_ = -7;
};

TEST(UniformAreaResultCode, MapsSearchResultsToTaskBits) {
  const int32_t table[][2] = {{0, 1}, {1, 4}, {2, 8}, {3, 16}, {4, 32}, {5, 2}, {7, 1}, {-1, 1}};
  for (const auto& row : table) EXPECT_EQ(uniformAreaResultCode(row[0]), row[1]) << row[0];
}

TEST(UniformAreaPlan, CellSizeAndAreaSizesFollowTheFrame) {
  struct Case {
    int64_t width, height;
    bool ok;
    int64_t cell, columns, rows;
    int32_t sizeRow;
    int64_t firstSize, sizeCount;
    float firstWeight;
  };
  const Case cases[] = {
      {1920, 1080, true, 8, 240, 135, 0, 320, 6, 1.0f},
      {5000, 4000, true, 9, 555, 444, 2, 512, 7, 1.15f},
      {300, 110, true, 8, 37, 13, 0, 96, 3, 2.0f},  // 110 rows: 96 is the largest size that fits
      {48, 48, true, 8, 6, 6, 0, 48, 1, 6.0f},
      // Row bounds by pixel count: 2,621,440 and 10,485,760 still take the lower row.
      {2048, 1280, true, 8, 256, 160, 0, 320, 6, 1.0f},
      {2048, 1281, true, 8, 256, 160, 1, 512, 7, 1.0f},
      {4096, 2560, true, 8, 512, 320, 1, 512, 7, 1.0f},
      {4096, 2561, true, 8, 512, 320, 2, 512, 7, 1.15f},
      // The cell stops growing when a side is down to 4 cells.
      {3000000, 48, true, 10, 300000, 4, 2, 48, 1, 10.0f},
      {40, 40, false, 0, 0, 0, 0, 0, 0, 0.0f},
      {47, 1000, false, 0, 0, 0, 0, 0, 0, 0.0f},
      {7, 100, false, 0, 0, 0, 0, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    UniformAreaPlan plan;
    ASSERT_EQ(planUniformAreaSearch(c.width, c.height, &plan), c.ok) << c.width << " x " << c.height;
    if (!c.ok) continue;
    EXPECT_EQ(plan.cellSize, c.cell) << c.width << " x " << c.height;
    EXPECT_EQ(plan.columns, c.columns) << c.width << " x " << c.height;
    EXPECT_EQ(plan.rows, c.rows) << c.width << " x " << c.height;
    EXPECT_EQ(plan.sizeRow, c.sizeRow) << c.width << " x " << c.height;
    EXPECT_EQ(plan.sizes[0], c.firstSize) << c.width << " x " << c.height;
    EXPECT_EQ(plan.sizeCount, c.sizeCount) << c.width << " x " << c.height;
    EXPECT_EQ(plan.sizeWeights[0], c.firstWeight) << c.width << " x " << c.height;
    EXPECT_EQ(plan.sizes[plan.sizeCount - 1], 48);
  }
}

// The candidate score: size weight x clipping x brightness x level terms
// (noise over the curve, divided by n - 1) x soft clipping x level shape.
TEST(UniformAreaScore, ScoreOfTheLevelWalk) {
  auto models = [](const float* means, int64_t missingModel = -1, int64_t missingLevel = 5) {
    std::vector<NoiseParameters> m(3);
    for (int64_t k = 0; k < 3; ++k) {
      m[k].reset();
      for (int64_t lv = 0; lv < 5; ++lv) {
        if (k != missingModel || lv < missingLevel) m[k].bandMean(lv) = means[lv];
      }
    }
    return m;
  };
  const float halving[5] = {4.0f, 2.0f, 1.0f, 0.5f, -0.25f};  // signs do not count
  const float flat[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  const float u1[3] = {1.0f, 1.0f, 1.0f}, u15[3] = {1.0f, 1.5f, 1.0f};

  // X = 12, 6, 3, 1.5, 0.75: total 60, ratios 2 (no shape term): 1.15 x 5 x 1.5 x (1.5 x 60 / 4 / 2) x 2.
  EXPECT_FLOAT_EQ(uniformAreaScore(models(halving).data(), u15, 2.0f, 352.0f, 1.15f, 1, true), 194.0625f);
  // Equal levels: total 93, ratios 1, shape term 1 + 2 x 1.
  EXPECT_FLOAT_EQ(uniformAreaScore(models(flat).data(), u1, 1.0f, 96.0f, 1.0f, 0, false), 69.75f);
  // The walk stops at the first level one model does not hold: two levels, total 9.
  EXPECT_FLOAT_EQ(uniformAreaScore(models(flat, 2, 2).data(), u1, 1.0f, 96.0f, 1.0f, 0, false), 27.0f);
  // Fewer than two levels: no score (no division by n - 1 = 0).
  EXPECT_LT(uniformAreaScore(models(flat, 1, 1).data(), u1, 1.0f, 96.0f, 1.0f, 0, false), 0.0f);
  EXPECT_LT(uniformAreaScore(models(flat, 0, 0).data(), u1, 1.0f, 96.0f, 1.0f, 0, false), 0.0f);
}

TEST(BrightnessBins, GapsAreFilledFromTheValidBins) {
  struct Case {
    double in[8];
    double out[8];
  };
  const Case cases[] = {
      // no valid bin: flat at 1.0; one valid bin: flat at its value
      {{-1, -1, -1, -1, -1, -1, -1, -1}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {{-1, -1, -1, 3.5, -1, -1, -1, -1}, {3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5}},
      // a line: inner gaps from the fit, low end by the line (F < B / 3), high
      // end constant (V < 2B / 3)
      {{-1, 2, 3, -1, 5, -1, -1, -1}, {1, 2, 3, 4, 5, 5, 5, 5}},
      // high end by the line (V >= 2B / 3), low end constant (F >= B / 3)
      {{-1, -1, -1, 4, 5, -1, 7, -1}, {4, 4, 4, 4, 5, 6, 7, 8}},
      // a line that falls to zero below the first bin takes the bin above it
      {{-1, -1, 1, 2, 3, 4, 5, 6}, {1, 1, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    double bins[8];
    std::memcpy(bins, c.in, sizeof bins);
    completeBrightnessBins(bins, 8);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(bins[k], c.out[k], 1e-9) << "bin " << k << " of case " << c.in[3];
  }
}

TEST_F(UniformAreaTest, ResultCodesWithoutALargeCleanArea) {
  Image tiny;
  makeFlatArea(tiny, 40, 40, stUInt8, 100.0f, kSigma, 1);
  EXPECT_EQ(search(tiny), uarNoArea);
  EXPECT_EQ(x_, -7);
  EXPECT_EQ(w_, -7);
  EXPECT_EQ(engine_.progress(), 1.0f);

  // Every candidate has all channels clipped.
  Image clipped;
  clipped.allocate(400, 300, stUInt8, false, false, false);
  for (void* plane : clipped.planes) std::memset(plane, 255, 400 * 300);
  clipped.updateSignature();
  EXPECT_EQ(search(clipped), uarNoArea);
  EXPECT_EQ(x_, -7);

  Image frame;
  makeFlatArea(frame, 200, 200, stUInt8, 100.0f, kSigma, 2);
  AlwaysCancel cancel;
  engine_.setTerminateNotifier(&cancel);
  EXPECT_EQ(search(frame), uarCancelled);
  EXPECT_EQ(x_, -7);
  engine_.setTerminateNotifier(nullptr);

  // A frame of 110 rows fits 96 at most: a uniform area, but small; the same
  // with the red channel clipped is reported as clipped.
  Image low;
  makeFlatArea(low, 300, 110, stUInt8, 100.0f, kSigma, 4);
  EXPECT_EQ(search(low), uarSmallArea);
  EXPECT_EQ(w_, 96);
  EXPECT_EQ(h_, 96);
  EXPECT_GE(x_, 0);
  EXPECT_LE(x_ + w_, 300);
  EXPECT_LE(y_ + h_, 110);
  std::memset(low.planes[0], 255, 300 * 110);
  low.updateSignature();
  EXPECT_EQ(search(low), uarClipped);
}

// The worker mode of the curve: every core sample of an unclipped tile is
// counted once, in the bin of its brightness.
TEST_F(UniformAreaTest, BrightnessNoiseWorkerCountsEverySampleOnce) {
  Image frame;
  makeFlatArea(frame, 300, 200, stUInt8, 112.0f, kSigma, 3);
  SpatialTileGrid grid;
  ASSERT_TRUE(grid.layout(300, 200, 96, 96, 12, 48, 0, 0, 300, 200, 1));
  grid.resetForPass();
  const int64_t tiles = grid.finestLevel().count;
  std::vector<double> sums(tiles * kBrightnessNoiseBins, 0.0);
  std::vector<int64_t> counts(tiles * kBrightnessNoiseBins, 0);
  int64_t bins = kBrightnessNoiseBins;
  GrowingMemoryStack stacks[2];
  auto worker = std::make_unique<EngineWorkerThread>();
  worker->mode = EngineWorkerThread::ewmBrightnessNoise;
  worker->engine = &engine_;
  worker->sourceImage = &frame;
  worker->areaSearchArgs[0] = sums.data();
  worker->areaSearchArgs[1] = counts.data();
  worker->areaSearchArgs[2] = &bins;
  worker->grid = &grid;
  worker->stack = &stacks[1];
  ASSERT_EQ(worker->start(), 0);
  EXPECT_TRUE(accumulateBrightnessNoise(&engine_, &frame, sums.data(), counts.data(), bins, &grid, &stacks[0]));
  worker->join();
  EXPECT_EQ(worker->result, 1);

  int64_t total = 0;
  for (int64_t b = 0; b < bins; ++b) {
    int64_t n = 0;
    double sum = 0.0;
    for (int64_t t = 0; t < tiles; ++t) {
      n += counts[t * bins + b];
      sum += sums[t * bins + b];
    }
    total += n;
    if (b != 3) {
      EXPECT_EQ(n, 0) << "bin " << b;  // 112 * 8 / 256 = 3.5, the middle of bin 3
    } else {
      EXPECT_GT(n, 0);
      const double mean = sum / static_cast<double>(n);
      EXPECT_GT(mean, 0.0);
      EXPECT_LT(mean, 2.0 * kSigma);
    }
  }
  EXPECT_LE(total, 300 * 200);
  EXPECT_GT(total, 300 * 200 / 2);  // noise alone keeps most weights up
  EXPECT_TRUE(grid.finestLevelDone());
}

// A flat noisy patch planted in a textured frame is found; the profile built
// from it, saved and loaded again, drives the spatial filter on another
// frame with the same noise.
TEST_F(UniformAreaTest, PlantedPatchIsFoundAndProfilesTheNoise) {
  const Patch patch{kFrameWidth / 2 - kPatchSide / 3, (kFrameHeight - kPatchSide) / 2, kPatchSide};
  Image frame;
  makeTexturedFrame(frame, kFrameWidth, kFrameHeight, stUInt8, patch, 31);
  ASSERT_EQ(search(frame), uarFound);
  EXPECT_EQ(engine_.progress(), 1.0f);
  EXPECT_GE(w_, 128);
  EXPECT_EQ(w_, h_);
  EXPECT_GE(x_, patch.x);
  EXPECT_GE(y_, patch.y);
  EXPECT_LE(x_ + w_, patch.x + patch.side);
  EXPECT_LE(y_ + h_, patch.y + patch.side);

  Image area;
  frame.extractRegion(x_, y_, w_, h_, area, frame.sampleType);
  ASSERT_TRUE(engine_.buildProfile(area, 1));
  TempPath path("found.dnp");
  ASSERT_EQ(profile_.saveToFile(path.c_str(), true), 0);
  NoiseProfile loaded;
  bool rebuild = true;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), &rebuild), 0);
  ASSERT_EQ(loaded.ready, 1);

  Image other;
  makeNoisyFrame(other, kFilterWidth, kFilterHeight, stUInt8, 77);
  const FilterSettings settings = fullAmountSettings();
  FilterEngine filter;
  attach(filter, loaded, settings);
  Image output;
  ASSERT_TRUE(filter.filterImageSpatial(other, output, stUInt8));
  const double cut = flatAreaNoise(other) / flatAreaNoise(output);
  std::printf("found %lld x %lld at (%lld, %lld); flat-area noise cut %.2fx\n", static_cast<long long>(w_),
              static_cast<long long>(h_), static_cast<long long>(x_), static_cast<long long>(y_), cut);
  EXPECT_GE(cut, 3.0);
}

}  // namespace
