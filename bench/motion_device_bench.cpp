// The motion search of a 1920 x 1080 8-bit frame against 4 neighbours, on
// the processor and with graphics-processor slots on PoCL (OpenCL on this
// machine's processor), in one run; prints the PoCL time as a ratio of the
// processor's per worker count. Every pyramid is in the frame cache (the
// steady state of a video). PoCL shares the processor's cores, so the ratio
// says how the device path runs here, not on a graphics processor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/engine/filter/motion/motion_fixtures.h"
#include "tests/support/pocl_device_layer.h"

using namespace motion_fixtures;

namespace {

constexpr int64_t kW = 1920, kH = 1080;

struct Frames {
  std::unique_ptr<Image> centre;
  std::unique_ptr<Image> neighbours[4];
  Frames() {
    const Texture t = makeTexture(kW, kH, 16, 5);
    const int shifts[4][2] = {{3, 1}, {-3, -1}, {6, 2}, {-6, -2}};
    centre = makeFrame(t, kW, kH, stUInt8, 0, 0, 3.0f, 1);
    for (int i = 0; i < 4; ++i) neighbours[i] = makeFrame(t, kW, kH, stUInt8, shifts[i][0], shifts[i][1], 3.0f, 2 + i);
  }
};

std::map<std::pair<int64_t, bool>, double> secondsPerRun;

void runMotion(benchmark::State& state, bool pocl) {
  static Frames* frames = new Frames;
  useVectorPaths(state.range(0));
  std::unique_ptr<vvtest::PoclDeviceLayer> layer;
  if (pocl) {
    layer = std::make_unique<vvtest::PoclDeviceLayer>();
    currentGPUSettings.workersPerDevice = 2;
    if (!layer->ready()) {
      state.SkipWithError("no PoCL device");
      return;
    }
  }
  Stacks stacks;
  FilterEngine engine;
  MotionState motion(&engine, 0.25f);
  Image outputs[4];
  Image* outputList[4] = {&outputs[0], &outputs[1], &outputs[2], &outputs[3]};
  Image* neighbourList[4];
  for (int i = 0; i < 4; ++i) neighbourList[i] = frames->neighbours[i].get();
  NeighbourMotionRecord records[4] = {};
  auto once = [&] {
    return motion.compensateNeighbours(neighbourList, outputList, frames->centre.get(), 0, 4, false, records,
                                       stacks.get());
  };
  once();  // cache, scratch and device contexts in place
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!once()) state.SkipWithError("motion stage stopped");
    benchmark::DoNotOptimize(outputs[0].planes[0]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) secondsPerRun[{state.range(0), pocl}] = seconds / static_cast<double>(state.iterations());
  state.counters["device_error"] = motion.gpuErrorFlag.load();
  state.counters["mean_vx_0"] = static_cast<double>(records[0].meanVectorX);
}

void BM_MotionSearchProcessor1080p(benchmark::State& state) { runMotion(state, false); }
void BM_MotionSearchPocl1080p(benchmark::State& state) { runMotion(state, true); }

}  // namespace

BENCHMARK(BM_MotionSearchProcessor1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionSearchPocl1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int64_t workers : {1, 8}) {
    const auto cpu = secondsPerRun.find({workers, false}), pocl = secondsPerRun.find({workers, true});
    if (cpu == secondsPerRun.end() || pocl == secondsPerRun.end() || cpu->second <= 0) continue;
    std::printf("%lld workers: PoCL %.1f ms, processor %.1f ms, ratio PoCL / processor %.2f\n",
                static_cast<long long>(workers), 1000 * pocl->second, 1000 * cpu->second, pocl->second / cpu->second);
  }
  return 0;
}
