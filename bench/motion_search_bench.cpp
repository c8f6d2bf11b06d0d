// The motion stage on a 1920 x 1080 8-bit RGB frame against 4 neighbours with
// 8 processor workers: block search and compensated blending of every
// neighbour. "Cached" is the steady state of a video (every pyramid already
// in the frame cache, as when the look-ahead frame arrived in time); "Cold"
// builds all five structure pyramids and block means first.
#include <benchmark/benchmark.h>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/motion/motion_fixtures.h"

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

void runMotion(benchmark::State& state, bool cold) {
  static Frames* frames = new Frames;
  useVectorPaths(state.range(0));
  Stacks stacks;
  FilterEngine engine;
  MotionState motion(&engine, 0.25f);
  Image outputs[4];
  Image* outputList[4] = {&outputs[0], &outputs[1], &outputs[2], &outputs[3]};
  Image* neighbourList[4];
  for (int i = 0; i < 4; ++i) neighbourList[i] = frames->neighbours[i].get();
  NeighbourMotionRecord records[4] = {};
  uint32_t nextId = 1000;
  auto once = [&] {
    if (cold) {
      // New signatures: the frames count as unseen and are analysed again.
      frames->centre->signature = nextId++;
      for (auto& n : frames->neighbours) n->signature = nextId++;
    }
    return motion.compensateNeighbours(neighbourList, outputList, frames->centre.get(), 0, 4, false, records,
                                       stacks.get());
  };
  once();  // cache geometry, weight plane and scratch blocks in place
  for (auto _ : state) {
    if (!once()) state.SkipWithError("motion stage stopped");
    benchmark::DoNotOptimize(outputs[0].planes[0]);
  }
  state.counters["mean_vx_0"] = static_cast<double>(records[0].meanVectorX);
}

void BM_MotionCached1080p(benchmark::State& state) { runMotion(state, false); }
void BM_MotionCold1080p(benchmark::State& state) { runMotion(state, true); }

}  // namespace

BENCHMARK(BM_MotionCached1080p)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionCold1080p)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
