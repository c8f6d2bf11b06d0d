// The math set's OpenCL machinery on PoCL (lookups, launch shapes, kernel
// 25's table arguments, constant uploads, parking across threads, a missing
// kernel, a refused argument) and the plane transfer's round trips.
#include <thread>

#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "tests/gpu/mathkernels/math_test_support.h"
#include "tools/kernelpack/kernel_pack.h"

namespace {

using vvtest::CLCall;
using vvtest::CLObject;
using vvtest::MathOnPocl;
using vvtest::thrownBy;

using MathSet = MathOnPocl;

// Checks how the OpenCL math set prepares, launches and fails, mostly by counting driver calls or
// making a chosen one fail, and then how planes survive a trip to the device and back. The fixture
// supplies a registered set with a live context; a test that replaces either puts it back before
// it ends. These globals carry the launch shape from recordEnqueue to the test that installs it,
// since a plain function pointer cannot capture anything.
size_t gGlobal[3], gLocal[3];
cl_uint gDimensions = 0;
// Stands in for the driver's enqueue entry: it notes the shape and then passes the call to the
// real function, so the kernel still runs.
cl_int recordEnqueue(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
                     const size_t* global, const size_t* local, cl_uint waits, const cl_event* list, cl_event* event) {
  gDimensions = dimensions;
  for (cl_uint d = 0; d < dimensions && d < 3; ++d) {
    gGlobal[d] = global[d];
    gLocal[d] = local[d];
  }
  return vvtest::CLCalls::real().clEnqueueNDRangeKernel(queue, kernel, dimensions, offset, global, local, waits, list,
                                                        event);
}

TEST_F(MathSet, LooksUpAll56KernelsAndLaunchesOverGridTimesBlock) {
  // The fixture has already created a context, and that looked up each kernel once.
  EXPECT_EQ(calls.uses(CLCall::clCreateKernel), 56);
  const int64_t* sizes = math->getWorkGroupSizes();
  for (int k = 0; k < 56; ++k) EXPECT_GT(sizes[k], 0) << k;

  const uint64_t a = upload(std::vector<float>(400, 1.0f)), d = buffer(400 * 4);
  auto saved = openCL.clEnqueueNDRangeKernel;
  openCL.clEnqueueNDRangeKernel = recordEnqueue;
  math->mathKernel27(GPUDim3{3, 2, 1}, GPUDim3{64, 1, 1}, a, 0, a, 0, d, 0, 384);
  // The saved entry goes back right after the launch, so later calls are not recorded.
  openCL.clEnqueueNDRangeKernel = saved;
  EXPECT_EQ(gDimensions, 3u);
  // OpenCL wants the total number of items, so grid and block are multiplied per dimension: 3 x 64
  // = 192, 2 x 1 = 2 and 1 x 1 = 1. Together that is 384 items, the count passed.
  EXPECT_EQ((std::vector<size_t>{gGlobal[0], gGlobal[1], gGlobal[2]}), (std::vector<size_t>{192, 2, 1}));
  EXPECT_EQ((std::vector<size_t>{gLocal[0], gLocal[1], gLocal[2]}), (std::vector<size_t>{64, 1, 1}));
}

TEST_F(MathSet, Kernel25TakesTheThreeTablesAndUploadsRecreateOnlyWhenLarger) {
  std::vector<float> table(1285, 1.0f);
  // The fixture has made driver calls already, so the test compares differences from these
  // starting counts.
  const int64_t creates = calls.uses(CLCall::clCreateBuffer), releases = calls.uses(CLCall::clReleaseMemObject),
                writes = calls.uses(CLCall::clEnqueueWriteBuffer);
  math->uploadConstants(table.data(), 1, 4000);
  EXPECT_EQ(calls.uses(CLCall::clCreateBuffer) - creates, 1);
  // 5140 bytes do not fit the buffer of 4000, so it is released and a larger one created; the
  // repeated upload below reuses that one.
  math->uploadConstants(table.data(), 1, 5140);
  EXPECT_EQ(calls.uses(CLCall::clCreateBuffer) - creates, 2);
  EXPECT_EQ(calls.uses(CLCall::clReleaseMemObject) - releases, 1);
  math->uploadConstants(table.data(), 1, 5140);
  EXPECT_EQ(calls.uses(CLCall::clCreateBuffer) - creates, 2);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueWriteBuffer) - writes, 3);
  // One byte over the table size is refused before anything is written, so the write count stays
  // at 3.
  EXPECT_EQ(thrownBy([&] { math->uploadConstants(table.data(), 0, 5141); }).code, 0x0B80u);
  EXPECT_EQ(calls.uses(CLCall::clEnqueueWriteBuffer) - writes, 3);

  // Kernel 25 takes all three tables as arguments, so tables 0 and 2 need their buffers before the
  // launch.
  math->uploadConstants(table.data(), 0, 5140);
  math->uploadConstants(table.data(), 2, 5140);
  const uint64_t p = upload(std::vector<float>(4, 3.0f)), d = buffer(16);
  const int64_t arguments = calls.uses(CLCall::clSetKernelArg);
  math->mathKernel25(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, p, 0, p, 0, p, 0, d, 0, d, 0, d, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                     0, 4);
  // 23 ordinary arguments, three tables and three leaf parameters make 29.
  EXPECT_EQ(calls.uses(CLCall::clSetKernelArg) - arguments, 29);  // with the three leaf parameters
  // The tables hold only ones and the matrix is the identity, so every output is 1 whatever entry
  // the samples select. The three outputs can therefore share one buffer.
  EXPECT_EQ(download<float>(d, 4), std::vector<float>(4, 1.0f));
}

TEST_F(MathSet, AParkedContextKeepsItsRecordForTheThreadThatTakesIt) {
  const int64_t* before = math->getWorkGroupSizes();
  GPUContext parked = nullptr;
  api->releaseContext(&parked);
  // Once the context is released this thread has no record, and the lookup throws.
  EXPECT_EQ(thrownBy([&] { math->getWorkGroupSizes(); }).code, 0x09FFu);
  const int64_t* onB = nullptr;
  std::thread b([&] {
    api->acquireContext(parked);
    onB = math->getWorkGroupSizes();
    // The other thread has to park the context again before it ends, so that this one can take it
    // back after the join.
    api->releaseContext(&parked);
  });
  b.join();
  // Equal pointers show that the record moved with the context and was not built anew.
  EXPECT_EQ(onB, before);
  api->acquireContext(parked);
  EXPECT_EQ(math->getWorkGroupSizes(), before);
}

TEST_F(MathSet, ARefusedArgumentReportsItsNumberAndFreesTheCallLock) {
  const uint64_t a = upload(std::vector<float>(4, 1.0f));
  api->lowestVersion = 100;  // an OpenCL 1.0 platform: launches run under the call lock
  calls.failAt(CLCall::clSetKernelArg, 3, -51);
  // The upper half of the code is the driver's result in 16 bits: -51 is 0xFFCD.
  EXPECT_EQ(thrownBy([&] { math->mathKernel27(GPUDim3{1, 1, 1}, GPUDim3{4, 1, 1}, a, 0, a, 0, a, 0, 4); }).code,
            0xFFCD0180u);
  EXPECT_NE(errors.text().find("[A2]"), std::string::npos) << errors.text();
  // Entering succeeds only if the failed launch gave the lock back; the test then leaves it again
  // itself.
  EXPECT_TRUE(api->callLock.tryEnter());
  api->callLock.leave();
  EXPECT_EQ(api->callLockHeld, 0);
}

TEST_F(MathSet, AnImageWithoutKernel17AddsNothing) {
  // The context goes first, because its kernels come from the set that is taken out next.
  api->destroyContext();
  unregisterOpenCLMathKernelSet();
  uint8_t* text = nullptr;
  unpackKernelImage(*MathKernelSet::builtOpenCLImage.image, &text);
  ASSERT_NE(text, nullptr);
  uint32_t size = 0;
  // The packed image begins with the unpacked size in four bytes, which gives the length of the
  // text.
  std::memcpy(&size, MathKernelSet::builtOpenCLImage.image->bytes, 4);
  std::string source(reinterpret_cast<char*>(text), size);
  delete[] text;
  const size_t at = source.find("mathKernel17(");
  ASSERT_NE(at, std::string::npos);
  // Both names have 12 characters, so the rest of the source keeps its place; the program still
  // builds and only the lookup of kernel 17 fails.
  source.replace(at, 12, "renamedKer17");
  const std::vector<uint8_t> packed =
      kernelpack::packKernelImage(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  const PackedKernelImage image{packed.data(), packed.size()};
  MathKernelSet::openCLImage.image = &image;
  registerOpenCLMathKernelSet();
  const int64_t created = calls.uses(CLCall::clCreateKernel), released = calls.uses(CLCall::clReleaseKernel);
  const uint32_t code = thrownBy([&] { api->createContext(0, 0, folder.c_str(), 0); }).code;
  EXPECT_EQ(GPUError{code}.kind(), gekInitThreadDataFailed);
  // Kernels 0 to 16 are created and the 18th call fails, so 17 kernels have to be released.
  EXPECT_EQ(calls.uses(CLCall::clCreateKernel) - created, 18);
  EXPECT_EQ(calls.uses(CLCall::clReleaseKernel) - released, 17);
  EXPECT_EQ(OpenCLMathModule::threadData->count, 0);
  EXPECT_EQ(calls.live(CLObject::kernel), 0);
  EXPECT_EQ(calls.live(CLObject::program), 0);
  unregisterOpenCLMathKernelSet();
  // The replacement image lives on this test's stack, so the built one must be back before the
  // test returns.
  MathKernelSet::openCLImage = MathKernelSet::builtOpenCLImage;
  registerOpenCLMathKernelSet();
  api->createContext(0, 0, folder.c_str(), 0);
}

TEST_F(MathSet, PaddedPlanesRoundTripExactly) {
  constexpr int kW = 100, kH = 50;
  GPUPlaneTransfer transfer(targets());
  for (int32_t format : {int32_t{stUInt8}, int32_t{stUInt16}, int32_t{stFloat}}) {
    // Rows take 100, 200 or 400 bytes, so each pitch leaves padding, which the fill value 0xEE
    // marks.
    const int64_t pitch = format == stFloat ? 512 : 256;
    std::vector<uint8_t> host(pitch * kH, 0xEE);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* row = host.data() + y * pitch;
        const int v = (x * 7 + y * 13) % 256;
        if (format == stUInt8) row[x] = static_cast<uint8_t>(v);
        // The largest value is 255 x 251 + 99 = 64104, so the cast to 16 bits loses nothing.
        if (format == stUInt16) reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v * 251 + x);
        if (format == stFloat) reinterpret_cast<float*>(row)[x] = static_cast<float>(v) + 0.25f;
      }
    // 5000 samples round up to 5008, a multiple of 16, and the buffers allow four bytes for each.
    const int64_t room = (kW * kH + 15) & ~15;
    const GPUBufferRef plane{buffer(room * 4), 0, 2}, staging{buffer(room * 4), 0, 2};
    std::vector<uint8_t> hostStaging(room * 4);
    transfer.uploadPlane(host.data(), format, pitch, hostStaging.data(), staging, plane, kW, kH);
    std::vector<float> floats = download<float>(plane.buffer, kW * kH), twin(kW * kH);
    // The device plane has no padding, so the twin's pitch is just kW x 4 bytes.
    convertSampleRect(host.data(), format, pitch, twin.data(), stFloat, kW * 4, kW, kH);
    EXPECT_EQ(floats, twin) << format;
    std::vector<uint8_t> back(pitch * kH, 0xEE);
    transfer.downloadPlane(plane, 0, 0, kW, kH, hostStaging.data(), staging, back.data(), format, pitch, kW, kH,
                           GPUBufferRef{}, false);
    for (int y = 0; y < kH; ++y) {
      const size_t row = (format == stUInt8 ? 1 : format == stUInt16 ? 2 : 4) * kW;
      EXPECT_EQ(std::memcmp(back.data() + y * pitch, host.data() + y * pitch, row), 0) << format << " row " << y;
      // The first byte after the samples must still hold the fill value, so a copy that runs past
      // the row is caught.
      EXPECT_EQ(back[y * pitch + row], 0xEE) << "padding written, format " << format;
    }
  }
}

}  // namespace
