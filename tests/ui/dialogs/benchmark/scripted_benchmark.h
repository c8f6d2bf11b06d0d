#pragma once
// A benchmark whose passes take scripted times on a test clock, with the
// pass counts of the filter speed test, plus the Qt application the
// runner's queued reports need.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/image.h"
#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_settings.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/dialogs/benchmark/performance_params.h"

namespace benchtest {

// The Qt application, and the vector kernels of this machine (as in the
// plug-in) with the worker counts left as they were.
inline QCoreApplication* app() {
  static const bool detected = [] {
    const ProcessorInfo saved = processorInfo;
    detectProcessorInfo();
    processorInfo.cpuWorkerCount = saved.cpuWorkerCount;
    processorInfo.analysisWorkerCount = saved.analysisWorkerCount;
    return true;
  }();
  (void)detected;
  static int argc = 1;
  static char name[] = "benchmark_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return instance ? instance : QCoreApplication::instance();
}

// The test clock: a microsecond counter the scripted passes move on.
inline std::atomic<int64_t>& fakeNow() {
  static std::atomic<int64_t> now{0};
  return now;
}
inline int64_t fakeClock() { return fakeNow().load(); }

// What a pass sees and records.
struct PassRecord {
  bool settling;
  float progress;
  int64_t workers;
  uint8_t enabledDevices;
};

class ScriptedBenchmark : public Benchmark {
 public:
  ScriptedBenchmark() : Benchmark(1, true) {}
  ~ScriptedBenchmark() override = default;

  // Microseconds of pass n (counted over the benchmark's life).
  std::function<int64_t(int64_t n, const ScriptedBenchmark& b)> passTime = [](int64_t, const ScriptedBenchmark&) {
    return int64_t{10000};
  };
  // Runs inside pass n, before it ends (stop, GPU errors).
  std::function<void(int64_t n, ScriptedBenchmark& b)> duringPass;
  std::vector<PassRecord> passes;
  int prepared = 0;
  int cleanedUp = 0;
  float partial = 0.0f;

  float framesPerPass() override { return 1.0f; }
  void prepare(BenchmarkLogFunction log, const char* header) override {
    Benchmark::prepare(log, header);
    ++prepared;
  }
  void cleanup() override {
    ++cleanedUp;
    Benchmark::cleanup();
  }
  bool runPass() override {
    const auto n = static_cast<int64_t>(passes.size());
    fakeNow() += passTime(n, *this);
    if (duringPass) duringPass(n, *this);
    partial = 1.0f;  // the pass's own share is done when it is recorded
    passes.push_back({settling.load(), progress(), processorInfo.cpuWorkerCount, currentGPUSettings.enabledDeviceCount});
    partial = 0.0f;
    return true;
  }
  int64_t warmUpPasses(bool gpu) override { return gpu ? 7 : 0; }
  int64_t totalPasses(bool gpu) override { return gpu ? 11 : 3; }
  float partialPassProgress() override { return partial; }
  std::string rateText(float rate) override {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g frames/sec", static_cast<double>(rate));
    return text;
  }
  std::string settingsLine(const std::string& title, int64_t, int64_t, bool, int, int64_t) override { return title; }
  std::string settingsHtml(bool, bool) override { return "settings"; }

  int64_t settlePasses() const {
    int64_t count = 0;
    for (const PassRecord& p : passes) count += p.settling ? 1 : 0;
    return count;
  }
};

// Installs the test clock and fixed processor counts; restores both.
class BenchmarkScope {
 public:
  explicit BenchmarkScope(int64_t logical = 4) : saved_(processorInfo) {
    app();
    setBenchmarkClock(fakeClock);
    processorInfo.logicalCount = logical;
    processorInfo.physicalCount = logical;
    processorInfo.cpuWorkerCount = logical;
    // The processor's vector kernels, as the application runs its jobs:
    // with the reference kernels a job's profile building takes minutes
    // under the address checker on two loaded cores.
    processorInfo.hasSSE41 = cpuHasSSE41();
    resetSettledCombinationCounts();
  }
  ~BenchmarkScope() {
    setBenchmarkClock(nullptr);
    processorInfo = saved_;
    resetSettledCombinationCounts();
  }

 private:
  ProcessorInfo saved_;
};

// A log function collecting whole lines.
struct LogLines {
  std::vector<std::string> lines;
  std::string current;
  static LogLines*& target() {
    static LogLines* collector = nullptr;
    return collector;
  }
  static void log(Benchmark*, const std::string& text, bool endLine) {
    LogLines* c = target();
    c->current += text;
    if (endLine) {
      c->lines.push_back(c->current);
      c->current.clear();
    }
  }
  LogLines() { target() = this; }
  ~LogLines() { target() = nullptr; }
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

// Processes events until the condition holds or two minutes pass.
template <class Condition>
bool waitFor(Condition done) {
  // A deadline for a job that never ends, far above what a job takes on a
  // loaded two-core machine under the address checker.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

}  // namespace benchtest
