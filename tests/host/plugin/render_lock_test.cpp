// Two host renders against a render handler that takes 3.5 s: the second
// waits for the render lock for about 3 s, then renders without it, and
// never leaves the lock the first one holds.
#include "host/entry_point.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/hostapi/host_api.h"
#include "tests/host/plugin/plugin_test_fixtures.h"
#include "tools/hostsim/host_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RenderObservations {
  std::atomic<int> calls{0};
  std::atomic<bool> firstInside{false};
  std::atomic<bool> firstHeldLock{false};
  std::atomic<bool> secondDone{false};
  std::atomic<bool> secondSawFirstInside{false};
  std::atomic<bool> secondSawFirstOwner{false};
  std::atomic<pthread_t> firstThread{};
  Clock::time_point secondEntered;
};
RenderObservations seen;

bool lockHeldBy(pthread_t thread) {
  VICriticalSectionChecked* lock = renderLock.get();
  return atomicLoad(&lock->lockWord) == 1 && lock->owner.load() == thread;
}

// The first render holds the lock for 3.5 s (and on until the second has
// looked at the lock, so a slow machine cannot blur the picture).
int32_t slowRender(int32_t, InData*, OutData*, ParamDef*[], EffectWorld*, void*) {
  if (seen.calls.fetch_add(1) == 0) {
    seen.firstThread = pthread_self();
    seen.firstHeldLock = lockHeldBy(pthread_self());
    seen.firstInside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    for (int i = 0; i < 1000 && !seen.secondDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen.firstInside = false;
    return 0;
  }
  seen.secondEntered = Clock::now();
  seen.secondSawFirstInside = seen.firstInside.load();
  seen.secondSawFirstOwner = lockHeldBy(seen.firstThread);
  return 0;
}

class RenderLockTest : public vvtest::BalancedHostTest {
 protected:
  void SetUp() override {
    host.setEntryPoint(effectEntryPoint);
    setRenderCommandHandler(slowRender);
  }
  void TearDown() override {
    setRenderCommandHandler(nullptr);
    BalancedHostTest::TearDown();
  }
};

TEST_F(RenderLockTest, SecondRenderProceedsAfterTheTimeOutWithoutLeavingTheLock) {
  int32_t clip = host.addGeneratedClip(GeneratedClipSettings{});
  int32_t firstResult = -1;
  std::thread first([&] { firstResult = host.renderPlain(clip, 0); });
  while (!seen.firstInside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Clock::time_point secondStart = Clock::now();
  EXPECT_EQ(host.smartRender(clip, 1), 0);  // command 24 waits on the same lock
  // Still the first render's lock: the second neither took nor left it.
  EXPECT_TRUE(lockHeldBy(seen.firstThread));
  seen.secondDone = true;
  first.join();

  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(seen.calls.load(), 2);
  EXPECT_TRUE(seen.firstHeldLock);
  EXPECT_TRUE(seen.secondSawFirstInside);
  EXPECT_TRUE(seen.secondSawFirstOwner);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(seen.secondEntered - secondStart).count();
  // The wait ends when the 3000 ms are over, not when the first render lets
  // the lock go (it holds it until the second is done).
  EXPECT_GE(waited, 3000);
  EXPECT_LT(waited, 4500);

  // Left once, by its owner: free again.
  VICriticalSectionChecked* lock = renderLock.get();
  EXPECT_EQ(atomicLoad(&lock->lockWord), 0);
  EXPECT_EQ(lock->depth, 0);
  EXPECT_EQ(lock->owner.load(), pthread_t{});
}

}  // namespace
