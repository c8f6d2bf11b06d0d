// The block-matching set's OpenCL machinery on PoCL: the eight kernels with
// their argument counts, the two table buffers (made by the first upload,
// reused, refused beyond their sizes), the table argument of kernels 0 and
// 4 and its failure tags, and the kernels following a parked context to the
// thread that resumes it.
#include <dlfcn.h>

#include <thread>

#include "tests/gpu/filterkernels/sad_test_support.h"

namespace {

using vvtest::CLCall;
using vvtest::SadOnPocl;
using vvtest::thrownBy;

using SadSet = SadOnPocl;

// Queries outside the device layer's table, from the loader itself.
template <class F>
F loaderEntry(const char* name) {
  void* loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NOLOAD);
  return loader ? reinterpret_cast<F>(dlsym(loader, name)) : nullptr;
}
cl_int info(cl_kernel kernel, cl_kernel_info what, size_t size, void* value, size_t* returned) {
  static const auto query = loaderEntry<cl_int (*)(cl_kernel, cl_kernel_info, size_t, void*, size_t*)>("clGetKernelInfo");
  return query ? query(kernel, what, size, value, returned) : CL_INVALID_OPERATION;
}
cl_int memInfo(cl_mem buffer, cl_mem_info what, size_t size, void* value) {
  static const auto query = loaderEntry<cl_int (*)(cl_mem, cl_mem_info, size_t, void*, size_t*)>("clGetMemObjectInfo");
  return query ? query(buffer, what, size, value, nullptr) : CL_INVALID_OPERATION;
}

TEST_F(SadSet, LooksUpEightKernelsWithTheTablesAsLastArguments) {
  // The leaf parameters before the tables.
  const cl_uint kArgumentCounts[kSADKernelSetSize] = {13, 14, 14, 19, 20, 13, 15, 20};
  const GPUSADFilterThreadData* record = OpenCLSADModule::threadData->findOwned();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(set->getWorkGroupSizes(), record->maxWorkGroupSize);
  for (int k = 0; k < kSADKernelSetSize; ++k) {
    cl_uint arguments = 0;
    ASSERT_EQ(info(record->kernel[k], CL_KERNEL_NUM_ARGS, sizeof arguments, &arguments, nullptr), CL_SUCCESS);
    EXPECT_EQ(arguments, kArgumentCounts[k]) << k;
    EXPECT_GT(record->maxWorkGroupSize[k], 0) << k;
  }
  // Before any upload: no table buffers, the sizes they take.
  EXPECT_EQ(record->constantBuffers[0], nullptr);
  EXPECT_EQ(record->constantBuffers[1], nullptr);
  EXPECT_EQ(record->constantSizes[0], 30720u);
  EXPECT_EQ(record->constantSizes[1], 128u);
  EXPECT_EQ(record->constantCapacities[0], 0u);
}

TEST_F(SadSet, UploadsMakeOneReadOnlyBufferPerTableAndRefuseLargerOnes) {
  const GPUSADFilterThreadData* record = OpenCLSADModule::threadData->findOwned();
  std::vector<uint8_t> bytes(30721, 3);
  const int64_t creates = calls.uses(CLCall::clCreateBuffer), writes = calls.uses(CLCall::clEnqueueWriteBuffer);
  set->uploadConstants(bytes.data(), 0, 30720);
  ASSERT_NE(record->constantBuffers[0], nullptr);
  cl_mem_flags flags = 0;
  size_t size = 0;
  ASSERT_EQ(memInfo(record->constantBuffers[0], CL_MEM_FLAGS, sizeof flags, &flags), CL_SUCCESS);
  ASSERT_EQ(memInfo(record->constantBuffers[0], CL_MEM_SIZE, sizeof size, &size), CL_SUCCESS);
  EXPECT_TRUE(flags & CL_MEM_READ_ONLY);
  EXPECT_EQ(size, 30720u);
  const cl_mem first = record->constantBuffers[0];
  set->uploadConstants(bytes.data(), 0, 30720);
  EXPECT_EQ(record->constantBuffers[0], first);
  EXPECT_EQ(calls.uses(CLCall::clCreateBuffer) - creates, 1);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueWriteBuffer) - writes, 2);
  // gekIncorrectSymbolSize on device 0 | 0x80, nothing written.
  EXPECT_EQ(thrownBy([&] { set->uploadConstants(bytes.data(), 0, 30721); }).code, 0x0B80u);
  EXPECT_EQ(thrownBy([&] { set->uploadConstants(bytes.data(), 1, 129); }).code, 0x0B80u);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueWriteBuffer) - writes, 2);
  set->uploadConstants(bytes.data(), 1, 128);
  EXPECT_NE(record->constantBuffers[1], nullptr);
  // A failed write is reported with its tag.
  calls.failAt(CLCall::clEnqueueWriteBuffer, 1, -5);
  EXPECT_EQ(thrownBy([&] { set->uploadConstants(bytes.data(), 1, 64); }).code, 0xFFFB0180u);
  EXPECT_NE(errors.text().find("[3]"), std::string::npos) << errors.text();
}

TEST_F(SadSet, KernelsZeroAndFourTakeTheirTableAndReportItsArgumentNumber) {
  std::vector<uint8_t> bytes(30720, 0);
  set->uploadConstants(bytes.data(), 0, 30720);
  set->uploadConstants(bytes.data(), 1, 128);
  const GPUBufferRef src = upload(std::vector<float>(16, 1.0f)), dst = upload(std::vector<float>(16, 0.0f));
  const int64_t arguments = calls.uses(CLCall::clSetKernelArg);
  set->sadKernel0(GPUDim3{1, 1, 1}, GPUDim3{4, 4, 1}, src.buffer, 0, 4, 4, 0, 24, 0, dst.buffer, 0);
  // The leaf parameters are set at a kernel's first launch, then left.
  EXPECT_EQ(calls.uses(CLCall::clSetKernelArg) - arguments, 13);
  // Offsets all (0, 0): the mean of the sample itself.
  EXPECT_EQ(download<float>(dst, 16), std::vector<float>(16, 1.0f));

  calls.failAt(CLCall::clSetKernelArg, 10, -38);
  EXPECT_EQ(thrownBy([&] {
              set->sadKernel0(GPUDim3{1, 1, 1}, GPUDim3{4, 4, 1}, src.buffer, 0, 4, 4, 0, 24, 0, dst.buffer, 0);
            }).code,
            0xFFDA0180u);
  EXPECT_NE(errors.text().find("[A12]"), std::string::npos) << errors.text();
  calls.failAt(CLCall::clSetKernelArg, 20, -38);
  EXPECT_EQ(thrownBy([&] {
              set->sadKernel4(GPUDim3{1, 1, 1}, GPUDim3{96, 1, 1}, src.buffer, 0, 0, 8, 15, 128, src.buffer, 0,
                              src.buffer, 0, dst.buffer, 0, dst.buffer, 0, dst.buffer, 0);
            }).code,
            0xFFDA0180u);
  EXPECT_NE(errors.text().find("[A19]"), std::string::npos) << errors.text();
}

TEST_F(SadSet, AParkedContextKeepsItsKernelsAndTablesForTheThreadThatTakesIt) {
  std::vector<uint8_t> bytes(128, 1);
  set->uploadConstants(bytes.data(), 1, 128);
  const int64_t* before = set->getWorkGroupSizes();
  const GPUSADFilterThreadData* record = OpenCLSADModule::threadData->findOwned();
  GPUContext parked = nullptr;
  slot.reset();
  api->releaseContext(&parked);
  EXPECT_EQ(thrownBy([&] { set->getWorkGroupSizes(); }).code, 0x09FFu);
  const int64_t* onB = nullptr;
  std::vector<float> mean;
  std::thread b([&] {
    api->acquireContext(parked);
    onB = set->getWorkGroupSizes();
    EXPECT_EQ(OpenCLSADModule::threadData->findOwned(), record);
    // The table stays with the context: a launch on the new thread.
    vvtest::HeldGpuSlot held(gakOpenCL, &limits);
    const uint64_t d = api->mallocGPU(64);
    const std::vector<float> ones(16, 2.0f);
    const uint64_t s = api->mallocGPU(64);
    api->memcpyHtoD(ones.data(), s, 0, 64);
    std::vector<uint8_t> zeros(30720, 0);
    set->uploadConstants(zeros.data(), 0, 30720);
    runSadPatternMean(GPUBufferRef{s, 0, 2}, 4, 4, 0, 24, 0, 0, GPUBufferRef{d, 0, 2});
    mean.resize(16);
    api->memcpyDtoH(d, 0, mean.data(), 64);
    api->freeGPU(d);
    api->freeGPU(s);
    api->releaseContext(&parked);
  });
  b.join();
  EXPECT_EQ(onB, before);
  EXPECT_EQ(mean, std::vector<float>(16, 2.0f));
  api->acquireContext(parked);
  EXPECT_EQ(set->getWorkGroupSizes(), before);
  slot = std::make_unique<vvtest::HeldGpuSlot>(gakOpenCL, &limits);
}

}  // namespace
