// Launch cost of the kernel-set machinery, not device speed: the per-thread
// kernel-data lookup every launch starts with (findOwned over a full table
// of 32 entries), and a whole math-set launch through the CUDA device layer
// into the stand-in driver, which records the launch and runs nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "gpu/filterkernels/gpu_module_data.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA
#include "gpu/device/cuda_api.h"
#include "gpu/device/cuda_driver.h"
#include "tools/cudastandin/cuda_standin_control.h"
#endif

namespace {

struct Record {
  int value = 0;
};

// 32 entries; the calling thread's is the last (hit) or absent (miss).
void fillTable(GPUModuleData<Record>& table, std::vector<Record>& records, bool ownLast) {
  table.init();
  std::thread other([&] {
    for (int i = 0; i < GPUModuleData<Record>::kCapacity - 1; ++i) table.add(&records[i]);
  });
  other.join();
  if (ownLast)
    table.add(&records.back());
  else
    std::thread([&] { table.add(&records.back()); }).join();
}

void BM_FindOwnedLastOf32(benchmark::State& state) {
  GPUModuleData<Record> table;
  std::vector<Record> records(GPUModuleData<Record>::kCapacity);
  fillTable(table, records, true);
  for (auto _ : state) benchmark::DoNotOptimize(table.findOwned());
  if (table.findOwned() != &records.back()) state.SkipWithError("wrong entry found");
}
BENCHMARK(BM_FindOwnedLastOf32);

void BM_FindOwnedMissOf32(benchmark::State& state) {
  GPUModuleData<Record> table;
  std::vector<Record> records(GPUModuleData<Record>::kCapacity);
  fillTable(table, records, false);
  for (auto _ : state) benchmark::DoNotOptimize(table.findOwned());
  if (table.findOwned() != nullptr) state.SkipWithError("an entry found");
}
BENCHMARK(BM_FindOwnedMissOf32);

#if VV_WITH_CUDA

// A context on a stand-in device with the math set loaded from a test image.
class StandinMath {
 public:
  StandinMath() {
    standinReset();
    if (!loadCudaDriverFrom(VV_CUDA_STANDIN_PATH)) return;
    standinAddDevice("bench", 7, 5, 1ull << 30, 512ull << 20);
    static const uint8_t bytes[] = {0x7F, 'b', 'e', 'n', 'c', 'h'};
    packed_ = kernelpack::packKernelImage(bytes, sizeof bytes);
    image_ = PackedKernelImage{packed_.data(), packed_.size()};
    for (const PackedKernelImage*& slot : MathKernelSet::cudaImages) slot = &image_;
    api_ = std::make_unique<CudaApi>();
    api_->init();
    gpuApis[gakCuda] = api_.get();
    registerCudaMathKernelSet();
    api_->createContext(0, 0, "", 0);
    standinKeepLog(0);  // a logged call allocates its entry
    math = gpuMathAPIs[gakCuda];
  }
  ~StandinMath() {
    if (api_) {
      api_->destroyContext();
      unregisterCudaMathKernelSet();
      gpuApis[gakCuda] = nullptr;
    }
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      MathKernelSet::cudaImages[slot] = MathKernelSet::builtCudaImages[slot];
    standinReset();
  }
  GPUMathAPI* math = nullptr;

 private:
  std::vector<uint8_t> packed_;
  PackedKernelImage image_{};
  std::unique_ptr<CudaApi> api_;
};

void BM_StandinLaunchKernel27(benchmark::State& state) {
  StandinMath setup;
  if (!setup.math) {
    state.SkipWithError("stand-in driver not loaded");
    return;
  }
  const GPUDim3 grid{16, 1, 1}, block{256, 1, 1};
  for (auto _ : state) setup.math->mathKernel27(grid, block, 1, 0, 2, 0, 3, 0, 4096);
  state.counters["launches"] = static_cast<double>(standinCalls("cuLaunchKernel"));
}
BENCHMARK(BM_StandinLaunchKernel27);

// The widest launch: 23 arguments.
void BM_StandinLaunchKernel25(benchmark::State& state) {
  StandinMath setup;
  if (!setup.math) {
    state.SkipWithError("stand-in driver not loaded");
    return;
  }
  const GPUDim3 grid{16, 1, 1}, block{256, 1, 1};
  for (auto _ : state)
    setup.math->mathKernel25(grid, block, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 4096);
}
BENCHMARK(BM_StandinLaunchKernel25);

#endif

}  // namespace

BENCHMARK_MAIN();
