// The entry function driven in-process (its globals are visible here): the
// cache hints of global set-up, the dynamic flags while processing is
// globally disabled, the host memory source, and what reaches the host when
// a handler fails.
#include "host/entry_point.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/runtime/allocator.h"
#include "host/global_setup.h"
#include "host/host_allocator.h"
#include "platform/hostapi/host_api.h"
#include "tests/host/plugin/plugin_test_fixtures.h"
#include "tests/support/test_child.h"
#include "tools/hostsim/host_sim.h"

namespace {

// The entry function is linked into the test binary, so its globals outlive each test. TearDown
// restores the two that tests here change by hand.
class InProcessTest : public vvtest::BalancedHostTest {
 protected:
  void SetUp() override { host.setEntryPoint(effectEntryPoint); }
  void TearDown() override {
    pluginGlobalDisable = false;
    setRenderCommandHandler(nullptr);
    BalancedHostTest::TearDown();
  }
};

// The rows test both parts of the version: 12.14 has a larger minor number than 13.2 but must
// still get the hints, so comparing the minor number alone would fail.
TEST_F(InProcessTest, CacheHintsOnlyBelow13_2) {
  struct Case {
    int16_t major, minor;
    bool hints;
  };
  for (Case c : {Case{13, 1, true}, Case{13, 2, false}, Case{13, 9, false}, Case{12, 14, true}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    host.setApiVersion(c.major, c.minor);
    ASSERT_EQ(host.globalSetup(), 0);
    EXPECT_TRUE(globalSetupFlag);
    // The 13.1 round runs just before 13.2 in the same process, so the null checks also fail if
    // the pointers of an earlier round linger.
    if (c.hints) {
      ASSERT_NE(reenableCacheHint, nullptr);
      ASSERT_NE(purgeCacheHint, nullptr);
      EXPECT_STREQ(reenableCacheHint,
                   "Important!\nAfter Vorn Video processing is re-enabled please clean After Effects caches "
                   "for consistent rendering.");
      EXPECT_STREQ(purgeCacheHint,
                   "Please clean After Effects caches for consistent rendering.\n\nTo clean caches please "
                   "select in After Effects menu: Edit > Purge > All");
    } else {
      EXPECT_EQ(reenableCacheHint, nullptr);
      EXPECT_EQ(purgeCacheHint, nullptr);
    }
    EXPECT_EQ(aegpPluginId.load(), host.pluginId());
    EXPECT_EQ(host.globalSetdown(), 0);
  }
}

TEST_F(InProcessTest, DynamicFlagsWhileProcessingIsGloballyDisabled) {
  const uint32_t bit20 = kOutFlag2OutputNotCachedAsFinal;
  struct Case {
    int16_t major, minor;
    bool disabled;
    uint32_t in, out;
  };
  // While disabled, hosts below 13.2 get their input back, 13.2 to 13.8 have the bit set, and 13.9
  // onwards have it cleared. The 13.9 row turns bit20 | 8 into 8, so the other bits must survive.
  const Case cases[] = {
      {13, 1, true, 0, 0},          {13, 1, true, bit20, bit20}, {13, 2, true, 0, bit20},
      {13, 5, true, 1, 1 | bit20},  {13, 5, false, bit20, 0},    {13, 8, true, 0, bit20},
      {13, 9, true, bit20 | 8, 8},  {14, 1, true, bit20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.disabled ? " disabled" : " enabled"));
    pluginGlobalDisable = c.disabled;
    host.setApiVersion(c.major, c.minor);
    // No row expects all ones, so a query that returns 0 without writing its result fails.
    uint32_t out = ~0u;
    EXPECT_EQ(host.queryDynamicFlags(-1, c.in, &out), 0);
    EXPECT_EQ(out, c.out);
  }
}

// One handler drives both failures: the plain render throws bad_alloc, and whatever other command
// reaches it throws a runtime_error, which must come back as a different error code.
int32_t throwingRender(int32_t cmd, InData*, OutData*, ParamDef*[], EffectWorld*, void*) {
  if (cmd == cmdRender) throw std::bad_alloc();
  throw std::runtime_error("render failed");
}

TEST_F(InProcessTest, FailingRenderReachesTheHostAsAnErrorAndFreesTheRenderLock) {
  setRenderCommandHandler(throwingRender);
  int32_t clip = host.addGeneratedClip(GeneratedClipSettings{});
  EXPECT_EQ(host.renderPlain(clip, 0), errOutOfMemory);
  EXPECT_EQ(host.smartRender(clip, 0), errInternalStructDamaged);
  // Checked after both failures: a lock still held would show as a nonzero word or a remaining
  // owner.
  VICriticalSectionChecked* lock = renderLock.get();
  EXPECT_EQ(atomicLoad(&lock->lockWord), 0);
  EXPECT_EQ(lock->owner.load(), pthread_t{});
}

// ---- the host memory source, with hand-made basic suites

struct CountingSuite {
  int allocations = 0;
  int frees = 0;
};
// These sit at namespace scope because their addresses are template arguments. The allocation
// callbacks take no context pointer, so each instantiation finds its own counter through its type.
CountingSuite suiteA, suiteB, suiteC;

template <CountingSuite* S>
int32_t allocateBlock(int64_t size, void** block) {
  // Counted before the size check, so a refused request counts too. Above 1 GiB the block is null
  // and the result is 4, without malloc being asked.
  ++S->allocations;
  *block = size <= (int64_t{1} << 30) ? std::malloc(static_cast<size_t>(size)) : nullptr;
  return *block ? 0 : 4;
}
template <CountingSuite* S>
int32_t freeBlock(void* block) {
  ++S->frees;
  std::free(block);
  return 0;
}
int32_t refuseAll(const char*, int32_t, const void**) { return 1; }
int32_t releaseNothing(const char*, int32_t) { return 1; }

const BasicSuite basicA{refuseAll, releaseNothing, allocateBlock<&suiteA>, freeBlock<&suiteA>};
const BasicSuite basicB{refuseAll, releaseNothing, allocateBlock<&suiteB>, freeBlock<&suiteB>};
const BasicSuite basicC{refuseAll, releaseNothing, allocateBlock<&suiteC>, freeBlock<&suiteC>};

// Sends a command that needs no parameters or worlds, so the basic suite and the host id are what
// vary between calls.
int32_t callWith(const BasicSuite* basic, uint32_t applId = kHostIdCompositor) {
  InData in{};
  OutData out{};
  in.version = {13, 28};
  in.appl_id = applId;
  in.basic_suite = basic;
  return effectEntryPoint(cmdGetExternalDependencies, &in, &out, nullptr, nullptr, nullptr);
}

// In a fresh process, so that no other host's blocks are around.
VV_TEST_CHILD(hostMemorySource) {
  // The parent sees just the exit code, so the tens digit names the step and the units digit the
  // check that failed in it.
  if (callWith(&basicA) != 0) return 10;
  void* first = Malloc(1000, 1);
  if (!first || blockHeader(first)->origin != 1 || suiteA.allocations != 1) return 11;

  // The next in-data's suite takes over, for new blocks and for frees.
  if (callWith(&basicB) != 0) return 20;
  void* second = Malloc(1000, 1);
  if (!second || blockHeader(second)->origin != 1) return 21;
  if (suiteA.allocations != 1 || suiteB.allocations != 1) return 22;
  // The first block came from suite A but is released through suite B, the latest one. That works
  // here because both suites end in std::free.
  freeMemory(first);
  if (suiteB.frees != 1 || suiteA.frees != 0) return 23;

  // An in-data without the basic suite, and a refused host, change nothing.
  if (callWith(nullptr) != 0) return 30;
  // The refused call must return 515 before its suite is taken up, so the next free still goes to
  // suite B and C's counters stay at zero.
  if (callWith(&basicC, kHostIdRefused) != 515) return 31;
  freeMemory(second);
  if (suiteB.frees != 2 || suiteC.frees + suiteC.allocations != 0) return 32;

  // A host that gives no block leaves the request to the system heap.
  if (hostAllocate(int64_t{1} << 62) != nullptr) return 40;
  void* third = Malloc(64, 1);
  if (!third) return 41;
  freeMemory(third);
  return 0;
}

TEST(HostMemorySource, InstalledOnceWhileTheLatestSuiteIsUsed) {
  int exitCode = -1;
  vvtest::runChild("hostMemorySource", &exitCode);
  EXPECT_EQ(exitCode, 0);
}

// In a fresh process: the first call registers the render lock even for a
// refused host, and nothing else happens.
VV_TEST_CHILD(refusedFirstCall) {
  // The state must go from 0 to 1 during the one call below. In a process that had already called
  // the entry function it could be 1 beforehand.
  if (renderLock.state.load() != 0) return 10;
  InData in{};
  OutData out{};
  in.appl_id = kHostIdRefused;
  in.basic_suite = &basicA;
  if (effectEntryPoint(cmdGlobalSetup, &in, &out, nullptr, nullptr, nullptr) != 515) return 11;
  if (renderLock.state.load() != 1) return 12;
  // Suite A would grant 16 bytes, so a null result means that the refused call left no suite to
  // allocate from.
  if (hostAllocate(16) != nullptr) return 13;  // the suite was not recorded
  if (out.my_version != 0 || out.out_flags != 0 || out.out_flags2 != 0) return 14;
  if (globalSetupFlag) return 15;
  return 0;
}

TEST(RefusedHost, FirstCallOnlyRegistersTheRenderLock) {
  int exitCode = -1;
  vvtest::runChild("refusedFirstCall", &exitCode);
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
