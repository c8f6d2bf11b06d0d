/*
 * Drives GPUManager over fake devices through detection, slot acquisition and release, settings
 * changes, purges, error counts, memory budgets and shutdown. FakeGpuLayer starts a manager, and
 * the tests acquire and release through TestThread objects because a slot belongs to the thread
 * that took it. A release parks the thread's context in the slot for the next owner, and the
 * release that leaves no slot busy carries out a waiting settings change or purge. Settings,
 * interface objects and error counts are globals shared with the manager, so the tests check them
 * directly. A slot has to be released on the thread that acquired it.
 */
#include "gpu/device/gpu_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_settings.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuLayer;
using vvtest::FakeOp;
using vvtest::TestThread;

// Two devices with three rounds of slots: slot i serves device i mod 2 in round i div 2.
class FreeSlotsTest : public ::testing::Test {
 protected:
  // The manager is filled in by hand without detection: two devices times three rounds make six
  // slots. The configured two workers are one round fewer, so a test can tell the configured limit
  // from the slot limit.
  void SetUp() override {
    saved = currentGPUSettings;
    currentGPUSettings.deviceCount = 2;
    currentGPUSettings.deviceEnabled[0] = 1;
    currentGPUSettings.deviceEnabled[1] = 1;
    currentGPUSettings.workersPerDevice = 2;
    manager = std::make_unique<GPUManager>();
    manager->slotCount = manager->freeSlotCount = 6;
  }
  // The settings are global, so the values set here would otherwise reach later tests.
  void TearDown() override { currentGPUSettings = saved; }

  GPUSettings saved;
  std::unique_ptr<GPUManager> manager;
};

// Two configured workers on two devices look at slots 0 to 3, hence 4. Holding slot 2, device 0 in
// the second round, leaves 3, while slot 4 lies in the third round and changes nothing. Five
// rounds are cut to the three that exist, giving 6.
TEST_F(FreeSlotsTest, CountsFreeSlotsOfEnabledDevicesBelowTheRound) {
  struct Case {
    const char* name;
    uint8_t enabled0, enabled1;
    int heldSlot;  // -1: none held
    // Zero means the configured workersPerDevice; another value replaces it.
    int64_t workers;
    uint64_t expected;
  };
  const Case cases[] = {
      {"both devices, configured workers", 1, 1, -1, 0, 4},
      {"both devices, one round", 1, 1, -1, 1, 2},
      {"both devices, more rounds than slots", 1, 1, -1, 5, 6},
      {"second device disabled", 1, 0, -1, 0, 2},
      {"first device disabled, three rounds", 0, 1, -1, 3, 3},
      {"no device enabled", 0, 0, -1, 0, 0},
      {"a held slot is not free", 1, 1, 2, 0, 3},
      {"a held slot beyond the round changes nothing", 1, 1, 4, 0, 4},
  };
  for (const Case& c : cases) {
    currentGPUSettings.deviceEnabled[0] = c.enabled0;
    currentGPUSettings.deviceEnabled[1] = c.enabled1;
    // Owner 0 marks a free slot; a held one gets this thread's id.
    for (int i = 0; i < 6; ++i) manager->slots[i].ownerThread = i == c.heldSlot ? gpuThreadId() : 0;
    // Kept in step with the owners, since the manager holds the count separately from the slots.
    manager->freeSlotCount = c.heldSlot >= 0 ? 5 : 6;
    EXPECT_EQ(manager->countFreeSlots(c.workers), c.expected) << c.name;
  }
}

TEST_F(FreeSlotsTest, SlotsWithoutContextsAreFreeAndNoDevicesGiveNone) {
  EXPECT_EQ(manager->countFreeSlots(0), 4u);  // no slot has a context yet
  // The six slots are still there, but without a device to serve none of them counts.
  currentGPUSettings.deviceCount = 0;
  EXPECT_EQ(manager->countFreeSlots(0), 0u);
}

FakeDevice device(const char* name, int64_t freeBytes = 512 << 20) { return FakeDevice(name, freeBytes); }

// Acquires on the thread, returning the slot taken or -1.
int acquireOn(TestThread& thread, GPUManager& manager, int64_t workers = 0, GPUApiKind* kind = nullptr,
              bool sameKindOnly = false) {
  // Stays -1 when the manager refuses. The lambda writes it by reference, so this relies on run
  // returning after the lambda has finished.
  int slot = -1;
  thread.run([&] {
    GPUMemoryStack* stack = nullptr;
    GPUApiKind k = kind ? *kind : gakCuda;
    if (manager.acquireDevice(&stack, &k, workers, true, sameKindOnly)) slot = vvtest::slotOf(manager, stack);
    // The kind is copied back on success alone; after a refusal the caller's value is unchanged.
    if (kind && slot >= 0) *kind = k;
  });
  return slot;
}

void releaseOn(TestThread& thread, GPUManager& manager) {
  // With true a failure does not throw out of the thread's work; the test that passes false gets
  // the exception.
  thread.run([&] { manager.releaseDevice(true); });
}

// The rejected middle card keeps its number within the interface but gets no index in the manager.
// Cards 0 and 2 become devices 0 and 1, and the OpenCL device, number 0 in its own interface,
// becomes device 2.
TEST(GPUManagerDetection, LogsBothInterfacesInOrderAndNumbersPassingDevices) {
  FakeDevice rejected = device("Card B");
  rejected.passesTest = false;
  // Free memory is unknown here, so the log line shows the 2048 MB total without a separate total
  // in parentheses.
  FakeDevice twoNames = device("Pocket", -1);
  twoNames.secondName = "Pocket CPU";
  twoNames.totalBytes = int64_t{2} << 30;
  FakeGpuLayer layer({device("Card A"), rejected, device("Card C")}, {twoNames});
  GPUManager& manager = layer.start("Tessivo banner", false);
  EXPECT_STREQ(GPUDetectionLog.text(),
               "Tessivo banner\n\n"
               "Looking for CUDA stand-in devices...\n"
               "Checking CUDA GPU #1:\n"
               "GPU device name is: Card A\n"
               "512 MB available during initialization (1024 MB total)\n"
               "Check passed - will attempt to use the device\n"
               "Checking CUDA GPU #2:\n"
               "GPU device name is: Card B\n"
               "512 MB available during initialization (1024 MB total)\n"
               "Check failed - will not use the device\n"
               "Checking CUDA GPU #3:\n"
               "GPU device name is: Card C\n"
               "512 MB available during initialization (1024 MB total)\n"
               "Check passed - will attempt to use the device\n"
               "\n"
               "Looking for OpenCL stand-in devices...\n"
               "Checking OpenCL GPU #1:\n"
               "GPU device name is: Pocket (Pocket CPU)\n"
               "2048 MB available during initialization\n"
               "Check passed - will attempt to use the device\n");
  // During detection, error reports go into the detection log. The target must be null afterwards,
  // or later reports would end up there too.
  EXPECT_EQ(gpuReportTarget, nullptr);
  EXPECT_EQ(currentGPUSettings.cudaDeviceCount, 2);
  EXPECT_EQ(currentGPUSettings.openclDeviceCount, 1);
  EXPECT_EQ(currentGPUSettings.deviceCount, 3);
  EXPECT_EQ(currentGPUSettings.deviceNumbers[0], 0);
  EXPECT_EQ(currentGPUSettings.deviceNumbers[1], 2);
  EXPECT_EQ(currentGPUSettings.deviceNumbers[2], 0);
  // Each usable device has two slots, so three devices give six.
  EXPECT_EQ(manager.slotCount, 6u);
  EXPECT_EQ(manager.freeSlotCount, 6u);
  EXPECT_EQ(detectedDeviceNames(), (std::vector<std::string>{"Card A", "Card C", "Pocket"}));
  EXPECT_EQ(gpuApis[gakCuda], layer.api[gakCuda]);
  EXPECT_EQ(gpuApis[gakOpenCL], layer.api[gakOpenCL]);
  EXPECT_EQ(manager.pendingAction, gpaNone);
  EXPECT_FALSE(manager.tempDir.empty());
  EXPECT_NE(manager.tempDir.back(), '/');
  // Detection leaves the user's choices alone: nothing is enabled yet.
  EXPECT_EQ(currentGPUSettings.enabledDeviceCount, 0);
  EXPECT_EQ(manager.countFreeSlots(0), 0u);
}

TEST(GPUManagerDetection, FailingInterfacesContributeNoDevices) {
  struct Case {
    const char* name;
    bool cudaDriver;
    // FakeOp::count is not an operation; it stands for a case in which nothing is armed.
    FakeOp failing;  // FakeOp::count: none
    int cudaDevices, openCLDevices;
    const char* logged;
  };
  const Case cases[] = {
      {"no CUDA driver", false, FakeOp::count, 0, 1, nullptr},
      {"CUDA init fails", true, FakeOp::init, 0, 1, "Internal GPU error at ? (127): gekNativeError (1) in init(.) [1]\n"},
      {"the count fails", true, FakeOp::getDeviceCount, 0, 1,
       "Internal GPU error at ? (127): gekNativeError (1) in getDeviceCount(.)\n"},
      {"a name query fails", true, FakeOp::getDeviceName, 0, 1, "Check failed - will not use the device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGpuLayer layer({device("Card A")}, {device("Pocket")});
    // Set before start, because detection runs inside start.
    layer.driverPresent[gakCuda] = c.cudaDriver;
    const FakeOp failing = c.failing;
    layer.configure = [failing](vvtest::FakeGpuApi& api) {
      // Armed on the CUDA fake alone, so the OpenCL device must still be found. The error has the
      // unknown-device byte, which is why the log shows "? (127)" and the kind in place of a
      // native text.
      if (api.kind == gakCuda && failing != FakeOp::count) api.failAt(failing, 1, true, GPUError::makeCode(0x7F, gekNativeError, 9));
    };
    GPUManager& manager = layer.start();
    EXPECT_EQ(currentGPUSettings.cudaDeviceCount, c.cudaDevices);
    EXPECT_EQ(currentGPUSettings.openclDeviceCount, c.openCLDevices);
    EXPECT_EQ(manager.slotCount, 2u * (c.cudaDevices + c.openCLDevices));
    // An interface that ends up without a usable device is removed from the table, whether its
    // driver, its init, its count or its device check failed.
    EXPECT_EQ(gpuApis[gakCuda], nullptr);  // the CUDA object is gone
    const std::string log = GPUDetectionLog.text();
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_NE(log.find("Looking for OpenCL stand-in devices...\n"), std::string::npos);
  }
}

// The two interfaces fail differently. CUDA has a driver but no device, so its init reports an
// error; OpenCL has no driver, so its heading stands alone.
TEST(GPUManagerDetection, NoDevicesMeansNoSlots) {
  FakeGpuLayer layer({}, {});
  layer.driverPresent[gakOpenCL] = false;
  GPUManager& manager = layer.start("H");
  EXPECT_STREQ(GPUDetectionLog.text(),
               "H\n\nLooking for CUDA stand-in devices...\nInternal GPU error at ? (127): gekNoDeviceFound (5) in "
               "init(.)\n\nLooking for OpenCL stand-in devices...\n");
  EXPECT_EQ(manager.slotCount, 0u);
  EXPECT_EQ(manager.countFreeSlots(0), 0u);
  TestThread worker;
  // Asking a manager without slots is allowed: the acquisition is refused, and the queries below
  // return -1 or 0 without throwing.
  EXPECT_EQ(acquireOn(worker, manager), -1);
  EXPECT_EQ(manager.getCurrentDeviceIndex(), -1);
  EXPECT_EQ(manager.getMemoryBudget(), 0u);
  EXPECT_EQ(gpuApis[gakCuda], nullptr);
  EXPECT_EQ(gpuApis[gakOpenCL], nullptr);
  EXPECT_TRUE(detectedDeviceNames().empty());
}

TEST(GPUManagerDetection, AtMostSixteenUsableDevices) {
  // Two cards too many: 16 fill the table, and the OpenCL device, which is looked at later, finds
  // no room either.
  std::vector<FakeDevice> many(18, device("Card"));
  FakeGpuLayer layer(many, {device("Pocket")});
  GPUManager& manager = layer.start();
  EXPECT_EQ(currentGPUSettings.deviceCount, 16);
  EXPECT_EQ(currentGPUSettings.openclDeviceCount, 0);
  EXPECT_EQ(manager.slotCount, 32u);
  // Equal names are numbered over the devices kept, so the last is #16 and not #18.
  EXPECT_EQ(detectedDeviceNames().back(), "Card #16");
  EXPECT_NE(std::string(GPUDetectionLog.text()).find("No more than 16 GPU devices"), std::string::npos);
}

// Slots are handed out round by round. With two devices and two workers, slots 0 and 1 give each
// device one worker before slots 2 and 3 give each a second. One thread more than the permitted
// workers is added to see the refusal.
TEST(GPUManagerSlots, SlotOrderGivesEveryDeviceItsFirstWorkerFirst) {
  struct Case {
    const char* name;
    int cuda, openCL;
    int64_t workersPerDevice;
    // Zero uses the configured number. In the last case 2 overrides a configured 1, which works
    // because the slots do not depend on that setting.
    int64_t workers;  // acquireDevice's argument
    std::vector<int> slots;  // taken by successive threads that keep them; -1 = refused
  };
  const Case cases[] = {
      {"one device, one worker", 1, 0, 1, 0, {0, -1}},
      {"one device, two workers", 1, 0, 2, 0, {0, 1, -1}},
      {"two devices, one worker", 1, 1, 1, 0, {0, 1, -1}},
      {"two devices, two workers", 2, 0, 2, 0, {0, 1, 2, 3, -1}},
      {"the caller's worker count wins", 2, 0, 1, 2, {0, 1, 2, 3, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeDevice> cuda(c.cuda, device("Card")), openCL(c.openCL, device("Pocket"));
    FakeGpuLayer layer(cuda, openCL);
    GPUManager& manager = layer.start("H", true, c.workersPerDevice);
    // Kept by pointer, so growing the vector does not move a running thread object.
    std::vector<std::unique_ptr<TestThread>> threads;
    std::vector<int> taken;
    for (size_t i = 0; i < c.slots.size(); ++i) {
      threads.push_back(std::make_unique<TestThread>());
      taken.push_back(acquireOn(*threads.back(), manager, c.workers));
    }
    EXPECT_EQ(taken, c.slots);
    // The refused thread releases as well. That must change nothing, or the free count would
    // exceed the slot count.
    for (auto& thread : threads) releaseOn(*thread, manager);
    EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
  }
}

TEST(GPUManagerSlots, KindsAndSecondAcquisitions) {
  FakeGpuLayer layer({device("Card")}, {device("Pocket")});
  GPUManager& manager = layer.start("H", true, 2);
  TestThread a, b;
  GPUApiKind kind = gakOpenCL;
  // With sameKindOnly the free CUDA slot 0 is passed over, although it comes first.
  EXPECT_EQ(acquireOn(a, manager, 0, &kind, true), 1);  // the OpenCL device's first slot
  EXPECT_EQ(kind, gakOpenCL);
  a.run([&] {
    EXPECT_EQ(manager.getCurrentDeviceIndex(), 1);
    EXPECT_EQ(manager.isCurrentDeviceOpenCL(), 1);
    GPUMemoryStack* stack = nullptr;
    GPUApiKind again = gakCuda;
    // Slot 0 is free at this point, so the refusal comes from the one-slot-per-thread rule and not
    // from a shortage.
    EXPECT_FALSE(manager.acquireDevice(&stack, &again, 0, true, false));  // it holds one already
    EXPECT_EQ(stack, nullptr);
  });
  kind = gakCuda;
  EXPECT_EQ(acquireOn(b, manager, 0, &kind, false), 0);
  EXPECT_EQ(kind, gakCuda);
  b.run([&] { EXPECT_EQ(manager.isCurrentDeviceOpenCL(), 0); });
  EXPECT_EQ(manager.getCurrentDeviceIndex(), -1);  // this thread holds nothing
  manager.releaseDevice(false);                    // nor gives anything back
  // Four slots less the two held by a and b. The release from a thread without a slot must not
  // raise this count.
  EXPECT_EQ(manager.freeSlotCount, 2u);
  releaseOn(a, manager);
  releaseOn(b, manager);
  vvtest::expectSlotsConsistent(manager, layer.api, "after release");
}

// With one device and one worker both threads get slot 0. One createContext and one acquireContext
// in total show that the second thread took over the parked context and did not make its own.
TEST(GPUManagerSlots, AContextParkedByOneThreadIsResumedByAnother) {
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 1);
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  TestThread a, b;
  EXPECT_EQ(acquireOn(a, manager), 0);
  a.run([&] { EXPECT_TRUE(fake.threadHasContext()); });
  releaseOn(a, manager);
  a.run([&] { EXPECT_FALSE(fake.threadHasContext()); });
  // After the release the context belongs to the slot, not to the thread that made it.
  EXPECT_NE(manager.slots[0].parkedContext, nullptr);
  EXPECT_EQ(fake.parkedContexts(), 1u);

  EXPECT_EQ(acquireOn(b, manager), 0);
  b.run([&] { EXPECT_TRUE(fake.threadHasContext()); });
  EXPECT_EQ(fake.calls(FakeOp::createContext), 1);
  EXPECT_EQ(fake.calls(FakeOp::acquireContext), 1);
  // Resuming empties the slot's parked pointer, so no other thread can pick up the same context.
  EXPECT_EQ(manager.slots[0].parkedContext, nullptr);
  releaseOn(b, manager);
  vvtest::expectSlotsConsistent(manager, layer.api, "after the second release");
}

TEST(GPUManagerSlots, AFailedReleaseStillGivesTheSlotBack) {
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 1);
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  vvtest::RecordingLog log;
  TestThread a;
  EXPECT_EQ(acquireOn(a, manager), 0);
  // The first attempt to park the context will fail.
  fake.failAt(FakeOp::releaseContext, 1);
  // With false the failure reaches the caller, but the slot must be given back before the
  // exception leaves.
  a.run([&] { EXPECT_THROW(manager.releaseDevice(false), GPUError); });
  // The context that could not be parked is gone; the slot makes a new one.
  EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
  EXPECT_EQ(manager.slots[0].parkedContext, nullptr);
  // The context is destroyed when it cannot be parked; otherwise it would stay on the thread
  // without any slot knowing of it.
  EXPECT_EQ(fake.liveContexts(), 0u);
  EXPECT_EQ(acquireOn(a, manager), 0);
  EXPECT_EQ(fake.calls(FakeOp::createContext), 2);
  releaseOn(a, manager);
  vvtest::expectSlotsConsistent(manager, layer.api, "after the second release");
  EXPECT_EQ(log.entries.size(), 1u);  // the failing park, reported where it happened
}

// A settings change must not take effect while a thread works on a device. It waits in
// pendingAction, and the release that leaves no slot busy applies it and destroys the parked
// contexts.
TEST(GPUManagerSettings, SettingsWaitForTheLastRelease) {
  FakeGpuLayer layer({device("Card"), device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 2);
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  TestThread a, b;
  EXPECT_EQ(acquireOn(a, manager), 0);
  EXPECT_EQ(acquireOn(b, manager), 1);

  GPUSettings next = currentGPUSettings;
  next.deviceEnabled[1] = 0;
  next.enabledDeviceCount = 1;
  next.memoryPercent[0] = 40;
  // False means the change was stored but not yet applied.
  EXPECT_FALSE(manager.applySettings(next, false));
  EXPECT_EQ(manager.pendingAction, gpaApplySettings);
  // True does not mean applied here: an identical change is already waiting, so there is nothing
  // to add.
  EXPECT_TRUE(manager.applySettings(next, false));  // the same change again: still one pending
  EXPECT_EQ(manager.pendingAction, gpaApplySettings);
  EXPECT_EQ(currentGPUSettings.deviceEnabled[1], 1);

  releaseOn(a, manager);
  EXPECT_EQ(manager.pendingAction, gpaApplySettings);
  // One context is parked by a and the other is in use by b. Neither goes while b still holds its
  // slot.
  EXPECT_EQ(fake.liveContexts(), 2u);
  releaseOn(b, manager);  // the last one: the settings take effect and parked contexts go
  EXPECT_EQ(manager.pendingAction, gpaNone);
  EXPECT_EQ(currentGPUSettings.deviceEnabled[1], 0);
  EXPECT_EQ(currentGPUSettings.memoryPercent[0], 40);
  EXPECT_EQ(currentGPUSettings.deviceCount, 2);  // detection's fields stay
  EXPECT_EQ(fake.liveContexts(), 0u);
  EXPECT_EQ(manager.slots[0].parkedContext, nullptr);
  // Equal settings are accepted without any work.
  EXPECT_TRUE(manager.applySettings(next, false));  // now equal to the current ones

  // With nothing busy a change takes effect at once.
  next.deviceEnabled[1] = 1;
  next.enabledDeviceCount = 2;
  // Leaves a parked context behind, so the immediate change below has something to destroy.
  EXPECT_EQ(acquireOn(a, manager), 0);
  releaseOn(a, manager);
  EXPECT_EQ(fake.liveContexts(), 1u);
  EXPECT_TRUE(manager.applySettings(next, false));
  EXPECT_EQ(currentGPUSettings.deviceEnabled[1], 1);
  EXPECT_EQ(fake.liveContexts(), 0u);
}

// One change can wait at a time. After 30 and then 60 are requested, the release applies 60 and 30
// never takes effect.
TEST(GPUManagerSettings, ANewerPendingChangeReplacesTheOlderOne) {
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 1);
  TestThread a;
  EXPECT_EQ(acquireOn(a, manager), 0);
  GPUSettings first = currentGPUSettings, second = currentGPUSettings;
  first.memoryPercent[0] = 30;
  second.memoryPercent[0] = 60;
  EXPECT_FALSE(manager.applySettings(first, true));
  EXPECT_FALSE(manager.applySettings(second, true));
  releaseOn(a, manager);
  EXPECT_EQ(currentGPUSettings.memoryPercent[0], 60);

  // Asking for the current settings again while a change waits drops the change.
  const GPUSettings current = currentGPUSettings;
  EXPECT_EQ(acquireOn(a, manager), 0);
  EXPECT_FALSE(manager.applySettings(first, true));
  // A request equal to the settings in force cancels the waiting 30, so the release below has
  // nothing to apply.
  manager.applySettings(current, true);
  releaseOn(a, manager);
  EXPECT_EQ(currentGPUSettings.memoryPercent[0], 60);
  EXPECT_EQ(manager.pendingAction, gpaNone);
}

TEST(GPUManagerSettings, ReleasingAllContextsWaitsForBusySlots) {
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 2);
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  TestThread a, b;
  EXPECT_EQ(acquireOn(a, manager), 0);
  EXPECT_EQ(acquireOn(b, manager), 1);
  releaseOn(a, manager);
  // Slot 0 is already free with its context parked, but the purge is all or nothing and waits for
  // b as well.
  manager.releaseAllContexts(false);
  EXPECT_EQ(manager.pendingAction, gpaPurgeContexts);
  EXPECT_EQ(fake.liveContexts(), 2u);
  // A settings change overrides the pending purge, which it includes.
  GPUSettings next = currentGPUSettings;
  next.memoryPercent[0] = 70;
  EXPECT_FALSE(manager.applySettings(next, false));
  // A purge request must not replace the waiting settings change: applying settings destroys the
  // contexts too, while a plain purge would lose the new settings.
  manager.releaseAllContexts(false);
  EXPECT_EQ(manager.pendingAction, gpaApplySettings);
  releaseOn(b, manager);
  EXPECT_EQ(manager.pendingAction, gpaNone);
  EXPECT_EQ(fake.liveContexts(), 0u);
  EXPECT_EQ(currentGPUSettings.memoryPercent[0], 70);

  EXPECT_EQ(acquireOn(a, manager), 0);
  releaseOn(a, manager);
  manager.releaseAllContexts(false);  // nothing busy: at once
  EXPECT_EQ(fake.liveContexts(), 0u);
  EXPECT_EQ(manager.pendingAction, gpaNone);
}

// Errors count against the device of the calling thread's slot. Two leave it enabled and the third
// disables it; the fourth and fifth still raise the count but do not log again or lower
// enabledDeviceCount a second time.
TEST(GPUManagerErrors, TheThirdErrorDisablesTheDeviceOnce) {
  FakeGpuLayer layer({device("Card"), device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 1);
  vvtest::RecordingLog log;
  manager.registerDeviceError();  // a thread without a slot changes nothing
  EXPECT_EQ(gpuErrorCounts[0], 0);
  TestThread a, b;
  EXPECT_EQ(acquireOn(a, manager), 0);
  a.run([&] {
    for (int i = 0; i < 2; ++i) manager.registerDeviceError();
  });
  EXPECT_EQ(currentGPUSettings.deviceEnabled[0], 1);
  a.run([&] {
    for (int i = 0; i < 3; ++i) manager.registerDeviceError();
  });
  EXPECT_EQ(gpuErrorCounts[0], 5);
  EXPECT_EQ(currentGPUSettings.deviceEnabled[0], 0);
  EXPECT_EQ(currentGPUSettings.enabledDeviceCount, 1);
  EXPECT_EQ(log.entries, std::vector<std::string>{"Too many errors, disabling GPU device...\n"});
  // The held slot finishes normally; new workers go to the other device.
  EXPECT_EQ(acquireOn(b, manager), 1);
  releaseOn(a, manager);
  releaseOn(b, manager);
  // Slot 0 is free again by now, yet its device stays disabled for new acquisitions.
  EXPECT_EQ(acquireOn(a, manager), 1);
  releaseOn(a, manager);
  manager.resetErrorCounters();
  EXPECT_EQ(gpuErrorCounts[0], 0);
}

// The budget is a percentage of the free memory plus what the slot's own stack already holds: 50
// percent of 512 MiB is 256 MiB, and a held block adds half its size. When free memory is unknown
// the percentage applies to the total and the block is left out.
TEST(GPUManagerMemory, BudgetsFromFreeMemoryOrTheTotal) {
  struct Case {
    const char* name;
    GPUApiKind kind;
    int64_t freeBytes;
    int64_t percent;
    bool holdBlock;  // the slot's stack holds a device block
    uint64_t expected;
  };
  const uint64_t block = GPUMemoryStack::kInitialBlockSize;
  // The 90 percent value is computed in float like the one expected from the manager; exact
  // integer arithmetic could differ in the low digits.
  const Case cases[] = {
      {"free known", gakCuda, 512 << 20, 50, false, 256u << 20},
      {"free known, the stack's block counts", gakCuda, 512 << 20, 50, true, ((512u << 20) + block) / 2},
      {"free unknown: the total", gakOpenCL, -1, 90, false, static_cast<uint64_t>(0.9f * float(1 << 30))},
      {"free unknown, block ignored", gakOpenCL, -1, 100, true, 1u << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device goes into one list or the other, so it has index 0 and slot 0 for either kind.
    std::vector<FakeDevice> one{device("Card", c.freeBytes)};
    FakeGpuLayer layer(c.kind == gakCuda ? one : std::vector<FakeDevice>{},
                       c.kind == gakOpenCL ? one : std::vector<FakeDevice>{});
    GPUManager& manager = layer.start("H", true, 2);
    currentGPUSettings.memoryPercent[0] = c.percent;
    // Without trimming, the stack keeps its block through the release, and the getDeviceMemory
    // check further down counts on finding it.
    currentGPUSettings.trimMemoryOnRelease = 0;
    vvtest::FakeGpuApi& fake = *layer.api[c.kind];
    TestThread a, b;
    EXPECT_EQ(acquireOn(a, manager), 0);
    a.run([&] {
      if (c.holdBlock) {
        GPUBufferRef ref;
        // Pushing and popping a group leaves the stack with an empty block that it still owns.
        manager.slots[0].memoryStack.pushGroup(0, &ref, 1024, nullptr);
        manager.slots[0].memoryStack.popGroup();
      }
      EXPECT_EQ(manager.getMemoryBudget(), c.expected);
    });
    // Remembered so that the second thread's budget can be shown to come from the cache: the
    // number of queries must not rise.
    const int64_t queries = fake.calls(FakeOp::getDeviceMemory);
    EXPECT_EQ(acquireOn(b, manager), 1);
    b.run([&] { EXPECT_EQ(manager.getMemoryBudget(), c.expected); });  // cached
    EXPECT_EQ(fake.calls(FakeOp::getDeviceMemory), queries);
    releaseOn(a, manager);
    // All bits set marks a budget that must be worked out anew. It returns to that when the last
    // slot of the device is released, because free memory may have changed by the next use.
    EXPECT_NE(manager.memoryBudget[0], ~uint64_t{0});  // one slot still busy
    releaseOn(b, manager);
    EXPECT_EQ(manager.memoryBudget[0], ~uint64_t{0});

    int64_t total = 0, free = 0;
    bool known = false;
    manager.getDeviceMemory(0, &total, &free, &known);
    EXPECT_EQ(total, int64_t{1} << 30);
    EXPECT_EQ(known, c.freeBytes != -1);
    if (known) {
      EXPECT_EQ(free, c.freeBytes + (c.holdBlock ? static_cast<int64_t>(block) : 0));
    }
    // There is no device 3, so the result is unknown memory and not an error.
    manager.getDeviceMemory(3, &total, &free, &known);
    EXPECT_FALSE(known);
  }
}

TEST(GPUManagerMemory, TheLargestAllocationIsReadOncePerDeviceAndCapsNewBlocks) {
  // A device of 1 GiB whose largest buffer is 12 MiB: both slots know it
  // from one query; the slot stack's blocks grow to it and no further,
  // except for an element larger by itself.
  constexpr int64_t kMiB = 1 << 20;
  FakeDevice card = device("Card");
  card.largestBytes = 12 * kMiB;
  FakeGpuLayer layer({card}, {});
  GPUManager& manager = layer.start("H", true, 2);
  currentGPUSettings.trimMemoryOnRelease = 0;
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  EXPECT_EQ(manager.getLargestAllocation(), 0);  // no slot
  TestThread a, b;
  EXPECT_EQ(acquireOn(a, manager), 0);
  EXPECT_EQ(acquireOn(b, manager), 1);
  // Thread b asks first and causes the one device query; a gets the stored value although it holds
  // another slot.
  b.run([&] { EXPECT_EQ(manager.getLargestAllocation(), 12 * kMiB); });
  a.run([&] {
    EXPECT_EQ(manager.getLargestAllocation(), 12 * kMiB);
    GPUMemoryStack& stack = manager.slots[0].memoryStack;
    GPUBufferRef first, second, third;
    // The small first group gets an 8 MiB block. The 9 MiB group does not fit there and opens a
    // second block, and the 20 MiB group opens a third.
    stack.pushGroup(0, &first, 1024, nullptr);
    stack.pushGroup(0, &second, 9 * kMiB, nullptr);
    stack.pushGroup(0, &third, 20 * kMiB, nullptr);
    // Stops the lambda before blockSizes is read for blocks that were not made.
    ASSERT_EQ(stack.blockCount, 3);
    EXPECT_EQ(stack.blockSizes[0], 8 * kMiB);
    EXPECT_EQ(stack.blockSizes[1], 12 * kMiB);  // 16 MiB without the cap
    EXPECT_EQ(stack.blockSizes[2], 20 * kMiB);  // 24 MiB without it
    // Every group is popped before the slot goes back, so the next owner starts with an empty
    // stack.
    for (int i = 0; i < 3; ++i) stack.popGroup();
  });
  releaseOn(a, manager);
  releaseOn(b, manager);
  // By now both slots have been released. Unlike the memory budget, the largest allocation stays
  // stored, so this round causes no second query.
  EXPECT_EQ(acquireOn(a, manager), 0);
  a.run([&] { EXPECT_EQ(manager.getLargestAllocation(), 12 * kMiB); });
  releaseOn(a, manager);
  EXPECT_EQ(fake.calls(FakeOp::getLargestAllocation), 1);
}

TEST(GPUManagerMemory, AFailingLargestAllocationQueryIsAskedAgain) {
  // The failure reaches the caller (a device pass counts it, as a failing
  // budget query); the next call asks the device again.
  vvtest::RecordingLog quiet;
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 2);
  vvtest::FakeGpuApi& fake = *layer.api[gakCuda];
  // Fails the first query. The failed attempt must not be stored, or the second call would return
  // a wrong value without asking the device.
  fake.failAt(FakeOp::getLargestAllocation, 1);
  TestThread a;
  EXPECT_EQ(acquireOn(a, manager), 0);
  a.run([&] {
    EXPECT_THROW(manager.getLargestAllocation(), GPUError);
    EXPECT_EQ(manager.getLargestAllocation(), int64_t{1} << 30);  // the total
  });
  releaseOn(a, manager);
  EXPECT_EQ(fake.calls(FakeOp::getLargestAllocation), 2);
}

// Ordinals follow detection order across both interfaces, so the OpenCL card continues the CUDA
// count as #3. A name that occurs once gets no ordinal.
TEST(GPUManagerNames, EqualNamesGetOrdinals) {
  FakeGpuLayer layer({device("Card"), device("Other"), device("Card")}, {device("Card")});
  GPUManager& manager = layer.start();
  EXPECT_EQ(detectedDeviceNames(), (std::vector<std::string>{"Card #1", "Other", "Card #2", "Card #3"}));
  EXPECT_EQ(manager.getDeviceDisplayName(1), "Other");
  EXPECT_EQ(manager.getDeviceDisplayName(3), "Card #3");
  // Index 4 is one past the last of the four devices and gives an empty name.
  EXPECT_EQ(manager.getDeviceDisplayName(4), "");
}

// The next value makeTestLimits returns. The factory takes just the interface kind, so a test
// passes its choice through this variable.
GPUDeviceLimits* madeLimits = nullptr;
int limitsMade = 0, limitsFreed = 0;
GPUDeviceLimits* makeTestLimits(GPUApiKind) {
  ++limitsMade;
  return madeLimits;
}
void freeTestLimits(GPUDeviceLimits* limits) {
  // A slot that was never acquired may have no limits, so null is not counted as a freed object.
  if (limits) ++limitsFreed;
}

// A slot's limits are made when it is first acquired and kept until the manager goes. Three
// acquisitions over two slots therefore make two objects, and stop must free both.
TEST(GPUManagerLifetime, LimitsOnFirstAcquisitionAndDestructionCleansUp) {
  // Raw memory that supplies two distinct addresses; the test compares the pointers and reads
  // nothing through them.
  alignas(8) static unsigned char storage[2][1024];
  // The counters are globals and would carry over when the test is repeated in one process.
  limitsMade = limitsFreed = 0;
  FakeGpuLayer layer({device("Card")}, {device("Pocket")});
  GPUManager& manager = layer.start("H", true, 1, makeTestLimits, freeTestLimits);
  vvtest::FakeGpuApi* cuda = layer.api[gakCuda];
  TestThread a, b;
  madeLimits = reinterpret_cast<GPUDeviceLimits*>(storage[0]);
  EXPECT_EQ(acquireOn(a, manager), 0);
  a.run([&] { EXPECT_EQ(manager.getCurrentLimits(), madeLimits); });
  EXPECT_EQ(manager.getCurrentLimits(), nullptr);
  releaseOn(a, manager);
  EXPECT_EQ(acquireOn(a, manager), 0);  // the slot keeps its limits
  // Changed after slot 0 has its limits and before slot 1 is first taken, so the two slots get
  // different objects.
  madeLimits = reinterpret_cast<GPUDeviceLimits*>(storage[1]);
  EXPECT_EQ(acquireOn(b, manager), 1);
  b.run([&] { EXPECT_EQ(manager.getCurrentLimits(), madeLimits); });
  releaseOn(a, manager);
  releaseOn(b, manager);
  EXPECT_EQ(limitsMade, 2);
  EXPECT_EQ(cuda->parkedContexts(), 1u);
  EXPECT_EQ(layer.api[gakOpenCL]->parkedContexts(), 1u);
  // Destroys the manager and both interface objects. The cuda pointer taken above must not be used
  // after this.
  layer.stop();
  EXPECT_EQ(limitsFreed, 2);
  EXPECT_EQ(gpuApis[gakCuda], nullptr);
  EXPECT_EQ(gpuApis[gakOpenCL], nullptr);
  EXPECT_EQ(gpuManager, nullptr);
}

// The limits are made after the context, so when they fail the slot already has one. It must be
// parked and detached from the thread, leaving the slot usable by others and the thread free to
// acquire again.
TEST(GPUManagerLifetime, FailingLimitsGiveTheSlotBackWithItsContextParked) {
  FakeGpuLayer layer({device("Card")}, {});
  GPUManager& manager = layer.start("H", true, 1, [](GPUApiKind) -> GPUDeviceLimits* {
    throw GPUError{GPUError::makeCode(0, gekThreadIsNotInitialized)};
  });
  TestThread a;
  // The helper asks for no exceptions, so the error thrown by the factory arrives here as a
  // refusal.
  EXPECT_EQ(acquireOn(a, manager), -1);
  a.run([&] { EXPECT_FALSE(layer.api[gakCuda]->threadHasContext()); });
  vvtest::expectSlotsConsistent(manager, layer.api, "after the failed limits");
  EXPECT_EQ(layer.api[gakCuda]->parkedContexts(), 1u);
}

}  // namespace
