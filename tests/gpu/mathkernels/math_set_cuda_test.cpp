// The math set's CUDA machinery over the stand-in driver: the image choice
// by compute version (also through real contexts), one unpack shared by two
// threads and a fresh one after the set is registered again, lookups and
// their failures, launch results (700 fails like 719), kernel 25's 23
// arguments, constant uploads of the tables' 5140 bytes, threads without a
// context, and the math front ends on a held slot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/math_front_ends.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tests/support/held_gpu_slot.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA

#include "tests/support/counted_allocations.h"

namespace {

using vvtest::thrownCode;

TEST(MathCudaImages, VersionTable) {
  struct Case {
    int32_t version;
    int slot;
  };
  const Case cases[] = {{750, 5}, {700, 5}, {620, 3}, {610, 4}, {600, 3}, {520, 2}, {500, 2},
                        {370, 1}, {350, 1}, {300, 0}, {320, -1}, {299, -1}, {0, -1}};
  for (const Case& c : cases) EXPECT_EQ(chooseCudaImageSlot(c.version), c.slot) << c.version;
}

class MathCuda : public ::testing::Test {
 protected:
  void SetUp() override {
    vvtest::StandinDriver::addDevices(2);
    api = std::make_unique<CudaApi>();
    api->init();
    gpuApis[gakCuda] = api.get();
    // Test images in the empty slots: any bytes whose first is not zero load.
    static const uint8_t bytes[] = {0x7F, 'm', 'a', 't', 'h'};
    packed = kernelpack::packKernelImage(bytes, sizeof bytes);
    image = PackedKernelImage{packed.data(), packed.size()};
    for (int slot = 0; slot < 5; ++slot) MathKernelSet::cudaImages[slot] = &image;
    registerCudaMathKernelSet();
    math = gpuMathAPIs[gakCuda];
  }
  void TearDown() override {
    unregisterCudaMathKernelSet();
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      MathKernelSet::cudaImages[slot] = MathKernelSet::builtCudaImages[slot];
    gpuApis[gakCuda] = nullptr;
    api.reset();
  }

  vvtest::StandinDriver driver;
  vvtest::RecordingLog errors;
  std::unique_ptr<CudaApi> api;
  std::vector<uint8_t> packed;
  PackedKernelImage image{};
  GPUMathAPI* math = nullptr;
};

TEST_F(MathCuda, TwoThreadsOnVersion610ShareOneUnpackedImage) {
  api.reset();
  standinReset();
  standinAddDevice("a", 6, 1, 1ull << 30, 512ull << 20);
  standinAddDevice("b", 6, 1, 1ull << 30, 512ull << 20);
  api = std::make_unique<CudaApi>();
  api->init();
  gpuApis[gakCuda] = api.get();
  const void* seen[2] = {};
  auto worker = [&](int k) {
    api->createContext(static_cast<uint8_t>(k), static_cast<uint8_t>(k), "", 0);
    uint64_t size = 0;
    CudaMathModule::getModuleImage(&seen[k], &size);
    EXPECT_EQ(size, 5u);
    api->destroyContext();
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], CudaMathModule::imageCache[4]);
}

// Every compute version through a context on a device of that capability:
// the image of its slot is the one unpacked and loaded (test images in the
// slots the build leaves empty); a version below every slot, or below the
// built image of its slot, creates nothing and loads nothing.
TEST_F(MathCuda, VersionTableThroughContexts) {
  std::vector<std::vector<uint8_t>> slotBytes, slotPacked;
  std::vector<PackedKernelImage> slotImages(kCudaImageSlotCount);
  for (int slot = 0; slot < kCudaImageSlotCount; ++slot) {
    slotBytes.push_back({0x7F, 's', 'l', 'o', 't', static_cast<uint8_t>('0' + slot)});
    slotPacked.push_back(kernelpack::packKernelImage(slotBytes.back().data(), slotBytes.back().size()));
  }
  for (int slot = 0; slot < kCudaImageSlotCount; ++slot) {
    slotImages[slot] = PackedKernelImage{slotPacked[slot].data(), slotPacked[slot].size()};
    if (!MathKernelSet::builtCudaImages[slot]) MathKernelSet::cudaImages[slot] = &slotImages[slot];
  }
  struct Case {
    int major, minor, slot;
  };
  const Case cases[] = {{9, 0, 5}, {7, 5, 5}, {7, 2, 5}, {7, 0, 5}, {6, 2, 3}, {6, 1, 4}, {6, 0, 3},
                        {5, 2, 2}, {5, 0, 2}, {3, 7, 1}, {3, 5, 1}, {3, 0, 0}, {3, 2, -1}, {2, 1, -1}};
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    // The built image of the newest slot runs on 7.5 and newer only: an older
    // device of that slot fails as one without an image.
    if (c.slot == 5 && MathKernelSet::builtCudaImages[5] && c.major * 100 + c.minor * 10 < 750) c.slot = -1;
    // A fresh registration: no image cached from the case before.
    unregisterCudaMathKernelSet();
    api.reset();
    standinReset();
    standinAddDevice("v", c.major, c.minor, 1ull << 30, 512ull << 20);
    api = std::make_unique<CudaApi>();
    api->init();
    gpuApis[gakCuda] = api.get();
    registerCudaMathKernelSet();
    if (c.slot < 0) {
      EXPECT_EQ(GPUError{thrownCode([&] { api->createContext(0, 0, "", 0); })}.kind(), gekGetModuleFailed);
      EXPECT_EQ(standinLive("contexts"), 0);
      EXPECT_EQ(standinCalls("cuModuleLoadData"), 0);
      for (uint8_t* cached : CudaMathModule::imageCache) EXPECT_EQ(cached, nullptr);
      continue;
    }
    api->createContext(0, 0, "", 0);
    EXPECT_EQ(standinCalls("cuModuleLoadData"), 1);
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot)
      EXPECT_EQ(CudaMathModule::imageCache[slot] != nullptr, slot == c.slot) << slot;
    if (!MathKernelSet::builtCudaImages[c.slot]) {
      EXPECT_EQ(std::memcmp(CudaMathModule::imageCache[c.slot], slotBytes[c.slot].data(), slotBytes[c.slot].size()), 0);
    }
    EXPECT_EQ(CudaMathModule::threadData->count, 1);
    api->destroyContext();
    EXPECT_EQ(CudaMathModule::threadData->count, 0);
  }
}

// Taking the set out frees its cached images; registered again, the next
// context unpacks afresh and two threads still share that one unpack.
TEST_F(MathCuda, RegisteringAgainUnpacksAgainOnceForTwoThreads) {
  api.reset();
  standinReset();
  standinAddDevice("a", 6, 1, 1ull << 30, 512ull << 20);
  standinAddDevice("b", 6, 1, 1ull << 30, 512ull << 20);
  api = std::make_unique<CudaApi>();
  api->init();
  gpuApis[gakCuda] = api.get();
  api->createContext(0, 0, "", 0);
  ASSERT_NE(CudaMathModule::imageCache[4], nullptr);
  api->destroyContext();
  unregisterCudaMathKernelSet();
  EXPECT_EQ(CudaMathModule::imageCache[4], nullptr);
  registerCudaMathKernelSet();
  const void* seen[2] = {};
  auto worker = [&](int k) {
    api->createContext(static_cast<uint8_t>(k), static_cast<uint8_t>(k), "", 0);
    uint64_t size = 0;
    CudaMathModule::getModuleImage(&seen[k], &size);
    api->destroyContext();
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], CudaMathModule::imageCache[4]);
  EXPECT_EQ(std::memcmp(seen[0], "\x7Fmath", 5), 0);
  EXPECT_EQ(standinCalls("cuModuleLoadData"), 3);
  EXPECT_EQ(standinLive("modules"), 0);
}

// Tables of the module's real size, 5140 bytes: each takes 5140, the 5141st
// byte fails on device 0 with nothing copied.
TEST_F(MathCuda, UploadsUpToTheTableSize) {
  standinSetGlobalBytes(kMathConstantTableBytes);
  api->createContext(0, 0, "", 0);
  std::vector<uint8_t> bytes(5141, 0x5A);
  const int64_t copies = standinCalls("cuMemcpyHtoDAsync_v2");
  EXPECT_EQ(thrownCode([&] { math->uploadConstants(bytes.data(), 0, 5141); }), 0x0B00u);
  EXPECT_EQ(thrownCode([&] { math->uploadConstants(bytes.data(), 3, 4); }), 0x0B00u);
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2"), copies);
  for (int32_t table = 0; table < 3; ++table) math->uploadConstants(bytes.data(), table, 5140);
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2"), copies + 3);
  api->destroyContext();
}

TEST_F(MathCuda, LaunchResultsAndArguments) {
  api->createContext(1, 1, "", 0);
  EXPECT_EQ(math->getWorkGroupSizes()[25], 1024);
  // 719 on device 1, then 700 (an illegal address), both failures.
  standinFailAt("cuLaunchKernel", 1, 719, 0);
  EXPECT_EQ(thrownCode([&] { math->mathKernel27(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, 1, 0, 1, 0, 1, 0, 4); }),
            0x02CF0101u);
  EXPECT_NE(errors.text().find("[L]"), std::string::npos);
  standinFailAt("cuLaunchKernel", 1, 700, 0);
  EXPECT_EQ(thrownCode([&] { math->mathKernel27(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, 1, 0, 1, 0, 1, 0, 4); }),
            0x02BC0101u);
  // Kernel 25: 23 parameters, each pointing at its value.
  static void** seen = nullptr;
  static int seenCount = 0;
  seen = nullptr;
  seenCount = 0;
  CudaDriver& table = const_cast<CudaDriver&>(*cudaDriver());
  const auto saved = table.launchKernel;
  table.launchKernel = [](CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, CUstream,
                          void** parameters, void**) -> CUresult {
    seen = parameters;
    ++seenCount;
    const uint64_t* b = static_cast<const uint64_t*>(parameters[0]);
    const float* m8 = static_cast<const float*>(parameters[20]);
    const int32_t* row = static_cast<const int32_t*>(parameters[21]);
    const int32_t* n = static_cast<const int32_t*>(parameters[22]);
    return *b == 11 && *m8 == 9.0f && *row == 4 && *n == 77 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
  };
  math->mathKernel25(GPUDim3{1, 1, 1}, GPUDim3{77, 1, 1}, 11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16, 0, 1, 2, 3, 4, 5, 6,
                     7, 8, 9.0f, 4, 77);
  table.launchKernel = saved;
  EXPECT_EQ(seenCount, 1);
  EXPECT_NE(seen, nullptr);
  // Uploads: too many bytes fail before anything is copied.
  const int64_t copies = standinCalls("cuMemcpyHtoDAsync_v2");
  std::vector<uint8_t> bytes(5141);
  EXPECT_EQ(thrownCode([&] { math->uploadConstants(bytes.data(), 0, 5141); }), 0x0B01u);
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2"), copies);
  math->uploadConstants(bytes.data(), 2, 4096);
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2"), copies + 1);
  api->destroyContext();
}

// A launch allocates nothing: not the set, not the device layer, not the
// stand-in (its call log, which would, is switched off).
TEST_F(MathCuda, LaunchesAllocateNothing) {
  api->createContext(0, 0, "", 0);
  standinKeepLog(0);
  const GPUDim3 grid{4, 1, 1}, block{64, 1, 1};
  math->mathKernel27(grid, block, 1, 0, 2, 0, 3, 0, 256);  // first use of each call's counter
  const int64_t before = vvtest::allocations.load();
  for (int i = 0; i < 100; ++i) {
    math->mathKernel27(grid, block, 1, 0, 2, 0, 3, 0, 256);
    math->mathKernel25(grid, block, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 256);
  }
  EXPECT_EQ(vvtest::allocations.load() - before, 0);
  EXPECT_EQ(standinCalls("cuLaunchKernel"), 201);
  api->destroyContext();
}

// The front ends on a worker holding the last of 32 slots, with the limits
// the manager builds for the stand-in device: their launches reach the
// driver with the shapes of their rules, allocate nothing, and a refused
// launch comes out of the front end as the launcher's error.
TEST_F(MathCuda, FrontEndsLaunchOnTheHeldSlotsDeviceAndAllocateNothing) {
  api->createContext(0, 0, "", 0);
  GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
  ASSERT_EQ(limits->mathLimit27, 256);  // 1024 threads per block, clamped
  {
    vvtest::HeldGpuSlot slot(gakCuda, limits, 32, 31);
    const GPURef a{0x100, 0, 2}, b{0x200, 0, 2}, c{0x300, 8, 2};
    standinClearLog();
    gpuAdd(a, b, c, 300);
    runMathKernels45and46(a, b, c, 65537);
    runMathKernel53(a, b, 1000, 7, true, false);
    gpuSquare(a, b, 0);
    std::vector<std::string> shapes;
    for (int64_t i = 0; i < standinLogSize(); ++i) {
      const std::string entry = standinLogEntry(i, nullptr);
      if (entry.rfind("cuLaunchKernel", 0) != 0) continue;
      const size_t grid = entry.find("grid="), shared = entry.find(" shared=");
      shapes.push_back(entry.substr(grid, shared - grid));
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{"grid=2,1,1 block=256,1,1", "grid=128,1,1 block=256,1,1",
                                                "grid=1,1,1 block=128,1,1", "grid=1,7,1 block=1000,1,1"}));
    standinKeepLog(0);
    const int64_t before = vvtest::allocations.load();
    for (int i = 0; i < 50; ++i) {
      gpuAdd(a, b, c, 4096);
      runMathKernels45and46(a, b, c, 4096);
      gpuRemapRangeClampPair(a, b, 4096, 0.0f, 255.0f, 0.0f, 1.0f);
    }
    EXPECT_EQ(vvtest::allocations.load() - before, 0);
    standinFailAt("cuLaunchKernel", 1, 719, 0);
    EXPECT_EQ(thrownCode([&] { gpuMultiply(a, b, c, 10); }), 0x02CF0100u);
  }
  deleteDeviceLimits(limits);
  api->destroyContext();
}

TEST_F(MathCuda, AMissingTableFailsTheLookupAndNoContextThrows097F) {
  standinFailAt("cuModuleGetGlobal_v2", 3, CUDA_ERROR_NOT_FOUND, 0);  // curveTable2
  const uint32_t code = thrownCode([&] { api->createContext(0, 0, "", 0); });
  EXPECT_EQ(GPUError{code}.kind(), gekInitThreadDataFailed);
  EXPECT_EQ(CudaMathModule::threadData->count, 0);
  EXPECT_EQ(thrownCode([&] { math->getWorkGroupSizes(); }), 0x097Fu);
  EXPECT_EQ(thrownCode([&] { math->mathKernel26(GPUDim3{}, GPUDim3{}, 1, 0, 1, 0, 1); }), 0x097Fu);
  EXPECT_EQ(thrownCode([&] { math->uploadConstants(nullptr, 0, 4); }), 0x097Fu);
}

}  // namespace

#endif
