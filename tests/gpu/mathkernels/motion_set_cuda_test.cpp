// The motion set's CUDA machinery over the stand-in driver: the image choice
// by compute version through real contexts (no image for 3.2 or 2.99, the
// image lock free again at once), one unpack shared by two threads on 6.1
// devices, the 24 lookups and their sizes, a missing kernel, threads without
// a context, and launches of kernels 10 and 12 with the 8-byte bases.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/motion_kernel_set.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA

namespace {

using vvtest::thrownCode;

class MotionCuda : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test image in every slot: its bytes name the slot.
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot) {
      bytes[slot] = {0x7F, 'm', 'o', 't', static_cast<uint8_t>('0' + slot)};
      packed[slot] = kernelpack::packKernelImage(bytes[slot].data(), bytes[slot].size());
      images[slot] = PackedKernelImage{packed[slot].data(), packed[slot].size()};
      MotionKernelSet::cudaImages[slot] = &images[slot];
    }
  }
  void TearDown() override {
    unregisterCudaMotionKernelSet();
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      MotionKernelSet::cudaImages[slot] = MotionKernelSet::builtCudaImages[slot];
    gpuApis[gakCuda] = nullptr;
    api.reset();
  }
  // A fresh interface over devices of the capabilities given, the set registered anew.
  void devices(std::vector<std::pair<int, int>> capabilities) {
    unregisterCudaMotionKernelSet();
    gpuApis[gakCuda] = nullptr;
    api.reset();
    standinReset();
    for (auto [major, minor] : capabilities) standinAddDevice("v", major, minor, 1ull << 30, 512ull << 20);
    api = std::make_unique<CudaApi>();
    api->init();
    gpuApis[gakCuda] = api.get();
    registerCudaMotionKernelSet();
  }

  vvtest::StandinDriver driver;
  vvtest::RecordingLog errors;
  std::unique_ptr<CudaApi> api;
  std::vector<uint8_t> bytes[kCudaImageSlotCount], packed[kCudaImageSlotCount];
  PackedKernelImage images[kCudaImageSlotCount];
};

TEST_F(MotionCuda, VersionTableThroughContexts) {
  struct Case {
    int major, minor, slot;
  };
  const Case cases[] = {{3, 2, -1}, {2, 9, -1}, {3, 7, 1}, {5, 2, 2}, {6, 2, 3},
                        {7, 5, 5},  {6, 1, 4},  {7, 0, 5}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    devices({{c.major, c.minor}, {5, 0}});
    if (c.slot < 0) {
      EXPECT_EQ(GPUError{thrownCode([&] { api->createContext(0, 0, "", 0); })}.kind(), gekGetModuleFailed);
      EXPECT_EQ(standinLive("contexts"), 0);
      for (uint8_t* cached : CudaMotionModule::imageCache) EXPECT_EQ(cached, nullptr);
      // The image lock is free: another thread makes a context on the 5.0 device at once.
      EXPECT_TRUE(CudaMotionModule::imageLock->tryEnter());
      CudaMotionModule::imageLock->leave();
      std::thread other([&] {
        api->createContext(1, 1, "", 0);
        EXPECT_NE(CudaMotionModule::imageCache[2], nullptr);
        api->destroyContext();
      });
      other.join();
      continue;
    }
    api->createContext(0, 0, "", 0);
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      EXPECT_EQ(CudaMotionModule::imageCache[slot] != nullptr, slot == c.slot) << slot;
    EXPECT_EQ(std::memcmp(CudaMotionModule::imageCache[c.slot], bytes[c.slot].data(), bytes[c.slot].size()), 0);
    EXPECT_EQ(CudaMotionModule::threadData->count, 1);
    api->destroyContext();
    EXPECT_EQ(CudaMotionModule::threadData->count, 0);
  }
}

TEST_F(MotionCuda, TwoThreadsOnVersion610UnpackOnce) {
  devices({{6, 1}, {6, 1}});
  const void* seen[2] = {};
  auto worker = [&](int k) {
    api->createContext(static_cast<uint8_t>(k), static_cast<uint8_t>(k), "", 0);
    uint64_t size = 0;
    CudaMotionModule::getModuleImage(&seen[k], &size);
    EXPECT_EQ(size, 5u);
    api->destroyContext();
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], CudaMotionModule::imageCache[4]);
  EXPECT_EQ(standinCalls("cuModuleLoadData"), 2);
  // Registered again, the next context unpacks afresh.
  unregisterCudaMotionKernelSet();
  EXPECT_EQ(CudaMotionModule::imageCache[4], nullptr);
  registerCudaMotionKernelSet();
  api->createContext(0, 0, "", 0);
  EXPECT_NE(CudaMotionModule::imageCache[4], nullptr);
  api->destroyContext();
}

TEST_F(MotionCuda, LookupsLaunchesAndThreadsWithoutAContext) {
  devices({{7, 5}, {7, 5}});
  GPUMotionAPI* motion = gpuMotionAPIs[gakCuda];
  EXPECT_EQ(thrownCode([&] { motion->getWorkGroupSizes(); }), 0x097Fu);
  const int64_t lookups = standinCalls("cuModuleGetFunction");
  api->createContext(1, 1, "", 0);
  EXPECT_EQ(standinCalls("cuModuleGetFunction") - lookups, 24);
  for (int k = 0; k < 24; ++k) EXPECT_EQ(motion->getWorkGroupSizes()[k], 1024) << k;
  standinClearLog();
  motion->motionKernel10(GPUDim3{2, 1, 1}, GPUDim3{256, 1, 1}, 1, 0, 2, 0, 3, 0, 64, 96, 48, 2, 16, 4, 0, 5, 0, 6, 0, 7,
                         0, 8, 0);
  motion->motionKernel12(GPUDim3{4, 1, 1}, GPUDim3{256, 1, 1}, 1, 0, 2, 0, 3, 0, 64, 96, 48, 16, 4, 0, 5, 0, 6, 0, 7, 0,
                         8, 0);
  EXPECT_EQ(standinCalls("cuLaunchKernel"), 2);
  // Kernel 19's two 64-bit bases reach the driver as 8-byte values.
  static int64_t bases[2];
  CudaDriver& table = const_cast<CudaDriver&>(*cudaDriver());
  const auto saved = table.launchKernel;
  table.launchKernel = [](CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, CUstream,
                          void** parameters, void**) -> CUresult {
    bases[0] = *static_cast<const int64_t*>(parameters[8]);
    bases[1] = *static_cast<const int64_t*>(parameters[11]);
    return CUDA_SUCCESS;
  };
  motion->motionKernel19(GPUDim3{1, 1, 1}, GPUDim3{4, 4, 1}, 1, 0, 2, 0, 3, 0, 4, 0, int64_t{5} << 33, 2, 2,
                         (int64_t{7} << 33) + 1, 4, 4);
  table.launchKernel = saved;
  EXPECT_EQ(bases[0], int64_t{5} << 33);
  EXPECT_EQ(bases[1], (int64_t{7} << 33) + 1);
  // A refused launch: {device 1, native 719} with the tag "L".
  standinFailAt("cuLaunchKernel", 1, 719, 0);
  EXPECT_EQ(thrownCode([&] {
              motion->motionKernel17(GPUDim3{}, GPUDim3{}, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1,
                                     1, 0);
            }),
            0x02CF0101u);
  EXPECT_NE(errors.text().find("motionKernel17"), std::string::npos);
  api->destroyContext();
  EXPECT_EQ(thrownCode([&] {
              motion->motionKernel5(GPUDim3{}, GPUDim3{}, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0);
            }),
            0x097Fu);
  // Kernel 17 missing from the module: the lookup fails, nothing registered.
  standinFailAt("cuModuleGetFunction", 18, CUDA_ERROR_NOT_FOUND, 0);
  EXPECT_EQ(GPUError{thrownCode([&] { api->createContext(0, 0, "", 0); })}.kind(), gekInitThreadDataFailed);
  EXPECT_EQ(CudaMotionModule::threadData->count, 0);
}

}  // namespace

#endif
