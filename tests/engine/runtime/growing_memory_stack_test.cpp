#include "engine/runtime/growing_memory_stack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/memory_stack_scope.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_api.h"
#include "tests/support/test_child.h"

namespace {

using vvtest::FakeGpuApi;
using vvtest::ScopedGpuApi;

constexpr uint32_t kCode = 0x600D0001u;
constexpr int64_t kKB = 1024;

// Every engine allocation of this test program goes through these counting
// host callbacks (installed before the first test), so a test sees each
// allocator call as a change of the counts. Requests above 1 GiB are refused.
std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gFrees{0};

void* countingAllocate(int64_t size) {
  if (size > (int64_t{1} << 30)) return nullptr;
  ++gAllocations;
  return std::malloc(static_cast<size_t>(size));
}
void countingFree(void* block) {
  ++gFrees;
  std::free(block);
}

struct InstallCountingHost : ::testing::Environment {
  void SetUp() override { setHostAllocator(countingAllocate, countingFree); }
};
const auto* const gInstall = ::testing::AddGlobalTestEnvironment(new InstallCountingHost);

class GrowingMemoryStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    allocations0_ = gAllocations;
    frees0_ = gFrees;
  }
  int64_t allocations() const { return gAllocations - allocations0_; }
  int64_t frees() const { return gFrees - frees0_; }

 private:
  int64_t allocations0_ = 0;
  int64_t frees0_ = 0;
};

// --- level reuse ---

struct ReuseCase {
  const char* name;
  std::vector<int64_t> cached;  // pushed one above the other, then all popped
  int64_t request;
  int fromCachedLevel;          // level whose block serves the request; -1 = a new block
  int64_t newAllocations;
  int64_t newFrees;
  std::vector<int64_t> capacitiesAfter;  // levels 0.. of sub-stack 0
};

TEST_F(GrowingMemoryStackTest, CachedLevelsAreReusedByBestFit) {
  const ReuseCase cases[] = {
      {"larger block reused", {100 * kKB}, 50 * kKB, 0, 0, 0, {100 * kKB}},
      {"smaller block replaced", {50 * kKB}, 100 * kKB, -1, 1, 1, {100 * kKB}},
      {"best fit moved down", {10 * kKB, 200 * kKB}, 150 * kKB, 1, 0, 0, {200 * kKB, 10 * kKB}},
      {"smallest fitting wins", {10 * kKB, 300 * kKB, 160 * kKB}, 150 * kKB, 2, 0, 0,
       {160 * kKB, 300 * kKB, 10 * kKB}},
      {"nothing fits", {10 * kKB, 20 * kKB}, 30 * kKB, -1, 1, 1, {30 * kKB, 20 * kKB}},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    GrowingMemoryStack stack;
    std::vector<void*> blocks;
    for (int64_t size : c.cached) blocks.push_back(stack.push(size, kCode));
    for (size_t i = 0; i < c.cached.size(); ++i) EXPECT_EQ(stack.popGroup(), 1);
    SetUp();

    void* block = stack.push(c.request, kCode);
    ASSERT_NE(block, nullptr);
    if (c.fromCachedLevel >= 0) {
      EXPECT_EQ(block, blocks[c.fromCachedLevel]);
    }
    EXPECT_EQ(allocations(), c.newAllocations);
    EXPECT_EQ(frees(), c.newFrees);
    EXPECT_EQ(stack.depth[0], 1);
    for (size_t level = 0; level < c.capacitiesAfter.size(); ++level)
      EXPECT_EQ(stack.capacities[0][level], c.capacitiesAfter[level]) << "level " << level;
    std::memset(block, 0x11, static_cast<size_t>(c.request));
    stack.popGroup();
  }
}

TEST_F(GrowingMemoryStackTest, SteadyStatePassesCallTheAllocatorNotAtAll) {
  FakeGpuApi cuda(gakCuda);
  ScopedGpuApi install(&cuda, gakCuda);
  GrowingMemoryStack stack;
  auto pass = [&] {
    MemoryStackScope outer(&stack);
    float* a = nullptr;
    uint8_t* b = nullptr;
    outer.take(kCode, &a, 4000, &b, 123, nullptr);
    a[999] = 1.0f;
    b[122] = 2;
    void* staging = stack.pushPinned(64 * kKB, kCode);
    std::memset(staging, 0, 64 * kKB);
    {
      MemoryStackScope inner(&stack);
      int32_t* c = nullptr;
      inner.take(kCode, &c, 20000, nullptr);
      c[4999] = 3;
    }
    stack.popGroup();
  };
  pass();
  const int64_t firstAllocations = allocations();
  EXPECT_EQ(firstAllocations, 3);
  EXPECT_EQ(cuda.pins.size(), 1u);
  for (int frame = 0; frame < 5; ++frame) pass();
  EXPECT_EQ(allocations(), firstAllocations);
  EXPECT_EQ(frees(), 0);
  EXPECT_EQ(cuda.pins.size(), 1u);
  EXPECT_EQ(stack.groupCount, 0);
  EXPECT_EQ(stack.depth[0], 0);
  EXPECT_EQ(stack.depth[1], 0);

  stack.releaseAll();
  EXPECT_EQ(frees(), 3);
  EXPECT_EQ(cuda.unpins.size(), 1u);  // the pinned level gave its page-locking back
}

TEST_F(GrowingMemoryStackTest, ReleaseAllKeepsTheLevelsInUse) {
  GrowingMemoryStack stack;
  void* kept = stack.push(1000, kCode);
  stack.push(2000, kCode);
  stack.push(3000, kCode);
  stack.popGroup();
  stack.popGroup();
  SetUp();
  stack.releaseAll();
  EXPECT_EQ(frees(), 2);
  EXPECT_EQ(stack.blocks[0][0], kept);
  EXPECT_EQ(stack.capacities[0][1], 0);
  stack.popGroup();
}

TEST_F(GrowingMemoryStackTest, RefusedCode1RequestLosesNoCachedBlock) {
  GrowingMemoryStack stack;
  stack.push(10 * kKB, kCode);
  stack.push(20 * kKB, kCode);
  stack.popGroup();
  stack.popGroup();
  SetUp();

  // Above what the host gives and too large for the heap: null, and the group still opens.
  EXPECT_EQ(stack.push(int64_t{4} << 30, 1), nullptr);
  EXPECT_EQ(stack.groupCount, 1);
  EXPECT_EQ(stack.depth[0], 1);
  EXPECT_EQ(stack.capacities[0][0], 0);
  EXPECT_EQ(frees(), 1);  // level 0's block made room first
  EXPECT_EQ(stack.popGroup(), 1);

  // The 20 KB block above the emptied level is still given back.
  stack.releaseAll();
  EXPECT_EQ(frees(), 2);
  EXPECT_EQ(stack.blocks[0][1], nullptr);
}

// --- groups ---

TEST_F(GrowingMemoryStackTest, PushGroupCarvesOneBlockInto32ByteBuffers) {
  GrowingMemoryStack stack;
  char* a = nullptr;
  float* b = reinterpret_cast<float*>(0x1);  // overwritten with null
  double* c = nullptr;
  char* end = static_cast<char*>(stack.pushGroup(kCode, &a, 10, &b, 0, &c, 40, nullptr));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(c), a + 32);
  EXPECT_EQ(end, a + 96);
  EXPECT_EQ(stack.capacities[0][0], 96);
  EXPECT_EQ(allocations(), 1);
  EXPECT_EQ(stack.groupBlocks[0], 1);
  EXPECT_EQ(stack.popGroup(), 1);

  // Only empty buffers: no level, null pointers, a group all the same.
  char* d = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(stack.pushGroup(kCode, &d, 0, nullptr), nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(stack.groupCount, 1);
  EXPECT_EQ(stack.depth[0], 0);
  EXPECT_EQ(stack.popGroup(), 0);
}

TEST_F(GrowingMemoryStackTest, UnbalancedPopAlertsOnceAndChangesNothing) {
  vvtest::RecordingAlertSink sink{true};
  vvtest::ScopedAlertSink scoped(&sink);
  GrowingMemoryStack stack;
  void* block = stack.push(100, kCode);
  EXPECT_EQ(stack.popGroup(), 1);
  EXPECT_EQ(stack.popGroup(), 0);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.titles[0], "Assertion failed!");
  EXPECT_EQ(sink.texts[0], "Error: CPU stack imbalance\nID1: 0x91A98401\nID2: 0x0");
  EXPECT_EQ(stack.groupCount, 0);
  EXPECT_EQ(stack.depth[0], 0);
  EXPECT_EQ(stack.blocks[0][0], block);
}

TEST_F(GrowingMemoryStackTest, ScopesGiveBackEverythingAlsoWhenAnExceptionPasses) {
  vvtest::RecordingAlertSink sink{true};
  vvtest::ScopedAlertSink scoped(&sink);
  GrowingMemoryStack stack;
  try {
    MemoryStackScope scope(&stack);
    char* a = nullptr;
    char* b = nullptr;
    scope.take(kCode, &a, 100, nullptr);
    scope.take(kCode, &b, 100, nullptr);
    EXPECT_EQ(stack.depth[0], 2);
    throw 7;
  } catch (int) {
  }
  EXPECT_EQ(stack.groupCount, 0);
  EXPECT_EQ(stack.depth[0], 0);

  {
    // An explicit release followed by the scope's end pops once, not twice.
    MemoryStackScope scope(&stack);
    char* a = nullptr;
    scope.take(kCode, &a, 100, nullptr);
    scope.releaseAll();
    EXPECT_EQ(stack.groupCount, 0);
  }
  EXPECT_TRUE(sink.texts.empty());
}

// --- limits ---

// A stack on the heap with nothing behind it: a write past its last table
// is a heap overflow that the address sanitizer reports.
std::unique_ptr<GrowingMemoryStack> heapStack() { return std::make_unique<GrowingMemoryStack>(); }

TEST_F(GrowingMemoryStackTest, The97thLevelOrGroupIsRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    bool levels;  // 96 levels of one sub-stack (no groups), else 96 groups without levels
  };
  for (Case c : {Case{"levels", true}, Case{"groups", false}}) {
    SCOPED_TRACE(c.name);
    auto stack = heapStack();
    auto next = [&] {
      if (c.levels) {
        stack->pushKind(1, 32, kCode);
      } else {
        char* none = nullptr;
        stack->pushGroup(kCode, &none, 0, nullptr);
      }
    };
    for (int i = 0; i < 96; ++i) next();
    std::vector<unsigned char> before(sizeof(GrowingMemoryStack));
    std::memcpy(before.data(), stack.get(), before.size());
    {
      vvtest::ThrowingAlertSink sink;
      vvtest::ScopedAlertSink scoped(&sink);
      try {
        next();
        ADD_FAILURE() << "the 97th was accepted";
      } catch (const vvtest::AssertionSeen& seen) {
        EXPECT_NE(seen.text.find("Memory stack overflow!"), std::string::npos) << seen.text;
        EXPECT_NE(seen.text.find("ID1: 0x1491A014"), std::string::npos) << seen.text;
      }
    }
    EXPECT_EQ(std::memcmp(before.data(), stack.get(), before.size()), 0);
    stack->depth[1] = 0;  // the levels taken without groups go back with the stack
    stack->groupCount = 0;
  }
}

TEST(GrowingMemoryStackDeathTest, The97thLevelOrGroupStopsTheThread) {
  EXPECT_DEATH(
      {
        auto stack = heapStack();
        for (int i = 0; i < 97; ++i) stack->pushKind(0, 32, kCode);
      },
      "Memory stack overflow!");
  // The group tables end the object: a write past them would be a heap overflow.
  EXPECT_DEATH(
      {
        auto stack = heapStack();
        for (int i = 0; i < 97; ++i) {
          char* none = nullptr;
          stack->pushGroup(kCode, &none, 0, nullptr);
        }
      },
      "Memory stack overflow!");
  EXPECT_DEATH(
      {
        auto stack = heapStack();
        for (int i = 0; i < 97; ++i) stack->pushPinned(32, kCode);
      },
      "Memory stack overflow!");
}

// --- destruction with open groups (reported once per process) ---

VV_TEST_CHILD(balanceReportedOnce) {
  setHostAllocator(countingAllocate, countingFree);
  vvtest::RecordingAlertSink sink{true};
  setAlertSink(&sink);
  std::vector<void*> open;
  int64_t freesBefore = gFrees;
  {
    GrowingMemoryStack stack;
    open.push_back(stack.push(100, kCode));
    open.push_back(stack.push(200, kCode));
    stack.push(300, kCode);
    stack.popGroup();
  }
  // The cached 300-byte block went back; the two open levels were not freed.
  std::printf("frees %lld\n", static_cast<long long>(gFrees - freesBefore));
  {
    GrowingMemoryStack second;
    open.push_back(second.push(100, kCode));
  }
  std::printf("alerts %zu\n%s\n%s\n", sink.texts.size(), sink.titles[0].c_str(), sink.texts[0].c_str());
  setAlertSink(nullptr);
  for (void* block : open) freeMemory(block);
  return 0;
}

TEST(GrowingMemoryStackBalance, OpenGroupsAtDestructionAreReportedOncePerProcess) {
  int exitCode = -1;
  std::string out = vvtest::runChild("balanceReportedOnce", &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(out,
            "frees 1\nalerts 1\nError!\n"
            "Line: 601\nFunc: ~GrowingMemoryStack\nError: Balance: 2\nID1: 0x0\nID2: 0x0\n");
}

}  // namespace
