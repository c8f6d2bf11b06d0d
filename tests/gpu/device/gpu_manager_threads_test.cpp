// Eight threads acquire and release slots, ask for budgets, apply settings
// and purge contexts at once; run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gpu/device/gpu_manager.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuLayer;

TEST(GPUManagerThreads, EightThreadsAcquireReleaseAndApplySettings) {
  FakeGpuLayer layer({FakeDevice("Card"), FakeDevice("Card")}, {FakeDevice("Pocket", -1)});
  GPUManager& manager = layer.start("H", true, 2);
  // Copied before any thread starts. Thread 0 builds every new setting from this copy, so a call
  // never inherits what an earlier one changed, and the final state depends on the last call
  // alone.
  const GPUSettings base = currentGPUSettings;
  std::atomic<int> acquired{0};
  std::atomic<int> applied{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        GPUMemoryStack* stack = nullptr;
        // Odd threads ask for OpenCL and even ones for CUDA. The kind goes in by address, so the
        // check below compares with the value acquireDevice() leaves there.
        GPUApiKind kind = t % 2 ? gakOpenCL : gakCuda;
        if (manager.acquireDevice(&stack, &kind, 0, true, t % 4 == 3)) {
          ++acquired;
          EXPECT_GE(manager.getCurrentDeviceIndex(), 0);
          EXPECT_EQ(manager.isCurrentDeviceOpenCL(), kind == gakOpenCL ? 1 : 0);
          GPUBufferRef ref;
          stack->pushGroup(0, &ref, 4096, nullptr);
          manager.getMemoryBudget();
          // The group pushed above has to be popped while this thread still holds the stack,
          // before the slot goes back.
          stack->popGroup();
          manager.releaseDevice(true);
        }
        manager.countFreeSlots(0);
        if (t == 0 && round % 10 == 0) {
          GPUSettings next = base;
          next.memoryPercent[round % 3] = 50 + round % 40;
          next.workersPerDevice = 1 + round % 2;
          if (manager.applySettings(next, true)) ++applied;
        }
        if (t == 1 && round % 25 == 0) manager.releaseAllContexts(true);
      }
    });
  }
  // The slot counters and settings are read below without a lock, which is only sound once every
  // thread has ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(acquired.load(), kThreads);
  EXPECT_EQ(manager.freeSlotCount, manager.slotCount);
  EXPECT_EQ(manager.pendingAction, gpaNone);
  vvtest::expectSlotsConsistent(manager, layer.api, "after the threads");
  // The last settings asked for are the current ones.
  GPUSettings last = base;
  // The last round divisible by 10 is 990, so memoryPercent[0] is 80 and workersPerDevice is 1.
  last.memoryPercent[(kRounds - 10) % 3] = 50 + (kRounds - 10) % 40;
  last.workersPerDevice = 1 + (kRounds - 10) % 2;
  EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, last));
}

}  // namespace
