// Jobs on the runner's thread: reports, stops, waits, the log fan-out to
// every runner of a benchmark, and one job at a time across benchmarks.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <thread>

#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"
#include "ui/dialogs/benchmark/benchmark_runner.h"

using namespace benchtest;

#ifdef VV_TSAN_BUILD
// Qt 5 is not built for the thread checker: its event queue hands events over
// under a lock the checker cannot see. Allocations, frees and copies that Qt's
// own code makes (the queue, a posted event) then seem unsynchronised, as do
// the thread object's wait condition and the event's type. Accesses in our
// code are still checked; the runner orders its reports by a lock of its own.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n"
         "race:QWaitCondition::~QWaitCondition\n"
         "race:QEvent::type\n"
         "race:QtPrivate::QSlotObject\n";
}
#endif

namespace {

// What a receiver got, in order.
struct Receiver : QObject {
  std::vector<std::string> events;
  void attach(BenchmarkRunner& runner) {
    connect(&runner, &BenchmarkRunner::measured, this, [this](bool e) { events.push_back(e ? "measured error" : "measured"); });
    connect(&runner, &BenchmarkRunner::bestParametersDetected, this,
            [this](bool e) { events.push_back(e ? "best error" : "best"); });
    connect(&runner, &BenchmarkRunner::stopped, this, [this] { events.push_back("stopped"); });
    connect(&runner, &BenchmarkRunner::logMessage, this,
            [this](const QString& m, bool end) { events.push_back("log " + m.toStdString() + (end ? "|" : "")); });
  }
};

PerformanceParams deviceParams() {
  PerformanceParams params;
  params.threadCount = 1;
  params.gpuSettings.deviceEnabled[0] = 1;
  params.gpuSettings.enabledDeviceCount = 1;
  return params;
}

TEST(Runner, MeasurementReportsMeasuredThenStopped) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  BenchmarkRunner runner(nullptr, &b);
  Receiver r;
  r.attach(runner);
  runner.startMeasure();
  EXPECT_TRUE(runner.isRunning());
  runner.startMeasure();  // ignored while running
  ASSERT_TRUE(waitFor([&] { return !runner.isRunning(); }));
  EXPECT_EQ(r.events, (std::vector<std::string>{"measured", "stopped"}));
  EXPECT_EQ(b.passes.size(), 3u);
  EXPECT_FLOAT_EQ(b.measuredRate(), 100.0f);
}

TEST(Runner, StopInTheSettleRunGivesStoppedOnly) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  std::atomic<bool> inSettle{false};
  b.duringPass = [&](int64_t, ScriptedBenchmark& self) {
    if (self.settling.load()) inSettle.store(true);
    while (inSettle.load() && !self.stopRequested.load()) std::this_thread::yield();
  };
  b.setPerformanceParams(deviceParams());
  BenchmarkRunner runner(nullptr, &b);
  Receiver r;
  r.attach(runner);
  runner.startMeasure();
  ASSERT_TRUE(waitFor([&] { return inSettle.load(); }));
  runner.stop(true);
  // The wait delivered the job's reports: nothing later.
  EXPECT_FALSE(runner.isRunning());
  EXPECT_EQ(r.events, std::vector<std::string>{"stopped"});
  QCoreApplication::processEvents();
  EXPECT_EQ(r.events, std::vector<std::string>{"stopped"});
  EXPECT_EQ(b.resultRate.load(), 0.0f);
  EXPECT_EQ(b.passes.size(), 1u);
}

// A wait delivers the runner's own queued calls only; events of other
// objects stay queued.
TEST(Runner, WaitDeliversOnlyTheRunnersCalls) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  BenchmarkRunner runner(nullptr, &b);
  Receiver r;
  r.attach(runner);
  bool otherDelivered = false;
  QObject other;
  runner.startMeasure();
  QMetaObject::invokeMethod(&other, [&] { otherDelivered = true; }, Qt::QueuedConnection);
  runner.stop(true);
  EXPECT_FALSE(otherDelivered);
  EXPECT_EQ(r.events.back(), "stopped");
  QCoreApplication::processEvents();
  EXPECT_TRUE(otherDelivered);
}

// A runner destroyed while its job runs stops and waits; nothing of that
// job reaches its receivers afterwards.
TEST(Runner, DestroyedRunnerDeliversNothingLater) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  std::atomic<int> started{0};
  b.duringPass = [&](int64_t, ScriptedBenchmark& self) {
    started.fetch_add(1);
    while (!self.stopRequested.load()) std::this_thread::yield();
  };
  auto runner = std::make_unique<BenchmarkRunner>(nullptr, &b);
  Receiver r;
  r.attach(*runner);
  runner->startDetectBestParameters(smAll);
  ASSERT_TRUE(waitFor([&] { return started.load() > 0; }));
  const std::vector<std::string> before = r.events;  // header lines delivered so far
  runner.reset();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(r.events, before);
  EXPECT_EQ(b.jobState.load(), 0);
  EXPECT_EQ(processorInfo.cpuWorkerCount, 4);
}

TEST(Runner, EveryRunnerOfTheBenchmarkGetsEveryLogLineInOrder) {
  BenchmarkScope scope(2);
  ScriptedBenchmark b;
  BenchmarkRunner first(nullptr, &b);
  BenchmarkRunner second(nullptr, nullptr);
  second.setBenchmark(&b);  // set later, as the filter panels do
  Receiver r1, r2;
  r1.attach(first);
  r2.attach(second);
  second.startDetectBestParameters(smAll);
  ASSERT_TRUE(waitFor([&] { return !second.isRunning(); }));
  const std::vector<std::string> logLines = {
      "log Vorn Video 4.8.5 Pro plug-in for After Effects|",
      "log |",
      "log Detecting the best combination of performance settings:|",
      "log running the test data set on up to 2 CPU cores|",
      "log |",
      "log 1 core: ",
      "log 100 frames/sec|",
      "log 2 cores: ",
      "log 100 frames/sec|",
      "log |",
      "log Best combination: 1 core|"};
  std::vector<std::string> expected = logLines;
  expected.push_back("best");
  expected.push_back("stopped");
  EXPECT_EQ(r2.events, expected);
  EXPECT_EQ(r1.events, logLines);  // the result goes to the runner that ran the job
}

// Two benchmarks measuring at once: their jobs take turns, each pass runs
// with its own job's worker count, and the count before both comes back.
TEST(Runner, JobsOfTwoBenchmarksRunOneAtATime) {
  BenchmarkScope scope(4);
  processorInfo.cpuWorkerCount = 3;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  ScriptedBenchmark one, two;
  for (ScriptedBenchmark* b : {&one, &two}) {
    b->duringPass = [&](int64_t, ScriptedBenchmark&) {
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      running.fetch_sub(1);
    };
  }
  PerformanceParams p1, p2;
  p1.threadCount = 1;
  p2.threadCount = 2;
  one.setPerformanceParams(p1);
  two.setPerformanceParams(p2);
  BenchmarkRunner r1(nullptr, &one), r2(nullptr, &two);
  r1.startMeasure();
  r2.startMeasure();
  ASSERT_TRUE(waitFor([&] { return !r1.isRunning() && !r2.isRunning(); }));
  EXPECT_EQ(overlaps.load(), 0);
  for (const PassRecord& p : one.passes) EXPECT_EQ(p.workers, 1);
  for (const PassRecord& p : two.passes) EXPECT_EQ(p.workers, 2);
  EXPECT_EQ(processorInfo.cpuWorkerCount, 3);
}

}  // namespace
