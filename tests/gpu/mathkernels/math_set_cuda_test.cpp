// The math set's CUDA machinery over the stand-in driver: the image choice
// by compute version, one unpack shared by two threads, lookups and their
// failures, launch results (700 fails like 719), kernel 25's 23 arguments,
// constant uploads and threads without a context.
#include <gtest/gtest.h>

#include <thread>

#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA

namespace {

template <typename F>
uint32_t thrownCode(F&& f) {
  try {
    f();
  } catch (const GPUError& error) {
    return error.code;
  }
  ADD_FAILURE() << "no GPUError thrown";
  return 0;
}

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
