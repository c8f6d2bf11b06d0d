#pragma once
// The device layer over stand-in devices: while a FakeGpuLayer lives,
// detection's interface table makes FakeGpuApi objects with the devices
// given (contexts required, as on a real interface), and the layer starts
// and stops a GPU manager over them. It restores the process-wide state of
// the layer when it goes: the interface table, currentGPUSettings, the error
// counts, the detected names and gpuManager.
//
// Also here: the stand-in's operations that can fail (the failure table the
// device tests run over), a thread that runs what it is given, and the
// check that a manager's slots and the stand-ins' contexts agree.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "tests/support/fake_gpu_api.h"

namespace vvtest {

class FakeGpuLayer {
 public:
  FakeGpuLayer(std::vector<FakeDevice> cuda, std::vector<FakeDevice> openCL)
      : savedTable_{gpuInterfaceTable[0], gpuInterfaceTable[1]}, savedSettings_(currentGPUSettings) {
    devices[gakCuda] = std::move(cuda);
    devices[gakOpenCL] = std::move(openCL);
    current() = this;
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{checkDriver<gakCuda>, create<gakCuda>};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{checkDriver<gakOpenCL>, create<gakOpenCL>};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
  }
  ~FakeGpuLayer() {
    stop();
    gpuInterfaceTable[0] = savedTable_[0];
    gpuInterfaceTable[1] = savedTable_[1];
    currentGPUSettings = savedSettings_;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
    current() = nullptr;
  }
  FakeGpuLayer(const FakeGpuLayer&) = delete;
  FakeGpuLayer& operator=(const FakeGpuLayer&) = delete;

  // Detection into a new manager, installed as gpuManager. With enable,
  // every usable device is enabled with workers slots each.
  GPUManager& start(const char* header = "Header", bool enable = true, int64_t workers = 2,
                    GPUMakeLimits makeLimits = nullptr, GPUFreeLimits freeLimits = nullptr) {
    stop();
    manager = new GPUManager(makeLimits, freeLimits, header);
    gpuManager = manager;
    // Detection deletes the stand-ins of interfaces without usable devices.
    for (int k = 0; k < 2; ++k)
      if (gpuApis[k] != api[k]) api[k] = nullptr;
    if (enable) enableAll(workers);
    return *manager;
  }
  // Deletes the manager (with gpuManager pointing at it, as shutdownGPU does).
  void stop() {
    if (!manager) return;
    gpuManager = manager;
    delete manager;
    manager = nullptr;
    gpuManager = nullptr;
    api[0] = api[1] = nullptr;
  }
  static void enableAll(int64_t workers) {
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    currentGPUSettings.workersPerDevice = workers;
  }

  std::vector<FakeDevice> devices[2];
  bool driverPresent[2] = {true, true};
  // Runs on each new stand-in before detection uses it (failure injection).
  std::function<void(FakeGpuApi&)> configure;
  // The stand-ins the last detection made; owned by the manager, null once it is gone.
  FakeGpuApi* api[2] = {nullptr, nullptr};
  GPUManager* manager = nullptr;

 private:
  static FakeGpuLayer*& current() {
    static FakeGpuLayer* layer = nullptr;
    return layer;
  }
  template <GPUApiKind kKind>
  static bool checkDriver(GPULogText* log) {
    if (log) log->appendFormat("Looking for %s stand-in devices...\n", gpuApiKindName(kKind));
    return current()->driverPresent[kKind];
  }
  template <GPUApiKind kKind>
  static GPUApi* create() {
    FakeGpuLayer& layer = *current();
    auto* fake = new FakeGpuApi(kKind);
    fake->devices = layer.devices[kKind];
    fake->requireContexts = true;
    if (layer.configure) layer.configure(*fake);
    layer.api[kKind] = fake;
    return fake;
  }

  GPUInterfaceEntry savedTable_[2];
  GPUSettings savedSettings_;
};

// A thread that runs the functions it is given, one at a time, and waits
// for each: a stand-in engine worker that keeps its slot between steps.
class TestThread {
 public:
  TestThread() : thread_([this] { loop(); }) {}
  ~TestThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  void run(std::function<void()> task) {
    std::unique_lock<std::mutex> hold(mutex_);
    task_ = std::move(task);
    done_ = false;
    wake_.notify_all();
    wake_.wait(hold, [this] { return done_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return quit_ || task_; });
      if (quit_) return;
      std::function<void()> task = std::move(task_);
      task_ = nullptr;
      hold.unlock();
      task();
      hold.lock();
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> task_;
  bool done_ = true;
  bool quit_ = false;
  std::thread thread_;
};

// Slot index of a stack handed out by acquireDevice, -1 when none.
inline int slotOf(const GPUManager& manager, const GPUMemoryStack* stack) {
  for (int i = 0; i < GPUManager::kMaxSlots; ++i)
    if (&manager.slots[i].memoryStack == stack) return i;
  return -1;
}

// The manager's slots and the stand-ins agree: the free count is the number
// of unowned slots, and every stand-in context is either parked in a slot
// or held by the thread owning a slot. `held` counts the slots whose owner
// is known to hold its context.
inline void expectSlotsConsistent(GPUManager& manager, FakeGpuApi* const* fakes, const char* what) {
  SCOPED_TRACE(what);
  CriticalSectionLock hold(manager.lock);
  uint64_t free = 0, parked[2] = {0, 0}, owned[2] = {0, 0};
  const int devices = currentGPUSettings.deviceCount;
  for (uint64_t i = 0; i < manager.slotCount; ++i) {
    const GPUDeviceSlot& slot = manager.slots[i];
    const int kind = static_cast<int>(i % devices) < currentGPUSettings.cudaDeviceCount ? 0 : 1;
    if (slot.ownerThread == 0) ++free;
    if (slot.ownerThread != 0) ++owned[kind];
    if (slot.parkedContext) ++parked[kind];
    EXPECT_FALSE(slot.ownerThread != 0 && slot.parkedContext) << "slot " << i << " owned with a parked context";
  }
  EXPECT_EQ(manager.freeSlotCount, free);
  EXPECT_EQ(manager.slotCount, 2u * devices);
  for (int kind = 0; kind < 2; ++kind) {
    if (!fakes[kind]) continue;
    EXPECT_EQ(fakes[kind]->parkedContexts(), parked[kind]) << "kind " << kind;
    EXPECT_EQ(fakes[kind]->liveContexts(), parked[kind] + owned[kind]) << "kind " << kind;
  }
}

// Operations of the stand-in that fail when asked: every one but the
// constant answers and the ones that cannot fail by contract. The device
// tests run each phase of their work over this table, one failing
// operation at a time.
inline const std::vector<FakeOp>& failingFakeOps() {
  static const std::vector<FakeOp> ops = [] {
    std::vector<FakeOp> list;
    for (int i = 0; i < static_cast<int>(FakeOp::count); ++i) {
      const FakeOp op = static_cast<FakeOp>(i);
      if (op == FakeOp::getApiKind || op == FakeOp::getByteAddressableStoreSupported ||
          op == FakeOp::canUploadRect || op == FakeOp::canDownloadRect || op == FakeOp::canTransferRect ||
          op == FakeOp::getErrorString || op == FakeOp::unpinMemory)
        continue;
      list.push_back(op);
    }
    return list;
  }();
  return ops;
}

}  // namespace vvtest
