// Memory running out during a render with nobody to answer the alert: the
// render fails with the host's out-of-memory error instead of ending the
// host, whichever thread the allocation was made on, and the clip renders
// as before once memory is back.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "platform/hostapi/effect_types.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

// The host's thread; the engine's job thread (the first other thread that
// allocates); the threads the job starts (tile passes, motion search).
enum class FaultThread { render, job, passWorker };

// Memory that runs out on one kind of thread while armed.
std::atomic<bool> gArmed{false};
std::atomic<FaultThread> gFaultThread{FaultThread::render};
std::thread::id gRenderThread;
std::mutex gJobThreadMutex;
std::thread::id gJobThread;
std::atomic<int> gInjected{0};

FaultThread kindOfThisThread() {
  const std::thread::id self = std::this_thread::get_id();
  if (self == gRenderThread) return FaultThread::render;
  std::lock_guard<std::mutex> guard(gJobThreadMutex);
  if (gJobThread == std::thread::id()) gJobThread = self;
  return self == gJobThread ? FaultThread::job : FaultThread::passWorker;
}

bool exhausted(int64_t, uint32_t code) {
  if (!gArmed.load() || code == 1) return false;
  if (kindOfThisThread() != gFaultThread.load()) return false;
  ++gInjected;
  return true;
}

// Nobody answers: counts the alerts (several threads may alert at once).
class CountingAlertSink : public AlertSink {
 public:
  void show(const char* title, const char* text) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_++ == 0) {
      firstTitle_ = title;
      firstText_ = text;
    }
  }
  bool interactive() const override { return false; }
  int count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }
  std::string firstTitle() {
    std::lock_guard<std::mutex> guard(mutex_);
    return firstTitle_;
  }
  std::string firstText() {
    std::lock_guard<std::mutex> guard(mutex_);
    return firstText_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::string firstTitle_, firstText_;
};

struct OutOfMemoryCase {
  HostPixelFormat format;
  FaultThread where;
  bool smart;
};

std::string caseName(const testing::TestParamInfo<OutOfMemoryCase>& info) {
  static const char* formats[] = {"Bits8", "Bits16", "Float"};
  static const char* threads[] = {"OnRenderThread", "OnJobThread", "OnPassWorker"};
  return std::string(formats[int(info.param.format)]) + threads[int(info.param.where)] +
         (info.param.smart ? "Smart" : "Plain");
}

class RenderOutOfMemory : public testing::TestWithParam<OutOfMemoryCase> {
 protected:
  void SetUp() override {
    gRenderThread = std::this_thread::get_id();
    previousHook_ = setAllocationFaultHook(exhausted);
  }
  void TearDown() override {
    gArmed = false;
    setAllocationFaultHook(previousHook_);
  }

 private:
  AllocationFaultHook previousHook_ = nullptr;
};

TEST_P(RenderOutOfMemory, RenderFailsWithTheHostErrorAndTheNextFrameIsAsClean) {
  const OutOfMemoryCase c = GetParam();
  constexpr int32_t kFailed = 3, kNext = 4;
  // The reference: the next frame rendered by a host that never ran out.
  HostFrame clean;
  {
    PluginHost host(true, true);
    const int32_t id = host.addClip(makeClip(c.format));
    int32_t result = -1;
    clean = host.render(id, kNext, c.smart, 0, &result);
    ASSERT_EQ(result, 0);
  }

  // In-process, so that the memory source seen by the host layer and the
  // engine is the one the test exhausts.
  PluginHost host(true, true);
  const int32_t id = host.addClip(makeClip(c.format));
  CountingAlertSink alerts;
  {
    AlertSink* previous = setAlertSink(&alerts);
    gInjected = 0;
    gJobThread = std::thread::id();
    gFaultThread = c.where;
    gArmed = true;
    int32_t result = -1;
    host.render(id, kFailed, c.smart, 0, &result);
    gArmed = false;
    setAlertSink(previous);
    EXPECT_EQ(result, errOutOfMemory);
  }
  EXPECT_GT(gInjected.load(), 0);
  // Each failed request alerted, and was retried, before it gave up; with
  // nobody to answer, the render wrote the alert once, with its count.
  EXPECT_EQ(alerts.count(), 1);
  EXPECT_EQ(alerts.firstTitle(), "Error!");
  const std::string text = alerts.firstText();
  EXPECT_NE(text.find("cannot get free memory block"), std::string::npos);
  const size_t counted = text.find("(The same alert came ");
  ASSERT_NE(counted, std::string::npos) << text;
  EXPECT_GE(std::stoi(text.substr(counted + 21)), 11) << text;

  // Memory is back: the clip renders on, and the failed frame too.
  int32_t result = -1;
  const HostFrame next = host.render(id, kNext, c.smart, 0, &result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(next.samePixels(clean));
  EXPECT_GT(noiseOf(host.sim.clipFrame(id, kNext), true) / noiseOf(next, true), 3.0);
  host.render(id, kFailed, c.smart, 0, &result);
  EXPECT_EQ(result, 0);
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

// A plain std::bad_alloc (from new or a library, not the allocator giving
// up) thrown on a thread of the job, at the start of its processor tiles:
// the render fails with the host's out-of-memory error as it does when the
// allocator gives up, instead of passing the frame through unfiltered, and
// the clip renders on as before.
std::atomic<bool> gThrowInTiles{false};
std::atomic<int> gThrown{0};

void throwPlainBadAlloc() {
  if (!gThrowInTiles.exchange(false)) return;
  ++gThrown;
  throw std::bad_alloc();
}

TEST(RenderBadAlloc, APlainBadAllocInAWorkerIsTheRendersOutOfMemory) {
  for (const bool smart : {true, false}) {
    SCOPED_TRACE(smart ? "smart" : "plain");
    PluginHost host(true, true);
    const int32_t id = host.addClip(makeClip(HostPixelFormat::argb16));
    engineTestHooks.processorTiles = throwPlainBadAlloc;
    gThrown = 0;
    gThrowInTiles = true;
    int32_t result = -1;
    host.render(id, 3, smart, 0, &result);
    gThrowInTiles = false;
    engineTestHooks.processorTiles = nullptr;
    EXPECT_EQ(gThrown.load(), 1);
    EXPECT_EQ(result, errOutOfMemory);
    const HostFrame again = host.render(id, 3, smart, 0, &result);
    ASSERT_EQ(result, 0);
    EXPECT_GT(noiseOf(host.sim.clipFrame(id, 3), true) / noiseOf(again, true), 3.0);
  }
}

// The render of one chosen frame runs out of memory (every request of the
// allocator while that frame renders finds none); renders are taken one at
// a time, so that no other frame's request falls in that time.
std::atomic<int32_t> gFailingTime{-1};
std::atomic<bool> gRenderingFailingFrame{false};
std::mutex gOneRenderAtATime;

int32_t failingFrameEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                          void* extra) {
  if (cmd != cmdSmartPreRender && cmd != cmdSmartRender && cmd != cmdRender) {
    return inProcessEntry(cmd, in, out, params, output, extra);
  }
  std::lock_guard<std::mutex> one(gOneRenderAtATime);
  gRenderingFailingFrame = cmd != cmdSmartPreRender && in && in->current_time == gFailingTime.load();
  const int32_t result = inProcessEntry(cmd, in, out, params, output, extra);
  gRenderingFailingFrame = false;
  return result;
}

bool exhaustedForTheFailingFrame(int64_t, uint32_t code) { return code != 1 && gRenderingFailingFrame.load(); }

// A clip rendered on one host thread or eight while the render of one frame
// runs out of memory: that frame alone fails, and is not whole, so the host
// keeps no output of it; every other frame is whole and the frame a host
// that never ran out renders.
TEST(RenderClipOutOfMemory, OnlyTheFrameThatRanOutIsNotWhole) {
  constexpr int32_t kFailing = 5, kRendered = 8;
  std::vector<HostFrame> sound(static_cast<size_t>(kRendered));
  {
    PluginHost host(true, true);
    const int32_t id = host.addClip(makeClip(HostPixelFormat::argb8));
    ClipRenderOptions options;
    options.frameCount = kRendered;
    const ClipRenderReport report = host.sim.renderClip(id, options);
    for (int32_t i = 0; i < kRendered; ++i) {
      ASSERT_TRUE(report.whole(size_t(i))) << i;
      ASSERT_TRUE(host.sim.outputFrame(id, i, &sound[size_t(i)]));
    }
  }
  for (const int32_t threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " host thread(s)");
    PluginHost host(true, true);
    host.sim.setEntryPoint(failingFrameEntry);
    const int32_t id = host.addClip(makeClip(HostPixelFormat::argb8));
    CountingAlertSink alerts;
    AlertSink* previousSink = setAlertSink(&alerts);
    const AllocationFaultHook previousHook = setAllocationFaultHook(exhaustedForTheFailingFrame);
    gFailingTime = kFailing;
    ClipRenderOptions options;
    options.frameCount = kRendered;
    options.threads = threads;
    const ClipRenderReport report = host.sim.renderClip(id, options);
    gFailingTime = -1;
    setAllocationFaultHook(previousHook);
    setAlertSink(previousSink);
    EXPECT_GE(alerts.count(), 1);
    ASSERT_EQ(report.framesRendered, kRendered);
    EXPECT_EQ(report.results[size_t(kFailing)], errOutOfMemory);
    EXPECT_FALSE(report.whole(size_t(kFailing)));
    for (int32_t i = 0; i < kRendered; ++i) {
      if (i == kFailing) continue;
      EXPECT_TRUE(report.whole(size_t(i))) << i;
      HostFrame output;
      ASSERT_TRUE(host.sim.outputFrame(id, i, &output)) << i;
      EXPECT_TRUE(output.samePixels(sound[size_t(i)])) << i;
    }
    std::string why;
    EXPECT_TRUE(host.sim.balanced(&why)) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, RenderOutOfMemory,
    testing::Values(OutOfMemoryCase{HostPixelFormat::argb8, FaultThread::render, false},
                    OutOfMemoryCase{HostPixelFormat::argb8, FaultThread::job, true},
                    OutOfMemoryCase{HostPixelFormat::argb8, FaultThread::passWorker, false},
                    OutOfMemoryCase{HostPixelFormat::argb16, FaultThread::render, true},
                    OutOfMemoryCase{HostPixelFormat::argb16, FaultThread::job, false},
                    OutOfMemoryCase{HostPixelFormat::argb16, FaultThread::passWorker, true},
                    OutOfMemoryCase{HostPixelFormat::argbFloat, FaultThread::render, false},
                    OutOfMemoryCase{HostPixelFormat::argbFloat, FaultThread::job, false},
                    OutOfMemoryCase{HostPixelFormat::argbFloat, FaultThread::passWorker, true}),
    caseName);

}  // namespace
