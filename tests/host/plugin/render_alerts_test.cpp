// The out-of-memory alerts a render gathers are written when that render
// ends, also while the clip's next render already waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "platform/hostapi/effect_types.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tests/support/alert_sinks.h"

namespace {

using namespace render_fixtures;

constexpr int kAttemptsOfOneRequest = 11;  // the request and its ten retries where nobody answers

struct WaitingFault {
  std::atomic<bool> armed{false};
  std::atomic<const SequenceRuntimeState*> state{nullptr};
  std::atomic<bool> firstInside{false};
  std::atomic<bool> secondWaited{false};
  std::mutex mutex;
  std::thread::id thread;
  int attempts = 0;
};
WaitingFault gWaiting;

// The first request of the first render fails, with its retries, once the
// second render holds a pin on the clip's state (it then waits for the
// first to leave the state's lock).
bool failAfterTheSecondWaits(int64_t, uint32_t code) {
  if (!gWaiting.armed.load() || code == 1) return false;
  std::lock_guard<std::mutex> hold(gWaiting.mutex);
  if (gWaiting.attempts == 0) {
    gWaiting.thread = std::this_thread::get_id();
    gWaiting.firstInside = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (runtimeStatePins(gWaiting.state.load()) < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    gWaiting.secondWaited = runtimeStatePins(gWaiting.state.load()) >= 2;
  } else if (std::this_thread::get_id() != gWaiting.thread) {
    return false;
  }
  if (++gWaiting.attempts >= kAttemptsOfOneRequest) gWaiting.armed = false;
  return true;
}

// Nobody answers; records on which thread each alert is written.
class ThreadRecordingSink : public AlertSink {
 public:
  void show(const char* title, const char*) override {
    std::lock_guard<std::mutex> hold(mutex);
    shown.push_back({title, std::this_thread::get_id()});
  }
  bool interactive() const override { return false; }
  struct Shown {
    std::string title;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Shown> shown;
};

TEST(RenderAlerts, EachRenderWritesItsAlertsWhenItEnds) {
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  gWaiting.state = runtimeStateOf(reinterpret_cast<const SequenceData*>(host.blockBytes(clip)));
  ASSERT_NE(gWaiting.state.load(), nullptr);

  ThreadRecordingSink sink;
  const vvtest::ScopedAlertSink installed(&sink);
  vvtest::RecordingLog log;  // the failed request's entry, out of the test's output
  const AllocationFaultHook previousHook = setAllocationFaultHook(failAfterTheSecondWaits);
  gWaiting.armed = true;

  const std::thread::id firstRender = std::this_thread::get_id();
  std::atomic<int32_t> secondResult{-1};
  std::thread second([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!gWaiting.firstInside.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    int32_t result = -1;
    host.render(clip, 5, false, 0, &result);
    secondResult = result;
  });
  int32_t firstResult = -1;
  host.render(clip, 4, false, 0, &firstResult);
  std::vector<ThreadRecordingSink::Shown> shownWhenFirstEnded;
  {
    std::lock_guard<std::mutex> hold(sink.mutex);
    shownWhenFirstEnded = sink.shown;
  }
  second.join();
  gWaiting.armed = false;
  setAllocationFaultHook(previousHook);

  EXPECT_TRUE(gWaiting.secondWaited.load());
  EXPECT_EQ(firstResult, errOutOfMemory);
  EXPECT_EQ(secondResult.load(), 0);
  // The first render's alert came out as it ended, on its own thread, once.
  ASSERT_EQ(shownWhenFirstEnded.size(), 1u);
  EXPECT_EQ(shownWhenFirstEnded[0].title, "Error!");
  EXPECT_EQ(shownWhenFirstEnded[0].thread, firstRender);
  std::lock_guard<std::mutex> hold(sink.mutex);
  EXPECT_EQ(sink.shown.size(), 1u);
}

}  // namespace
