// One 1920 x 1080 frame through the host render road (temporal radius 2 and
// the spatial pass, factory settings) on the processor and with every tile
// on a PoCL device slot ("Use only GPU"), one run each, printed as a ratio;
// then the spatial pass of the frame with its device tile failing at the
// tile's first or last launch, against the processor's spatial pass: the
// fall-back overhead per failed tile. PoCL shares the processor's cores, so
// the ratio says how the device path runs here, not on a graphics processor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "tests/gpu/opencl/opencl_test_support.h"
#include "tests/support/pocl_device_layer.h"

namespace {

constexpr int64_t kW = 1920, kH = 1080;

NoiseProfile& profile() { return engine_fixtures::sharedProfile(); }

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void hostFrame() {
  using namespace filter_video_fixtures;
  static const FilterSettings settings = temporalSettings(2, true);
  Ring ring = staticRing(2, kW, kH, stUInt8);
  FilterEngine engine;
  engine_fixtures::attach(engine, profile(), settings);
  Image output;
  output.allocateLike(ring.centre(), false);
  driveAsHost(engine, ring, output);
}

void spatialFrame() {
  static Image* frame = [] {
    auto* f = new Image;
    engine_fixtures::makeNoisyFrame(*f, kW, kH, stUInt8, 3);
    return f;
  }();
  static const FilterSettings settings = engine_fixtures::spatialFactorySettings();
  FilterEngine engine;
  engine_fixtures::attach(engine, profile(), settings);
  Image output;
  engine.filterImageSpatial(*frame, output, stUInt8);
}

double frameProcessor = 0, framePocl = 0, spatialProcessor = 0, spatialPocl = 0, failFirst = 0, failLast = 0;
GPUCallCounts frameCalls, spatialCalls;

// Seconds of f, with the device layer's counts of it in calls.
double countedSeconds(const std::function<void()>& f, GPUCallCounts& calls) {
  const GPUCallCounts before = gpuCallCounts();
  const double s = seconds(f);
  calls = gpuCallCounts() - before;
  return s;
}

void printCalls(const char* what, double s, const GPUCallCounts& c) {
  std::printf("%s on PoCL: %.0f ms, %lld kernel launches, %lld uploads, %lld downloads, %lld device API calls\n", what,
              1000 * s, static_cast<long long>(c.launches), static_cast<long long>(c.uploads),
              static_cast<long long>(c.downloads), static_cast<long long>(c.calls));
}

void BM_HostFrameProcessor1080p(benchmark::State& state) {
  engine_fixtures::useVectorPaths();
  for (auto _ : state) frameProcessor = seconds(hostFrame);
}

void BM_HostFramePocl1080p(benchmark::State& state) {
  vvtest::PoclDeviceLayer layer("Benchmark", 1, true);
  if (!layer.ready()) {
    state.SkipWithError("no PoCL device");
    return;
  }
  hostFrame();  // builds the programs and fills the slot's scratch
  for (auto _ : state) framePocl = countedSeconds(hostFrame, frameCalls);
}

void BM_SpatialFallBack1080p(benchmark::State& state) {
  vvtest::PoclDeviceLayer layer("Benchmark", 1, true);
  if (!layer.ready()) {
    state.SkipWithError("no PoCL device");
    return;
  }
  spatialFrame();  // builds the programs and fills the slot's scratch
  spatialPocl = countedSeconds(spatialFrame, spatialCalls);
  const int64_t launches = spatialCalls.launches;
  for (auto _ : state) {
    GPUManager* manager = gpuManager;
    gpuManager = nullptr;
    spatialProcessor = seconds(spatialFrame);
    gpuManager = manager;
    for (int64_t nth : {int64_t{1}, launches}) {
      vvtest::CLCalls calls;
      calls.failAt(vvtest::CLCall::clEnqueueNDRangeKernel, nth);
      (nth == 1 ? failFirst : failLast) = seconds(spatialFrame);
      for (int64_t& count : gpuErrorCounts) count = 0;
    }
  }
}

}  // namespace

BENCHMARK(BM_HostFrameProcessor1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostFramePocl1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpatialFallBack1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (frameProcessor > 0 && framePocl > 0)
    std::printf("1920 x 1080 host frame: PoCL %.0f ms, processor %.0f ms, ratio PoCL / processor %.2f\n",
                1000 * framePocl, 1000 * frameProcessor, framePocl / frameProcessor);
  if (framePocl > 0) printCalls("1920 x 1080 host frame", framePocl, frameCalls);
  if (spatialPocl > 0) printCalls("1920 x 1080 spatial pass", spatialPocl, spatialCalls);
  if (spatialProcessor > 0 && failFirst > 0)
    std::printf("1920 x 1080 spatial pass: processor %.0f ms; one failed device tile adds %.0f ms failing at its "
                "first launch, %.0f ms at its last\n",
                1000 * spatialProcessor, 1000 * (failFirst - spatialProcessor), 1000 * (failLast - spatialProcessor));
  return 0;
}
