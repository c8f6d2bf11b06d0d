// The spatial pass of the host render road on a 1920 x 1080 8-bit RGB frame
// at the default quality, with 1 and with 8 processor workers.
#include <benchmark/benchmark.h>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

void BM_SpatialPass1080p(benchmark::State& state) {
  static NoiseProfile* profile = [] {
    useVectorPaths();
    auto* made = new NoiseProfile;
    makeProfile(*made);
    return made;
  }();
  static Image* frame = [] {
    auto* made = new Image;
    makeNoisyFrame(*made, 1920, 1080, stUInt8, 7);
    return made;
  }();
  const int64_t saved = processorInfo.cpuWorkerCount;
  processorInfo.cpuWorkerCount = state.range(0);
  const FilterSettings settings = spatialFactorySettings();
  FilterEngine engine;
  attach(engine, *profile, settings);
  engine.ensureScratchStacks();
  Image output;
  output.allocateLike(*frame, false);
  Image* frames[1] = {frame};
  int64_t index = 0;
  // One untimed frame: derived parameters, grid and scratch blocks in place.
  engine.filterFrame(frames, &output, index++, engine.scratchStack(0));
  for (auto _ : state) {
    if (!engine.filterFrame(frames, &output, index++, engine.scratchStack(0))) state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(output.planes[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  processorInfo.cpuWorkerCount = saved;
}
BENCHMARK(BM_SpatialPass1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
