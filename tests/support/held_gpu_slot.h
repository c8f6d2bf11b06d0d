#pragma once
// What a kernel front end sees of a worker that holds a device slot,
// without detection: a GPU manager installed as gpuManager whose slots all
// serve one device of the kind given, the calling thread holding slot
// `held` with the limits given and the other slots held by other
// (made-up) threads. Restores gpuManager and currentGPUSettings when it goes.
#include <cstdint>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

namespace vvtest {

class HeldGpuSlot {
 public:
  HeldGpuSlot(GPUApiKind kind, GPUDeviceLimits* limits, int slots = 1, int held = 0)
      : savedSettings_(currentGPUSettings), savedManager_(gpuManager) {
    currentGPUSettings.deviceCount = 1;
    currentGPUSettings.cudaDeviceCount = kind == gakCuda ? 1 : 0;
    currentGPUSettings.openclDeviceCount = kind == gakOpenCL ? 1 : 0;
    currentGPUSettings.deviceEnabled[0] = 1;
    manager.slotCount = static_cast<uint64_t>(slots);
    manager.freeSlotCount = 0;
    for (int i = 0; i < slots; ++i) manager.slots[i].ownerThread = i == held ? gpuThreadId() : 0xBEEF0000u + i;
    manager.slots[held].limits = limits;
    held_ = held;
    gpuManager = &manager;
  }
  ~HeldGpuSlot() {
    for (GPUDeviceSlot& slot : manager.slots) {
      slot.ownerThread = 0;
      slot.limits = nullptr;
    }
    gpuManager = savedManager_;
    currentGPUSettings = savedSettings_;
  }
  HeldGpuSlot(const HeldGpuSlot&) = delete;
  HeldGpuSlot& operator=(const HeldGpuSlot&) = delete;

  void setLimits(GPUDeviceLimits* limits) { manager.slots[held_].limits = limits; }
  // The caller gives its slot up (and holds none).
  void release() { manager.slots[held_].ownerThread = 0; }

  GPUManager manager;

 private:
  GPUSettings savedSettings_;
  GPUManager* savedManager_;
  int held_ = 0;
};

}  // namespace vvtest
