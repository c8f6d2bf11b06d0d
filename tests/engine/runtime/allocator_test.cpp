/*
 * Exercises the allocator through the header in front of each block, which records the source, the
 * size and the page-locking state. Successful requests are judged by address, header fields and
 * the process-wide counts of pinned bytes; failing ones by a null result, a thrown error, a
 * stopped process or the recorded alerts, depending on the caller code. Globals steer the memory
 * sources: a fault hook inside the test process, and counting callbacks for the host. A host pair
 * stays for the life of its process, so those cases run in children that report by exit code and
 * printed output.
 */
#include "engine/runtime/allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/error_log.h"
#include "tests/engine/runtime/runtime_test_helpers.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"
#include "tests/support/test_child.h"

namespace {

using runtimetest::kMiB;
using vvtest::FakeGpuApi;
using vvtest::ScopedGpuApi;

// Code 1 makes a failed request answer null without an alert. Tests of ordinary requests therefore
// pass a different code.
constexpr uint32_t kCode = 0x5A5A0001u;

uintptr_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Checks inside child processes: print what failed and end the child with 1.
#define CHILD_CHECK(condition)                                            \
  do {                                                                    \
    if (!(condition)) {                                                   \
      std::printf("failed at line %d: %s\n", __LINE__, #condition);       \
      return 1;                                                           \
    }                                                                     \
  } while (0)

// The exit code starts at -1, so a run that never sets it counts as a failure. The child's output,
// where CHILD_CHECK prints the broken condition, becomes the failure message.
void expectChildPasses(const char* name) {
  int exitCode = -1;
  std::string out = vvtest::runChild(name, &exitCode);
  EXPECT_EQ(exitCode, 0) << out;
}

// Host callbacks that count their calls; a request above the refusal
// threshold is refused, like an exhausted host.
std::atomic<int64_t> gHostAllocations{0};
std::atomic<int64_t> gHostFrees{0};
std::atomic<int64_t> gHostRefusals{0};
// Holds the size the host was asked for, header and alignment room included, so it is larger than
// what the caller of Malloc passed.
std::atomic<int64_t> gLastHostRequest{0};
std::atomic<void*> gLastHostFreed{nullptr};
// At INT64_MAX no size is refused; at 0 every positive size is.
int64_t gRefuseAbove = INT64_MAX;
int gFailFirst = 0;        // the first N calls answer null
bool gStaticBlock = false;  // serve from a small static buffer (only the header is ever written)
// Stands in for blocks of more than 4 GiB, which a test machine may not have. The buffer leaves
// room for a header in front of a block moved up to a page boundary; writing to the block's body
// would run past its end.
alignas(64) unsigned char gStatic[16384];

// The size is noted before any refusal, because a test reads the size of a request that was
// refused. The countdown is looked at before the threshold, so a call it refuses never reaches the
// size test. The plain globals need no lock: the children that install this callback run on one
// thread.
void* countingAllocate(int64_t size) {
  gLastHostRequest = size;
  if (gFailFirst > 0) {
    --gFailFirst;
    ++gHostRefusals;
    return nullptr;
  }
  if (size > gRefuseAbove) {
    ++gHostRefusals;
    return nullptr;
  }
  ++gHostAllocations;
  return gStaticBlock ? static_cast<void*>(gStatic) : std::malloc(static_cast<size_t>(size));
}

// The static buffer never came from malloc, so it must not reach std::free; the call is still
// counted.
void countingFree(void* block) {
  ++gHostFrees;
  gLastHostFreed = block;
  if (block != gStatic) std::free(block);
}

// One counter serves both functions of the second pair, so zero proves that neither was ever
// called.
std::atomic<int64_t> gOtherCalls{0};
void* otherAllocate(int64_t size) {
  ++gOtherCalls;
  return std::malloc(static_cast<size_t>(size));
}
void otherFree(void* block) {
  ++gOtherCalls;
  std::free(block);
}

// An alert sink with a user who always closes the alert.
// --- blocks, alignment and sizes ---

TEST(Allocator, BlocksAreAlignedBehindAHeaderThatRecordsTheirSource) {
  // The sizes sit on and around the 32-byte alignment and the 4096-byte page, where rounding
  // mistakes show. Size 0 must still give a real block with a header.
  for (int64_t size : {0, 1, 31, 32, 33, 100, 4095, 4096, 65537, 1 << 20}) {
    for (int pageLockedPath = 0; pageLockedPath < 2; ++pageLockedPath) {
      SCOPED_TRACE("size " + std::to_string(size) + (pageLockedPath ? " page-locked" : ""));
      // Without a device API the page-locked request is an ordinary one.
      void* block = pageLockedPath ? MallocPageLocked(size, kCode) : Malloc(size, kCode);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(addressOf(block) % 32, 0u);
      MemoryBlockHeader* header = blockHeader(block);
      EXPECT_EQ(header->origin, 0);
      EXPECT_EQ(header->pinnedCuda, 0);
      EXPECT_EQ(header->pinnedOpenCL, 0);
      EXPECT_EQ(header->size, size);
      // The header has to fit between the start of the underlying allocation and the block, or
      // writing it would damage memory in front.
      EXPECT_LE(addressOf(header->raw) + sizeof(MemoryBlockHeader), addressOf(block));
      // Malloc asks its source for 56 bytes more than the size. For 100 bytes that is 156, and a
      // block starting at most 55 bytes in still has 101 bytes behind it.
      EXPECT_LE(addressOf(block) - addressOf(header->raw), 55u);
      std::memset(block, 0xA5, static_cast<size_t>(size));  // the whole block is usable
      freeMemory(block);
    }
  }
  // Blocks from the allocator interface carry the same header, so blockHeader works on them too.
  void* viaInterface = standardAllocator.allocate(48, kCode);
  ASSERT_NE(viaInterface, nullptr);
  EXPECT_EQ(blockHeader(viaInterface)->size, 48);
  standardAllocator.free(viaInterface);
}

// Code 1 turns each of these failures into null. The last size shows the overflow edge: INT64_MAX
// - 55 plus the 56 extra bytes is one more than an int64_t holds.
TEST(Allocator, Code1GetsNullWhenNoSourceCanServe) {
  // Without host callbacks, 4 GiB and more never go to the system heap; sizes
  // whose header arithmetic overflows are refused at once.
  const int64_t sizes[] = {0xFFFFFFFFll, 0x100000000ll, -1, INT64_MIN, INT64_MAX, INT64_MAX - 55};
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Malloc(size, 1), nullptr);
    EXPECT_EQ(MallocPageLocked(size, 1), nullptr);
  }
  // With a device present the page-locked path adds 8248 bytes, which moves both edges. 0xFFFFFFFF
  // - 8192 grows to 0x100000037, past 4 GiB, and INT64_MAX - 8247 overflows by one.
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  for (int64_t size : std::vector<int64_t>{0xFFFFFFFFll - 8192, 0x100000000ll, -1, INT64_MAX - 8247}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(MallocPageLocked(size, 1), nullptr);
  }
  // Nothing may be pinned for a request that got no memory.
  EXPECT_TRUE(cuda.pins.empty());
}

// EXPECT_DEATH runs each statement in a process of its own and matches what it writes to standard
// error. The message shows the size in decimal and the caller code in lower-case hex.
TEST(AllocatorDeathTest, InvalidSizeWithAnotherCodeStopsWithTheMessage) {
  EXPECT_DEATH(Malloc(-5, 0xC0DE), "Invalid memory block size -5 requested from: c0de");
  EXPECT_DEATH(Malloc(INT64_MAX - 10, 0xC0DE), "Invalid memory block size");
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  // This size overflows only with the 8248 bytes of the page-locked path; with the 56 bytes of
  // Malloc it would still fit.
  EXPECT_DEATH(MallocPageLocked(INT64_MAX - 8000, 0xC0DF), "Invalid memory block size");
}

// A memory source that fails its next N attempts.
std::atomic<int> gFaultsLeft{0};
// Takes one fault from the counter and answers true, or answers false once it is zero. A failed
// exchange reloads left, so the loop retries with the current value and cannot go below zero.
// After a successful exchange left still holds the old, positive value: starting from 2, three
// calls give true, true, false.
bool failNextAttempts(int64_t, uint32_t) {
  int left = gFaultsLeft.load();
  while (left > 0 && !gFaultsLeft.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// The hook and its counter are global to the process. Both are reset after each test, or left-over
// faults would hit later allocations.
class AllocatorExhausted : public ::testing::Test {
 protected:
  void SetUp() override { setAllocationFaultHook(failNextAttempts); }
  void TearDown() override {
    setAllocationFaultHook(nullptr);
    gFaultsLeft = 0;
  }
};

TEST_F(AllocatorExhausted, WithNoUserTheRetriesEndInAFailureTheCallerCanCatch) {
  struct Case {
    int failures;
    bool served;
    size_t alerts;
  };
  // Ten retries after the first alert; the eleventh failure gives up.
  const Case cases[] = {{1, true, 1}, {10, true, 10}, {11, false, 11}};
  // Each failed attempt raises one alert. With 10 failures, the first attempt and nine retries
  // fail and the tenth retry is served after 10 alerts. With 11, the tenth retry fails too, so the
  // eleventh alert is followed by the exception.
  for (const Case& c : cases) {
    vvtest::RecordingAlertSink sink;  // nobody answers
    vvtest::ScopedAlertSink install(&sink);
    gFaultsLeft = c.failures;
    void* block = nullptr;
    if (c.served) {
      block = Malloc(4096, 0xBEEF);
      ASSERT_NE(block, nullptr) << c.failures;
      freeMemory(block);
    } else {
      EXPECT_THROW(Malloc(4096, 0xBEEF), OutOfMemoryError) << c.failures;
    }
    ASSERT_EQ(sink.texts.size(), c.alerts) << c.failures;
    EXPECT_NE(sink.texts[0].find("(4096-byte memory block is requested from: beef)"), std::string::npos);
    // The source is back: the next request is served.
    gFaultsLeft = 0;
    block = Malloc(4096, 0xBEEF);
    EXPECT_NE(block, nullptr);
    freeMemory(block);
  }
}

TEST_F(AllocatorExhausted, ARequestNoSourceCanEverServeAlertsOnceThenFails) {
  // No host callbacks and 4 GiB: never sent to the heap. A user answering
  // the alert would otherwise see it again without end.
  for (bool user : {false, true}) {
    vvtest::RecordingAlertSink sink(user);
    vvtest::ScopedAlertSink install(&sink);
    // The fault counter is zero here, so the failure comes from the size alone. EXPECT_THROW also
    // accepts derived types, so this checks that a caller catching std::bad_alloc gets the error.
    EXPECT_THROW(Malloc(0x100000000ll, 0xBEEF), std::bad_alloc) << user;
    EXPECT_EQ(sink.texts.size(), 1u) << user;
    FakeGpuApi cuda(gakCuda);
    ScopedGpuApi gpu(&cuda, gakCuda);
    // The page-locked path adds 8248 bytes, so this size also ends up above 4 GiB and takes the
    // same way out. The sink still holds the first alert, hence two.
    EXPECT_THROW(MallocPageLocked(0xFFFFFFFFll - 8192, 0xBEEF), OutOfMemoryError) << user;
    EXPECT_EQ(sink.texts.size(), 2u) << user;
  }
}

// --- page-locking ---

class AllocatorPinning : public ::testing::Test {
 protected:
  // The limits are process-wide and would otherwise stay lowered for later tests.
  void TearDown() override {
    pinLimitCuda = INT64_MAX;
    pinLimitOpenCL = INT64_MAX;
  }
};

TEST_F(AllocatorPinning, CudaBlockIsPageAlignedAndCountedUntilFreed) {
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  // The counter belongs to the whole process, so the tests compare it with its value at the start
  // and not with zero.
  const int64_t before = pinnedBytesCuda;

  void* block = MallocPageLocked(10000000, kCode);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(addressOf(block) % 4096, 0u);
  MemoryBlockHeader* header = blockHeader(block);
  // The recorded size is the request plus two spare pages: 10000000 + 8192. The same figure goes
  // into the pinned count, so freeing can subtract it from the header alone.
  EXPECT_EQ(header->size, 10008192);
  EXPECT_EQ(header->pinnedCuda, 1);
  EXPECT_EQ(header->pinnedOpenCL, 0);
  EXPECT_EQ(pinnedBytesCuda, before + 10008192);
  ASSERT_EQ(cuda.pins.size(), 1u);
  EXPECT_EQ(cuda.pins[0].host, block);
  // The device gets the request rounded up to whole pages: 10000000 bytes need 2442 pages of 4096
  // bytes, or 10002432. That is less than the 10008192 counted.
  EXPECT_EQ(cuda.pins[0].size, 10002432u);  // whole pages
  // The pinned range lies inside the underlying allocation.
  EXPECT_LE(addressOf(block) + cuda.pins[0].size, addressOf(header->raw) + 10000000 + 8248);
  std::memset(block, 1, 10000000);

  freeMemory(block);
  ASSERT_EQ(cuda.unpins.size(), 1u);
  // The device has to be given the very address it pinned, not the raw start of the allocation.
  EXPECT_EQ(cuda.unpins[0], block);
  EXPECT_EQ(pinnedBytesCuda, before);
}

TEST_F(AllocatorPinning, LimitOrRefusalLeavesOrdinaryMemory) {
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  const int64_t before = pinnedBytesCuda;
  // The limit is set relative to the current count, so blocks pinned earlier would not use up the
  // test's 16 MiB.
  pinLimitCuda = before + 16 * kMiB;

  void* first = MallocPageLocked(10 * kMiB, kCode);
  void* second = MallocPageLocked(8 * kMiB, kCode);  // 10 MB + 8 MB would pass 16 MB
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(blockHeader(first)->pinnedCuda, 1);
  EXPECT_EQ(blockHeader(second)->pinnedCuda, 0);
  // A block over the limit keeps the page-aligned layout and the spare pages; only the pinning is
  // left out.
  EXPECT_EQ(blockHeader(second)->size, 8 * kMiB + 8192);
  EXPECT_EQ(addressOf(second) % 4096, 0u);
  EXPECT_EQ(cuda.pins.size(), 1u);
  EXPECT_EQ(pinnedBytesCuda, before + 10 * kMiB + 8192);

  // Freeing goes by the flags in the header, so the block that was never pinned causes no unpin
  // call and no change in the count.
  freeMemory(second);
  EXPECT_TRUE(cuda.unpins.empty());
  freeMemory(first);
  EXPECT_EQ(pinnedBytesCuda, before);

  // A device that refuses to page-lock: the block stays ordinary and uncounted.
  cuda.pinSucceeds = false;
  void* refused = MallocPageLocked(4096, kCode);
  EXPECT_EQ(blockHeader(refused)->pinnedCuda, 0);
  EXPECT_EQ(pinnedBytesCuda, before);
  freeMemory(refused);
  EXPECT_EQ(cuda.unpins.size(), 1u);  // only the first block was unpinned
}

TEST_F(AllocatorPinning, EachApiIsAskedAndCountedOnItsOwn) {
  FakeGpuApi cuda(gakCuda);
  FakeGpuApi openCL(gakOpenCL);  // never page-locks
  ScopedGpuApi installCuda(&cuda, gakCuda);
  ScopedGpuApi installOpenCL(&openCL, gakOpenCL);
  const int64_t cudaBefore = pinnedBytesCuda;
  const int64_t openCLBefore = pinnedBytesOpenCL;

  void* block = MallocPageLocked(5000, kCode);
  EXPECT_EQ(blockHeader(block)->pinnedCuda, 1);
  EXPECT_EQ(blockHeader(block)->pinnedOpenCL, 0);
  // OpenCL was asked once and declined. Its flag and its count therefore stay at zero, and the
  // free below must not unpin there.
  EXPECT_EQ(openCL.pins.size(), 1u);
  EXPECT_EQ(pinnedBytesCuda, cudaBefore + 5000 + 8192);
  EXPECT_EQ(pinnedBytesOpenCL, openCLBefore);
  freeMemory(block);
  EXPECT_EQ(cuda.unpins.size(), 1u);
  EXPECT_TRUE(openCL.unpins.empty());
  EXPECT_EQ(pinnedBytesCuda, cudaBefore);

  // OpenCL alone still takes the page-locked path.
  ScopedGpuApi noCuda(nullptr, gakCuda);
  // One device API of either kind is enough for page alignment and the 8192 spare bytes, even when
  // it pins nothing.
  void* openCLOnly = MallocPageLocked(100, kCode);
  EXPECT_EQ(addressOf(openCLOnly) % 4096, 0u);
  EXPECT_EQ(blockHeader(openCLOnly)->size, 100 + 8192);
  freeMemory(openCLOnly);
}

// --- host callbacks (installed once per process: each case runs in a fresh child) ---

VV_TEST_CHILD(hostAllocatorOrigins) {
  void* beforeInstall = Malloc(100, kCode);
  // Origin 0 stands for the system heap and 1 for the host callbacks; freeMemory picks the
  // matching release function from it.
  CHILD_CHECK(blockHeader(beforeInstall)->origin == 0);

  // Incomplete pairs change nothing.
  setHostAllocator(countingAllocate, nullptr);
  setHostAllocator(nullptr, countingFree);
  void* stillHeap = Malloc(100, kCode);
  CHILD_CHECK(blockHeader(stillHeap)->origin == 0);
  CHILD_CHECK(gHostAllocations == 0);

  setHostAllocator(countingAllocate, countingFree);
  void* fromHost = Malloc(100, kCode);
  CHILD_CHECK(blockHeader(fromHost)->origin == 1);
  CHILD_CHECK(gHostAllocations == 1);
  // 100 bytes asked for plus 56 for header and alignment.
  CHILD_CHECK(gLastHostRequest == 156);

  // A second pair changes nothing either.
  setHostAllocator(otherAllocate, otherFree);
  void* stillFirstPair = Malloc(1000, kCode);
  CHILD_CHECK(gHostAllocations == 2);
  CHILD_CHECK(gOtherCalls == 0);

  // Blocks from before the installation go back to the system heap.
  freeMemory(beforeInstall);
  freeMemory(stillHeap);
  CHILD_CHECK(gHostFrees == 0);
  // Read before the free, because the header goes away with the block. The host must get back the
  // address it handed out, not the aligned one inside it.
  void* raw = blockHeader(fromHost)->raw;
  freeMemory(fromHost);
  CHILD_CHECK(gHostFrees == 1);
  CHILD_CHECK(gLastHostFreed == raw);
  freeMemory(stillFirstPair);
  CHILD_CHECK(gHostFrees == 2);
  CHILD_CHECK(gOtherCalls == 0);
  return 0;
}

TEST(AllocatorHost, BlocksGoBackToTheSourceTheyCameFrom) { expectChildPasses("hostAllocatorOrigins"); }

VV_TEST_CHILD(hostRefusalFallsBackOrGivesNull) {
  // Each request carries at least its 56 extra bytes, so a threshold of 0 refuses even the
  // smallest.
  gRefuseAbove = 0;  // the host refuses everything
  setHostAllocator(countingAllocate, countingFree);
  void* heap = Malloc(100, kCode);
  CHILD_CHECK(heap != nullptr);
  CHILD_CHECK(blockHeader(heap)->origin == 0);
  CHILD_CHECK(gHostRefusals == 1);
  freeMemory(heap);
  CHILD_CHECK(gHostFrees == 0);

  // Both sources exhausted: null for code 1, nothing shown.
  vvtest::RecordingAlertSink sink{true};
  setAlertSink(&sink);
  CHILD_CHECK(Malloc(0xFFFFFFFFll, 1) == nullptr);
  CHILD_CHECK(MallocPageLocked(0xFFFFFFFFll, 1) == nullptr);
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  CHILD_CHECK(MallocPageLocked(0xFFFFFFFFll - 8192, 1) == nullptr);
  // The host is asked even for sizes that the heap never sees: 0xFFFFFFFF - 8192 + 8248 is
  // 0x100000037.
  CHILD_CHECK(gLastHostRequest == 0xFFFFFFFFll - 8192 + 8248);
  CHILD_CHECK(sink.texts.empty());
  CHILD_CHECK(cuda.pins.empty());
  // Detached before the sink goes out of scope, so that the global pointer does not outlive it.
  setAlertSink(nullptr);
  return 0;
}

TEST(AllocatorHost, RefusedHostFallsBackToTheHeapAndCode1GetsNull) {
  expectChildPasses("hostRefusalFallsBackOrGivesNull");
}

VV_TEST_CHILD(outOfMemoryAlertsThenRetries) {
  // No real memory is needed for the huge requests: the host answers from the static buffer after
  // two refusals. Both refusals raise an alert, which the interactive sink closes, and the third
  // try succeeds.
  gStaticBlock = true;
  gFailFirst = 2;
  setHostAllocator(countingAllocate, countingFree);
  vvtest::RecordingAlertSink sink{true};
  setAlertSink(&sink);

  // 4 GiB + 100 never goes to the heap; the host answers at the third try.
  void* block = Malloc(0x100000064ll, 0xABCD1234u);
  CHILD_CHECK(block != nullptr);
  CHILD_CHECK(blockHeader(block)->origin == 1);
  CHILD_CHECK(sink.texts.size() == 2);
  // Printed for the parent process, which compares the complete text. The second alert is only
  // checked to be equal to the first.
  std::printf("%s\n%s\n", sink.titles[0].c_str(), sink.texts[0].c_str());
  CHILD_CHECK(sink.texts[0] == sink.texts[1]);
  freeMemory(block);

  // The page-locked path prints the size it asks for beyond the spare pages.
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  gFailFirst = 1;
  // The alert names the request plus 8192, so subtracting 8192 here leads to the same printed size
  // as above.
  void* pinned = MallocPageLocked(0x100000064ll - 8192, 0x77u);
  CHILD_CHECK(pinned != nullptr);
  CHILD_CHECK(sink.texts.size() == 3);
  std::printf("%s\n", sink.texts[2].c_str());
  freeMemory(pinned);
  setAlertSink(nullptr);
  return 0;
}

TEST(AllocatorHost, ExhaustedMemoryShowsTheAlertAndRetriesAfterItIsClosed) {
  int exitCode = -1;
  std::string out = vvtest::runChild("outOfMemoryAlertsThenRetries", &exitCode);
  ASSERT_EQ(exitCode, 0) << out;
  const std::string text =
      "Vorn Video (64 bit) cannot get free memory block from the operating system (or plug-in host).\n"
      "(%d-byte memory block is requested from: %s)\n\n"
      "Please make more memory available for application and retry.";
  // The size is formatted with %d, so 0x100000064 appears as its low 32 bits, 0x64 or 100. Both
  // requests therefore expect the same number and differ only in the caller code.
  auto alertFor = [&](const char* size, const char* code) {
    char body[512];
    std::snprintf(body, sizeof body, text.c_str(), std::atoi(size), code);
    return "Line: 280\nFunc: Malloc\nError: " + std::string(body) + "\nID1: 0x0\nID2: 0x0\n";
  };
  EXPECT_EQ(out, "Error!\n" + alertFor("100", "abcd1234") + alertFor("100", "77"));
}

VV_TEST_CHILD(hostCallbacksOneThreadAtATime) {
  // Static because the member functions of a local struct cannot use automatic variables of the
  // enclosing function.
  static std::atomic<int> inside{0};
  static std::atomic<int> most{0};
  struct Guarded {
    static void* allocate(int64_t size) {
      int now = ++inside;
      if (now > most) most = now;
      // Stretches the time spent inside the callback so that an overlap has a chance to show. The
      // fence keeps the compiler from dropping the empty loop.
      for (int i = 0; i < 50; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      void* p = std::malloc(static_cast<size_t>(size));
      --inside;
      return p;
    }
    static void release(void* p) {
      int now = ++inside;
      if (now > most) most = now;
      std::free(p);
      --inside;
    }
  };
  setHostAllocator(&Guarded::allocate, &Guarded::release);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 3000; ++i) {
        // Sizes run from 16 to 527 bytes and differ between the threads, so allocations and frees
        // of many sizes interleave.
        void* block = Malloc(16 + (i * 7 + t) % 512, kCode);
        freeMemory(block);
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Exactly 1: zero would mean that the callbacks were never used, and 2 or more that two threads
  // were inside together.
  CHILD_CHECK(most == 1);
  return 0;
}

TEST(AllocatorHost, HostCallbacksAreNeverEnteredByTwoThreadsAtOnce) {
  expectChildPasses("hostCallbacksOneThreadAtATime");
}

}  // namespace
