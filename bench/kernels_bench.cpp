// Throughput of the window and block kernels on a 1920 x 1080 plane, SSE4.1
// path against the scalar reference: box-filter rows and columns (radius 4),
// and SAD 16 x 16 and 32 x 32 over every block of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/window_kernels.h"
#include "engine/runtime/window_kernels_reference.h"

namespace {

// Times each kernel twice on identical inputs, once through the plain function and once through
// its namesake in the reference namespace. A template parameter fixes the variant at compile time,
// and each benchmark first writes the global SSE4.1 flag, so it does not inherit the setting of
// the one before. Source planes are built once from fixed seeds and shared read-only, while a
// filter's target belongs to a single run. Rates count the pixels covered, so kernels of different
// block shapes can be compared.
constexpr int64_t kWidth = 1920, kHeight = 1080, kRadius = 4;
constexpr int64_t kPixels = kWidth * kHeight;

// The static is filled on the first call, which both filter benchmarks make before their timed
// loop. Later calls return the same plane, so rows and columns, vector and scalar, all filter the
// same numbers.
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

// Two 8-bit frames with 64 spare rows and columns, so shifted blocks stay inside.
struct BytePlanes {
  static constexpr int64_t kPitch = kWidth + 64;
  std::vector<uint8_t> a, b;
  // b takes its size from a, so a must stay declared before b: members are initialised in
  // declaration order, whatever the order written here.
  BytePlanes() : a(static_cast<size_t>(kPitch * (kHeight + 64))), b(a.size()) {
    std::mt19937 rng(2);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = uint8_t(rng());
      // Adds 0 to 15 and wraps modulo 256, so 250 + 15 is stored as 9. A few pixels therefore
      // differ by far more than 15.
      b[i] = uint8_t(a[i] + (rng() & 15));
    }
  }
};
const BytePlanes& bytePlanes() {
  static const BytePlanes planes;
  return planes;
}

// The flag is process-wide. On a processor without SSE4.1 it stays false even when on is true, so
// the benchmarks named "vector" still run there, with the flag off.
void useVectorPaths(bool on) { processorInfo.hasSSE41 = on && cpuHasSSE41(); }

template <bool kVector>
void BM_BoxFilterRows(benchmark::State& state) {
  useVectorPaths(kVector);
  const std::vector<float>& source = floatPlane();
  std::vector<float> target(source.size());
  for (auto _ : state) {
    // Three rows at a time, as the directional filter runs them.
    for (int64_t y = 0; y < kHeight; y += 3) {
      const float* s = source.data() + y * kWidth;
      float* t = target.data() + y * kWidth;
      if (kVector)
        boxFilterRow3(s, t, kWidth, kRadius, false);
      else
        reference::boxFilterRow3(s, t, kWidth, kRadius, false);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

template <bool kVector>
void BM_BoxFilterColumns(benchmark::State& state) {
  useVectorPaths(kVector);
  const std::vector<float>& source = floatPlane();
  std::vector<float> target(source.size());
  for (auto _ : state) {
    // Each call covers eight adjacent columns over the full height, and 1920 / 8 = 240 calls fill
    // the plane with no remainder.
    for (int64_t x = 0; x < kWidth; x += 8) {
      if (kVector)
        boxFilterColumns8(source.data() + x, target.data() + x, kWidth, kHeight, kRadius, false);
      else
        reference::boxFilterColumns8(source.data() + x, target.data() + x, kWidth, kHeight, kRadius, false);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

template <int kBlock, bool kVector>
void BM_Sad(benchmark::State& state) {
  useVectorPaths(kVector);
  const BytePlanes& planes = bytePlanes();
  const int64_t pitch = BytePlanes::kPitch;
  // Rows round up: both block sizes cover 1088 rows (68 x 16 or 34 x 32), 8 more than the frame.
  // With the displacement, the lowest row read is 1088 and the rightmost column 1922, inside the
  // 1144 rows and the pitch of 1984.
  const int64_t blocksX = kWidth / kBlock, blocksY = (kHeight + kBlock - 1) / kBlock;
  for (auto _ : state) {
    uint64_t total = 0;
    for (int64_t by = 0; by < blocksY; ++by)
      for (int64_t bx = 0; bx < blocksX; ++bx) {
        // The candidate block is displaced by (3, 1), as in a motion search.
        const uint8_t* a = planes.a.data() + by * kBlock * pitch + bx * kBlock;
        const uint8_t* b = planes.b.data() + (by * kBlock + 1) * pitch + bx * kBlock + 3;
        if (kBlock == 16)
          total += kVector ? sad16x16(a, b, pitch) : reference::sad16x16(a, b, pitch);
        else
          total += kVector ? sad32x32(a, b, pitch) : reference::sad32x32(a, b, pitch);
      }
    // Without a use of the sum, the compiler could drop SAD calls whose results nobody reads.
    benchmark::DoNotOptimize(total);
  }
  // Counts the 1088 rows really compared, not kPixels.
  state.SetItemsProcessed(state.iterations() * blocksX * blocksY * kBlock * kBlock);
}

BENCHMARK(BM_BoxFilterRows<true>)->Name("BoxFilterRows3/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxFilterRows<false>)->Name("BoxFilterRows3/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxFilterColumns<true>)->Name("BoxFilterColumns8/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxFilterColumns<false>)->Name("BoxFilterColumns8/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sad<16, true>)->Name("Sad16x16/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sad<16, false>)->Name("Sad16x16/scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sad<32, true>)->Name("Sad32x32/vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sad<32, false>)->Name("Sad32x32/scalar")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
