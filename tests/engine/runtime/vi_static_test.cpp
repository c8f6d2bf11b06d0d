/*
 * Checks global objects that are created on first use and torn down in a set order. A record holds
 * an order value and an id; get() or -> creates its object and registers it with the shared
 * manager. The registered count carries over from test to test, so checks compare it with a value
 * read beforehand. Whatever must exit or abort runs in a process of its own: a child whose output
 * is compared, or death tests that match the error text.
 */
#include "engine/runtime/vi_static.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/critical_section.h"
#include "tests/support/test_child.h"

namespace {

// Prints its order value when destroyed.
template <int N>
struct Announcer {
  ~Announcer() { std::printf("%d\n", N); }
};

VIStatic<Announcer<1000>> gOrder1000{1000, 0x1000};
VIStatic<Announcer<51>> gOrder51{51, 0x51};
VIStatic<Announcer<50>> gOrder50{50, 0x50};
VIStatic<Announcer<40>> gOrder40{40, 0x40};
VIStatic<Announcer<6>> gOrder6{6, 0x6};
VIStatic<Announcer<5>> gOrder5{5, 0x5};

VV_TEST_CHILD(destructionOrder) {
  // Created in a scrambled order; destroyed at exit highest order first.
  gOrder6.get();
  gOrder1000.get();
  gOrder5.get();
  // 6 is created before 5 but 50 before 51, so neither creation order nor its reverse could give
  // the expected output.
  gOrder50.get();
  gOrder40.get();
  gOrder51.get();
  std::fflush(stdout);
  return 0;
}

TEST(VIStaticManager, DestroysByDescendingOrderAtExit) {
  // Starts at -1 so that a child that never reports an exit code fails the check.
  int exitCode = -1;
  std::string out = vvtest::runChild("destructionOrder", &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(out, "1000\n51\n50\n40\n6\n5\n");
}

std::atomic<int> gRacedCreates{0};
struct Raced {
  Raced() {
    gRacedCreates.fetch_add(1);
    sleepMs(20);  // widen the window for a second create
  }
  int value = 7;
};

TEST(VIStaticManager, SixteenRacingThreadsCreateOnce) {
  gRacedCreates.store(0);
  VIStatic<Raced>& gRaced = *new VIStatic<Raced>(1000, 0xAA01);  // records are never deleted
  int64_t before = VIStaticManager::registeredCount();
  std::atomic<int> ready{0};
  std::vector<Raced*> seen(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // A starting gate: no thread calls get() until 16 have arrived, so the calls overlap. Each
      // thread writes its own element of seen, which needs no lock.
      ready.fetch_add(1);
      while (ready.load() < 16) yieldThread();
      seen[t] = gRaced.get();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gRacedCreates.load(), 1);
  EXPECT_EQ(VIStaticManager::registeredCount(), before + 1);
  EXPECT_EQ(gRaced.state.load(), 1);
  for (Raced* p : seen) {
    ASSERT_EQ(p, seen[0]);
    EXPECT_EQ(p->value, 7);
  }
}

struct Inner {
  int value = 3;
};
VIStatic<Inner> gInner{1000, 0xAA02};
struct Outer {
  // Runs while gOuter is being created, so the manager is entered again on the same thread; gives
  // 3 + 1 = 4.
  int value = gInner->value + 1;  // ensures another record inside create
};
VIStatic<Outer> gOuter{1000, 0xAA03};

TEST(VIStaticManager, CreateMayEnsureAnotherRecord) {
  EXPECT_EQ(gOuter->value, 4);
  EXPECT_EQ(gInner.state.load(), 1);
  EXPECT_EQ(gOuter.state.load(), 1);
}

std::atomic<int> gFlakyAttempts{0};
struct Flaky {
  Flaky() {
    // fetch_add returns the old count, so attempt 0 throws and later ones succeed.
    if (gFlakyAttempts.fetch_add(1) == 0) throw std::runtime_error("first set-up fails");
  }
};

TEST(VIStaticManager, FailedCreateLeavesRecordNotCreated) {
  gFlakyAttempts.store(0);
  VIStatic<Flaky>& gFlaky = *new VIStatic<Flaky>(1000, 0xAA04);
  // Static, so the lambda below can name it without a capture.
  static VIStatic<Inner> gAfterFlaky{1000, 0xAA05};
  int64_t before = VIStaticManager::registeredCount();
  EXPECT_THROW(gFlaky.get(), std::runtime_error);
  // A failed create must leave state and count as they were, or the retry at the end could not
  // succeed.
  EXPECT_EQ(gFlaky.state.load(), 0);
  EXPECT_EQ(VIStaticManager::registeredCount(), before);
  // The manager lock was released: another thread can ensure.
  std::thread([] { EXPECT_EQ(gAfterFlaky->value, 3); }).join();
  EXPECT_NE(gFlaky.get(), nullptr);
  EXPECT_EQ(gFlaky.state.load(), 1);
}

VIStatic<VICommonCriticalSection> gCommonLock{1000, 0xAA07};

TEST(VIStaticManager, LockRecordsAreInitialised) {
  VICommonCriticalSection* cs = gCommonLock.get();
  EXPECT_EQ(atomicLoad(&cs->lockWord), 0);
  EXPECT_TRUE(cs->tryEnter());
  cs->leave();
}

// Were the object created, the process would end with status 3 instead of SIGABRT and the death
// test would fail.
struct ExitsIfCreated {
  ExitsIfCreated() { std::_Exit(3); }
};

using VIStaticManagerDeathTest = ::testing::Test;

void ensureUnsetRecord() {
  static VIStatic<ExitsIfCreated> unset(0, 0x77);
  unset.get();
}

TEST_F(VIStaticManagerDeathTest, RecordNeverSetUpIsNotCreated) {
  EXPECT_EXIT(ensureUnsetRecord(), ::testing::KilledBySignal(SIGABRT), "Error: VIStatic not initialized\nID1: 0x31A46B14\nID2: 0x77");
}

struct Counted {
  explicit Counted() { std::fprintf(stderr, "created\n"); }
};

void fillTableAndOneMore() {
  // Earlier tests in this process may have registered records, so only the remaining room is
  // filled.
  int64_t room = VIStaticManager::kMaxStatics - VIStaticManager::registeredCount();
  for (int64_t i = 0; i < room; ++i) (new VIStatic<Inner>(1000, 0x100 + i))->get();
  std::fprintf(stderr, "table full\n");
  (new VIStatic<Counted>(1000, 0x3E7))->get();
}

TEST_F(VIStaticManagerDeathTest, SixtyFifthObjectIsFatal) {
  // "created" comes before the error: the constructor has already run when the full table is
  // noticed.
  EXPECT_EXIT(fillTableAndOneMore(), ::testing::KilledBySignal(SIGABRT),
      "table full\ncreated\n.*Error: numStaticsF out of range\nID1: 0x5501F2A1\nID2: 0x3E7");
}

void useAfterDestruction() {
  static VIStatic<Inner> record(1000, 0x55);
  record.get();
  // Stands in for process exit, so the second get() meets a record whose object is gone.
  VIStaticManager::destroyAll();
  record.get();
}

TEST_F(VIStaticManagerDeathTest, UseAfterDestructionIsFatal) {
  EXPECT_EXIT(useAfterDestruction(), ::testing::KilledBySignal(SIGABRT), "Error: Global object already destroyed\nID1: 0x59E19A10\nID2: 0x55");
}

}  // namespace
