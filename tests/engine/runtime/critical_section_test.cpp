/*
 * Tests the locks from both sides: the owning thread re-enters, while other threads must be kept
 * out, time out or be let in after a release. Helper threads take the part of the other side,
 * since a try from the owner would simply succeed. After the last release the lock's own fields
 * are read to see that it is free again. Locks checked while still held must raise an alert, which
 * a recording sink collects.
 */
#include "engine/runtime/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/error_log.h"
#include "engine/runtime/stopwatch.h"
#include "tests/support/alert_sinks.h"

namespace {

// Puts a recording sink in place for the test and restores the former one afterwards, so that
// alerts are neither shown nor mixed between tests.
class AlertFixture : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = setAlertSink(&sink); }
  void TearDown() override { setAlertSink(previous_); }
  vvtest::RecordingAlertSink sink;

 private:
  AlertSink* previous_ = nullptr;
};

// Runs fn on another thread and returns its result.
template <class F>
auto onOtherThread(F fn) {
  // The result must be default-constructible. It is read only after the join, so it needs no lock
  // of its own.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

TEST(CommonCriticalSection, ThreeEntersNeedThreeLeaves) {
  VICommonCriticalSection cs;
  cs.init();
  cs.enter();
  cs.enter();
  EXPECT_TRUE(cs.tryEnter());  // re-entry by the owner
  // Depth counts the entries beyond the first, so three enters give 2.
  EXPECT_EQ(cs.depth, 2);
  for (int i = 0; i < 2; ++i) {
    cs.leave();
    EXPECT_FALSE(onOtherThread([&] { return cs.tryEnter(); })) << "after leave " << i + 1;
  }
  cs.leave();
  // The thread that takes the lock also has to leave it, or the free-state checks below would find
  // it held.
  EXPECT_TRUE(onOtherThread([&] {
    bool taken = cs.tryEnter();
    if (taken) cs.leave();
    return taken;
  }));
  EXPECT_EQ(atomicLoad(&cs.lockWord), 0);
  EXPECT_EQ(cs.owner.load(), pthread_t{});
}

TEST(CommonCriticalSection, ExcludesConcurrentWriters) {
  VICommonCriticalSection cs;
  cs.init();
  // A plain integer on purpose: if the lock let two threads in, increments would be lost and the
  // sum would fall short of 8 * 5000 = 40000.
  int64_t plainCounter = 0;  // guarded by cs only
  int64_t atomicCounter = 0;
  constexpr int kThreads = 8, kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CriticalSectionLock hold(cs);
        CriticalSectionLock again(cs);  // recursive
        ++plainCounter;
        atomicAdd(&atomicCounter, 2);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(plainCounter, kThreads * kRounds);
  EXPECT_EQ(atomicLoad(&atomicCounter), 2 * kThreads * kRounds);
  EXPECT_EQ(atomicAdd(&atomicCounter, 5), 2 * kThreads * kRounds);  // value before the add
}

// Holds a checked lock on its own thread until released.
class LockHolder {
 public:
  // Returns only once the other thread has the lock, so a test can rely on it being held. With a
  // negative holdMs the lock is kept until destruction; otherwise it is freed after that many
  // milliseconds. The lock must outlive the holder.
  explicit LockHolder(VICriticalSectionChecked& cs, int64_t holdMs = -1) : cs_(cs) {
    thread_ = std::thread([this, holdMs] {
      cs_.enter(0);
      held_.store(true);
      if (holdMs >= 0) {
        sleepMs(holdMs);
      } else {
        while (!release_.load()) yieldThread();
      }
      cs_.leave();
    });
    while (!held_.load()) yieldThread();
  }
  // Joining also waits out a timed hold, which does not look at release_.
  ~LockHolder() {
    release_.store(true);
    thread_.join();
  }

 private:
  VICriticalSectionChecked& cs_;
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

TEST(CheckedCriticalSection, TimesOutOnALockHeldElsewhere) {
  VICriticalSectionChecked cs;
  cs.init();
  LockHolder holder(cs);
  int64_t stamp;
  startStopwatch(&stamp);
  EXPECT_FALSE(cs.enter(300));
  int64_t waited = elapsedMs(stamp);
  EXPECT_GE(waited, 300);
#ifndef VV_SANITIZER_BUILD
  // The upper bound allows 100 ms beyond the timeout. Sanitizer builds run too slowly for it and
  // check only the lower bound.
  EXPECT_LT(waited, 400);
#endif
  startStopwatch(&stamp);
  EXPECT_FALSE(cs.enter(0));
  EXPECT_LT(elapsedMs(stamp), 100);
}

TEST(CheckedCriticalSection, TakesALockFreedInTime) {
  VICriticalSectionChecked cs;
  cs.init();
  EXPECT_TRUE(cs.enter(0));  // free lock, no waiting
  EXPECT_TRUE(cs.enter(0));  // re-entry
  cs.leave();
  cs.leave();
  {
    // The lock is held when enter starts and freed after about 150 ms, far inside the 3000 ms
    // allowed.
    LockHolder holder(cs, 150);
    EXPECT_TRUE(cs.enter(3000));
    cs.leave();
  }
  EXPECT_EQ(atomicLoad(&cs.lockWord), 0);
}

TEST(SpinSemaphore, ThirdAcquireWaitsForARelease) {
  SpinSemaphore sem;
  sem.init(2);
  sem.acquire();
  sem.acquire();
  std::atomic<bool> third{false};
  std::thread t([&] {
    sem.acquire();
    third.store(true);
  });
  // A pause can only give a wrongly admitted thread time to show itself; a slow machine cannot
  // make this check fail.
  sleepMs(100);
  EXPECT_FALSE(third.load());
  sem.release();
  t.join();
  EXPECT_TRUE(third.load());
  // Count is the number of slots in use: 2 held, 1 released and 1 taken by the waiting thread
  // gives 2 again.
  EXPECT_EQ(atomicLoad(&sem.count), 2);
  // Slots have no owner, so this thread may give back the one the other thread took.
  sem.release();
  sem.release();
  EXPECT_EQ(atomicLoad(&sem.count), 0);
}

TEST(SpinSemaphore, NeverAdmitsMoreThanTheLimit) {
  SpinSemaphore sem;
  sem.init(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        sem.acquire();
        // Keeps the highest number of threads seen inside. A failed exchange reloads seen, so the
        // loop ends once this thread's value is stored or a higher one is already there.
        int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Must come before the release. Otherwise a newly admitted thread could count itself while
        // this one is still included, giving 4 with a limit of 3.
        inside.fetch_sub(1);
        sem.release();
      }
    });
  for (auto& t : threads) t.join();
  // Not an exact match, because the scheduler may never bring three threads inside together.
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(atomicLoad(&sem.count), 0);
}

using MisuseAlerts = AlertFixture;

TEST_F(MisuseAlerts, HeldLocksAlertOnceWhenDestroyed) {
  VICommonCriticalSection common;
  common.init();
  common.checkReleased();  // free: silent
  common.enter();
  // Checking a held lock only reports it; the lock stays usable and is left normally afterwards.
  common.checkReleased();
  common.leave();

  VICriticalSectionChecked checked;
  checked.init();
  checked.checkReleased();
  checked.enter(0);
  checked.checkReleased();
  checked.leave();

  SpinSemaphore sem;
  sem.init(2);
  sem.checkReleased();
  sem.acquire();
  sem.checkReleased();
  sem.release();

  ASSERT_EQ(sink.texts.size(), 3u);
  // In the order of the checks above. The expected texts say "Error: " twice, since the alert puts
  // its own in front of a message that already begins with it.
  const char* codes[] = {"FD9AE0", "9AB770", "FD9AE1"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.titles[i], "Vorn Video");
    EXPECT_EQ(sink.texts[i], std::string("Error: Error: ") + codes[i] + "\nID1: 0x0\nID2: 0x0");
  }
}

TEST(SleepMs, SleepsAtLeastTheInterval) {
  int64_t stamp;
  startStopwatch(&stamp);
  sleepMs(1020);  // whole seconds and the rest
  EXPECT_GE(elapsedMs(stamp), 1020);
  sleepMs(-5);  // nothing to wait for
}

}  // namespace
