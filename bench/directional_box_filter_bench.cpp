// Directional box filter over a 1920 x 1080 float plane: rows, columns and two
// angled directions, radii 1 and 4, replicated edges; and setting up the line
// tables of an angled filter for that plane.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;

const std::vector<float>& floatPlane() {
  static const std::vector<float> plane = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 255.0f);
    std::vector<float> p(static_cast<size_t>(kPixels));
    for (float& v : p) v = d(rng);
    return p;
  }();
  return plane;
}

// Arguments: direction index (angle = index x pi / 16) and radius.
void BM_DirectionalApply(benchmark::State& state) {
  processorInfo.hasSSE41 = cpuHasSSE41();
  const float angle = float(state.range(0) * 3.14159265358979 / 16);
  DirectionalBoxFilter filter;
  filter.init(kWidth, kHeight, angle);
  const std::vector<float>& source = floatPlane();
  std::vector<float> target(source.size());
  for (auto _ : state) {
    filter.apply(source.data(), target.data(), state.range(1), false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_DirectionalApply)
    ->ArgNames({"direction", "radius"})
    ->ArgsProduct({{0, 8, 2, 6}, {1, 4}})
    ->Unit(benchmark::kMillisecond);

void BM_DirectionalInit(benchmark::State& state) {
  DirectionalBoxFilter filter;
  for (auto _ : state) {
    filter.reinit(kWidth, kHeight, 0.3926991f);
    benchmark::DoNotOptimize(filter.lines);
  }
}
BENCHMARK(BM_DirectionalInit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
