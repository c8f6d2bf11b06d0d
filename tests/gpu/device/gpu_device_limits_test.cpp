/*
 * Checks how createDeviceLimits turns per-kernel work-group sizes into the limits that device code
 * reads. The fixture swaps both entries of gpuWorkGroupSizeSources for functions that return three
 * static arrays, so a test writes the arrays first and then creates a limits object. Creation also
 * needs the interface object installed and a context on the calling thread, which SetUp provides
 * for CUDA and OpenCL alike. TearDown puts the real sources back, because the table outlives the
 * test.
 */
#include "gpu/device/gpu_device_limits.h"

#include <gtest/gtest.h>

#include "gpu/device/gpu_manager.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuApi;
using vvtest::ScopedGpuApi;

// Static storage lets the captureless lambdas in SetUp name these arrays; as fixture members they
// would need a capture.
int64_t mathSizes[kMathKernelCount];
int64_t filterSizes[kFilterKernelCount];
int64_t motionSizes[kMotionKernelCount];

// The calling thread's work-group sizes as the kernel sets would record them.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 2; ++k) {
      saved[k] = gpuWorkGroupSizeSources[k];
      gpuWorkGroupSizeSources[k] = GPUWorkGroupSizeSources{[] { return static_cast<const int64_t*>(mathSizes); },
                                                           [] { return static_cast<const int64_t*>(filterSizes); },
                                                           [] { return static_cast<const int64_t*>(motionSizes); }};
    }
    for (auto* fake : {&cuda, &openCL}) {
      fake->devices = {FakeDevice("Card")};
      fake->requireContexts = true;
      fake->init();
      fake->createContext(0, 0, "/tmp", 0);
    }
    fill(1024);
  }
  void TearDown() override {
    for (int k = 0; k < 2; ++k) gpuWorkGroupSizeSources[k] = saved[k];
    cuda.destroyContext();
    openCL.destroyContext();
  }
  static void fill(int64_t size) {
    for (int64_t& s : mathSizes) s = size;
    for (int64_t& s : filterSizes) s = size;
    for (int64_t& s : motionSizes) s = size;
  }

  // The fakes are declared before the ScopedGpuApi members that point to them. Members are
  // destroyed in reverse order, so the installations end while the fakes still exist.
  GPUWorkGroupSizeSources saved[2];
  FakeGpuApi cuda{gakCuda};
  FakeGpuApi openCL{gakOpenCL};
  ScopedGpuApi installCuda{&cuda, gakCuda};
  ScopedGpuApi installOpenCL{&openCL, gakOpenCL};
};

// Filter 12 is capped at 512 and filter 3 at 128, while math 52 follows the size up to the largest
// one tried. The By16 and By32 limits divide and round down: size 300 gives 300 / 16 = 18 and 300
// / 32 = 9.
TEST_F(LimitsTest, KernelLimitsAreClampedByKernel) {
  struct Case {
    int64_t size;
    int64_t filter12, filter3, filter11, math52, math6, math0, motion5, motion2By16, motion19By32;
  };
  const Case cases[] = {
      {1024, 512, 128, 256, 1024, 256, 1024, 256, 64, 32},
      {300, 300, 128, 256, 300, 256, 300, 256, 18, 9},
      {100, 100, 100, 100, 100, 100, 100, 100, 6, 3},
      {4096, 512, 128, 256, 4096, 256, 4096, 256, 256, 128},
  };
  for (const Case& c : cases) {
    fill(c.size);
    GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
    EXPECT_EQ(limits->filterLimit12, c.filter12) << c.size;
    EXPECT_EQ(limits->filterLimit3, c.filter3) << c.size;
    EXPECT_EQ(limits->filterLimit11, c.filter11) << c.size;
    EXPECT_EQ(limits->mathLimit52, c.math52) << c.size;
    EXPECT_EQ(limits->mathLimit54, c.math52) << c.size;
    EXPECT_EQ(limits->mathLimit6, c.math6) << c.size;
    EXPECT_EQ(limits->mathLimit43, c.math6) << c.size;
    EXPECT_EQ(limits->mathLimit0, c.math0) << c.size;
    EXPECT_EQ(limits->motionLimit5, c.motion5) << c.size;
    // This limit equals the reported size in every row, so it has no column of its own.
    EXPECT_EQ(limits->motionLimit1, c.size) << c.size;
    EXPECT_EQ(limits->motionLimit2By16, c.motion2By16) << c.size;
    EXPECT_EQ(limits->motionLimit19By32, c.motion19By32) << c.size;
    deleteDeviceLimits(limits);
  }
  // Each limit reads its own kernel.
  fill(64);
  // The array index is the number in the field name. One raised entry must move its own limit and
  // leave the neighbour at 64; the two entries of 1000 also meet their caps of 512 and 256.
  filterSizes[12] = 1000;
  mathSizes[47] = 200;
  motionSizes[23] = 1000;
  GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
  EXPECT_EQ(limits->filterLimit12, 512);
  EXPECT_EQ(limits->filterLimit11, 64);
  EXPECT_EQ(limits->mathLimit47, 200);
  EXPECT_EQ(limits->mathLimit48, 64);
  EXPECT_EQ(limits->motionLimit23, 256);
  EXPECT_EQ(limits->motionLimit22, 64);
  deleteDeviceLimits(limits);
}

TEST_F(LimitsTest, VariantChoicesFollowTheInterface) {
  GPUDeviceLimits* onCuda = createDeviceLimits(gakCuda);
  GPUDeviceLimits* onOpenCL = createDeviceLimits(gakOpenCL);
  EXPECT_EQ(onCuda->apiKind, gakCuda);
  EXPECT_EQ(onOpenCL->apiKind, gakOpenCL);
  EXPECT_EQ(onCuda->isOpenCLDevice, 0);
  EXPECT_EQ(onOpenCL->isOpenCLDevice, 1);
  EXPECT_EQ(onCuda->tilePassMode, 2);
  EXPECT_EQ(onOpenCL->tilePassMode, 0);
  EXPECT_EQ(onCuda->cudaKernelVariants, 1);
  EXPECT_EQ(onOpenCL->cudaKernelVariants, 0);
  EXPECT_EQ(onCuda->motionGroupSize22, 32);
  EXPECT_EQ(onOpenCL->motionGroupSize23, 64);
  deleteDeviceLimits(onCuda);
  deleteDeviceLimits(onOpenCL);
  // Deleting null is allowed, so callers need no check of their own.
  deleteDeviceLimits(nullptr);
}

TEST_F(LimitsTest, AThreadWithoutContextGetsTheInterfacesError) {
  // Without a context the interface cannot tell which device is meant, so the error carries the
  // unknown-device byte and not device 0.
  cuda.destroyContext();
  vvtest::RecordingLog log;
  try {
    GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
    deleteDeviceLimits(limits);
    FAIL() << "no error";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(error.deviceByte(), kUnknownCudaDevice);
  }
  // The context comes back so that the next creation gets as far as reading the sources, which are
  // now empty.
  cuda.createContext(0, 0, "/tmp", 0);
  // Sets that are not there count as sizes 0; no interface object is an error.
  gpuWorkGroupSizeSources[gakCuda] = GPUWorkGroupSizeSources{};
  GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
  EXPECT_EQ(limits->filterLimit12, 0);
  deleteDeviceLimits(limits);
  // Null replaces the OpenCL object until the test body ends. TearDown calls the fake directly and
  // does not depend on this entry.
  ScopedGpuApi none(nullptr, gakOpenCL);
  EXPECT_THROW(createDeviceLimits(gakOpenCL), GPUError);
  EXPECT_EQ(currentDeviceLimits(), nullptr);  // no manager
}

}  // namespace
