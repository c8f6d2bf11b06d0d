#include "gpu/device/gpu_manager.h"

#include "gpu/device/gpu_settings.h"

GPUManager* gpuManager = nullptr;

GPUManager::GPUManager() {
  lock.init();
  for (uint64_t& budget : memoryBudget) budget = ~uint64_t{0};
}

int64_t GPUManager::findCallerSlot() const {
  uint64_t self = gpuThreadId();
  uint64_t count = slotCount < kMaxSlots ? slotCount : kMaxSlots;
  for (uint64_t i = 0; i < count; ++i)
    if (slots[i].ownerThread == self) return static_cast<int64_t>(i);
  return -1;
}

int GPUManager::getCurrentDeviceIndex() {
  CriticalSectionLock hold(lock);
  int64_t slot = findCallerSlot();
  uint8_t devices = currentGPUSettings.deviceCount;
  if (slot < 0 || devices == 0) return -1;
  return static_cast<int>(slot % devices);
}

int GPUManager::isCurrentDeviceOpenCL() {
  CriticalSectionLock hold(lock);
  int device = getCurrentDeviceIndex();
  return device >= 0 && device >= currentGPUSettings.cudaDeviceCount ? 1 : 0;
}

// Slot hand-out. Device contexts come with the device layer's detection;
// until a device has been set up no slot can be handed out, so a manager
// answers "no free slot" and engine passes run on the processor.
uint64_t GPUManager::countFreeSlots(int64_t workers) {
  CriticalSectionLock hold(lock);
  const uint64_t devices = currentGPUSettings.deviceCount;
  if (devices == 0) return 0;
  const uint64_t limit = static_cast<uint64_t>(workers > 0 ? workers : currentGPUSettings.workersPerDevice);
  uint64_t free = 0;
  const uint64_t count = slotCount < kMaxSlots ? slotCount : kMaxSlots;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t device = i % devices;
    const bool enabled = device < kMaxDevices && currentGPUSettings.deviceEnabled[device];
    if (enabled && slots[i].ownerThread == 0 && slots[i].parkedContext && i / devices < limit) ++free;
  }
  return free;
}

bool GPUManager::acquireDevice(GPUMemoryStack**, GPUApiKind*, int64_t, bool, bool) { return false; }

void GPUManager::releaseDevice(bool) {}

void GPUManager::registerDeviceError() {}
