// The filter set's CUDA machinery over the stand-in driver: the 38 kernels
// looked up by name per context, the dummy kernel that is no launch on
// CUDA, arguments passed by address in kernel order, kernel data following
// a parked context to another thread, and the front ends on a worker that
// holds the last of 32 slots: their launches reach the driver in the shapes
// of their rules, allocate nothing, and a refused launch comes out as the
// launcher's error.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/filter_kernel_set.h"
#include "gpu/mathkernels/math_kernel_set.h"
#include "tests/gpu/filterkernels/filterkernels_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/cuda_standin_scope.h"
#include "tests/support/held_gpu_slot.h"
#include "tools/kernelpack/kernel_pack.h"

#if VV_WITH_CUDA

#include "tests/support/counted_allocations.h"

namespace {

using vvtest::thrownCode;

// The launches in the stand-in's log as "grid=x,y,z block=x,y,z".
std::vector<std::string> launchShapes() {
  std::vector<std::string> shapes;
  for (int64_t i = 0; i < standinLogSize(); ++i) {
    const std::string entry = standinLogEntry(i, nullptr);
    // rfind with position 0 matches only at the start of the entry, so other driver calls that
    // mention the name further on are skipped.
    if (entry.rfind("cuLaunchKernel", 0) != 0) continue;
    // The cut runs from "grid=" up to but not including " shared=", so the entry has to name grid,
    // block and shared in that order.
    const size_t grid = entry.find("grid="), shared = entry.find(" shared=");
    shapes.push_back(entry.substr(grid, shared - grid));
  }
  return shapes;
}

// Fixture for two CUDA devices with the math and filter sets registered and every image slot
// filled. The globals it touches (gpuApis, both cudaImages tables, the registrations) are put back
// in TearDown, so tests do not see each other's state. driver is declared before api and is
// therefore destroyed after it.
class FilterCuda : public ::testing::Test {
 protected:
  void SetUp() override {
    vvtest::StandinDriver::addDevices(2);
    api = std::make_unique<CudaApi>();
    api->init();
    gpuApis[gakCuda] = api.get();
    // Test images in every slot: any bytes whose first is not zero load.
    static const uint8_t bytes[] = {0x7F, 'f', 'i', 'l', 't'};
    packed = kernelpack::packKernelImage(bytes, sizeof bytes);
    // image points into the storage of packed, and the slots below point at image. Neither may be
    // changed or moved until TearDown has restored the slots.
    image = PackedKernelImage{packed.data(), packed.size()};
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot) {
      FilterKernelSet::cudaImages[slot] = &image;
      MathKernelSet::cudaImages[slot] = &image;
    }
    registerCudaMathKernelSet();
    registerCudaFilterKernelSet();
    filter = filterKernelSets[gakCuda];
  }
  void TearDown() override {
    // Unregistering runs in the reverse order of SetUp, and while api still exists.
    unregisterCudaFilterKernelSet();
    unregisterCudaMathKernelSet();
    for (int slot = 0; slot < kCudaImageSlotCount; ++slot) {
      FilterKernelSet::cudaImages[slot] = FilterKernelSet::builtCudaImages[slot];
      MathKernelSet::cudaImages[slot] = MathKernelSet::builtCudaImages[slot];
    }
    // The global pointer is cleared before the object goes, so gpuApis never holds a dangling
    // address.
    gpuApis[gakCuda] = nullptr;
    api.reset();
  }

  vvtest::StandinDriver driver;
  vvtest::RecordingLog errors;
  std::unique_ptr<CudaApi> api;
  std::vector<uint8_t> packed;
  PackedKernelImage image{};
  GPUFilterAPI* filter = nullptr;
};

TEST_F(FilterCuda, LooksUpThe38KernelsByNameAndTheDummyKernelIsNoLaunch) {
  // Clearing the log first leaves only the lookups that createContext makes.
  standinClearLog();
  api->createContext(0, 0, "", 0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < standinLogSize(); ++i) {
    const std::string entry = standinLogEntry(i, nullptr);
    // The 5 skips "name=" itself; the rest of the entry is taken as the kernel's name.
    if (entry.rfind("cuModuleGetFunction", 0) == 0) names.push_back(entry.substr(entry.find("name=") + 5));
  }
  // 94 lookups in all: indices 0 to 55 belong to the math set and 56 to 93 to the filter set,
  // hence the offset 56 below. The ASSERT keeps that indexing in range.
  ASSERT_EQ(names.size(), 56u + 38u);  // the math set first
  for (int k = 0; k < kFilterKernelSetSize; ++k) EXPECT_EQ(names[56 + k], FilterKernelSet::kernelNames[k]);
  EXPECT_EQ(names[56], "dummyGPUC");
  const int64_t* sizes = filter->getWorkGroupSizes();
  for (int k = 0; k < kFilterKernelSetSize; ++k) EXPECT_EQ(sizes[k], 1024) << k;

  const int64_t calls = standinLogSize();
  EXPECT_EQ(filter->enqueueDummyKernel(), nullptr);
  // An unchanged log length together with the null event shows that the dummy kernel made no
  // logged driver call.
  EXPECT_EQ(standinLogSize(), calls);
  api->destroyContext();
  EXPECT_EQ(CudaFilterModule::threadData->count, 0);
}

TEST_F(FilterCuda, ArgumentsGoByAddressInKernelOrder) {
  api->createContext(1, 1, "", 0);
  // Static because the replacement launcher must convert to a plain function pointer and so cannot
  // capture. Cleared because a static keeps its contents when the test is repeated in one process.
  static std::vector<std::vector<uint8_t>> seen;
  seen.clear();
  // The driver's function table is shared, so the original entry is saved here and put back before
  // the first ASSERT, which could otherwise leave the test with the replacement still installed.
  CudaDriver& table = const_cast<CudaDriver&>(*cudaDriver());
  const auto saved = table.launchKernel;
  // Kernel 35's 13 arguments and kernel 37's 20, copied out by their sizes.
  static const std::vector<int>* sizes = nullptr;
  table.launchKernel = [](CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, CUstream,
                          void** parameters, void**) -> CUresult {
    // The bytes are copied during the call, because the pointers in parameters need only be valid
    // until the launch returns.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < sizes->size(); ++i) {
      const uint8_t* p = static_cast<const uint8_t*>(parameters[i]);
      bytes.insert(bytes.end(), p, p + (*sizes)[i]);
    }
    seen.push_back(bytes);
    return CUDA_SUCCESS;
  };
  const std::vector<int> sizes35{8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4};
  sizes = &sizes35;
  filter->filterKernel35(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0.5f, 11, 12);
  // Twelve 8-byte values (96), three floats (108), four 8-byte values (140) and one 4-byte integer
  // make 144 bytes, so the last argument, 17, starts at byte 140.
  const std::vector<int> sizes37{8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4, 4, 4, 8, 8, 8, 8, 4};
  sizes = &sizes37;
  filter->filterKernel37(GPUDim3{1, 1, 1}, GPUDim3{1, 1, 1}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1.0f, 2.0f, 3.0f,
                         13, 14, 15, 16, 17);
  table.launchKernel = saved;
  ASSERT_EQ(seen.size(), 2u);
  std::vector<uint8_t> want35;
  // Appends the raw bytes of a value, so the static type sets the width: uint64_t gives 8 bytes,
  // float and int32_t give 4. A plain int in place of uint64_t would shift everything behind it.
  auto put = [](std::vector<uint8_t>& out, const auto& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  };
  // The values differ from each other, so two swapped arguments would change the bytes.
  for (uint64_t v = 1; v <= 10; ++v) put(want35, v);
  put(want35, 0.5f);
  put(want35, int32_t{11});
  put(want35, int32_t{12});
  EXPECT_EQ(seen[0], want35);
  EXPECT_EQ(seen[1].size(), 144u);
  int32_t last = 0;
  std::memcpy(&last, seen[1].data() + 140, 4);
  EXPECT_EQ(last, 17);
  api->destroyContext();
}

// Parked by this thread, resumed by another: the other launches with this
// thread's kernel data; here the launchers throw {127, kind 9}.
TEST_F(FilterCuda, KernelDataFollowsAParkedContext) {
  api->createContext(0, 0, "", 0);
  const auto* before = CudaFilterModule::threadData->findOwned();
  ASSERT_NE(before, nullptr);
  GPUContext parked = nullptr;
  api->releaseContext(&parked);
  // 0x097F holds the kind, 9, in its second byte and 127 (0x7F) in its low byte.
  EXPECT_EQ(thrownCode([&] { filter->filterKernel3(GPUDim3{}, GPUDim3{}, 1, 0, 2, 0, 4, 4, 16, 1); }), 0x097Fu);
  EXPECT_EQ(thrownCode([&] { filter->getWorkGroupSizes(); }), 0x097Fu);
  const void* onOther = nullptr;
  std::thread other([&] {
    // The context must be acquired before findOwned and the launch, since both depend on the
    // context current on this thread. Releasing it at the end parks it again for the first thread
    // to resume.
    api->acquireContext(parked);
    onOther = CudaFilterModule::threadData->findOwned();
    filter->filterKernel3(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, 1, 0, 2, 0, 4, 4, 16, 1);
    api->releaseContext(&parked);
  });
  other.join();
  // Read only after join, so the plain pointer needs no synchronisation. The same address means
  // the record moved with the context and was not built anew.
  EXPECT_EQ(onOther, before);
  api->acquireContext(parked);
  EXPECT_EQ(CudaFilterModule::threadData->findOwned(), before);
  api->destroyContext();
}

TEST_F(FilterCuda, FrontEndsLaunchOnTheHeldSlotsDeviceAndAllocateNothing) {
  api->createContext(0, 0, "", 0);
  GPUDeviceLimits* limits = createDeviceLimits(gakCuda);
  ASSERT_EQ(limits->filterLimit3, 128);  // 1024 threads per block, clamped
  ASSERT_EQ(limits->filterLimit12, 512);
  ASSERT_EQ(limits->filterLimit17, 256);
  ASSERT_EQ(limits->isOpenCLDevice, 0);
  {
    // Slot 31 is the last of 32. The inner block ends its hold before the limits it was given are
    // deleted and the context is destroyed.
    vvtest::HeldGpuSlot slot(gakCuda, limits, 32, 31);
    const GPURef a{0x100, 0, 2}, b{0x200, 0, 2}, c{0x300, 8, 2};
    // Real buffers where a copy runs.
    const GPURef plane{api->mallocGPU(100 * 30 * 4), 0, 2}, scratch{api->mallocGPU(100 * 30 * 4), 0, 2};
    standinClearLog();
    // Angles are in radians: here 30 degrees, then 45 and 135; the 0.4636476 further down is
    // atan(1/2).
    boxFilterAngledGpu(a, b, 1920, 1080, 2, 0, 0.5235988f, 0.0f);  // generic
    boxFilterAngledGpu(a, b, 1551, 3102, 2, 0, 0.7853982f, 0.0f);  // tuned {0, 128, 8}
    boxFilterAngledGpu(a, b, 300, 300, 1, 0, 2.3561945f, 0.0f);    // one pass
    boxFilterRowsGpu(a, b, 1000, 7, 2, 0, 0.0f);
    boxFilterColumnsGpu(a, b, 1000, 50, 3, 2, 0.5f);
    localRmsGpu(plane, plane, scratch, 100, 30, 1);  // kernel 8 into scratch, then a copy back
    runFilterKernel35(a, b, c, a, b, 1024, 0.5f, 1000);
    // One shape for each of the seven calls, with partial blocks rounded up: 1920 columns in
    // blocks of 256 are 7.5, so 8, and the second call's 3102 rows in steps of 8 are 387.75, so
    // 388.
    EXPECT_EQ(launchShapes(), (std::vector<std::string>{"grid=8,1080,1 block=256,1,1", "grid=14,388,1 block=128,1,1",
                                                        "grid=2,300,1 block=256,1,1", "grid=2,7,1 block=512,1,1",
                                                        "grid=8,4,1 block=128,1,1", "grid=1,2,1 block=100,1,1",
                                                        "grid=4,1,1 block=256,1,1"}));
    // The copy back may use either driver call, so the two counts are added.
    EXPECT_EQ(standinCalls("cuMemcpyDtoDAsync_v2") + standinCalls("cuMemcpyDtoD_v2"), 1);
    standinKeepLog(0);
    boxFilterAngledGpu(a, b, 1920, 1080, 2, 0, 0.4636476f, 0.0f);  // first use of each call's counter
    const int64_t before = vvtest::allocations.load();
    // Over 50 rounds even one allocation on a repeated path would make the difference nonzero.
    for (int i = 0; i < 50; ++i) {
      boxFilterAngledGpu(a, b, 1920, 1080, 2, 0, 0.4636476f, 0.0f);
      boxFilterAngledGpu(a, b, 1551, 3102, 2, 0, 0.7853982f, 0.0f);
      runFilterKernel9WithMath41(a, b, c, 640, 360, 4, 2.0f);
      runFilterKernel31(a, b, c, 4096, 4096, 6);
    }
    EXPECT_EQ(vvtest::allocations.load() - before, 0);
    // The next launch is refused with 719, which is 0x2CF. It comes back in the upper half of the
    // expected code, with kind 1 in the second byte.
    standinFailAt("cuLaunchKernel", 1, 719, 0);
    EXPECT_EQ(thrownCode([&] { boxFilterAngledGpu(a, b, 64, 64, 2, 0, 0.4636476f, 0.0f); }), 0x02CF0100u);
    EXPECT_NE(errors.text().find("filterKernel17"), std::string::npos) << errors.text();
    api->freeGPU(plane.buffer);
    api->freeGPU(scratch.buffer);
  }
  deleteDeviceLimits(limits);
  api->destroyContext();
}

}  // namespace

#endif
