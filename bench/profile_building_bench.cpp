// The profiling operations of the editing window: a profile built from a
// 512 x 512 8-bit area, the uniform-area search of a 1920 x 1080 8-bit frame
// and the tuning on such a frame, with 1 and with 8 processor workers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_calibration.h"
#include "engine/filter/analysis/uniform_area_search.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"

using namespace engine_fixtures;
using namespace profiling_fixtures;

namespace {

// Calibration and vector paths in place before anything is timed.
void prepare() {
  static const bool done = [] {
    useVectorPaths();
    ensureSyntheticNoiseCalibration();
    return true;
  }();
  (void)done;
}

// An engine with a profile of its own, under the given processor worker
// count, which is restored when the run ends.
struct BenchEngine {
  explicit BenchEngine(int64_t workers) : savedWorkers(std::exchange(processorInfo.cpuWorkerCount, workers)) {
    engine.setNoiseProfile(&profile);
  }
  ~BenchEngine() { processorInfo.cpuWorkerCount = savedWorkers; }
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  int64_t savedWorkers;  // first: the count is set before the engine is made
  NoiseProfile profile;
  FilterEngine engine;
};

void BM_BuildProfile512(benchmark::State& state) {
  prepare();
  static Image* area = [] {
    auto* made = new Image;
    makeFlatArea(*made, 512, 512, stUInt8, 120.0f, kSigma, 3);
    return made;
  }();
  BenchEngine run(state.range(0));
  for (auto _ : state) {
    if (!run.engine.buildProfile(*area, 1)) state.SkipWithError("build cancelled");
    benchmark::DoNotOptimize(run.profile.signature);
  }
}
BENCHMARK(BM_BuildProfile512)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FindUniformArea1080p(benchmark::State& state) {
  prepare();
  static Image* frame = [] {
    auto* made = new Image;
    makeTexturedFrame(*made, 1920, 1080, stUInt8, Patch{810, 320, 400}, 31);
    return made;
  }();
  BenchEngine run(state.range(0));
  for (auto _ : state) {
    int64_t x = 0, y = 0, w = 0, h = 0;
    if (run.engine.findUniformArea(*frame, &x, &y, &w, &h) != uarFound) state.SkipWithError("patch not found");
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_FindUniformArea1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The tuning of a profile on a whole 1920 x 1080 frame (mode 0, as the
// automatic profiling does) and the adaptive gains of a render (mode 2),
// with 1 and with 8 analysis workers.
void BM_AutoFineTune1080p(benchmark::State& state) {
  prepare();
  const Patch patch{810, 320, 400};
  static Image* frame = [&] {
    auto* made = new Image;
    makeTexturedFrame(*made, 1920, 1080, stUInt8, patch, 7);
    return made;
  }();
  static NoiseProfile* built = buildPatchProfile(1920, 1080, patch);
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const int64_t savedWorkers = std::exchange(processorInfo.analysisWorkerCount, state.range(1));
  NoiseProfile profile;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  for (auto _ : state) {
    state.PauseTiming();
    profile.copyFrom(*built);
    state.ResumeTiming();
    float gains[3] = {};
    if (!engine.autoFineTune(frame, mode, nullptr, &gains[0], &gains[1], &gains[2], nullptr)) {
      state.SkipWithError("tuning failed");
    }
    benchmark::DoNotOptimize(gains);
  }
  processorInfo.analysisWorkerCount = savedWorkers;
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_AutoFineTune1080p)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({2, 1})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
