// Compression of 8-bit sample planes of a few hundred thousand bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/runtime/range_coder.h"

namespace {
// Packs and unpacks a plane of synthetic noise, timing each direction on its own. The samples
// cluster around 120 with a deviation of about 4, so few byte values are common and there is
// redundancy to remove. The same seed gives both benchmarks the same plane, and both rates count
// unpacked bytes.
std::vector<uint8_t> noisyPlane(size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 4.0);
  std::vector<uint8_t> p(n);
  for (auto& v : p) v = static_cast<uint8_t>(120 + static_cast<int>(noise(rng)));
  return p;
}
}  // namespace

static void BM_RangeCompress(benchmark::State& state) {
  const auto plane = noisyPlane(static_cast<size_t>(state.range(0)));
  // Leaves a tenth plus 16 bytes of room for data that grows: 300000 samples get a buffer of
  // 330016.
  std::vector<uint8_t> out(plane.size() * 11 / 10 + 16);
  int32_t n = 0;
  for (auto _ : state) {
    n = rangeCompress(plane.data(), static_cast<int64_t>(plane.size()), out.data(),
                      static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  // Packed size over plain size, so smaller is better.
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(plane.size());
}
BENCHMARK(BM_RangeCompress)->Arg(300000);

static void BM_RangeDecompress(benchmark::State& state) {
  const auto plane = noisyPlane(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> packed(plane.size() * 11 / 10 + 16), out(plane.size());
  // Packed once outside the timed loop; n is the packed length that each decompression needs.
  int32_t n = rangeCompress(plane.data(), static_cast<int64_t>(plane.size()), packed.data(),
                            static_cast<int32_t>(packed.size()));
  for (auto _ : state) {
    rangeDecompress(packed.data(), n, out.data(), static_cast<int64_t>(out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RangeDecompress)->Arg(300000);

BENCHMARK_MAIN();
