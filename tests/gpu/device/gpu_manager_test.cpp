#include "gpu/device/gpu_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "gpu/device/gpu_settings.h"

namespace {

// Two devices with three rounds of slots: slot i serves device i mod 2 in round i div 2.
class FreeSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = currentGPUSettings;
    currentGPUSettings.deviceCount = 2;
    currentGPUSettings.deviceEnabled[0] = 1;
    currentGPUSettings.deviceEnabled[1] = 1;
    currentGPUSettings.workersPerDevice = 2;
    manager = std::make_unique<GPUManager>();
    manager->slotCount = manager->freeSlotCount = 6;
    for (int i = 0; i < 6; ++i) manager->slots[i].parkedContext = &contexts[i];
  }
  void TearDown() override { currentGPUSettings = saved; }

  GPUSettings saved;
  std::unique_ptr<GPUManager> manager;
  int contexts[6] = {};
};

TEST_F(FreeSlotsTest, CountsFreeSlotsOfEnabledDevicesBelowTheRound) {
  struct Case {
    const char* name;
    uint8_t enabled0, enabled1;
    int heldSlot;  // -1: none held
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
    for (int i = 0; i < 6; ++i) manager->slots[i].ownerThread = i == c.heldSlot ? gpuThreadId() : 0;
    EXPECT_EQ(manager->countFreeSlots(c.workers), c.expected) << c.name;
  }
}

TEST_F(FreeSlotsTest, NoDevicesOrNoContextsGiveNoFreeSlot) {
  for (int i = 0; i < 6; ++i) manager->slots[i].parkedContext = nullptr;
  EXPECT_EQ(manager->countFreeSlots(0), 0u);
  manager->slots[0].parkedContext = &contexts[0];
  EXPECT_EQ(manager->countFreeSlots(0), 1u);
  currentGPUSettings.deviceCount = 0;
  EXPECT_EQ(manager->countFreeSlots(0), 0u);
}

}  // namespace
