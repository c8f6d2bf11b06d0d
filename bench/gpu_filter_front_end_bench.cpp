// Cost of one filter front-end call, not device speed: boxFilterAngledGpu on
// a worker that holds the last of 32 slots of the GPU manager, through the
// CUDA device layer into the stand-in driver (which records the launch and
// runs nothing). One call is the limits read, the interface-kind query, the
// directional choice (direction search, size class, table entry) and the
// launch; the target is at most 2 us and no allocation. Two choices: the
// tuned kernel of the CUDA table's entry for 45 degrees at 1551 x 3102, and
// the generic kernel at 30 degrees (no direction matches).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/filter_kernel_set.h"
#include "tests/support/held_gpu_slot.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA
#include "gpu/device/cuda_api.h"
#include "gpu/device/cuda_driver.h"
#include "tools/cudastandin/cuda_standin_control.h"
#endif

// Every allocation of the program and of the stand-in driver goes through
// these, so the calls can show that they allocate nothing. (GCC takes the
// free of a replaced operator delete for a mismatch once it inlines them.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<int64_t> allocations{0};
}
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace {

#if VV_WITH_CUDA

// A context on a stand-in device with the filter set loaded from a test
// image, its limits as the GPU manager builds them, held in slot 31 of 32.
class StandinFrontEnd {
 public:
  StandinFrontEnd() {
    standinReset();
    if (!loadCudaDriverFrom(VV_CUDA_STANDIN_PATH)) return;
    standinAddDevice("bench", 7, 5, 1ull << 30, 512ull << 20);
    static const uint8_t bytes[] = {0x7F, 'b', 'e', 'n', 'c', 'h'};
    packed_ = kernelpack::packKernelImage(bytes, sizeof bytes);
    image_ = PackedKernelImage{packed_.data(), packed_.size()};
    for (const PackedKernelImage*& slot : FilterKernelSet::cudaImages) slot = &image_;
    api_ = std::make_unique<CudaApi>();
    api_->init();
    gpuApis[gakCuda] = api_.get();
    registerCudaFilterKernelSet();
    api_->createContext(0, 0, "", 0);
    limits_.reset(createDeviceLimits(gakCuda));
    slot_ =
        std::make_unique<vvtest::HeldGpuSlot>(gakCuda, limits_.get(), GPUManager::kMaxSlots, GPUManager::kMaxSlots - 1);
    standinKeepLog(0);  // a logged call allocates its entry
    ready = true;
  }
  ~StandinFrontEnd() {
    slot_.reset();
    if (api_) {
      api_->destroyContext();
      unregisterCudaFilterKernelSet();
      gpuApis[gakCuda] = nullptr;
    }
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      FilterKernelSet::cudaImages[slot] = FilterKernelSet::builtCudaImages[slot];
    standinReset();
  }
  bool ready = false;
  const GPUDeviceLimits* limits() const { return limits_.get(); }

 private:
  struct FreeLimits {
    void operator()(GPUDeviceLimits* limits) const { deleteDeviceLimits(limits); }
  };
  std::vector<uint8_t> packed_;
  PackedKernelImage image_{};
  std::unique_ptr<CudaApi> api_;
  std::unique_ptr<GPUDeviceLimits, FreeLimits> limits_;
  std::unique_ptr<vvtest::HeldGpuSlot> slot_;
};

void runAngled(benchmark::State& state, int64_t w, int64_t h, float angle, int32_t expectedType) {
  StandinFrontEnd setup;
  if (!setup.ready) {
    state.SkipWithError("stand-in driver not loaded");
    return;
  }
  const GPURef src{0x1000, 0, 2}, dst{0x2000, 0, 2};
  const int64_t r = 2;
  // Allocations over a fixed number of calls, outside the timed loop (the
  // benchmark library may allocate when a run starts), after one call that
  // lets the stand-in make its counter of the launch call.
  constexpr int kCountedCalls = 10000;
  boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  const int64_t launchesBefore = standinCalls("cuLaunchKernel");
  const int64_t allocationsBefore = allocations.load();
  for (int i = 0; i < kCountedCalls; ++i) boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  const int64_t allocated = allocations.load() - allocationsBefore;
  const int64_t launched = standinCalls("cuLaunchKernel") - launchesBefore;
  for (auto _ : state) boxFilterAngledGpu(src, dst, w, h, r, 0, angle, 0.0f);
  state.counters["allocations"] = static_cast<double>(allocated);
  state.counters["type"] = static_cast<double>(chooseDirectionalLaunch(*setup.limits(), w, h, r, angle).type);
  if (allocated != 0) state.SkipWithError("the front end allocated");
  if (launched != kCountedCalls) state.SkipWithError("not one launch per call");
  if (chooseDirectionalLaunch(*setup.limits(), w, h, r, angle).type != expectedType)
    state.SkipWithError("another launch type than intended");
}

void BM_BoxFilterAngledTunedLastOf32Slots(benchmark::State& state) {
  runAngled(state, 1551, 3102, 0.7853982f, dltTunedDiagonal);
}
BENCHMARK(BM_BoxFilterAngledTunedLastOf32Slots);

void BM_BoxFilterAngledGenericLastOf32Slots(benchmark::State& state) {
  runAngled(state, 1920, 1080, 0.5235988f, dltGeneric);
}
BENCHMARK(BM_BoxFilterAngledGenericLastOf32Slots);

#endif

}  // namespace

BENCHMARK_MAIN();
