// The motion set's OpenCL machinery on PoCL: its 24 lookups, kernels 10 and
// 12 (empty in the OpenCL program), parked kernel data following its
// context to the next thread, threads without kernel data, and an image
// without kernel 17.
#include <thread>

#include "tests/gpu/mathkernels/motion_test_support.h"
#include "tools/kernelpack/kernel_pack.h"

namespace {

using vvtest::CLCall;
using vvtest::CLObject;
using vvtest::MotionOnPocl;
using vvtest::thrownCode;

using MotionSet = MotionOnPocl;

// The fixture's SetUp has already made one context, so the 24 clCreateKernel calls counted here
// come from that single creation, one lookup per kernel.
TEST_F(MotionSet, LooksUpAll24AndKernels10And12WriteNothing) {
  EXPECT_EQ(calls.uses(CLCall::clCreateKernel), 24);
  const int64_t* sizes = motion->getWorkGroupSizes();
  for (int k = 0; k < 24; ++k) EXPECT_GT(sizes[k], 0) << k;
  EXPECT_EQ(limits->motionLimit1, sizes[1]);
  // The fifth limit is capped: a device size of 4096 gives 256, while a size of 128 stays 128.
  EXPECT_EQ(limits->motionLimit5, std::min<int64_t>(sizes[5], 256));
  EXPECT_EQ(limits->cudaKernelVariants, 0);

  // Block arrays and planes that kernels 9 and 11 would search and write.
  vvtest::HostBytePlane plane(64, 32);
  // Neighbouring bytes differ by 7 modulo 256, so a block compared with itself shifted by one
  // pixel never matches.
  for (size_t i = 0; i < plane.storage.size(); ++i) plane.storage[i] = static_cast<uint8_t>(i * 7);
  const GPURef src = upload(plane), marks = upload(std::vector<uint8_t>(8, 1));
  // Together the two arrays give eight block corners, four across and two down in steps of 16,
  // which tile the 64 x 32 plane.
  const GPURef pos = upload(std::vector<int32_t>{0, 16, 32, 48, 0, 16, 32, 48});
  const GPURef row = upload(std::vector<int32_t>{0, 0, 0, 0, 16, 16, 16, 16});
  // 4242 is a marker value: any element a kernel writes shows up as a difference after the
  // download.
  const GPURef step = upload(std::vector<int32_t>(64, 4242));
  const int32_t pitch = static_cast<int32_t>(plane.plane.stride);
  motion->motionKernel10(GPUDim3{1, 1, 1}, GPUDim3{256, 1, 1}, marks.buffer, 0, src.buffer, src.index, src.buffer,
                         src.index, 64, pitch, 32, 2, 8, pos.buffer, 0, row.buffer, 0, pos.buffer, 0, row.buffer, 0,
                         step.buffer, 0);
  motion->motionKernel12(GPUDim3{2, 1, 1}, GPUDim3{256, 1, 1}, marks.buffer, 0, src.buffer, src.index, src.buffer,
                         src.index, 64, pitch, 32, 8, pos.buffer, 0, row.buffer, 0, pos.buffer, 0, row.buffer, 0,
                         step.buffer, 0);
  EXPECT_EQ(download<int32_t>(step, 64), std::vector<int32_t>(64, 4242));
  // Kernel 9 with the same arguments does write (SAD 0 at the centre's neighbours of itself is not 0 here).
  runMotionKernels9and10(marks, src, src, 64, pitch, 32, 2, 8, pos, row, pos, row, step);
  EXPECT_NE(download<int32_t>(step, 64), std::vector<int32_t>(64, 4242));
}

// The kernel record belongs to the context, not to the thread. The test compares the address of
// the sizes array before parking, on a second thread and after the return; equal pointers mean the
// record moved along and was not built again.
TEST_F(MotionSet, AParkedContextKeepsItsRecordAndTheReleasingThreadHasNone) {
  const int64_t* before = motion->getWorkGroupSizes();
  const GPURef p = upload(std::vector<uint8_t>(16, 1));
  GPUContext parked = nullptr;
  api->releaseContext(&parked);
  EXPECT_EQ(thrownCode([&] { motion->getWorkGroupSizes(); }), 0x09FFu);
  EXPECT_EQ(thrownCode([&] {
              motion->motionKernel1(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, p.buffer, 4, 4, 1, 4, 1);
            }),
            0x09FFu);
  EXPECT_NE(errors.text().find("motionKernel1"), std::string::npos) << errors.text();
  const int64_t* onB = nullptr;
  std::thread b([&] {
    api->acquireContext(parked);
    onB = motion->getWorkGroupSizes();
    motion->motionKernel1(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, p.buffer, 4, 4, 1, 4, 1);
    api->ensureSynchronized();
    // The context has to be parked again here, since the main thread acquires it through the same
    // handle after the join.
    api->releaseContext(&parked);
  });
  b.join();
  EXPECT_EQ(onB, before);
  // TearDown synchronizes, frees the buffers and destroys the context on this thread, so the
  // context must be current here again.
  api->acquireContext(parked);
  EXPECT_EQ(motion->getWorkGroupSizes(), before);
}

TEST_F(MotionSet, NoContextThrows09FFFromEveryOperation) {
  api->destroyContext();
  // Tells TearDown to skip synchronize and destroyContext, as the context is already gone.
  hasContext = false;
  EXPECT_EQ(OpenCLMotionModule::threadData->count, 0);
  EXPECT_EQ(thrownCode([&] { motion->getWorkGroupSizes(); }), 0x09FFu);
  EXPECT_EQ(thrownCode([&] { motion->motionKernel23(GPUDim3{}, GPUDim3{}, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1); }),
            0x09FFu);
  // The mask drops the low byte, so only the 0x09 part of the code is compared; 0x09FF would give
  // 0x0900.
  EXPECT_EQ(thrownCode([&] { createDeviceLimits(gakOpenCL); }) & 0xFF00u, 0x0900u);
}

TEST_F(MotionSet, AnImageWithoutKernel17AddsNothing) {
  api->destroyContext();
  hasContext = false;
  unregisterOpenCLMotionKernelSet();
  uint8_t* text = nullptr;
  unpackKernelImage(*MotionKernelSet::builtOpenCLImage.image, &text);
  ASSERT_NE(text, nullptr);
  uint32_t size = 0;
  // The packed image starts with the unpacked length in four bytes, which gives the extent of the
  // text.
  std::memcpy(&size, MotionKernelSet::builtOpenCLImage.image->bytes, 4);
  std::string source(reinterpret_cast<char*>(text), size);
  delete[] text;
  const size_t at = source.find("motionKernel17(");
  ASSERT_NE(at, std::string::npos);
  // Both names have 14 characters, so the parenthesis and the source length stay as they were.
  source.replace(at, 14, "renamedKern_17");
  const std::vector<uint8_t> packed =
      kernelpack::packKernelImage(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  const PackedKernelImage image{packed.data(), packed.size()};
  MotionKernelSet::openCLImage.image = &image;
  registerOpenCLMotionKernelSet();
  // Baselines are needed because SetUp's context already added to both counters.
  const int64_t created = calls.uses(CLCall::clCreateKernel), released = calls.uses(CLCall::clReleaseKernel);
  const uint32_t code = thrownCode([&] { api->createContext(0, 0, folder.c_str(), 0); });
  EXPECT_EQ(GPUError{code}.kind(), gekInitThreadDataFailed);
  // Lookups run from kernel 0, so kernel 17 is the 18th call and fails; the 17 kernels made before
  // it are released.
  EXPECT_EQ(calls.uses(CLCall::clCreateKernel) - created, 18);
  EXPECT_EQ(calls.uses(CLCall::clReleaseKernel) - released, 17);
  EXPECT_EQ(OpenCLMotionModule::threadData->count, 0);
  EXPECT_EQ(calls.live(CLObject::kernel), 0);
  EXPECT_EQ(calls.live(CLObject::program), 0);
  unregisterOpenCLMotionKernelSet();
  // The replacement image is a local of this test, so the global must stop pointing at it before
  // the test returns.
  MotionKernelSet::openCLImage = MotionKernelSet::builtOpenCLImage;
  registerOpenCLMotionKernelSet();
  api->createContext(0, 0, folder.c_str(), 0);
  hasContext = true;
}

}  // namespace
