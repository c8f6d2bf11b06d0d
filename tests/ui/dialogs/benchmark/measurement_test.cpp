// The measurement job on the test clock: the settle run's end rules, the
// pass counts and timing, progress, and the process-wide settings restored.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/fake_gpu_layer.h"
#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"

using namespace benchtest;

namespace {

PerformanceParams withDevice(int device) {
  PerformanceParams params;
  params.threadCount = 1;
  params.gpuSettings.deviceEnabled[device] = 1;
  params.gpuSettings.enabledDeviceCount = 1;
  return params;
}

struct SettleCase {
  const char* name;
  std::function<int64_t(int64_t)> passTime;  // microseconds of settle pass n
  int64_t settlePasses;
};

TEST(SettleRun, EndsOnSpreadTimeOrPassCountNeverInTheFirstThreeSeconds) {
  const SettleCase cases[] = {
      // steady: the first test comes with the first pass past 3 s (t = 3100 ms)
      {"steady 100 ms", [](int64_t) { return int64_t{100000}; }, 31},
      // 2 % apart: under 3 %, so the first test past 3 s ends it (t = 3030 ms)
      {"2 % spread", [](int64_t n) { return n % 2 ? int64_t{102000} : int64_t{100000}; }, 30},
      // 20 % apart and short: the 100-pass limit
      {"100 passes", [](int64_t n) { return n % 2 ? int64_t{12000} : int64_t{10000}; }, 100},
      // 50 % apart and long: the first pass ending after 10 s (t = 10200 ms)
      {"10 seconds", [](int64_t n) { return n % 2 ? int64_t{300000} : int64_t{200000}; }, 41},
      // unsteady for 3 s, then steady: ends once the window (the last 3 s
      // and the pass before) holds steady passes only
      {"settles later", [](int64_t n) { return n < 20 && n % 2 ? int64_t{200000} : int64_t{100000}; }, 52},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    BenchmarkScope scope;
    ScriptedBenchmark b;
    b.passTime = [&](int64_t n, const ScriptedBenchmark& self) {
      return self.settling.load() ? c.passTime(n) : int64_t{20000};
    };
    b.setPerformanceParams(withDevice(0));
    b.measure();
    EXPECT_EQ(b.settlePasses(), c.settlePasses);
    EXPECT_EQ(static_cast<int64_t>(b.passes.size()), c.settlePasses + 11);
    EXPECT_FLOAT_EQ(b.resultRate.load(), 50.0f);
  }
}

TEST(Measurement, ProcessorOnlyTimesEveryPassAndReportsTheFastest) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  const int64_t times[] = {40000, 20000, 30000};
  b.passTime = [&](int64_t n, const ScriptedBenchmark&) { return times[n]; };
  PerformanceParams params;
  params.threadCount = 2;
  b.setPerformanceParams(params);
  EXPECT_EQ(b.progress(), 0.0f);
  b.measure();
  ASSERT_EQ(b.passes.size(), 3u);
  EXPECT_EQ(b.settlePasses(), 0);
  EXPECT_FLOAT_EQ(b.resultRate.load(), 50.0f);
  EXPECT_FLOAT_EQ(b.passes[0].progress, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(b.passes[2].progress, 1.0f);
  EXPECT_EQ(b.progress(), 0.0f);
  EXPECT_EQ(b.prepared, 1);
  EXPECT_EQ(b.cleanedUp, 1);
}

TEST(Measurement, DeviceRunSettlesAsOneUnitAndSkipsTheWarmUpTimes) {
  BenchmarkScope scope;
  ScriptedBenchmark b;
  // Warm-up passes are fast; timing them would report 1000 frames/sec.
  b.passTime = [](int64_t, const ScriptedBenchmark& self) {
    if (self.settling.load()) return int64_t{100000};
    const int64_t series = static_cast<int64_t>(self.passes.size()) - self.settlePasses();
    return series < 7 ? int64_t{1000} : int64_t{25000 + 5000 * (series - 7)};
  };
  b.setPerformanceParams(withDevice(0));
  b.measure();
  const int64_t settle = b.settlePasses();
  ASSERT_EQ(static_cast<int64_t>(b.passes.size()), settle + 11);
  EXPECT_FLOAT_EQ(b.resultRate.load(), 40.0f);
  // One unit for the settle run, eleven for the series.
  EXPECT_FLOAT_EQ(b.passes[settle].progress, 2.0f / 12.0f);
  EXPECT_FLOAT_EQ(b.passes.back().progress, 1.0f);
  for (int64_t i = 0; i < settle; ++i) EXPECT_LT(b.passes[i].progress, 1.0f / 12.0f + 1e-6f);
  EXPECT_EQ(b.progress(), 0.0f);
}

TEST(Measurement, PassesUnderAMillisecondGiveFiniteRates) {
  for (int64_t us : {int64_t{0}, int64_t{1}, int64_t{500}}) {
    SCOPED_TRACE(us);
    BenchmarkScope scope;
    ScriptedBenchmark b;
    b.passTime = [us](int64_t, const ScriptedBenchmark&) { return us; };
    b.measure();
    EXPECT_TRUE(std::isfinite(b.resultRate.load()));
    EXPECT_FLOAT_EQ(b.resultRate.load(), 1e6f / static_cast<float>(us < 1 ? 1 : us));
  }
}

// End, stop and GPU error: the worker count and the GPU settings in effect
// before the job come back; stop and error leave no rate.
TEST(Measurement, RestoresWorkersAndGpuSettingsAfterEndStopAndError) {
  enum Ending { kEnd, kStop, kError };
  for (Ending ending : {kEnd, kStop, kError}) {
    SCOPED_TRACE(ending);
    BenchmarkScope scope;
    vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A"), vvtest::FakeDevice("Stand-in B")}, {});
    layer.start();
    processorInfo.cpuWorkerCount = 3;
    const GPUSettings before = currentGPUSettings;
    ScriptedBenchmark b;
    b.passTime = [](int64_t, const ScriptedBenchmark& self) {
      return self.settling.load() ? int64_t{1000000} : int64_t{20000};
    };
    b.duringPass = [ending](int64_t n, ScriptedBenchmark& self) {
      if (n != 5) return;
      if (ending == kStop) self.stop();
      if (ending == kError) self.engine.deviceError.store(1);
    };
    b.setPerformanceParams(withDevice(1));
    b.measure();
    for (const PassRecord& p : b.passes) {
      EXPECT_EQ(p.workers, 1);
      EXPECT_EQ(p.enabledDevices, 1);
    }
    EXPECT_EQ(processorInfo.cpuWorkerCount, 3);
    EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, before));
    EXPECT_EQ(b.gpuErrorOccurred.load(), ending == kError);
    if (ending == kEnd)
      EXPECT_GT(b.resultRate.load(), 0.0f);
    else
      EXPECT_EQ(b.resultRate.load(), 0.0f);
    EXPECT_EQ(b.cleanedUp, 1);
    EXPECT_EQ(b.jobState.load(), 0);
  }
}

// A device busy with other filtering keeps the settings pending: no rate is
// reported for settings that were not in effect.
TEST(Measurement, RefusedSettingsEndWithoutAResult) {
  BenchmarkScope scope;
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A"), vvtest::FakeDevice("Stand-in B")}, {});
  GPUManager& manager = layer.start();
  vvtest::TestThread filtering;
  GPUMemoryStack* stack = nullptr;
  GPUApiKind kind{};
  filtering.run([&] { ASSERT_TRUE(manager.acquireDevice(&stack, &kind, 0, true, false)); });
  const GPUSettings before = currentGPUSettings;
  ScriptedBenchmark b;
  b.setPerformanceParams(withDevice(1));
  b.measure();
  EXPECT_TRUE(b.stopRequested.load());
  EXPECT_EQ(b.resultRate.load(), 0.0f);
  EXPECT_TRUE(b.passes.empty());
  filtering.run([&] { manager.releaseDevice(true); });
  EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, before));
}

TEST(Benchmark, SettersWaitForIdleAndTheTestFrameGoesToTheNextBenchmark) {
  BenchmarkScope scope;
  {
    ScriptedBenchmark first;
    first.setFrameSize(640, 360);
    first.setBitDepth(1);
    first.setInterlaced(true);
    int64_t w = 0, h = 0;
    first.frameSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    first.jobState.store(2);
    first.setFrameSize(32, 32);
    first.frameSize(w, h);
    EXPECT_EQ(w, 640);
    first.jobState.store(0);
  }
  ScriptedBenchmark next;
  EXPECT_EQ(next.width, 640);
  EXPECT_EQ(next.height, 360);
  EXPECT_EQ(next.bitDepth, 1);
  EXPECT_TRUE(next.interlaced);
}

TEST(Benchmark, DefaultTestFrameCountsBothFieldsOfASingleField) {
  Image field;
  field.allocate(64, 32, stUInt16, false, false, true);
  field.fieldLayout = flSecondField;
  testFrameDefaults.isSet = false;
  Benchmark::setDefaultTestFrame(field);
  EXPECT_TRUE(testFrameDefaults.isSet);
  EXPECT_EQ(testFrameDefaults.width, 64);
  EXPECT_EQ(testFrameDefaults.height, 64);
  EXPECT_EQ(testFrameDefaults.bitDepth, 1);
  EXPECT_TRUE(testFrameDefaults.interlaced);
}

}  // namespace
