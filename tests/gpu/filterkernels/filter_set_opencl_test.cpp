// The filter set's OpenCL machinery on PoCL: the 38 kernels looked up with
// the argument counts of their lists, the dummy kernel's event, kernel data
// that follows a parked context to another thread, and the 2-D chains with
// the destination equal to the source.
#include <dlfcn.h>

#include <thread>

#include "tests/gpu/filterkernels/filter_test_support.h"
#include "tests/gpu/mathkernels/math_test_support.h"

namespace {

using vvtest::CLCall;
using vvtest::kSentinel;
using vvtest::randomPlane;
using vvtest::thrownBy;

using FilterSet = vvtest::FilterOnPocl;

// Kernel arguments of kernels 0 to 37 (a buffer counts two; all but 0 and 37
// end with the three leaf parameters).
constexpr cl_uint kArgumentCounts[kFilterKernelSetSize] = {1,  10, 9,  11, 11, 12, 12, 10, 10, 11, 10, 10, 10,
                                                           10, 9,  9,  10, 11, 11, 12, 14, 14, 13, 13, 14, 9,
                                                           9,  10, 9,  9,  10, 12, 12, 11, 11, 16, 16, 20};

using GetKernelInfo = cl_int (*)(cl_kernel, cl_kernel_info, size_t, void*, size_t*);

TEST_F(FilterSet, Looks38KernelsUpWithTheirArgumentCounts) {
  void* loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(loader, nullptr);
  const auto info = reinterpret_cast<GetKernelInfo>(dlsym(loader, "clGetKernelInfo"));
  ASSERT_NE(info, nullptr);
  const auto* record = OpenCLFilterModule::threadData->findOwned();
  ASSERT_NE(record, nullptr);
  const int64_t* sizes = filter->getWorkGroupSizes();
  EXPECT_EQ(sizes, record->maxWorkGroupSize);
  for (int k = 0; k < kFilterKernelSetSize; ++k) {
    cl_uint arguments = 0;
    ASSERT_EQ(info(record->kernel[k], CL_KERNEL_NUM_ARGS, sizeof arguments, &arguments, nullptr), CL_SUCCESS);
    EXPECT_EQ(arguments, kArgumentCounts[k]) << "kernel " << k;
    char name[64] = {};
    ASSERT_EQ(info(record->kernel[k], CL_KERNEL_FUNCTION_NAME, sizeof name, name, nullptr), CL_SUCCESS);
    EXPECT_STREQ(name, FilterKernelSet::kernelNames[k]);
    EXPECT_GT(sizes[k], 0) << k;
  }
  EXPECT_STREQ(FilterKernelSet::kernelNames[0], "dummyGPUC");
  dlclose(loader);
  // The slot's limits come from these sizes.
  EXPECT_EQ(limits.filterLimit3, std::min<int64_t>(sizes[3], 128));
  EXPECT_EQ(limits.filterLimit12, std::min<int64_t>(sizes[12], 512));
  EXPECT_EQ(limits.filterLimit17, std::min<int64_t>(sizes[17], 256));
}

TEST_F(FilterSet, TheDummyKernelsEventCompletes) {
  const int64_t launches = calls.uses(CLCall::clEnqueueNDRangeKernel);
  GPUEvent event = api->createEvent(false);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueNDRangeKernel) - launches, 1);
  api->waitForGPUEventOnCPU(event);
  EXPECT_TRUE(api->getEventStatus(event));
  api->destroyEvent(&event);
  GPUEvent direct = filter->enqueueDummyKernel();
  ASSERT_NE(direct, nullptr);
  api->waitAndDestroyEvent(&direct);
  EXPECT_EQ(direct, nullptr);
}

// A context parked by this thread and resumed by another keeps its kernels:
// the front ends work there and throw here until it comes back.
TEST_F(FilterSet, KernelDataFollowsAParkedContext) {
  const int64_t w = 33, h = 17, n = w * h;
  const std::vector<float> source = randomPlane(size_t(n), 4);
  const GPURef src = plane(source), dst = empty(size_t(n));
  const std::vector<float> twin = vvtest::boxTwin(source, w, h, 2, 0, 0.4636476f);
  const auto* before = OpenCLFilterModule::threadData->findOwned();
  GPUContext parked = nullptr;
  api->releaseContext(&parked);
  const auto* onOther = before;
  std::thread other([&] {
    api->acquireContext(parked);
    vvtest::HeldGpuSlot held(gakOpenCL, &limits);
    onOther = OpenCLFilterModule::threadData->findOwned();
    boxFilterAngledGpu(src, dst, w, h, 2, 0, 0.4636476f, 0.0f);
    api->synchronize();
    api->releaseContext(&parked);
  });
  other.join();
  EXPECT_EQ(onOther, before);
  EXPECT_EQ(thrownBy([&] { boxFilterAngledGpu(src, dst, w, h, 2, 0, 0.4636476f, 0.0f); }).code, 0x09FFu);
  api->acquireContext(parked);
  EXPECT_EQ(vvtest::worstExcess(get(dst, size_t(n)), twin, vvtest::largestMagnitude(source, false), 0, 1.0f), 0.0);
  runFilterKernel7(src, dst, w, h);  // launches here again
  EXPECT_EQ(OpenCLFilterModule::threadData->findOwned(), before);
}

// The 2-D chains at radius 1 (single kernels) and beyond with dst = src:
// the result ends in dst, equal to the out-of-place result.
TEST_F(FilterSet, ChainsInPlaceLeaveTheirResultInTheDestination) {
  const int64_t w = 41, h = 29, n = w * h;
  const std::vector<float> source = randomPlane(size_t(n), 12);
  struct Chain {
    const char* name;
    void (*run)(const GPURef&, const GPURef&, const GPURef&, int64_t, int64_t, int64_t);
  };
  const Chain chains[] = {
      {"runFilterKernel7Chain", runFilterKernel7Chain},
      {"runFilterKernel9WithMath41", [](const GPURef& s, const GPURef& d, const GPURef& t, int64_t w, int64_t h,
                                        int64_t r) { runFilterKernel9WithMath41(s, d, t, w, h, r, 1.5f); }},
      {"localRmsGpu", localRmsGpu},
  };
  for (const Chain& c : chains)
    for (int64_t r : {1, 2, 16}) {
      const GPURef src = plane(source), out = empty(size_t(n)), tmp = empty(size_t(n));
      c.run(src, out, tmp, w, h, r);
      const std::vector<float> want = get(out, size_t(n));
      const GPURef same = plane(source), tmp2 = empty(size_t(n));
      c.run(same, same, tmp2, w, h, r);
      const std::vector<float> got = get(same, size_t(n), 64);
      EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + n), want) << c.name << " r " << r;
      for (int64_t i = n; i < n + 64; ++i) ASSERT_EQ(got[size_t(i)], kSentinel) << c.name;
    }
}

}  // namespace
