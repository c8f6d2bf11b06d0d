/*
 * Drives GPUMemoryStack through a fake device that records its allocations and frees, so buffer
 * sizes, placement and release can be checked without a GPU. Groups of elements are pushed into a
 * few large device buffers and popped in reverse order; trim then gives back empty buffers at the
 * top. Further tests cover the table limits, failing allocations, scopes that pop their own
 * groups, and the small types used alongside the stack: buffer references, the choice of API for
 * the calling thread, and packed error codes.
 */
#include "engine/runtime/gpu_memory_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/error_log.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "tests/engine/runtime/runtime_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"

namespace {

using runtimetest::kMiB;
using vvtest::FakeGpuApi;
using vvtest::ScopedGpuApi;

// No GPU manager: the stack works through the CUDA entry, here the fake.
class GpuMemoryStackTest : public ::testing::Test {
 protected:
  // The order of these members matters: the fake must exist before it is installed, and the stack
  // is destroyed first, while the fake can still take its calls.
  FakeGpuApi device{gakCuda};
  ScopedGpuApi install{&device, gakCuda};
  GPUMemoryStack stack;

  // popGroup can keep buffers of the current size for reuse, so trim has to follow before the
  // count of live buffers can reach zero.
  void TearDown() override {
    while (stack.groupCount > 0) stack.popGroup();
    stack.trim();
    EXPECT_EQ(device.liveBuffers(), 0u);
  }
};

TEST_F(GpuMemoryStackTest, ElementsAre256ByteAlignedPartsOfAnEightMiBBuffer) {
  // The third field is a shift: the index counts units of 1 << shift bytes. a keeps the default
  // and counts bytes, b counts units of four.
  GPUBufferRef a, b{0, 0, 2};
  EXPECT_EQ(stack.pushGroup(0, &a, 1000, nullptr), 0);
  ASSERT_EQ(device.mallocSizes, std::vector<uint64_t>{8388608});
  EXPECT_EQ(stack.blockCount, 1);
  // 1000 bytes are rounded up to the next multiple of 256, which is 1024.
  EXPECT_EQ(stack.used[0], 1024);
  EXPECT_EQ(a.buffer, stack.deviceBlocks[0].buffer);
  EXPECT_EQ(a.index, 0);

  // The return value is the index of the new group. One byte still takes 256, so the fill goes
  // from 1024 to 1280.
  EXPECT_EQ(stack.pushGroup(0, &b, 1, nullptr), 1);
  EXPECT_EQ(b.buffer, a.buffer);
  EXPECT_EQ(b.index, 1024 >> 2);  // a float view counts in floats
  EXPECT_EQ(stack.used[0], 1280);
  EXPECT_EQ(stack.elementCount, 2);
  EXPECT_EQ(stack.totalBytes(), 8388608);
  EXPECT_EQ(device.mallocSizes.size(), 1u);
}

TEST_F(GpuMemoryStackTest, BufferSizesGrowInEightMiBStepsByAQuarter) {
  struct Case {
    int64_t element;
    int64_t bufferSize;
  };
  // The expected sizes agree with growing by a quarter and rounding up to 8 MiB, starting from 8:
  // 16, 24, 32, 40, 56. From 40, for example, a quarter more is 50, which rounds up to 56.
  const Case cases[] = {
      {1000, 8 * kMiB},          {8 * kMiB, 8 * kMiB},       {8 * kMiB + 1, 16 * kMiB}, {20 * kMiB, 24 * kMiB},
      {24 * kMiB + 1, 32 * kMiB}, {33 * kMiB, 40 * kMiB},    {50 * kMiB, 56 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // nextBlockSize outlives a push, so a case needs its own stack to start from the smallest
    // size. That stack is emptied by hand below, because TearDown cleans up only the fixture's.
    GPUMemoryStack fresh;
    size_t calls = device.mallocSizes.size();
    GPUBufferRef ref;
    fresh.pushGroup(0, &ref, c.element, nullptr);
    EXPECT_EQ(fresh.nextBlockSize, c.bufferSize);
    ASSERT_EQ(device.mallocSizes.size(), calls + 1);
    EXPECT_EQ(device.mallocSizes.back(), static_cast<uint64_t>(c.bufferSize));
    EXPECT_EQ(ref.index, 0);
    fresh.popGroup();
    fresh.trim();
  }
}

TEST_F(GpuMemoryStackTest, ElementsGoToTheFullestBufferThatHoldsThem) {
  GPUBufferRef a, b, c, d;
  stack.pushGroup(0, &a, 6 * kMiB, nullptr);   // buffer 0: 8 MiB, 2 MiB free
  stack.pushGroup(0, &b, 20 * kMiB, nullptr);  // buffer 1: 24 MiB, 4 MiB free
  ASSERT_EQ(stack.blockCount, 2);
  // 1 MiB fits into both buffers; it goes to buffer 0, which has 2 MiB left against 4 MiB.
  stack.pushGroup(0, &c, 1 * kMiB, nullptr);
  EXPECT_EQ(c.buffer, stack.deviceBlocks[0].buffer);
  EXPECT_EQ(c.index, 6 * kMiB);
  // Buffer 0 is down to 1 MiB, so 3 MiB must go to buffer 1, behind the 20 MiB already there.
  stack.pushGroup(0, &d, 3 * kMiB, nullptr);
  EXPECT_EQ(d.buffer, stack.deviceBlocks[1].buffer);
  EXPECT_EQ(d.index, 20 * kMiB);
  EXPECT_EQ(device.mallocSizes.size(), 2u);
}

TEST_F(GpuMemoryStackTest, PoppingKeepsCurrentBuffersAndFreesOutgrownOnes) {
  GPUBufferRef a, b;
  // Steady state: the same group again takes no new buffer.
  for (int pass = 0; pass < 3; ++pass) {
    stack.pushGroup(0, &a, 1000, nullptr);
    stack.popGroup();
  }
  EXPECT_EQ(device.mallocSizes.size(), 1u);
  EXPECT_EQ(stack.blockCount, 1);

  // This push reuses the cached 8 MiB buffer. The next one raises the current size to 24 MiB,
  // which is what makes the first buffer outgrown.
  stack.pushGroup(0, &a, 1000, nullptr);
  stack.pushGroup(0, &b, 20 * kMiB, nullptr);
  ASSERT_EQ(stack.blockCount, 2);
  stack.popGroup();  // the 24 MiB buffer is of the current size: kept
  EXPECT_EQ(stack.blockCount, 2);
  EXPECT_TRUE(device.freed.empty());
  stack.popGroup();  // the 8 MiB buffer is outgrown: the empty top buffers go
  EXPECT_EQ(stack.blockCount, 0);
  EXPECT_EQ(device.freed.size(), 2u);
  EXPECT_EQ(stack.totalBytes(), 0);
}

TEST_F(GpuMemoryStackTest, TrimFreesOnlyTheEmptyBuffersAtTheTop) {
  GPUBufferRef a, b;
  stack.pushGroup(0, &a, 6 * kMiB, nullptr);
  stack.pushGroup(0, &b, 20 * kMiB, nullptr);
  stack.popGroup();
  // Unlike popGroup, trim also gives up a buffer of the current size, so the 24 MiB one goes.
  stack.trim();
  EXPECT_EQ(stack.blockCount, 1);
  EXPECT_EQ(stack.totalBytes(), 8 * kMiB);
  EXPECT_EQ(device.freed.size(), 1u);
  stack.trim();  // buffer 0 still holds an element
  EXPECT_EQ(stack.blockCount, 1);
}

TEST_F(GpuMemoryStackTest, ZeroSizesTakeNothingAndArraysFillEveryReference) {
  // The reference starts with stale values so that the test can tell a cleared one from one left
  // alone.
  GPUBufferRef zero{77, 5, 2}, sized;
  stack.pushGroup(0, &zero, 0, &sized, 100, nullptr);
  EXPECT_EQ(zero.buffer, 0u);
  EXPECT_EQ(zero.index, 0);
  EXPECT_EQ(stack.elementCount, 1);
  // A group counts the elements it took, not the references it was given, so a later pop gives
  // back just one.
  EXPECT_EQ(stack.groupElements[0], 1);

  GPUBufferRef refs[3] = {{0, 0, 2}, {9, 9, 2}, {0, 0, 0}};
  const int64_t sizes[3] = {256, 0, 512};
  EXPECT_EQ(stack.pushArray(0, 3, sizes, refs), 1);
  // The 100 bytes of sized took 256, so refs[0] starts at byte 256, index 64 at shift 2. Its own
  // 256 bytes follow and the zero size takes none, so refs[2] starts at byte 512, which shift 0
  // leaves as 512.
  EXPECT_EQ(refs[0].index, 256 / 4);
  EXPECT_EQ(refs[1].buffer, 0u);
  EXPECT_EQ(refs[2].index, 512);
  EXPECT_EQ(stack.groupElements[1], 2);
  EXPECT_EQ(stack.elementCount, 3);
}

TEST_F(GpuMemoryStackTest, ReferencesAddressTheirBytesInCopies) {
  GPUBufferRef first{0, 0, 2}, second{0, 0, 2};
  stack.pushGroup(0, &first, 64, &second, 64, nullptr);
  const float data[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  device.copyToBuffer(data, second, sizeof data);
  // Two units at shift 2 move the start by 8 bytes, onto data[2], which is 3.5.
  GPUBufferRef third{second.buffer, second.index + 2, 2};
  float back[2] = {};
  device.copyFromBuffer(third, back, sizeof back);
  EXPECT_EQ(back[0], 3.5f);
  EXPECT_EQ(back[1], 4.5f);
  // The source comes first: this copies second over first.
  device.copyBuffer(second, first, sizeof data);
  float copied[4] = {};
  device.copyFromBuffer(first, copied, sizeof copied);
  EXPECT_EQ(std::memcmp(copied, data, sizeof data), 0);
}

TEST_F(GpuMemoryStackTest, FailingDeviceAllocationLeavesNoGroupAndGivesBackItsElements) {
  GPUBufferRef kept, a, b;
  stack.pushGroup(0, &kept, 1000, nullptr);
  device.failMallocAt = 1;  // the next buffer cannot be had
  try {
    // a fits into the 8 MiB buffer behind kept, but b needs a new one and fails. The bytes of a
    // must then be given back, so used[0] is 1024 again afterwards and the group is not opened.
    stack.pushGroup(0, &a, 1000, &b, 20 * kMiB, nullptr);
    ADD_FAILURE() << "no GPUError";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.code, device.failCode);
  }
  EXPECT_EQ(stack.groupCount, 1);
  EXPECT_EQ(stack.elementCount, 1);
  EXPECT_EQ(stack.used[0], 1024);

  // An interface that answers 0 instead of throwing counts as a failure too.
  device.failMallocAt = -1;
  device.mallocReturnsNull = true;
  try {
    // 9 MiB cannot fit into the existing 8 MiB buffer, so the device has to be asked.
    stack.pushGroup(0, &a, 9 * kMiB, nullptr);
    ADD_FAILURE() << "no GPUError";
  } catch (const GPUError& error) {
    EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    EXPECT_EQ(error.deviceByte(), kUnknownCudaDevice);
  }
  EXPECT_EQ(stack.groupCount, 1);
  EXPECT_EQ(stack.elementCount, 1);
  device.mallocReturnsNull = false;
}

TEST_F(GpuMemoryStackTest, ScopesGiveBackTheirGroupsAlsoWhenAPushFails) {
  device.failMallocAt = 1;
  try {
    // The scope lives inside the try block, so unwinding has popped the group of a before the
    // handler is entered and the counts are checked.
    GpuMemoryStackScope scope(&stack);
    GPUBufferRef a, b;
    scope.take(0, &a, 1000, nullptr);
    scope.take(0, &b, 20 * kMiB, nullptr);  // throws: no group, no take
    ADD_FAILURE() << "no GPUError";
  } catch (const GPUError&) {
  }
  EXPECT_EQ(stack.groupCount, 0);
  EXPECT_EQ(stack.elementCount, 0);

  vvtest::RecordingAlertSink sink{true};
  vvtest::ScopedAlertSink scoped(&sink);
  {
    GpuMemoryStackScope scope(&stack);
    GPUBufferRef a;
    scope.take(0, &a, 1000, nullptr);
    scope.drain();
    EXPECT_EQ(stack.groupCount, 0);
  }
  EXPECT_TRUE(sink.texts.empty());  // the scope's end pops nothing more
}

TEST_F(GpuMemoryStackTest, UnbalancedPopAlertsOnce) {
  vvtest::RecordingAlertSink sink{true};
  vvtest::ScopedAlertSink scoped(&sink);
  EXPECT_EQ(stack.popGroup(), 0);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.titles[0], "Assertion failed!");
  EXPECT_EQ(sink.texts[0], "Error: GPU stack imbalance\nID1: 0x581054CE\nID2: 0x0");
  EXPECT_EQ(stack.groupCount, 0);
}

// --- limits ---

struct LimitCase {
  const char* name;
  int fill;             // elements (one per group) or empty groups taken first
  bool emptyGroups;     // fill with groups of size 0
  int64_t fillSize;     // element size while filling
  const char* message;  // of the refused next push
};

// The sizes are chosen so that the intended table fills up: empty groups take no elements, and an
// 8 MiB element occupies a whole buffer, so 64 of them reach the buffer limit well before 96
// elements.
const LimitCase kLimitCases[] = {
    {"97th element", 96, false, 256, "GPU Memory elements overflow!"},
    {"97th group", 96, true, 0, "GPU Memory groups overflow!"},
    {"65th buffer", 64, false, 8 * kMiB, "GPU Memory blocks overflow!"},
};

void fill(GPUMemoryStack& stack, const LimitCase& c) {
  for (int i = 0; i < c.fill; ++i) {
    GPUBufferRef ref;
    stack.pushGroup(0, &ref, c.emptyGroups ? 0 : c.fillSize, nullptr);
  }
}

void pushNext(GPUMemoryStack& stack, const LimitCase& c) {
  if (c.emptyGroups) {
    GPUBufferRef ref;
    stack.pushGroup(0, &ref, 0, nullptr);
  } else {
    // After 96 groups of one element the group table is full as well. Asking for an element
    // directly opens no group, so the refusal can only concern elements or buffers.
    stack.allocateElement(c.fillSize);
  }
}

TEST_F(GpuMemoryStackTest, LimitsAreRefusedBeforeAnyWrite) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    auto limited = std::make_unique<GPUMemoryStack>();
    fill(*limited, c);
    std::vector<unsigned char> before(sizeof(GPUMemoryStack));
    // The raw bytes of the object are kept, so a change to any table or counter before the refusal
    // would show up in the comparison.
    std::memcpy(before.data(), limited.get(), before.size());
    size_t calls = device.mallocSizes.size();
    {
      // This sink turns the alert into an exception. Without it the refusal would end the process,
      // as the death test below shows.
      vvtest::ThrowingAlertSink sink;
      vvtest::ScopedAlertSink scoped(&sink);
      try {
        pushNext(*limited, c);
        ADD_FAILURE() << "accepted";
      } catch (const vvtest::AssertionSeen& seen) {
        EXPECT_NE(seen.text.find(c.message), std::string::npos) << seen.text;
      }
    }
    EXPECT_EQ(std::memcmp(before.data(), limited.get(), before.size()), 0);
    EXPECT_EQ(device.mallocSizes.size(), calls);
    while (limited->groupCount > 0) limited->popGroup();
    limited->trim();
  }
}

TEST(GpuMemoryStackDeathTest, LimitsStopTheThread) {
  // The element tables end the object, which lives on the heap here: a write
  // past them would be reported as a heap overflow.
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          FakeGpuApi device(gakCuda);
          ScopedGpuApi install(&device, gakCuda);
          auto limited = std::make_unique<GPUMemoryStack>();
          fill(*limited, c);
          pushNext(*limited, c);
        },
        c.message);
  }
}

// --- references and the API of the calling thread ---

TEST(GpuBufferRef, RefsDifferByBufferOrFloatOffset) {
  struct Case {
    GPUBufferRef a, b;
    bool differ;
  };
  // The fourth row names byte 10 and byte 40 of the same buffer and still counts as equal, so the
  // answer is about bytes only when both shifts match.
  const Case cases[] = {
      {{1, 10, 2}, {1, 10, 2}, false},
      {{1, 10, 2}, {2, 10, 2}, true},
      {{1, 10, 2}, {1, 11, 2}, true},
      {{1, 10, 0}, {1, 10, 2}, false},  // the indices are compared, not the shifts
      {{0, 0, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(gpuBufferRefsDiffer(c.a, c.b), c.differ);
}

TEST(CurrentGpuApi, FollowsTheKindOfTheSlotTheThreadHolds) {
  FakeGpuApi cuda(gakCuda), openCL(gakOpenCL);
  ScopedGpuApi installCuda(&cuda, gakCuda);
  ScopedGpuApi installOpenCL(&openCL, gakOpenCL);
  EXPECT_EQ(currentGpuApi(nullptr), &cuda);

  // Two devices, CUDA first: slots 0 and 2 serve the CUDA device, 1 and 3 the OpenCL one.
  GPUSettings saved = currentGPUSettings;
  currentGPUSettings.deviceCount = 2;
  currentGPUSettings.cudaDeviceCount = 1;
  currentGPUSettings.openclDeviceCount = 1;
  auto manager = std::make_unique<GPUManager>();
  manager->slotCount = manager->freeSlotCount = 4;
  // No slot is held yet, and the answer falls back to CUDA.
  EXPECT_EQ(manager->isCurrentDeviceOpenCL(), 0);
  EXPECT_EQ(currentGpuApi(manager.get()), &cuda);
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    manager->slots[slot].ownerThread = gpuThreadId();
    EXPECT_EQ(manager->getCurrentDeviceIndex(), slot % 2);
    EXPECT_EQ(manager->isCurrentDeviceOpenCL(), slot % 2);
    EXPECT_EQ(currentGpuApi(manager.get()), slot % 2 ? static_cast<GPUApi*>(&openCL) : &cuda);
    manager->slots[slot].ownerThread = 0;
  }
  manager->slots[1].ownerThread = gpuThreadId() + 1;  // another thread's slot
  EXPECT_EQ(manager->isCurrentDeviceOpenCL(), 0);
  // The settings are global, so they are put back for the tests that follow.
  currentGPUSettings = saved;
}

TEST(GPUErrorCode, PacksDeviceKindAndNativeResult) {
  // The native result fills the upper 16 bits, the kind the next 8 and the device byte the lowest
  // 8: -2 is 0xFFFE, then 01, then 83. In the device byte the top bit marks OpenCL and the rest is
  // the number, so 0x83 is OpenCL device 3, while 0x7F below has that bit clear.
  GPUError error{GPUError::makeCode(0x83, gekNativeError, -2)};
  EXPECT_EQ(error.code, 0xFFFE0183u);
  EXPECT_EQ(error.deviceByte(), 0x83);
  EXPECT_EQ(error.deviceNumber(), 3);
  EXPECT_TRUE(error.isOpenCL());
  EXPECT_EQ(error.kind(), gekNativeError);
  EXPECT_EQ(error.nativeResult(), -2);
  GPUError unknown{GPUError::makeCode(kUnknownCudaDevice, gekThreadIsNotInitialized)};
  EXPECT_EQ(unknown.code, 0x0000097Fu);
  EXPECT_FALSE(unknown.isOpenCL());
}

}  // namespace
