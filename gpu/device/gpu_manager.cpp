/*
 * Detects the usable CUDA and OpenCL devices and lends them to threads through slots, two per
 * device. acquireDevice reserves a slot and makes its context current; releaseDevice parks the
 * context in the slot for the next owner. In between, queries such as getMemoryBudget find the
 * caller's slot by its thread id. One lock guards slot ownership, budgets and settings. New
 * settings and context purges need all slots free; otherwise they wait in pendingAction for the
 * release that frees the last slot.
 */
#include "gpu/device/gpu_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_log_text.h"

GPUManager* gpuManager = nullptr;
int64_t gpuErrorCounts[GPUManager::kMaxDevices] = {};

namespace {

// Marks a budget not yet computed; 0 cannot serve, being a possible result.
constexpr uint64_t kNoBudget = ~uint64_t{0};
constexpr size_t kTempPathSize = 1025;

// A context current on the calling thread that is to stay with its slot
// after a later step failed: parked again, or destroyed when parking fails
// too. Returns what the slot keeps. Never throws.
GPUContext parkAgain(GPUApi* api) {
  GPUContext parked = nullptr;
  try {
    api->releaseContext(&parked);
    return parked;
  } catch (...) {
  }
  try {
    api->destroyContext();
  } catch (...) {
  }
  // With null in the slot, the next acquireDevice creates a new context.
  return nullptr;
}

// The user's temporary folder without a trailing "/"; "/var/tmp" when there is none.
std::string userTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder && *folder && std::strlen(folder) < kTempPathSize ? folder : "/var/tmp/";
  // A path of "/" alone is kept whole.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

GPUManager::GPUManager() {
  lock.init();
  GPUSettings::setDefaults(pendingSettings);
  for (uint64_t& budget : memoryBudget) budget = kNoBudget;
  // -1 means the device was not asked yet; 0 is a valid answer.
  for (int64_t& largest : largestAllocations) largest = -1;
}

GPUManager::GPUManager(GPUMakeLimits make, GPUFreeLimits free, const char* header) : GPUManager() {
  GPUDetectionLog.clear();
  if (header) {
    GPUDetectionLog.append(header);
    GPUDetectionLog.append("\n\n");
  }
  gpuReportTarget = &GPUDetectionLog;
  uint8_t numbers[kMaxDevices] = {};
  int usable = 0;
  // CUDA has to come first: usable runs on from one call to the next, and kindOfDevice takes the
  // indices below cudaDeviceCount as CUDA. With two CUDA devices and one OpenCL device passing, 0
  // and 1 are CUDA and 2 is OpenCL.
  const int cuda = detectInterface(gakCuda, numbers, usable);
  GPUDetectionLog.append("\n");
  const int openCL = detectInterface(gakOpenCL, numbers, usable);
  gpuReportTarget = nullptr;

  currentGPUSettings.cudaDeviceCount = static_cast<uint8_t>(cuda);
  currentGPUSettings.openclDeviceCount = static_cast<uint8_t>(openCL);
  currentGPUSettings.deviceCount = static_cast<uint8_t>(usable);
  std::memcpy(currentGPUSettings.deviceNumbers, numbers, sizeof numbers);

  makeLimits = make;
  freeLimits = free;
  // Slot i serves device i % deviceCount: with 3 devices there are 6 slots, and slots 1 and 4 both
  // serve device 1.
  slotCount = freeSlotCount = 2 * static_cast<uint64_t>(usable);
  pendingAction = gpaNone;
  tempDir = userTemporaryFolder();

  std::vector<std::string>& names = detectedDeviceNames();
  names.clear();
  // Needs the counts and device numbers stored in currentGPUSettings above, from which the names
  // are looked up.
  for (int d = 0; d < usable; ++d) names.push_back(getDeviceDisplayName(d));
}

int GPUManager::detectInterface(GPUApiKind kind, uint8_t* numbers, int& usable) {
  const GPUInterfaceEntry& entry = gpuInterfaceTable[kind];
  if (!entry.create) return 0;
  if (entry.checkDriver && !entry.checkDriver(&GPUDetectionLog)) return 0;
  GPUApi* api = nullptr;
  try {
    api = entry.create();
  } catch (...) {
    api = nullptr;
  }
  if (!api) return 0;
  gpuApis[kind] = api;
  ownsApi_[kind] = true;

  const int first = usable;
  try {
    api->init();
    const int count = api->getDeviceCount();
    for (int d = 0; d < count; ++d) {
      if (usable == kMaxDevices) {
        GPUDetectionLog.append("No more than 16 GPU devices can be used; the others are skipped\n");
        break;
      }
      if (api->testDevice(static_cast<uint8_t>(d), &GPUDetectionLog)) {
        // Maps the manager's index to the interface's own number: if devices 0 and 2 pass and 1
        // fails, numbers gains 0 and 2, side by side.
        numbers[usable++] = static_cast<uint8_t>(d);
        GPUDetectionLog.append("Check passed - will attempt to use the device\n");
      } else {
        GPUDetectionLog.append("Check failed - will not use the device\n");
      }
    }
  } catch (...) {
    // Reported where it happened; the interface contributes no devices.
    usable = first;
  }
  const int passing = usable - first;
  // An interface without a passing device is dropped at once; ownsApi_ then keeps the destructor
  // from deleting it again.
  if (passing == 0) {
    delete api;
    gpuApis[kind] = nullptr;
    ownsApi_[kind] = false;
  }
  return passing;
}

// The order matters: parked contexts are destroyed while their interfaces still exist, then the
// limits are freed, and the interfaces go last.
GPUManager::~GPUManager() {
  const uint64_t self = gpuThreadId();
  {
    CriticalSectionLock hold(lock);
    for (uint64_t i = 0; i < slotCount; ++i) {
      GPUDeviceSlot& slot = slots[i];
      if (slot.ownerThread != 0 || !slot.parkedContext) continue;
      // Owning the slot for the moment lets a lookup of the caller's slot made during the
      // destruction find this one.
      slot.ownerThread = self;
      try {
        destroyParkedContext(i);
      } catch (...) {
        // Left parked; the manager goes on with the next slot.
      }
      slot.ownerThread = 0;
    }
  }
  for (GPUDeviceSlot& slot : slots) {
    if (freeLimits) freeLimits(slot.limits);
    slot.limits = nullptr;
  }
  for (GPUApiKind kind : {gakOpenCL, gakCuda}) {
    if (!ownsApi_[kind]) continue;
    delete gpuApis[kind];
    gpuApis[kind] = nullptr;
    ownsApi_[kind] = false;
  }
  lock.checkReleased();
}

// The callers hold the lock. acquireDevice refuses a thread that already has a slot, so the first
// match is enough. An owner of 0 means free, hence thread ids must not be 0.
int64_t GPUManager::findCallerSlot() const {
  const uint64_t self = gpuThreadId();
  const uint64_t count = slotCount < kMaxSlots ? slotCount : kMaxSlots;
  for (uint64_t i = 0; i < count; ++i)
    if (slots[i].ownerThread == self) return static_cast<int64_t>(i);
  return -1;
}

int GPUManager::deviceOfSlot(uint64_t slot) const {
  const uint8_t devices = currentGPUSettings.deviceCount;
  // Without devices the remainder would divide by zero, so -1 is returned.
  return devices == 0 ? -1 : static_cast<int>(slot % devices);
}

GPUApiKind GPUManager::kindOfDevice(int device) {
  return device < currentGPUSettings.cudaDeviceCount ? gakCuda : gakOpenCL;
}

int64_t GPUManager::stackBytes(int device) const {
  int64_t bytes = 0;
  const uint64_t devices = currentGPUSettings.deviceCount;
  // Steps through the slots of one device: with 3 devices, device 1 adds up slots 1 and 4. The
  // callers hold the lock, which keeps the sum consistent with slot changes.
  for (uint64_t i = static_cast<uint64_t>(device); i < slotCount; i += devices) {
    bytes += slots[i].memoryStack.totalBytes();
    // A step of 0 would never end the loop.
    if (devices == 0) break;
  }
  return bytes;
}

// Takes over the user's choices but keeps the counts and device numbers found by detection, on
// which the mapping of slots to devices rests.
void GPUManager::adoptSettings(const GPUSettings& settings) {
  GPUSettings next = settings;
  next.deviceCount = currentGPUSettings.deviceCount;
  next.cudaDeviceCount = currentGPUSettings.cudaDeviceCount;
  next.openclDeviceCount = currentGPUSettings.openclDeviceCount;
  std::memcpy(next.deviceNumbers, currentGPUSettings.deviceNumbers, sizeof next.deviceNumbers);
  currentGPUSettings = next;
}

int GPUManager::getCurrentDeviceIndex() {
  CriticalSectionLock hold(lock);
  const int64_t slot = findCallerSlot();
  return slot < 0 ? -1 : deviceOfSlot(static_cast<uint64_t>(slot));
}

int GPUManager::isCurrentDeviceOpenCL() {
  CriticalSectionLock hold(lock);
  // Takes the lock a second time on the same thread, so the lock must allow nested entry.
  const int device = getCurrentDeviceIndex();
  return device >= 0 && kindOfDevice(device) == gakOpenCL ? 1 : 0;
}

GPUDeviceLimits* GPUManager::getCurrentLimits() {
  CriticalSectionLock hold(lock);
  const int64_t slot = findCallerSlot();
  return slot < 0 ? nullptr : slots[slot].limits;
}

int64_t GPUManager::getLargestAllocation() {
  CriticalSectionLock hold(lock);
  const int64_t slot = findCallerSlot();
  if (slot < 0) return 0;
  GPUDeviceSlot& held = slots[slot];
  // Cached at two levels: the device's answer serves both of its slots, and the slot's copy serves
  // later calls. A negative answer is stored as 0, since a negative value would read as not asked.
  if (held.largestAllocation < 0) {
    // Asked of the device once, under the lock as the budget's query is.
    const int device = deviceOfSlot(static_cast<uint64_t>(slot));
    if (largestAllocations[device] < 0) {
      GPUApi* api = gpuApis[kindOfDevice(device)];
      if (!api) return 0;
      largestAllocations[device] =
          std::max<int64_t>(0, api->getLargestAllocation(currentGPUSettings.deviceNumbers[device]));
    }
    held.largestAllocation = largestAllocations[device];
  }
  return held.largestAllocation;
}

uint64_t GPUManager::countFreeSlots(int64_t workers) {
  CriticalSectionLock hold(lock);
  const uint64_t devices = currentGPUSettings.deviceCount;
  if (devices == 0 || freeSlotCount == 0) return 0;
  const uint64_t rounds = static_cast<uint64_t>(workers > 0 ? workers : currentGPUSettings.workersPerDevice);
  uint64_t free = 0;
  const uint64_t count = slotCount < kMaxSlots ? slotCount : kMaxSlots;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t device = i % devices;
    const bool enabled = device < kMaxDevices && currentGPUSettings.deviceEnabled[device];
    // i / devices is the round of a slot: with 3 devices and 1 worker per device only slots 0 to 2
    // count, as slot 3 is in round 1. acquireDevice chooses by the same rule.
    if (enabled && slots[i].ownerThread == 0 && i / devices < rounds) ++free;
  }
  return free;
}

// Reserves a slot under the lock, then makes its context current with the lock released, the slot
// being protected by its owner id. Returns false with a null stack when the caller already has a
// slot or none fits. With sameKindOnly, *kind is also an input.
bool GPUManager::acquireDevice(GPUMemoryStack** stack, GPUApiKind* kind, int64_t workers, bool noThrow,
                               bool sameKindOnly) {
  *stack = nullptr;
  int64_t chosen = -1;
  GPUContext parked = nullptr;
  {
    CriticalSectionLock hold(lock);
    if (findCallerSlot() >= 0) return false;
    const uint64_t devices = currentGPUSettings.deviceCount;
    const uint64_t rounds = static_cast<uint64_t>(workers > 0 ? workers : currentGPUSettings.workersPerDevice);
    if (freeSlotCount > 0 && devices > 0) {
      // Taking the lowest free slot spreads the load: with 3 enabled devices, slots 0, 1 and 2
      // give each device one worker before slot 3 gives device 0 a second.
      for (uint64_t i = 0; i < slotCount && chosen < 0; ++i) {
        const int device = static_cast<int>(i % devices);
        if (slots[i].ownerThread != 0 || !currentGPUSettings.deviceEnabled[device] || i / devices >= rounds) continue;
        if (sameKindOnly && kindOfDevice(device) != *kind) continue;
        chosen = static_cast<int64_t>(i);
      }
    }
    if (chosen < 0) return false;
    GPUDeviceSlot& slot = slots[chosen];
    slot.ownerThread = gpuThreadId();
    parked = slot.parkedContext;
    // While the slot is held its context belongs to the thread, so nothing is left here for a
    // purge to destroy.
    slot.parkedContext = nullptr;
    --freeSlotCount;
  }

  GPUDeviceSlot& slot = slots[chosen];
  const int device = deviceOfSlot(static_cast<uint64_t>(chosen));
  const GPUApiKind deviceKind = kindOfDevice(device);
  GPUApi* api = gpuApis[deviceKind];
  // Gives the slot back with the context it is to keep.
  auto giveBack = [&](GPUContext keep) {
    CriticalSectionLock hold(lock);
    slot.parkedContext = keep;
    slot.ownerThread = 0;
    ++freeSlotCount;
  };
  try {
    if (!api) {
      throw GPUError{GPUError::makeCode(deviceKind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice,
                                        gekNotInitialized)};
    }
    if (parked) {
      api->acquireContext(parked);
    } else {
      api->createContext(currentGPUSettings.deviceNumbers[device], static_cast<uint8_t>(device), tempDir.c_str(), 0);
    }
  } catch (const GPUError&) {
    // A context that could not be made current returns to the slot; after a failed creation parked
    // is null and the next owner tries again. noThrow silences only GPUError here.
    giveBack(parked);
    if (noThrow) return false;
    throw;
  } catch (...) {
    giveBack(parked);
    throw;
  }

  bool needLimits;
  {
    CriticalSectionLock hold(lock);
    needLimits = !slot.limits && makeLimits;
  }
  // Limits are made once, on the slot's first successful acquire, with the context already
  // current, and stay with the slot until the manager is destroyed.
  if (needLimits) {
    GPUDeviceLimits* limits = nullptr;
    try {
      limits = makeLimits(deviceKind);
    } catch (...) {
      // The context is current on this thread; it stays with the slot, parked.
      giveBack(parkAgain(api));
      if (noThrow) return false;
      throw;
    }
    CriticalSectionLock hold(lock);
    slot.limits = limits;
  }
  *stack = &slot.memoryStack;
  *kind = deviceKind;
  return true;
}

void GPUManager::releaseDevice(bool noThrow) {
  // A failing trim or park does not keep the slot: the releasing thread is
  // usually a worker about to end, and a slot kept by it would be lost for
  // good. The first error is passed on once the slot is free again.
  bool failed = false;
  GPUError firstError{0};
  int64_t index;
  {
    CriticalSectionLock hold(lock);
    index = findCallerSlot();
    if (index < 0) return;
    // Trimming comes before the context is released, while the slot still belongs to this thread.
    if (currentGPUSettings.trimMemoryOnRelease) {
      try {
        slots[index].memoryStack.trim();
      } catch (const GPUError& error) {
        // The unused blocks stay with the stack until its next trim.
        failed = true;
        firstError = error;
      }
    }
  }

  GPUDeviceSlot& slot = slots[index];
  const int device = deviceOfSlot(static_cast<uint64_t>(index));
  GPUApi* api = gpuApis[kindOfDevice(device)];
  GPUContext parked = nullptr;
  try {
    if (api) api->releaseContext(&parked);
  } catch (const GPUError& error) {
    // The context cannot be parked: it goes, and the slot makes a new one next time.
    if (!failed) firstError = error;
    failed = true;
    parked = nullptr;
    try {
      api->destroyContext();
    } catch (...) {
    }
  }

  {
    // The context is parked and the owner cleared under one hold of the lock, so the next owner
    // cannot see the slot free without its context.
    CriticalSectionLock hold(lock);
    ++freeSlotCount;
    slot.parkedContext = parked;
    slot.ownerThread = 0;
    const uint64_t devices = currentGPUSettings.deviceCount;
    const uint64_t second = static_cast<uint64_t>(device) + devices;
    // The budget is forgotten only when both slots of the device are free (1 and 4 for device 1 of
    // 3), so workers sharing a device see the same figure.
    if (slots[device].ownerThread == 0 && (second >= slotCount || slots[second].ownerThread == 0))
      memoryBudget[device] = kNoBudget;
    // This was the last slot in use, so the waiting change can run now. Settings are adopted
    // before the purge, and later acquires create contexts under them.
    if (freeSlotCount == slotCount && pendingAction != gpaNone) {
      if (pendingAction == gpaApplySettings) adoptSettings(pendingSettings);
      try {
        purgeParkedContexts();
      } catch (const GPUError&) {
        if (!noThrow) throw;
      }
      pendingAction = gpaNone;
    }
  }
  if (failed && !noThrow) throw firstError;
}

// The caller holds the lock, has made itself the slot's owner and has checked that a context is
// parked. The context is made current first, so that the stack is trimmed in it before it is
// destroyed.
void GPUManager::destroyParkedContext(uint64_t index) {
  GPUDeviceSlot& slot = slots[index];
  GPUApi* api = gpuApis[kindOfDevice(deviceOfSlot(index))];
  GPUContext context = slot.parkedContext;
  slot.parkedContext = nullptr;
  if (!api) return;
  try {
    api->acquireContext(context);
  } catch (...) {
    slot.parkedContext = context;
    throw;
  }
  try {
    slot.memoryStack.trim();
    api->destroyContext();
  } catch (...) {
    // The context is current by now, so it has to be parked anew; the old handle is not simply put
    // back.
    slot.parkedContext = parkAgain(api);
    throw;
  }
}

// Call with the lock held and all slots free, since owner ids are overwritten here. The first
// failure ends the pass, and the slots after it keep their contexts.
void GPUManager::purgeParkedContexts() {
  const uint64_t self = gpuThreadId();
  for (uint64_t i = 0; i < slotCount; ++i) {
    GPUDeviceSlot& slot = slots[i];
    if (!slot.parkedContext) continue;
    slot.ownerThread = self;
    try {
      destroyParkedContext(i);
    } catch (...) {
      slot.ownerThread = 0;
      throw;
    }
    slot.ownerThread = 0;
  }
}

uint64_t GPUManager::getMemoryBudget() {
  CriticalSectionLock hold(lock);
  const int64_t slot = findCallerSlot();
  if (slot < 0) return 0;
  const int device = deviceOfSlot(static_cast<uint64_t>(slot));
  if (memoryBudget[device] != kNoBudget) return memoryBudget[device];
  GPUApi* api = gpuApis[kindOfDevice(device)];
  if (!api) return 0;
  int64_t total = 0;
  int64_t free = -1;
  api->getDeviceMemory(currentGPUSettings.deviceNumbers[device], -1, &total, &free);
  // Memory held by the device's own stacks counts as available, because the workers can reuse it:
  // 6000 MB free plus 2000 MB in stacks at 75 percent gives 6000 MB. When the free amount is
  // unknown, the total is the base.
  const int64_t base = free != -1 ? free + stackBytes(device) : total;
  const float budget = static_cast<float>(currentGPUSettings.memoryPercent[device]) / 100.0f * static_cast<float>(base);
  // Converting a negative float to an unsigned type is undefined, so such a budget becomes 0.
  memoryBudget[device] = budget > 0.0f ? static_cast<uint64_t>(budget) : 0;
  return memoryBudget[device];
}

void GPUManager::getDeviceMemory(int device, int64_t* total, int64_t* free, bool* freeKnown) {
  *total = 0;
  *free = 0;
  *freeKnown = false;
  if (device < 0 || device >= currentGPUSettings.deviceCount) return;
  GPUApi* api = gpuApis[kindOfDevice(device)];
  if (!api) return;
  int64_t deviceFree = -1;
  api->getDeviceMemory(currentGPUSettings.deviceNumbers[device], -1, total, &deviceFree);
  *freeKnown = deviceFree != -1;
  // When free memory is unknown, *free stays 0 and *freeKnown tells the caller not to use it.
  if (*freeKnown) {
    CriticalSectionLock hold(lock);
    *free = deviceFree + stackBytes(device);
  }
}

std::string GPUManager::getDeviceDisplayName(int device) {
  const int devices = currentGPUSettings.deviceCount;
  auto nameOf = [](int d) -> std::string {
    const GPUApiKind kind = kindOfDevice(d);
    char name[GPUApi::kDeviceNameSize] = {};
    try {
      if (GPUApi* api = gpuApis[kind]) {
        api->getDeviceName(currentGPUSettings.deviceNumbers[d], name, 0);
        name[sizeof name - 1] = '\0';
        return name;
      }
    } catch (...) {
    }
    // A failing name query does not reach the caller; the interface's name and device number stand
    // in.
    return std::string("'") + gpuApiKindName(kind) + " device #" +
           std::to_string(currentGPUSettings.deviceNumbers[d]) + "'";
  };
  if (device < 0 || device >= devices) return std::string();
  const std::string name = nameOf(device);
  int ordinal = 1;
  bool namesake = false;
  for (int other = 0; other < devices; ++other) {
    if (other == device || nameOf(other) != name) continue;
    namesake = true;
    if (other < device) ++ordinal;
  }
  // Only names that occur more than once get a number: for A, B, A the results are "A #1", "B" and
  // "A #2".
  return namesake ? name + " #" + std::to_string(ordinal) : name;
}

bool GPUManager::applySettings(const GPUSettings& settings, bool noThrow) {
  CriticalSectionLock hold(lock);
  // Asked again for the current settings while another change waits, the
  // waiting change is the one replaced: the last request wins.
  if (pendingAction == gpaApplySettings) {
    if (GPUSettings::equals(settings, pendingSettings)) return true;
  } else if (GPUSettings::equals(settings, currentGPUSettings)) {
    return true;
  }
  pendingSettings = settings;
  // A waiting purge may be replaced by the settings change, since carrying that out purges the
  // contexts as well.
  if (pendingAction != gpaNone || freeSlotCount != slotCount) {
    pendingAction = gpaApplySettings;
    return false;
  }
  // The settings are in force before the purge, so a failing purge does not undo them.
  adoptSettings(settings);
  try {
    purgeParkedContexts();
  } catch (const GPUError&) {
    if (noThrow) return false;
    throw;
  }
  return true;
}

void GPUManager::releaseAllContexts(bool noThrow) {
  CriticalSectionLock hold(lock);
  // Either waiting action ends in a purge, so there is nothing to add.
  if (pendingAction != gpaNone) return;
  if (freeSlotCount != slotCount) {
    pendingAction = gpaPurgeContexts;
    return;
  }
  try {
    purgeParkedContexts();
  } catch (const GPUError&) {
    if (!noThrow) throw;
  }
}

void GPUManager::registerDeviceError() {
  CriticalSectionLock hold(lock);
  const int64_t slot = findCallerSlot();
  if (slot < 0) return;
  const int device = deviceOfSlot(static_cast<uint64_t>(slot));
  ++gpuErrorCounts[device];
  // The third error disables the device for later acquires; the current holder keeps its slot.
  // Checking deviceEnabled keeps a fourth error from lowering enabledDeviceCount again.
  if (gpuErrorCounts[device] >= 3 && currentGPUSettings.deviceEnabled[device]) {
    currentGPUSettings.deviceEnabled[device] = 0;
    if (currentGPUSettings.enabledDeviceCount > 0) --currentGPUSettings.enabledDeviceCount;
    logError("Too many errors, disabling GPU device...", nullptr, -1);
  }
}

// Clears only the counts: a device already disabled stays so until settings that enable it are
// adopted.
void GPUManager::resetErrorCounters() {
  CriticalSectionLock hold(lock);
  for (int64_t& count : gpuErrorCounts) count = 0;
}
