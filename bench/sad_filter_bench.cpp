// Block-matching filter over the tiles that cover one 1920 x 1080 plane, single
// thread, at the quality that uses it (index 4): for every tile of the tile
// side and border of that quality and level count, the level regions (tile
// plus margin) of the levels the block matching runs on (0..2), each filtered
// as the spatial denoiser does it: context, pattern passes on two planes (the
// second with an accumulator), block matching, release.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/processor_info.h"

namespace {

constexpr int64_t kFrameWidth = 1920, kFrameHeight = 1080;
constexpr int64_t kQuality = 4;
constexpr int64_t kBlockMatchingLevels = 3;  // levels with a block-matching amount

struct LevelJob {
  int64_t level, width, height;
};

// Level regions of every tile of the frame for a level count.
std::vector<LevelJob> tileJobs(int64_t levelCount) {
  const int64_t side = tileSizeTable[kQuality][levelCount - 1];
  const int64_t border = tileBorderTable[kQuality][levelCount - 1];
  const int64_t levels = levelCount < kBlockMatchingLevels ? levelCount : kBlockMatchingLevels;
  std::vector<LevelJob> jobs;
  for (int64_t y = 0; y < kFrameHeight; y += side)
    for (int64_t x = 0; x < kFrameWidth; x += side) {
      const int64_t w = std::min(side, kFrameWidth - x), h = std::min(side, kFrameHeight - y);
      const int64_t sx = std::max<int64_t>(0, x - border), sy = std::max<int64_t>(0, y - border);
      const int64_t ex = std::min(kFrameWidth, x + w + border), ey = std::min(kFrameHeight, y + h + border);
      PyramidGeometry geometry;
      computePyramidLevels(geometry, ex - sx, ey - sy);
      LevelRegion regions[kLevelRegionCount];
      computeLevelRegions(regions, geometry, TileRect{y - sy, x - sx, w, h}, levelRegionMargin[kQuality]);
      for (int64_t k = 0; k < levels; ++k) jobs.push_back({k, regions[k].columnCount, regions[k].rowCount});
    }
  return jobs;
}

std::vector<float> noise(int64_t n, float sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, sigma);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = d(rng);
  return v;
}

// Statistics measured from pure noise at each level; with `withPass`, one
// pattern pass per level (offsets of a 7 x 5 lattice).
SADFilterParams measuredParams(GrowingMemoryStack* stack, bool withPass) {
  SADFilterParams params;
  resetSADFilterParams(&params);
  const int64_t w = 256, h = 256;
  const std::vector<float> sample = noise(w * h, 8.0f, 7);
  for (int64_t k = 0; k < kBlockMatchingLevels; ++k) {
    SADFilterContext context;
    sadFilterPrepare(&context, w, h, stack);
    sadFilterAnalyseCPU(&context, sample.data(), sample.data(), w, h, k, &params);
    sadFilterRelease(&context);
    if (withPass) {
      params.passWeight[k][0] = 0.5f;
      params.passWeight[k][1] = 0.0f;
      for (int64_t i = 0; i < kSADUsedPairCount; ++i) {
        params.passOffsets[k][0][i][0] = static_cast<int8_t>(7 * (i % 7 - 3));
        params.passOffsets[k][0][i][1] = static_cast<int8_t>(5 * (i / 7 - 1) + (i % 7 == 3 ? 5 : 0));
      }
    }
  }
  return params;
}

// Arguments: level count (tile side and border of the quality tables) and
// whether one pattern pass runs per level.
void BM_SADFilterTiles(benchmark::State& state) {
  detectProcessorInfo();
  const int64_t levelCount = state.range(0);
  const bool withPass = state.range(1) != 0;
  GrowingMemoryStack stack;
  const SADFilterParams params = measuredParams(&stack, withPass);
  const std::vector<LevelJob> jobs = tileJobs(levelCount);
  int64_t largest = 0, samples = 0;
  for (const LevelJob& job : jobs) {
    largest = std::max(largest, job.width * job.height);
    samples += job.width * job.height;
  }
  const std::vector<float> z = noise(largest, 8.0f, 1), nz = noise(largest, 8.0f, 2);
  std::vector<float> zf(largest), nf(largest), scratch(largest), accumulator(largest), out(largest);
  for (auto _ : state) {
    for (const LevelJob& job : jobs) {
      SADFilterContext context;
      sadFilterPrepare(&context, job.width, job.height, &stack);
      sadFilterApplyPassesCPU(&context, z.data(), zf.data(), job.level, nullptr, scratch.data(), &params);
      sadFilterApplyPassesCPU(&context, nz.data(), nf.data(), job.level, accumulator.data(), scratch.data(),
                              &params);
      sadFilterDenoiseCPU(&context, nf.data(), zf.data(), out.data(), job.level, &params, 1.0f, 1.0f);
      sadFilterRelease(&context);
    }
    benchmark::ClobberMemory();
  }
  state.counters["tile_side"] = double(tileSizeTable[kQuality][levelCount - 1]);
  state.counters["level_planes"] = double(jobs.size());
  state.counters["Msamples"] = double(samples) / 1e6;
}

BENCHMARK(BM_SADFilterTiles)
    ->ArgsProduct({{1, 2, 5}, {0, 1}})
    ->ArgNames({"levels", "pass"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
