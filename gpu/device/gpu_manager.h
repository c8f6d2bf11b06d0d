#pragma once
// The one owner of the graphics processors while the system runs: a table of
// worker slots, two per usable device. Slot i serves device index
// i mod deviceCount in round i div deviceCount; device indices below
// cudaDeviceCount are CUDA devices, the others OpenCL devices. Engine code
// reaches it through gpuManager and skips all device work while that is null.
#include <cstdint>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_api.h"

struct GPUDeviceLimits;
using GPUContext = void*;

struct GPUDeviceSlot {
  uint64_t ownerThread = 0;            // gpuThreadId of the holder; 0 = free
  GPUContext parkedContext = nullptr;  // the slot's context while no thread holds it
  GPUMemoryStack memoryStack;          // device scratch memory of the slot
  GPUDeviceLimits* limits = nullptr;   // built on the slot's first acquisition
};

class GPUManager {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kMaxSlots = 32;

  // A manager without devices: no slots, every budget to be computed.
  GPUManager();
  GPUManager(const GPUManager&) = delete;
  GPUManager& operator=(const GPUManager&) = delete;

  // Free slots of enabled devices whose round lies below workers
  // (0 = the configured workers per device).
  uint64_t countFreeSlots(int64_t workers);
  // Gives the calling thread a slot with its context current; false when it
  // already holds one or none is free.
  bool acquireDevice(GPUMemoryStack** stack, GPUApiKind* kind, int64_t workers, bool noThrow, bool sameKindOnly);
  // Gives the calling thread's slot back; nothing when it holds none.
  void releaseDevice(bool noThrow);
  // Counts an error against the calling thread's device.
  void registerDeviceError();
  // Device index of the calling thread's slot, -1 when it holds none.
  int getCurrentDeviceIndex();
  // 1 when the calling thread holds a slot of an OpenCL device, else 0.
  int isCurrentDeviceOpenCL();
  // Bytes the calling thread's device may use; 0 without a slot.
  uint64_t getMemoryBudget();

  uint64_t slotCount = 0;
  uint64_t freeSlotCount = 0;
  GPUDeviceSlot slots[kMaxSlots];
  uint64_t memoryBudget[kMaxDevices];  // all ones = to be computed
  VICommonCriticalSection lock;        // guards every field above

 private:
  // Slot index held by the calling thread, -1 when none; called under the lock.
  int64_t findCallerSlot() const;
};

// Null while the device layer is not started.
extern GPUManager* gpuManager;
