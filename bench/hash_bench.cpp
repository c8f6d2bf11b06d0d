// hashMemory over whole image planes (content signatures), and hashBytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/runtime/hash.h"

static void BM_HashMemoryPlane(benchmark::State& state) {
  std::vector<uint8_t> plane(static_cast<size_t>(state.range(0)) + 1);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 131 + 7);
  // Offset by one byte: planes need not be aligned.
  for (auto _ : state) benchmark::DoNotOptimize(hashMemory(plane.data() + 1, state.range(0)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashMemoryPlane)->Arg(32768)->Arg(1920 * 1080 * 4);

static void BM_HashBytes(benchmark::State& state) {
  std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(hashBytes(block.data(), block.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashBytes)->Arg(62968);

BENCHMARK_MAIN();
