// The block-matching set's CUDA machinery over the stand-in driver: the two
// table globals looked up after the kernels (a module without one makes no
// context), uploads up to the tables' sizes (a 700 answer fails), and a
// thread without a context.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/filterkernels/sad_kernel_set.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"

#if VV_WITH_CUDA

namespace {

using vvtest::thrownCode;

// Registers the CUDA set against the test driver with one device. Each test creates its own
// context, because the table lookups and their failures happen there.
class SadCuda : public ::testing::Test {
 protected:
  void SetUp() override {
    vvtest::StandinDriver::addDevices(1);
    api = std::make_unique<CudaApi>();
    api->init();
    gpuApis[gakCuda] = api.get();
    registerCudaSADKernelSet();
    // Read after registration, which fills the entry. TearDown goes the other way: the set is
    // unregistered while the API object still exists.
    set = sadKernelSets[gakCuda];
  }
  void TearDown() override {
    unregisterCudaSADKernelSet();
    gpuApis[gakCuda] = nullptr;
    api.reset();
  }

  vvtest::StandinDriver driver;
  vvtest::RecordingLog errors;
  std::unique_ptr<CudaApi> api;
  GPUSADFilterAPI* set = nullptr;
};

TEST_F(SadCuda, LooksUpTheTwoTablesAfterTheKernels) {
  // The driver reports one size for any global, which is why both tables show 30720 below although
  // the second is smaller in the built module.
  standinSetGlobalBytes(30720);
  const int64_t globals = standinCalls("cuModuleGetGlobal_v2");
  api->createContext(0, 0, "", 0);
  // Compared as a difference, so lookups counted before this context do not matter.
  EXPECT_EQ(standinCalls("cuModuleGetGlobal_v2") - globals, 2);
  const CudaSADFilterThreadData* record = CudaSADModule::threadData->findOwned();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->constantSizes[0], 30720u);
  EXPECT_EQ(record->constantSizes[1], 30720u);
  for (int k = 0; k < kSADKernelSetSize; ++k) EXPECT_GT(set->getWorkGroupSizes()[k], 0) << k;
  api->destroyContext();
}

TEST_F(SadCuda, AModuleWithoutATableMakesNoContext) {
  // The first lookup succeeds and the second fails, so a half-filled record exists when creation
  // is given up. The checks below want it gone and later calls on the set refused.
  standinFailAt("cuModuleGetGlobal_v2", 2, CUDA_ERROR_NOT_FOUND, 0);  // the sector counts
  EXPECT_EQ(GPUError{thrownCode([&] { api->createContext(0, 0, "", 0); })}.kind(), gekInitThreadDataFailed);
  EXPECT_EQ(CudaSADModule::threadData->count, 0);
  EXPECT_EQ(thrownCode([&] { set->getWorkGroupSizes(); }), 0x097Fu);
  EXPECT_EQ(thrownCode([&] { set->uploadConstants(nullptr, 0, 4); }), 0x097Fu);
}

TEST_F(SadCuda, UploadsUpToEachTablesSizeAndA700AnswerFails) {
  // Tables of 128 bytes: table 1 takes 128, not 129; table 0 not 30720.
  standinSetGlobalBytes(128);
  api->createContext(0, 0, "", 0);
  // One byte more than the largest accepted upload, so even the refused sizes describe memory that
  // exists.
  std::vector<uint8_t> bytes(30721, 1);
  const int64_t copies = standinCalls("cuMemcpyHtoDAsync_v2");
  set->uploadConstants(bytes.data(), 1, 128);
  EXPECT_EQ(thrownCode([&] { set->uploadConstants(bytes.data(), 1, 129); }), 0x0B00u);
  EXPECT_EQ(thrownCode([&] { set->uploadConstants(bytes.data(), 0, 30720); }), 0x0B00u);
  // Only the accepted upload reached the driver; the two oversized ones were refused before any
  // copy.
  EXPECT_EQ(standinCalls("cuMemcpyHtoDAsync_v2") - copies, 1);
  api->destroyContext();

  // The module's real sizes: table 0 takes 30720, table 1 then 129 as well.
  standinSetGlobalBytes(30720);
  // Table sizes are looked up when a context is created, so the new size needs a new context.
  api->createContext(0, 0, "", 0);
  set->uploadConstants(bytes.data(), 0, 30720);
  // 129 bytes pass here because the limit is the size the module reported, not a constant for the
  // table.
  set->uploadConstants(bytes.data(), 1, 129);
  EXPECT_EQ(thrownCode([&] { set->uploadConstants(bytes.data(), 0, 30721); }), 0x0B00u);
  standinFailAt("cuMemcpyHtoDAsync_v2", 1, 700, 0);
  // The driver's own answer is carried in the code, so the full value is compared, whereas the
  // launch below is checked for its kind alone.
  EXPECT_EQ(thrownCode([&] { set->uploadConstants(bytes.data(), 1, 128); }), GPUError::makeCode(0, gekNativeError, 700));
  standinFailAt("cuLaunchKernel", 1, 700, 0);
  EXPECT_EQ(GPUError{thrownCode([&] {
              set->sadKernel5(GPUDim3{1, 1, 1}, GPUDim3{256, 1, 1}, 1, 0, 1, 0, 1, 1.0f, 0.0f, 1.0f, 1, 0);
            })}
                .kind(),
            gekNativeError);
  api->destroyContext();
}

}  // namespace

#endif
