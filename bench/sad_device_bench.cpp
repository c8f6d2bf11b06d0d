// The block matching of one 1920 x 1080 level plane on the processor
// (sadFilterDenoiseCPU, one thread) and on a graphics-processor slot on PoCL
// (sadFilterDenoiseGPU; OpenCL on this machine's processor), one run each;
// prints the PoCL time as a ratio of the processor's. PoCL shares the
// processor's cores, so the ratio says how the device path runs here, not
// on a graphics processor. The device time includes the download of the
// result (the launches are asynchronous).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/filterkernels/sad_filter_gpu.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "tests/support/pocl_device_layer.h"

namespace {

// Runs the same denoising call on the same planes with the processor and with a PoCL slot, each
// leaving its seconds in a global that main turns into a ratio. The input, including the noise
// statistics the filter needs, is built once and shared. The device run has to acquire a slot,
// upload tables and planes, and give the slot back afterwards; only the filter, its context and
// the download are timed.
constexpr int64_t kW = 1920, kH = 1080;

// A textured plane with noise and its guide.
struct Planes {
  std::vector<float> p, q;
  SADFilterParams params;
  Planes() : p(kW * kH), q(kW * kH) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int64_t y = 0; y < kH; ++y)
      for (int64_t x = 0; x < kW; ++x) {
        // A smooth wave of amplitude 40 plus a step of 25 on every third 13 x 17 tile, so the
        // matching meets both gradients and hard edges.
        const float texture = 40.0f * std::sin(0.07f * float(x)) * std::cos(0.05f * float(y)) +
                              25.0f * float(((x / 13) + (y / 17)) % 3 == 0);
        p[y * kW + x] = texture + noise(rng);
        // The guide repeats p, noise included, and adds fresh noise of half the strength, so the
        // two planes are similar but not equal.
        q[y * kW + x] = p[y * kW + x] + 0.5f * noise(rng);
      }
    // Statistics of pure noise, as a profile holds them.
    resetSADFilterParams(&params);
    std::vector<float> sample(128 * 128);
    for (float& v : sample) v = noise(rng);
    GrowingMemoryStack stack;
    SADFilterContext measure;
    // The context is sized for the 128 x 128 sample, not for the frame. It is given the local
    // stack, so it is released before that stack goes out of scope.
    sadFilterPrepare(&measure, 128, 128, &stack);
    sadFilterAnalyseCPU(&measure, sample.data(), sample.data(), 128, 128, 0, &params);
    sadFilterRelease(&measure);
    // Comes last, so it replaces whatever the reset and the analysis left in this entry.
    params.passWeight[0][0] = 0.0f;
  }
};

Planes& planes() {
  static Planes* made = new Planes;
  return *made;
}

// Zero means "not measured". Each iteration overwrites the value, so it holds the last run, not a
// mean.
double processorSeconds = 0.0, poclSeconds = 0.0;

void BM_SadFilterProcessor1080p(benchmark::State& state) {
  Planes& in = planes();
  GrowingMemoryStack stack;
  SADFilterContext context;
  // Prepared outside the timed part, whereas the device benchmark sets up and releases its context
  // inside it.
  sadFilterPrepare(&context, kW, kH, &stack);
  std::vector<float> r(kW * kH);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    sadFilterDenoiseCPU(&context, in.p.data(), in.q.data(), r.data(), 0, &in.params, 1.0f, 1.0f);
    processorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(r.data());
  }
  sadFilterRelease(&context);
}

void BM_SadFilterPocl1080p(benchmark::State& state) {
  Planes& in = planes();
  // Declared before everything that uses the device, so it is destroyed last, after the slot has
  // been returned.
  vvtest::PoclDeviceLayer layer("Benchmark", 1);
  if (!layer.ready()) {
    state.SkipWithError("no PoCL device");
    return;
  }
  GPUMemoryStack* deviceStack = nullptr;
  GPUApiKind kind{};
  if (!gpuManager->acquireDevice(&deviceStack, &kind, 1, false, false)) {
    state.SkipWithError("no device slot");
    return;
  }
  GPUApi& api = *currentGpuApi(gpuManager);
  std::vector<float> r(kW * kH);
  try {
    GrowingMemoryStack hostStack;
    // Lives inside the try block, so it ends before releaseDevice on both the normal and the error
    // path.
    GpuMemoryStackScope scope(deviceStack);
    SADGpuTables tables;
    sadUploadSearchTables(&in.params, &in.params, &in.params, &tables, &hostStack, &scope);
    GPUBufferRef p{0, 0, 2}, q{0, 0, 2}, out{0, 0, 2};
    const int64_t bytes = kW * kH * 4;
    // Takes buffer and size pairs up to the closing nullptr, here three planes of 8,294,400 bytes
    // each.
    scope.take(0, &p, bytes, &q, bytes, &out, bytes, nullptr);
    api.copyToBuffer(in.p.data(), p, static_cast<uint32_t>(bytes));
    api.copyToBuffer(in.q.data(), q, static_cast<uint32_t>(bytes));
    // Waits for the uploads, so that none of their time falls into the measured part.
    api.synchronize();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      SADGpuContext context;
      sadGpuContextInit(&context, kW, kH, &tables, deviceStack);
      sadFilterDenoiseGPU(&context, p, q, out, 0, &in.params, 1.0f, 1.0f);
      api.copyFromBuffer(out, r.data(), static_cast<uint32_t>(bytes));
      sadGpuContextRelease(&context);
      poclSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  } catch (const GPUError&) {
    state.SkipWithError("device error");
  }
  // Reached after a GPUError too, because the handler above swallows it; otherwise the slot would
  // stay taken.
  gpuManager->releaseDevice(false);
}

}  // namespace

// One iteration each, so the global times describe the same single run that the benchmark reports.
BENCHMARK(BM_SadFilterProcessor1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SadFilterPocl1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If either benchmark was skipped or filtered out, its time is still zero; the test then omits
  // the line and avoids dividing by zero.
  if (processorSeconds > 0.0 && poclSeconds > 0.0)
    std::printf("1920 x 1080 block matching: PoCL %.0f ms, processor %.0f ms, ratio PoCL / processor %.2f\n",
                1000 * poclSeconds, 1000 * processorSeconds, poclSeconds / processorSeconds);
  return 0;
}
