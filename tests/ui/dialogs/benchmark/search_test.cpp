// The combination walk and the best combination search on the test clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_gpu_layer.h"
#include "tests/ui/dialogs/benchmark/scripted_benchmark.h"

using namespace benchtest;

namespace {

// Checks first the walk over performance combinations by itself, then whole searches that follow
// this walk with scripted pass times. The walk reads the processor counts and the device count
// from the globals processorInfo and currentGPUSettings, so a test sets these through scope
// objects before it walks or searches. In a search, passTime or duringPass decides what a pass
// costs or does, LogLines gathers the text, and the test compares lines, pass counts and the
// winner with values worked out by hand. The globals a search changes must be back at their
// earlier values when it returns.
struct Position {
  int32_t mode;
  int64_t threads;
  int devices;  // bit d = device d enabled
  bool operator==(const Position&) const = default;
};

// Steps through the walk exactly combinationCount times and notes each stop. The flags per device,
// the enabled count and useOnlyGPU describe the same choice in three ways, so they are checked
// against each other at every position.
std::vector<Position> walk(int searchMode) {
  PerformanceParams p;
  std::vector<Position> out;
  p.firstCombination(searchMode);
  const int64_t count = combinationCount(searchMode);
  for (int64_t i = 0; i < count; ++i) {
    int bits = 0, enabled = 0;
    for (int d = 0; d < 16; ++d)
      if (p.gpuSettings.deviceEnabled[d]) bits |= 1 << d, ++enabled;
    EXPECT_EQ(enabled, p.gpuSettings.enabledDeviceCount);
    EXPECT_EQ(p.gpuSettings.useOnlyGPU != 0, p.mode == pmGpuOnly);
    out.push_back({p.mode, p.threadCount, bits});
    // The step must succeed up to the last position and fail there. With 18 combinations it
    // returns true for i = 0 to 16 and false for i = 17, so a count that disagrees with the walk
    // shows up here.
    EXPECT_EQ(p.nextCombination(searchMode), i + 1 < count) << "position " << i;
  }
  return out;
}

// Sets only the number of devices, which is enough where no device has to be opened. The whole
// settings are saved and put back, so changes a search makes to them do not reach the next test.
class DeviceCount {
 public:
  explicit DeviceCount(uint8_t d) : saved_(currentGPUSettings) { currentGPUSettings.deviceCount = d; }
  ~DeviceCount() { currentGPUSettings = saved_; }

 private:
  GPUSettings saved_;
};

// The order matters beyond the log: on equal rates the earlier combination wins. The 18 positions
// are 4 thread counts alone, 3 device subsets alone, 2 x 4 with one device and 3 with both,
// because two devices need at least 2 threads.
TEST(Combinations, FourCoresTwoDevicesInSearchOrder) {
  BenchmarkScope scope(4);
  DeviceCount devices(2);
  const std::vector<Position> expected = {
      {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0},                                       // processor alone
      {1, 4, 1}, {1, 4, 2}, {1, 4, 3},                                                  // devices alone
      {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 1}, {2, 1, 2}, {2, 2, 2}, {2, 3, 2}, {2, 4, 2},  // one device
      {2, 2, 3}, {2, 3, 3}, {2, 4, 3},                                                  // both, from 2 threads
  };
  EXPECT_EQ(combinationCount(smAll), 18);
  EXPECT_EQ(walk(smAll), expected);
  // Settle runs: the three device-only positions and the first of each subset.
  EXPECT_EQ(countSettledCombinations(smAll), 6);
}

// With 2 cores the subset of all three devices (bits 7) is left out, even for the devices-only
// mode. That leaves 3 single devices and 3 pairs, hence 6 devices-only positions.
TEST(Combinations, NoSubsetLargerThanTheCoreCount) {
  BenchmarkScope scope(2);
  DeviceCount devices(3);
  const std::vector<Position> positions = walk(smAll);
  EXPECT_EQ(positions.size(), 17u);  // 2 + 6 + (2 x 3 + 1 x 3)
  for (const Position& p : positions) EXPECT_NE(p.devices, 7);
  EXPECT_EQ(std::count_if(positions.begin(), positions.end(), [](const Position& p) { return p.mode == pmGpuOnly; }), 6);
}

// Only the processor-only part is shortened: threads 4 to 8 give 5 positions, then 1 for the
// device alone, then the full 1 to 8 threads with the device, 14 together.
TEST(Combinations, SkipUnlikelyStartsAtHalfTheCores) {
  BenchmarkScope scope(8);
  DeviceCount devices(1);
  const std::vector<Position> positions = walk(smSkipUnlikely);
  ASSERT_EQ(positions.size(), 14u);
  EXPECT_EQ(positions.front(), (Position{0, 4, 0}));
  EXPECT_EQ(positions[5], (Position{1, 8, 1}));
  EXPECT_EQ(positions[6], (Position{2, 1, 1}));
  EXPECT_EQ(positions.back(), (Position{2, 8, 1}));
}

TEST(Combinations, CountWithNoun) {
  EXPECT_EQ(countWithNoun(1, "core"), "1 core");
  EXPECT_EQ(countWithNoun(4, "core"), "4 cores");
  EXPECT_EQ(countWithNoun(0, "GPU"), "0 GPUs");
}

// The search with one stand-in device on 8 cores, skipping the unlikely
// processor-only combinations: header, skipping line, 14 results, winner;
// progress reaches 1 with the last pass and not before.
TEST(Search, SkipUnlikelyWithOneDeviceLogsEveryCombination) {
  BenchmarkScope scope(8);
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A")}, {});
  layer.start();
  // Differs from the 8 logical cores on purpose of the check below: a search that left the count
  // at its last combination or at the core count would not give 5.
  processorInfo.cpuWorkerCount = 5;
  const GPUSettings before = currentGPUSettings;
  ScriptedBenchmark b;
  // Faster with more cores; the device counts as three cores.
  b.passTime = [](int64_t, const ScriptedBenchmark&) {
    // The device-only mode has a thread count too (8 here), but the script must not let it speed
    // up the pass.
    const int64_t cores = currentGPUSettings.useOnlyGPU ? 0 : processorInfo.cpuWorkerCount;
    // One frame per pass, so the rate is 1e6 / time. 4 cores alone take 480000 / 4 = 120000 us,
    // 8.33 frames/sec; the device alone takes 160000 us, 6.25; 8 cores with it take 480000 / 11 =
    // 43636 us after integer division, 22.9.
    return int64_t{480000} / (cores + (currentGPUSettings.enabledDeviceCount ? 3 : 0));
  };
  LogLines log;
  b.detectBestParameters(LogLines::log, "Header", smSkipUnlikely);
  const std::vector<std::string> head = {
      "Header", "", "Detecting the best combination of performance settings:",
      "running the test data set on up to 8 CPU cores and on up to 1 GPU",
      "Stand-in A: 512 MB currently available (1024 MB total), using up to 100%", "",
      "Skipping CPU only modes with 1 - 3 cores"};
  ASSERT_GE(log.lines.size(), head.size() + 16);
  EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + head.size()), head);
  // Results start after the 7 head lines: indices 7 to 11 are 4 to 8 cores, 12 is the device
  // alone, 13 to 20 are 1 to 8 cores with the device.
  EXPECT_EQ(log.lines[7], "CPU only (4 cores): 8.33 frames/sec");
  EXPECT_EQ(log.lines[12], "GPU only (Stand-in A): 6.25 frames/sec");
  EXPECT_EQ(log.lines[13], "CPU (1 core) and GPU (Stand-in A): 8.33 frames/sec");
  EXPECT_EQ(log.lines[20], "CPU (8 cores) and GPU (Stand-in A): 22.9 frames/sec");
  EXPECT_EQ(log.lines[21], "");
  EXPECT_EQ(log.lines[22], "Best combination: CPU (8 cores) and GPU (Stand-in A)");
  EXPECT_EQ(log.lines.size(), 23u);
  EXPECT_EQ(b.bestParams.mode, pmCpuAndGpu);
  EXPECT_EQ(b.bestParams.threadCount, 8);
  EXPECT_NEAR(b.resultRate.load(), 1e6f / 43636.0f, 1e-3f);
  EXPECT_EQ(processorInfo.cpuWorkerCount, 5);
  EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, before));
  // 5 x 3 + 9 x 11 passes and 2 settle runs (device only, first of the subset).
  EXPECT_EQ(b.passes.size() - b.settlePasses(), 5u * 3 + 9 * 11);
  float previous = 0.0f;
  for (size_t i = 0; i < b.passes.size(); ++i) {
    EXPECT_GE(b.passes[i].progress, previous - 1e-6f) << i;
    previous = b.passes[i].progress;
  }
  EXPECT_FLOAT_EQ(b.passes.back().progress, 1.0f);
  EXPECT_LT(b.passes[b.passes.size() - 2].progress, 0.999f);
  EXPECT_EQ(b.progress(), 0.0f);
}

// The processor-only walk starts at half the cores rounded up, so 3 cores skip one mode and 5
// cores skip two. With 1 or 2 cores it starts at 1 and there is nothing to announce.
TEST(Search, OneCoreSkippingLineOnlyForThreeAndFourCores) {
  const struct {
    int64_t cores;
    const char* line;  // null: no skipping line
  } cases[] = {{1, nullptr},
               {2, nullptr},
               {3, "Skipping CPU only mode with 1 core"},
               {4, "Skipping CPU only mode with 1 core"},
               {5, "Skipping CPU only modes with 1 - 2 cores"},
               {8, "Skipping CPU only modes with 1 - 3 cores"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cores);
    BenchmarkScope scope(c.cores);
    DeviceCount devices(0);
    ScriptedBenchmark b;
    LogLines log;
    b.detectBestParameters(LogLines::log, nullptr, smSkipUnlikely);
    const bool any = std::any_of(log.lines.begin(), log.lines.end(),
                                 [](const std::string& l) { return l.rfind("Skipping", 0) == 0; });
    EXPECT_EQ(any, c.line != nullptr);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line));
    }
    // From the rounded-up half to all cores there are cores / 2 + 1 combinations of 3 passes: 5
    // cores run 3, 4 and 5 threads, 9 passes.
    EXPECT_EQ(b.passes.size(), static_cast<size_t>(3 * (c.cores / 2 + 1)));
  }
}

// Median of the timed passes: the upper of the two middle rates for four;
// equal medians keep the earlier combination.
TEST(Search, UpperMedianAndEarlierCombinationOnTies) {
  BenchmarkScope scope(1);
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A")}, {});
  layer.start();
  ScriptedBenchmark b;
  b.passTime = [](int64_t, const ScriptedBenchmark& self) {
    // Settle passes return before the series counter moves; counting them would shift the warm-up
    // and timed passes of the script.
    if (self.settling.load()) return int64_t{4000000};
    if (currentGPUSettings.useOnlyGPU) {
      // series of 11: 7 warm-up passes, then 10, 20, 30, 40 ms: rates 100, 50, 33.3, 25
      static int64_t series = 0;
      // The static counter outlives the test, and the remainder keeps it in step because one
      // device-only combination takes 11 passes. The 1 ms warm-up passes would give 1000
      // frames/sec and raise the median if they were counted.
      const int64_t k = series++ % 11;
      return k < 7 ? int64_t{1000} : int64_t{10000} * (k - 6);
    }
    return int64_t{20000};  // 50 frames/sec for the other two
  };
  LogLines log;
  b.detectBestParameters(LogLines::log, nullptr, smAll);
  EXPECT_TRUE(log.has("CPU only (1 core): 50 frames/sec"));
  EXPECT_TRUE(log.has("GPU only (Stand-in A): 50 frames/sec"));
  EXPECT_TRUE(log.has("CPU (1 core) and GPU (Stand-in A): 50 frames/sec"));
  // All three combinations reach 50, so the first one in walk order must stay the winner.
  EXPECT_EQ(log.lines.back(), "Best combination: CPU only (1 core)");
  EXPECT_EQ(b.bestParams.mode, pmCpuOnly);
}

// A device held by another thread stands for a render in progress. The search then cannot apply
// its settings and must end before any pass, as a stop and not as a GPU error.
TEST(Search, RefusedSettingsTerminateTheSearch) {
  BenchmarkScope scope(2);
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A")}, {});
  GPUManager& manager = layer.start();
  vvtest::TestThread filtering;
  GPUMemoryStack* stack = nullptr;
  GPUApiKind kind{};
  filtering.run([&] { ASSERT_TRUE(manager.acquireDevice(&stack, &kind, 0, true, false)); });
  const GPUSettings before = currentGPUSettings;
  ScriptedBenchmark b;
  LogLines log;
  b.detectBestParameters(LogLines::log, nullptr, smAll);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2], "Could not change parameters - filtration is in progress");
  EXPECT_EQ(log.lines.back(), "Detection of best combination terminated");
  EXPECT_TRUE(b.stopRequested.load());
  EXPECT_FALSE(b.gpuErrorOccurred.load());
  EXPECT_TRUE(b.passes.empty());
  // Released on the thread that acquired it, and only after the search, which has to find the
  // device taken.
  filtering.run([&] { manager.releaseDevice(true); });
  EXPECT_TRUE(GPUSettings::equals(currentGPUSettings, before));
  EXPECT_EQ(processorInfo.cpuWorkerCount, 2);
}

TEST(Search, GpuErrorsEverywhereEndWithoutAWinner) {
  BenchmarkScope scope(1);
  vvtest::FakeGpuLayer layer({vvtest::FakeDevice("Stand-in A")}, {});
  layer.start();
  ScriptedBenchmark b;
  const PerformanceParams oldBest = b.bestParams;
  // The error is raised in processor-only passes as well, so no combination yields a usable rate.
  b.duringPass = [](int64_t, ScriptedBenchmark& self) { self.engine.deviceError.store(1); };
  LogLines log;
  b.detectBestParameters(LogLines::log, nullptr, smAll);
  EXPECT_TRUE(log.has("CPU only (1 core): error"));
  EXPECT_TRUE(log.has("GPU only (Stand-in A): error"));
  EXPECT_TRUE(log.has("CPU (1 core) and GPU (Stand-in A): error"));
  EXPECT_EQ(log.lines.back(), "Could not detect best combination because of GPU errors");
  EXPECT_TRUE(b.gpuErrorOccurred.load());
  EXPECT_EQ(b.resultRate.load(), 0.0f);
  // A search without a winner leaves the earlier best parameters in place and reports a rate of 0.
  EXPECT_EQ(b.bestParams.threadCount, oldBest.threadCount);
  EXPECT_LE(b.passes.back().progress, 1.0f);
}

TEST(Search, StopCompletesTheLineAndEndsTerminated) {
  BenchmarkScope scope(4);
  DeviceCount devices(0);
  ScriptedBenchmark b;
  b.duringPass = [](int64_t n, ScriptedBenchmark& self) {
    // Passes count from 0 and a processor combination takes 3, so pass 4 is the second one of the
    // 2-core combination. The 1-core result is complete by then.
    if (n == 4) self.stop();
  };
  LogLines log;
  b.detectBestParameters(LogLines::log, nullptr, smAll);
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[log.lines.size() - 3], "1 core: 100 frames/sec");
  EXPECT_EQ(log.lines[log.lines.size() - 2], "2 cores: terminated");
  EXPECT_EQ(log.lines.back(), "Detection of best combination terminated");
  // The stopped search keeps the rate of the combination it finished: 10000 us per pass is 100
  // frames/sec.
  EXPECT_FLOAT_EQ(b.resultRate.load(), 100.0f);
  EXPECT_EQ(processorInfo.cpuWorkerCount, 4);
}

}  // namespace
