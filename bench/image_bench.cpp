// Throughput of the pixel conversions at 1920 x 1080: dithered quantisation
// of float planes and the split and merge of interleaved four-channel pixels,
// each on its vector path and on its one-at-a-time reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"

namespace {

// Times each conversion over a whole 1920 x 1080 frame, 2,073,600 pixels per iteration, in vector
// and scalar pairs that share one body, so the two differ only in the function called. Buffers are
// allocated, and the sources filled from fixed seeds, before the timed loop starts. Each loop then
// repeats the same call into the same destination and clobbers memory afterwards, so the stores
// cannot be dropped as unused. Throughput is reported in pixels, whatever the sample type or
// channel count.
constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kPixels = kWidth * kHeight;

// 32-byte aligned engine blocks, so the aligned vector paths apply.
template <typename T>
struct Buffer {
  // n counts elements, not bytes: a four-channel float frame asks for 4 * 2,073,600 * 4 =
  // 33,177,600 bytes. The contents start out unset.
  explicit Buffer(int64_t n) : data(static_cast<T*>(Malloc(n * static_cast<int64_t>(sizeof(T)), 0x0BE7C401u))) {}
  ~Buffer() { freeMemory(data); }
  // The destructor frees data, so a copy would free the same block twice.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  T* data;
};

void fillFloats(float* p, int64_t n, float lo, float hi) {
  // The constant seed gives the vector and scalar runs identical samples.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int64_t i = 0; i < n; ++i) p[i] = d(rng);
}

using QuantizeFunc = void (*)(const float*, int64_t, void*, int32_t, int64_t, int64_t, int64_t);

void quantize(benchmark::State& state, QuantizeFunc func, int32_t targetType) {
  Buffer<float> source(kPixels);
  Buffer<uint8_t> target(kPixels * sampleTypeBytes(targetType));
  // The range runs a little past both ends of 0..255, so samples a byte cannot hold are part of
  // the measured work.
  fillFloats(source.data, kPixels, -2.0f, 257.0f);
  for (auto _ : state) {
    // Strides are in bytes while width and height are in samples: a float source row is 1920 * 4 =
    // 7680 bytes, and the target stride follows the sample type.
    func(source.data, kWidth * 4, target.data, targetType, kWidth * sampleTypeBytes(targetType), kWidth, kHeight);
    benchmark::DoNotOptimize(target.data[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_QuantizeBytesDithered_Vector(benchmark::State& state) { quantize(state, quantizeFloatRows, stUInt8); }
void BM_QuantizeBytesDithered_Scalar(benchmark::State& state) { quantize(state, quantizeFloatRowsScalar, stUInt8); }
BENCHMARK(BM_QuantizeBytesDithered_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeBytesDithered_Scalar)->Unit(benchmark::kMillisecond);

struct BytePixels {
  BytePixels() : pixels(4 * kPixels), p0(kPixels), p1(kPixels), p2(kPixels), p3(kPixels) {
    std::mt19937 rng(5);
    // One generator draw per byte, of which the cast keeps the low eight bits.
    for (int64_t i = 0; i < 4 * kPixels; ++i) pixels.data[i] = static_cast<uint8_t>(rng());
  }
  Buffer<uint8_t> pixels, p0, p1, p2, p3;
};

struct FloatPixels {
  FloatPixels() : pixels(4 * kPixels), p0(kPixels), p1(kPixels), p2(kPixels), p3(kPixels) {
    fillFloats(pixels.data, 4 * kPixels, 0.0f, 1.0f);
  }
  Buffer<float> pixels, p0, p1, p2, p3;
};

template <bool Vector>
void BM_SplitPixels8(benchmark::State& state) {
  BytePixels b;
  // Vector is a template constant, so the choice is settled before the loop and both variants run
  // the same timing code.
  auto func = Vector ? splitPixels8 : splitPixels8Scalar;
  for (auto _ : state) {
    func(b.pixels.data, b.p0.data, b.p1.data, b.p2.data, b.p3.data, kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

template <bool Vector>
void BM_MergePixels8(benchmark::State& state) {
  BytePixels b;
  auto func = Vector ? mergePixels8 : mergePixels8Scalar;
  for (auto _ : state) {
    func(b.p0.data, b.p1.data, b.p2.data, b.p3.data, b.pixels.data, kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Host float input: 0..1 with square-root coding, scaled to 0..255.
template <bool Vector>
void BM_SplitPixelsFloat(benchmark::State& state) {
  FloatPixels f;
  auto func = Vector ? splitPixelsFloat : splitPixelsFloatScalar;
  for (auto _ : state) {
    func(f.pixels.data, f.p0.data, f.p1.data, f.p2.data, f.p3.data, true, 255.0f, kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Host float output: back to 0..1, squared.
template <bool Vector>
void BM_MergePixelsFloat(benchmark::State& state) {
  FloatPixels f;
  auto func = Vector ? mergePixelsFloat : mergePixelsFloatScalar;
  for (auto _ : state) {
    // The scale is the reciprocal of the split's 255, so the two directions use matching ranges.
    func(f.p0.data, f.p1.data, f.p2.data, f.p3.data, f.pixels.data, true, 1.0f / 255.0f, kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}

// Name replaces the template spelling with the suffix the quantise pair uses, so one filter on
// _Vector or _Scalar selects the same variant of every conversion.
BENCHMARK(BM_SplitPixels8<true>)->Name("BM_SplitPixels8_Vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPixels8<false>)->Name("BM_SplitPixels8_Scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixels8<true>)->Name("BM_MergePixels8_Vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixels8<false>)->Name("BM_MergePixels8_Scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPixelsFloat<true>)->Name("BM_SplitPixelsFloat_Vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPixelsFloat<false>)->Name("BM_SplitPixelsFloat_Scalar")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixelsFloat<true>)->Name("BM_MergePixelsFloat_Vector")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixelsFloat<false>)->Name("BM_MergePixelsFloat_Scalar")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
