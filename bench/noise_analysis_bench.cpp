// Multiscale noise analysis of one Gaussian noise plane (five levels): a
// 512 x 512 plane at every quality index and at all of them at once (-1), and
// a full 1920 x 1080 plane at quality index 0. Quality index 4 runs without
// its block-matching stage, which is not part of the analysis yet. The scratch
// stack is reused between iterations, as an engine thread reuses its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/processor_info.h"

namespace {

std::vector<float> noisePlane(int64_t width, int64_t height) {
  std::mt19937 rng(17);
  std::normal_distribution<float> d(128.0f, 6.0f);
  std::vector<float> plane(static_cast<size_t>(width * height));
  for (float& v : plane) v = d(rng);
  return plane;
}

void runAnalysis(benchmark::State& state, int64_t width, int64_t height) {
  detectProcessorInfo();
  const auto quality = static_cast<int32_t>(state.range(0));
  const std::vector<float> plane = noisePlane(width, height);
  GrowingMemoryStack stack;
  NoiseParameters model;
  for (auto _ : state) {
    analyzePlaneNoise(plane.data(), width, height, &model, 5, quality, &stack);
    benchmark::DoNotOptimize(model.values[5]);
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}

void BM_Analyze512(benchmark::State& state) { runAnalysis(state, 512, 512); }
void BM_Analyze1080p(benchmark::State& state) { runAnalysis(state, 1920, 1080); }

void BM_AnalyzeLevels1080p(benchmark::State& state) {
  const std::vector<float> plane = noisePlane(1920, 1080);
  NoiseParameters model;
  for (auto _ : state) {
    analyzePlaneLevels(plane.data(), 1920, 1080, &model);
    benchmark::DoNotOptimize(model.values[5]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

}  // namespace

BENCHMARK(BM_Analyze512)->ArgName("quality")->DenseRange(0, 4)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analyze1080p)->ArgName("quality")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeLevels1080p)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
