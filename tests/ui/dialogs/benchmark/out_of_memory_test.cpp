// Memory running out during a speed measurement or a best-combination
// search, with nobody to answer the alert: the job ends with a failure the
// dialogs show, instead of the process ending, and leaves the process-wide
// settings, its frames and the job lock as a finished job does.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"

using namespace benchtest;

namespace {

// Where memory runs out: on the job's own thread while it prepares the
// frames and the profile, or in a filter pass (on any of its threads).
enum class Where { preparing, inPass };

std::atomic<bool> gArmed{false};
std::atomic<Where> gWhere{Where::preparing};
std::thread::id gTestThread;
std::mutex gFailingMutex;

// One request runs out (every attempt at it, with its retries); the
// others are served, so that the job meets one failure and ends quickly.
struct FailingRequest {
  std::thread::id thread;
  int64_t size = -1;
  uint32_t code = 0;
};
FailingRequest gFailing;

std::atomic<const Benchmark*> gBenchmark{nullptr};

bool exhausted(int64_t size, uint32_t code) {
  if (!gArmed.load() || code == 1) return false;
  const std::thread::id self = std::this_thread::get_id();
  if (self == gTestThread) return false;
  const bool inPass = gBenchmark.load()->inPass.load();
  if (inPass != (gWhere.load() == Where::inPass)) return false;
  std::lock_guard<std::mutex> guard(gFailingMutex);
  if (gFailing.size < 0) gFailing = {self, size, code};
  return gFailing.thread == self && gFailing.size == size && gFailing.code == code;
}

// Nobody answers; the alerts are only counted.
class SilentAlerts : public AlertSink {
 public:
  void show(const char*, const char*) override { ++count; }
  bool interactive() const override { return false; }
  std::atomic<int> count{0};
};

// A 64 x 64 8-bit test frame while it lives.
class SmallTestFrame {
 public:
  SmallTestFrame() : saved_(testFrameDefaults) {
    testFrameDefaults.width = 64;
    testFrameDefaults.height = 64;
    testFrameDefaults.bitDepth = stUInt8;
    testFrameDefaults.interlaced = false;
  }
  ~SmallTestFrame() { testFrameDefaults = saved_; }

 private:
  TestFrameDefaults saved_;
};

struct FailureCase {
  const char* name;
  bool search;
  Where where;
};

TEST(BenchmarkJobFailure, OutOfMemoryEndsTheJobWithItsFailure) {
  const FailureCase cases[] = {
      {"measurement, preparing", false, Where::preparing},
      {"measurement, passes", false, Where::inPass},
      {"search, preparing", true, Where::preparing},
      {"search, passes", true, Where::inPass},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchmarkScope scope(1);  // one processor combination
    setBenchmarkClock(nullptr);
    SmallTestFrame frame;
    VVBenchmark b(1, true);
    FilterSettings spatialOnly = factoryFilterSettings;  // quick passes
    spatialOnly.temporalFilterOn = 0;
    b.setFilterSettings(spatialOnly);
    PerformanceParams params;
    params.threadCount = 1;
    params.gpuSettings.enabledDeviceCount = 0;
    b.setPerformanceParams(params);
    processorInfo.cpuWorkerCount = 1;
    BenchmarkRunner runner(nullptr, &b);
    std::vector<std::string> events;
    QObject receiver;
    QObject::connect(&runner, &BenchmarkRunner::measured, &receiver, [&](bool) { events.push_back("measured"); });
    QObject::connect(&runner, &BenchmarkRunner::bestParametersDetected, &receiver,
                     [&](bool) { events.push_back("best"); });
    QObject::connect(&runner, &BenchmarkRunner::failed, &receiver,
                     [&](const QString& m) { events.push_back("failed: " + m.toStdString()); });
    QObject::connect(&runner, &BenchmarkRunner::stopped, &receiver, [&] { events.push_back("stopped"); });
    std::string lastLine;
    QObject::connect(&runner, &BenchmarkRunner::logMessage, &receiver, [&](const QString& m, bool end) {
      if (end) lastLine = m.toStdString();
    });

    SilentAlerts alerts;
    AlertSink* previousSink = setAlertSink(&alerts);
    const AllocationFaultHook previousHook = setAllocationFaultHook(exhausted);
    gTestThread = std::this_thread::get_id();
    gBenchmark = &b;
    gFailing = {};
    gWhere = c.where;
    gArmed = true;
    if (c.search)
      runner.startDetectBestParameters(smAll);
    else
      runner.startMeasure();
    const bool ended = waitFor([&] { return !runner.isRunning(); });
    gArmed = false;
    setAllocationFaultHook(previousHook);
    setAlertSink(previousSink);
    ASSERT_TRUE(ended);

    EXPECT_EQ(events, (std::vector<std::string>{"failed: Out of memory", "stopped"}));
    EXPECT_GT(alerts.count.load(), 0);
    EXPECT_TRUE(b.jobFailed.load());
    EXPECT_FALSE(b.gpuErrorOccurred.load());
    EXPECT_EQ(b.resultRate.load(), 0.0f);
    EXPECT_EQ(b.frameCount, 0);  // the frames were freed
    EXPECT_EQ(processorInfo.cpuWorkerCount, 1);
    if (c.search) {
      EXPECT_EQ(lastLine, "Detection of best combination failed: Out of memory");
    }

    // Memory is back: the next job of the benchmark runs and measures.
    if (c.search) continue;  // the same job lock and state as a measurement's
    events.clear();
    runner.startMeasure();
    ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"measured", "stopped"}));
    EXPECT_FALSE(b.jobFailed.load());
    EXPECT_GT(b.resultRate.load(), 0.0f);
  }
}

}  // namespace
