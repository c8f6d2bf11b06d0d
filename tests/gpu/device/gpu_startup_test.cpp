#include "gpu/device/gpu_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_log_text.h"
#include "gpu/device/gpu_manager.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuLayer;

// Indices 0 to 3 are the CUDA sets and 4 to 7 the OpenCL ones, with the same four names in both
// halves.
const char* const kSetNames[kGPUKernelSetRegistrationCount] = {"math",   "filter", "block matching", "motion",
                                                               "math",   "filter", "block matching", "motion"};
// These lists are global because registerSet and unregisterSet are free functions without access
// to the fixture; SetUp empties both.
std::vector<int> registered, unregistered;

template <int I>
void registerSet() {
  registered.push_back(I);
  vvtest::registerFakeModule(I < 4 ? gakCuda : gakOpenCL, kSetNames[I]);
}
template <int I>
void unregisterSet() {
  unregistered.push_back(I);
  vvtest::unregisterFakeModule(I < 4 ? gakCuda : gakOpenCL, kSetNames[I]);
}

// Stand-in kernel sets in the registration table for the life of the test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kGPUKernelSetRegistrationCount; ++i) saved[i] = gpuKernelSetRegistrations[i];
    GPUKernelSetRegistration sets[kGPUKernelSetRegistrationCount] = {
        {"0", registerSet<0>, unregisterSet<0>}, {"1", registerSet<1>, unregisterSet<1>},
        {"2", registerSet<2>, unregisterSet<2>}, {"3", registerSet<3>, unregisterSet<3>},
        {"4", registerSet<4>, unregisterSet<4>}, {"5", registerSet<5>, unregisterSet<5>},
        {"6", registerSet<6>, unregisterSet<6>}, {"7", registerSet<7>, unregisterSet<7>}};
    for (int i = 0; i < kGPUKernelSetRegistrationCount; ++i) gpuKernelSetRegistrations[i] = sets[i];
    registered.clear();
    unregistered.clear();
  }
  void TearDown() override {
    shutdownGPU();
    for (int i = 0; i < kGPUKernelSetRegistrationCount; ++i) gpuKernelSetRegistrations[i] = saved[i];
  }

  GPUKernelSetRegistration saved[kGPUKernelSetRegistrationCount];
  FakeGpuLayer layer{{FakeDevice("Card")}, {FakeDevice("Pocket")}};
};

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7};

// Shutdown unregisters all eight sets even though none was registered, so unregistering an absent
// module must do no harm. It runs twice here and once more in TearDown.
TEST_F(StartupTest, DisabledRegistersNothingAndShutDownIsHarmless) {
  currentGPUSettings.enabled = 0;
  startupGPU("Banner");
  EXPECT_EQ(gpuManager, nullptr);
  EXPECT_TRUE(registered.empty());
  EXPECT_TRUE(vvtest::fakeModuleRegistry(gakCuda).empty());
  shutdownGPU();
  EXPECT_EQ(unregistered, kAll);
  EXPECT_TRUE(vvtest::fakeModuleRegistry(gakCuda).empty());
  shutdownGPU();
}

TEST_F(StartupTest, ContextsLoadTheSetsInRegistrationOrder) {
  startupGPU("Banner");
  ASSERT_NE(gpuManager, nullptr);
  EXPECT_EQ(registered, kAll);
  // rfind with start 0 can match at the beginning alone, so this is a prefix test.
  EXPECT_EQ(std::string(GPUDetectionLog.text()).rfind("Banner\n\n", 0), 0u);
  EXPECT_EQ(currentGPUSettings.deviceCount, 2);
  FakeGpuLayer::enableAll(1);
  vvtest::FakeGpuApi* cuda = static_cast<vvtest::FakeGpuApi*>(gpuApis[gakCuda]);
  vvtest::FakeGpuApi* openCL = static_cast<vvtest::FakeGpuApi*>(gpuApis[gakOpenCL]);
  vvtest::TestThread a, b;
  // There is one device per interface, and the first thread still holds its slot while the second
  // acquires, so between them both interfaces get a context that loads the modules.
  for (vvtest::TestThread* t : {&a, &b}) {
    t->run([] {
      GPUMemoryStack* stack = nullptr;
      GPUApiKind kind = gakCuda;
      ASSERT_TRUE(gpuManager->acquireDevice(&stack, &kind, 0, false, false));
      // The slot's limits came from the thread's fresh context.
      ASSERT_NE(currentDeviceLimits(), nullptr);
      EXPECT_EQ(currentDeviceLimits()->apiKind, kind);
    });
  }
  const std::vector<std::string> order = {"math", "filter", "block matching", "motion"};
  EXPECT_EQ(cuda->moduleLoads, order);
  EXPECT_EQ(openCL->moduleLoads, order);
  // A slot is released on the thread that acquired it, and both go before shutdownGPU takes the
  // manager away.
  for (vvtest::TestThread* t : {&a, &b}) t->run([] { gpuManager->releaseDevice(false); });

  shutdownGPU();
  EXPECT_EQ(gpuManager, nullptr);
  EXPECT_EQ(gpuApis[gakCuda], nullptr);
  EXPECT_EQ(gpuApis[gakOpenCL], nullptr);
  EXPECT_EQ(unregistered, kAll);
  EXPECT_TRUE(vvtest::fakeModuleRegistry(gakCuda).empty());
  EXPECT_TRUE(vvtest::fakeModuleRegistry(gakOpenCL).empty());
}

}  // namespace
