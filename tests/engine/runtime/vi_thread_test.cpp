/*
 * Tests the thread wrapper, whose subclasses supply run(), and then the microsecond stopwatch
 * helpers. A started thread is either joined, after which its results can be read, or detached
 * when its object is destroyed, and then run() must no longer touch the object. start() and join()
 * report 0 or an errno code.
 */
#include "engine/runtime/vi_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/stopwatch.h"

namespace {

class SumThread : public VIThread {
 public:
  void run() override {
    // volatile keeps the compiler from dropping the buffer, so the 512 KiB of stack are really
    // touched.
    volatile char scratch[512 * 1024];  // engine threads need deep stacks
    std::memset(const_cast<char*>(scratch), 1, sizeof scratch);
    // scratch[i] is 1 and cancels the - 1, which leaves 1 + 2 + ... + 100 = 5050.
    for (int i = 1; i <= 100; ++i) sum += i + scratch[i] - 1;
  }
  int sum = 0;
};

TEST(VIThread, RunsAndJoins) {
  SumThread thread;
  size_t stack = 0;
  pthread_attr_getstacksize(&thread.attributes, &stack);
#ifdef VV_SANITIZER_BUILD
  EXPECT_GE(stack, VIThread::kStackSize);
#else
  EXPECT_EQ(stack, 0x120000u);
#endif
  EXPECT_FALSE(thread.joined);
  ASSERT_EQ(thread.start(), 0);
  EXPECT_EQ(thread.start(), EBUSY);  // still running or not joined
  EXPECT_EQ(thread.join(), 0);
  EXPECT_TRUE(thread.joined);
  EXPECT_EQ(thread.sum, 5050);
  EXPECT_EQ(thread.join(), ESRCH);  // joined already
}

TEST(VIThread, NeverStartedIsHarmless) {
  SumThread thread;
  EXPECT_EQ(thread.join(), ESRCH);
  EXPECT_FALSE(thread.joined);
}  // destroyed: nothing to detach

std::atomic<bool> gDetachedRunning{false}, gDetachedGo{false}, gDetachedDone{false};

class DetachedThread : public VIThread {
 public:
  void run() override {  // touches only globals: the object goes away first
    gDetachedRunning.store(true);
    while (!gDetachedGo.load()) yieldThread();
    gDetachedDone.store(true);
  }
};

TEST(VIThread, DestroyedUnjoinedIsDetachedAndRunsToItsEnd) {
  // Reset so that the test also works when repeated in one process.
  gDetachedRunning.store(false);
  gDetachedGo.store(false);
  gDetachedDone.store(false);
  auto* thread = new DetachedThread;
  ASSERT_EQ(thread->start(), 0);
  while (!gDetachedRunning.load()) yieldThread();
  delete thread;  // does not wait
  // run() is still waiting for gDetachedGo, so a destructor that joined would hang before this
  // line.
  EXPECT_FALSE(gDetachedDone.load());
  gDetachedGo.store(true);
  while (!gDetachedDone.load()) yieldThread();
}

TEST(Stopwatch, WholeMillisecondsTruncate) {
  struct Case {
    int64_t us, ms;
  } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {3000999, 3000}};
  for (const Case& c : cases) EXPECT_EQ(wholeMsFromUs(c.us), c.ms) << c.us;
  // A stamp in the future reads as a very long time.
  EXPECT_GT(wholeMsFromUs(-1), int64_t{1} << 53);
}

TEST(Stopwatch, ElapsedSinceAStamp) {
  int64_t stamp = -1;
  startStopwatch(&stamp);
  EXPECT_GT(stamp, 0);
  EXPECT_GE(elapsedUs(stamp), 0);
  EXPECT_GE(elapsedMs(stamp - 1999), 1);
  // The difference is about -1000000 us; read as unsigned and divided by 1000 it is near 1.8e16,
  // above 2^53 (about 9.0e15).
  EXPECT_GT(elapsedMs(currentTimeStampUs() + 1000000), int64_t{1} << 53);
  int64_t later;
  startStopwatch(later);
  EXPECT_GE(later, stamp);
  benchmarkBeginHook();
  benchmarkEndHook();
}

}  // namespace
