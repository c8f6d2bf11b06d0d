#pragma once
// The one owner of the graphics processors while the system runs. Created
// by startupGPU, it detects the devices of both interfaces, writes the
// detection report into GPUDetectionLog and builds a table of worker slots,
// two per usable device. Engine worker threads take a slot before a device
// pass and give it back afterwards; a slot keeps its context parked between
// uses, so later passes re-use it.
//
// Slot i serves device index d = i mod N in round i div N, N being
// currentGPUSettings.deviceCount; device indices below cudaDeviceCount are
// CUDA devices, the others OpenCL devices; the native device number of d is
// currentGPUSettings.deviceNumbers[d]. Engine code reaches the manager
// through gpuManager and skips all device work while that is null. The slot
// stacks reach their device through gpuManager, so the manager in use is
// the one gpuManager points at.
//
// Lock order: the manager's lock before an interface object's lock.
// Context creation, re-use and parking run outside the lock; the memory
// query of getMemoryBudget and the purges of parked contexts inside it.
#include <cstdint>
#include <string>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_settings.h"

struct GPUDeviceLimits;
class GPULogText;

using GPUMakeLimits = GPUDeviceLimits* (*)(GPUApiKind kind);
using GPUFreeLimits = void (*)(GPUDeviceLimits* limits);

// One programming interface as detection sees it: checkDriver appends the
// interface's driver lines to the log and answers whether the interface may
// be tried (it calls the GPUInitHooks around its first driver calls);
// create makes the API object, on which detection then calls init. An entry
// without create contributes no devices and no lines.
struct GPUInterfaceEntry {
  bool (*checkDriver)(GPULogText* log) = nullptr;
  GPUApi* (*create)() = nullptr;
};
// [gakCuda] then [gakOpenCL], defined in gpu_interface_table.cpp, where the
// CUDA and OpenCL device files enter their driver checks and factories;
// tests put stand-ins in.
extern GPUInterfaceEntry gpuInterfaceTable[2];

enum GPUPendingAction : int32_t {
  gpaNone = 0,
  gpaApplySettings = 1,  // settings waiting for the last busy slot (includes the purge)
  gpaPurgeContexts = 2,  // parked contexts to be destroyed when the last busy slot is released
};

struct GPUDeviceSlot {
  uint64_t ownerThread = 0;            // gpuThreadId of the holder; 0 = free
  GPUContext parkedContext = nullptr;  // the slot's context while no thread holds it
  GPUMemoryStack memoryStack;          // device scratch memory of the slot
  GPUDeviceLimits* limits = nullptr;   // built on the slot's first acquisition
  // The largest single buffer the slot's device hands out (bytes); 0 =
  // the device gave none, no cap.
  int64_t largestAllocation = -1;      // -1 = not read yet
};

class GPUManager {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kMaxSlots = 32;

  // A manager without devices and without detection: no slots, every budget
  // to be computed. For callers that set the table up themselves.
  GPUManager();
  // Detects the devices through gpuInterfaceTable (CUDA first, then
  // OpenCL), headed by header when given; at most kMaxDevices usable
  // devices. makeLimits builds a slot's limits on its first acquisition,
  // freeLimits frees them with the manager. Never fails: an interface whose
  // driver check, init or count fails contributes no devices.
  GPUManager(GPUMakeLimits makeLimits, GPUFreeLimits freeLimits, const char* header);
  // Destroys every parked context of a free slot (a failure leaves it
  // parked), frees the slots' limits and deletes the interface objects that
  // detection created, OpenCL first.
  ~GPUManager();
  GPUManager(const GPUManager&) = delete;
  GPUManager& operator=(const GPUManager&) = delete;

  // Free slots of enabled devices whose round lies below workers
  // (0 = the configured workers per device).
  uint64_t countFreeSlots(int64_t workers);
  // Gives the calling thread the first free slot in slot order of an enabled
  // device, in a round below workers (0 = configured) and, with
  // sameKindOnly, of the kind passed in; makes its context current (the
  // parked one, else a new one) and outputs its memory stack and kind.
  // False when the thread already holds a slot or none fits; a failing
  // context gives the slot back and returns false (noThrow) or rethrows.
  bool acquireDevice(GPUMemoryStack** stack, GPUApiKind* kind, int64_t workers, bool noThrow, bool sameKindOnly);
  // Gives the calling thread's slot back with its context parked (trimming
  // its stack first when trimMemoryOnRelease is set); nothing when it holds
  // none. The last release runs a pending settings change or purge. The
  // slot is always given back: a context that cannot be parked is
  // destroyed; the first failure is then rethrown unless noThrow.
  void releaseDevice(bool noThrow);
  // Bytes the calling thread's device may use: its memoryPercent of the free
  // memory plus what the device's two slot stacks hold (of the total when
  // the free amount is unknown); cached until both slots of the device are
  // free again. 0 without a slot.
  uint64_t getMemoryBudget();
  // 1 when the calling thread holds a slot of an OpenCL device, else 0.
  int isCurrentDeviceOpenCL();
  // Device index of the calling thread's slot, -1 when it holds none.
  int getCurrentDeviceIndex();
  // Limits of the calling thread's slot, null without one.
  GPUDeviceLimits* getCurrentLimits();
  // The largest single device buffer of the calling thread's device in
  // bytes (GPUApi::getLargestAllocation, asked of the device once, on the
  // first call of a thread holding one of its slots, and kept beside the
  // slot's limits); 0 without a slot. Throws the interface's GPUError.
  int64_t getLargestAllocation();
  // For the preferences: the device's memory; a known free amount includes
  // the bytes its slot stacks hold. An unknown index gives 0, 0, false.
  void getDeviceMemory(int device, int64_t* total, int64_t* free, bool* freeKnown);
  // The device's name, with " #n" when other usable devices share it (n
  // counting equal names in device order from 1).
  std::string getDeviceDisplayName(int device);
  // Takes the settings at once when no slot is busy (destroying the parked
  // contexts) and returns true; while slots are busy it keeps them pending
  // for the last release and returns false. Settings equal to the pending
  // ones (or, with none pending, to the current ones) return true and change
  // nothing; the last settings asked for always win. Only
  // detection's fields (the device counts and numbers) are never taken.
  bool applySettings(const GPUSettings& settings, bool noThrow);
  // Destroys the parked contexts now when no slot is busy, else when the
  // last busy slot is released.
  void releaseAllContexts(bool noThrow);
  // Counts an error against the calling thread's device; the third
  // disables it ("Too many errors, disabling GPU device..." in the error
  // log, once). Nothing without a slot.
  void registerDeviceError();
  // Zeroes every device's error count.
  void resetErrorCounters();

  uint64_t slotCount = 0;       // 2 x usable devices
  uint64_t freeSlotCount = 0;   // slots without owner
  GPUDeviceSlot slots[kMaxSlots];
  uint64_t memoryBudget[kMaxDevices];  // all ones = to be computed
  int64_t largestAllocations[kMaxDevices];  // per device as read; -1 = not read yet
  VICommonCriticalSection lock;        // guards every field here and the slot stacks' sizes
  GPUMakeLimits makeLimits = nullptr;
  GPUFreeLimits freeLimits = nullptr;
  GPUSettings pendingSettings;
  GPUPendingAction pendingAction = gpaNone;
  std::string tempDir;  // the user's temporary folder, without a trailing "/"

 private:
  // Slot index held by the calling thread, -1 when none; called under the lock.
  int64_t findCallerSlot() const;
  int deviceOfSlot(uint64_t slot) const;
  static GPUApiKind kindOfDevice(int device);
  // Bytes held by the device's two slot stacks; under the lock.
  int64_t stackBytes(int device) const;
  // Takes settings over, keeping detection's fields; under the lock.
  static void adoptSettings(const GPUSettings& settings);
  // Destroys every parked context; under the lock. The first failure leaves
  // its context parked and is passed on.
  void purgeParkedContexts();
  // Acquires, trims and destroys the context of slot i held by the calling
  // thread's mark; on failure the context is parked again (or lost when
  // that fails too) and the error passed on.
  void destroyParkedContext(uint64_t slot);
  // Detection of one interface; appends the passing device numbers.
  int detectInterface(GPUApiKind kind, uint8_t* numbers, int& usable);

  bool ownsApi_[2] = {false, false};
};

// Null while the device layer is not started.
extern GPUManager* gpuManager;
// Errors counted per device index; the third disables the device.
extern int64_t gpuErrorCounts[GPUManager::kMaxDevices];

