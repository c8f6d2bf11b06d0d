#pragma once
// A context on a stand-in CUDA device with one kernel set loaded from a
// test image, its limits as the GPU manager builds them, and the calling
// thread holding the last of the manager's slots: the set-up of the front
// ends' launch-cost benchmarks. Needs the stand-in driver (VV_WITH_CUDA).
#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/device/cuda_api.h"
#include "gpu/device/cuda_driver.h"
#include "tests/support/held_gpu_slot.h"
#include "tools/cudastandin/cuda_standin_control.h"
#include "tools/kernelpack/kernel_pack.h"

namespace vvtest {

// Set: the kernel set's class (its cudaImages and builtCudaImages);
// Register and Unregister: its CUDA registration functions.
template <typename Set, void (*Register)(), void (*Unregister)()>
class StandinSetSlot {
 public:
  StandinSetSlot() {
    standinReset();
    if (!loadCudaDriverFrom(VV_CUDA_STANDIN_PATH)) return;
    standinAddDevice("bench", 7, 5, 1ull << 30, 512ull << 20);
    static const uint8_t bytes[] = {0x7F, 'b', 'e', 'n', 'c', 'h'};
    packed_ = kernelpack::packKernelImage(bytes, sizeof bytes);
    image_ = PackedKernelImage{packed_.data(), packed_.size()};
    for (const PackedKernelImage*& slot : Set::cudaImages) slot = &image_;
    api_ = std::make_unique<CudaApi>();
    api_->init();
    gpuApis[gakCuda] = api_.get();
    Register();
    api_->createContext(0, 0, "", 0);
    limits_.reset(createDeviceLimits(gakCuda));
    slot_ = std::make_unique<HeldGpuSlot>(gakCuda, limits_.get(), GPUManager::kMaxSlots, GPUManager::kMaxSlots - 1);
    standinKeepLog(0);  // a logged call allocates its entry
    ready = true;
  }
  ~StandinSetSlot() {
    slot_.reset();
    if (api_) {
      api_->destroyContext();
      Unregister();
      gpuApis[gakCuda] = nullptr;
    }
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot) Set::cudaImages[slot] = Set::builtCudaImages[slot];
    standinReset();
  }
  StandinSetSlot(const StandinSetSlot&) = delete;
  StandinSetSlot& operator=(const StandinSetSlot&) = delete;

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
  std::unique_ptr<HeldGpuSlot> slot_;
};

}  // namespace vvtest
