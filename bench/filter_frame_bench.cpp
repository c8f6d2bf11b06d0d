// The host render job on 1920 x 1080 8-bit RGB frames of a moving, noisy
// scene: temporal filter at radius 2 and the spatial filter at the default
// quality, driven as the host drives it (start, look-ahead offer from a
// second thread, finish), with 8 and with 1 processor workers. Each frame
// moves the window on by one frame of the clip, so every frame brings one
// new frame into the motion cache. Reports the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"

using namespace engine_fixtures;
using namespace filter_video_fixtures;

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080, kRadius = 2;
constexpr int64_t kClipFrames = 12;

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on this system
}

struct Clip {
  NoiseProfile profile;
  std::vector<std::unique_ptr<Image>> frames;
};

Clip& clip() {
  static Clip* made = [] {
    useVectorPaths();
    auto* c = new Clip;
    makeProfile(c->profile);
    const MovingScene scene(kWidth, kHeight, 2, 1, 6, 31);
    for (int64_t t = 0; t < kClipFrames; ++t) {
      c->frames.push_back(scene.frame(t - kClipFrames / 2, stUInt8, kSigma, 300 + static_cast<uint32_t>(t)));
    }
    return c;
  }();
  return *made;
}

void BM_FilterVideo1080p(benchmark::State& state) {
  Clip& c = clip();
  const int64_t saved = processorInfo.cpuWorkerCount;
  const int64_t savedAnalysis = processorInfo.analysisWorkerCount;
  processorInfo.cpuWorkerCount = state.range(0);
  processorInfo.analysisWorkerCount = state.range(0);
  FilterSettings settings = factoryFilterSettings;  // temporal filter on at radius 2, default quality
  settings.temporalRadius = kRadius;
  FilterEngine engine;
  attach(engine, c.profile, settings);
  Image output;
  int64_t index = 0;
  // The window of frame index i: clip frames i .. i + 2r, then the look-ahead frame.
  auto runFrame = [&] {
    Image* ring[2 * kRadius + 2];
    for (int64_t k = 0; k < 2 * kRadius + 2; ++k) ring[k] = c.frames[(index + k) % kClipFrames].get();
    engine.startFilterVideo(ring, &output, index);
    std::thread offer([&] { engine.offerLookAheadFrame(ring[2 * kRadius + 1]); });
    offer.join();
    ++index;
    return engine.finishFilterVideo();
  };
  // One untimed frame: derived parameters, grids, motion cache and scratch blocks in place.
  runFrame();
  for (auto _ : state) {
    if (!runFrame()) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(output.planes[0]);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.counters["peak_rss_MB"] = peakResidentMegabytes();
  processorInfo.cpuWorkerCount = saved;
  processorInfo.analysisWorkerCount = savedAnalysis;
}
BENCHMARK(BM_FilterVideo1080p)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The speed benchmark's own pass (the preferences' built-in record 1 on its
// 1920 x 1080 8-bit test pattern, profile built from the frames), timed by
// this program: the figure the speed benchmark's processor rate is checked
// against. Argument: processor workers, 0 for every logical processor.
void BM_SpeedBenchmarkPass1080p(benchmark::State& state) {
  useVectorPaths();
  const int64_t saved = processorInfo.cpuWorkerCount;
  processorInfo.cpuWorkerCount = state.range(0) > 0 ? state.range(0) : processorInfo.logicalCount;
  VVBenchmark speed(1, true);
  speed.setFrameSize(kWidth, kHeight);
  speed.setBitDepth(stUInt8);
  speed.setInterlaced(false);
  speed.prepare(nullptr, nullptr);
  speed.runPass();  // untimed: grids and scratch blocks in place
  for (auto _ : state) {
    if (!speed.runPass()) state.SkipWithError("pass failed");
    benchmark::DoNotOptimize(speed.outputImage.planes[0]);
  }
  speed.cleanup();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  processorInfo.cpuWorkerCount = saved;
}
BENCHMARK(BM_SpeedBenchmarkPass1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
