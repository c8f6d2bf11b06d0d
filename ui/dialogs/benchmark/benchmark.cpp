/*
 * Times the engine on test frames, either for one set of performance settings or for a series of
 * combinations from which the fastest is kept. Both jobs take the same path: prepare the data,
 * take the process-wide job lock, save the current settings, apply trial settings and time passes,
 * then restore, unlock and clean up. jobState (0 idle, 1 search, 2 measurement) admits one job per
 * object and makes the setters ignore calls meanwhile. Atomics connect the job with its observers:
 * stop() raises a flag the loops test after a pass, and progress() reads the counters.
 */
#include "ui/dialogs/benchmark/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/stopwatch.h"
#include "engine/runtime/vi_static.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"

TestFrameDefaults testFrameDefaults;

namespace {

// The text a failed job reports: what the engine threw.
std::string failureOf(std::exception_ptr failure) {
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers pick the
    // message by type.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::atomic<BenchmarkClock> clockOverride{nullptr};

// Whole jobs of all benchmarks, one at a time (see the header).
struct BenchmarkJobLock {
  std::mutex mutex;
};
VIStatic<BenchmarkJobLock> benchmarkJobLock{1000, 0x42454E434A4F424Cull};

// Holds the job lock for a scope; waiting ends early when the job is stopped.
class JobLockScope {
 public:
  explicit JobLockScope(const std::atomic<bool>& stop) {
    // Polled with try_lock: a timed wait would go through a lock call the
    // thread checker cannot see, which then reports every unlock.
    std::mutex& mutex = benchmarkJobLock->mutex;
    // When stop is set before the mutex is free, the constructor ends with held() false. The
    // caller has to test that before it touches any process-wide setting.
    while (!stop.load()) {
      if (mutex.try_lock()) {
        held_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~JobLockScope() { release(); }
  void release() {
    // Clearing held_ makes release() repeatable: a job unlocks early, before its cleanup, and the
    // destructor then does nothing. If the job throws first, the destructor unlocks.
    if (held_) benchmarkJobLock->mutex.unlock();
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

FilterSettings makeBuiltInSettings(int variant) {
  FilterSettings s = factoryFilterSettings;
  s.frequencyReductionAmounts[3] = 1.0f;  // Very Low
  s.frequencyReductionAmounts[4] = 1.0f;  // Ultra Low
  s.channelReductionAmounts[0] = 0.6f;
  // Only variant 0 is told apart: its three channel amounts are equal at 0.6, while any other
  // variant gets 0.6, 0.8, 0.8.
  s.channelReductionAmounts[1] = variant == 0 ? 0.6f : 0.8f;
  s.channelReductionAmounts[2] = variant == 0 ? 0.6f : 0.8f;
  s.dotsRemovalThreshold = 1.0f;
  s.linesRemovalThreshold = 1.0f;
  s.auxiliaryStageOn = 1;
  s.auxiliaryStageValues[1] = variant == 0 ? 1.0f : 0.0f;  // offset 120
  s.auxiliaryStageValues[2] = variant == 0 ? 1.0f : 0.0f;  // offset 124
  s.channelSharpeningAmounts[1] = variant == 0 ? 1.0f : 0.0f;  // offset 152
  s.channelSharpeningAmounts[2] = variant == 0 ? 1.0f : 0.0f;  // offset 156
  s.frequencySharpeningAmounts[1] = variant == 0 ? 0.0f : 0.5f;  // offset 164
  s.temporalFilterOn = 0;
  s.temporalRadius = 1;
  s.spatialQualityMode = 1;
  return s;
}

const FilterSettings builtInSettings[3] = {makeBuiltInSettings(0), makeBuiltInSettings(1), makeBuiltInSettings(1)};

// Frames per second of a pass; a pass below one microsecond counts as one.
float rateOf(float frames, int64_t elapsedMicroseconds) {
  // Divides in double and scales to seconds: 10 frames in 500000 microseconds give 20 frames per
  // second.
  return static_cast<float>(static_cast<double>(frames) / static_cast<double>(std::max<int64_t>(elapsedMicroseconds, 1)) *
                            1e6);
}

}  // namespace

void setBenchmarkClock(BenchmarkClock clock) { clockOverride.store(clock); }

int64_t benchmarkTimeStampUs() {
  // Read once into a local, so that a clock removed by another thread between the test and the
  // call cannot lead to a null call.
  BenchmarkClock clock = clockOverride.load();
  return clock ? clock() : currentTimeStampUs();
}

const FilterSettings& builtInBenchmarkSettings(uint32_t variant) { return builtInSettings[variant < 3 ? variant : 0]; }

Benchmark::Benchmark(uint32_t variant, bool markup) : engineVariant(variant), useMarkup(markup) {
  profile.colorSpace = static_cast<int32_t>(engineVariant);
  settings = builtInBenchmarkSettings(engineVariant);
  bitDepth = testFrameDefaults.bitDepth;
  width = testFrameDefaults.width;
  height = testFrameDefaults.height;
  interlaced = testFrameDefaults.interlaced;
}

Benchmark::~Benchmark() {
  // Handed back so that the next benchmark built in this process starts with the frame format last
  // used here.
  testFrameDefaults.bitDepth = bitDepth;
  testFrameDefaults.width = width;
  testFrameDefaults.height = height;
  testFrameDefaults.interlaced = interlaced;
  profile.release();
}

void Benchmark::setBitDepth(int value) {
  if (jobState.load() == 0) bitDepth = value;
}
void Benchmark::setFrameSize(int64_t w, int64_t h) {
  if (jobState.load() != 0) return;
  width = w;
  height = h;
}
void Benchmark::setInterlaced(bool on) {
  if (jobState.load() == 0) interlaced = on;
}
void Benchmark::setFilterSettings(const FilterSettings& record) {
  if (jobState.load() == 0) std::memcpy(&settings, &record, sizeof(FilterSettings));
}
void Benchmark::setPerformanceParams(const PerformanceParams& params) {
  if (jobState.load() == 0) testedParams = params;
}

void Benchmark::setDefaultTestFrame(const Image& frame) {
  testFrameDefaults.bitDepth = frame.sampleType;
  testFrameDefaults.width = frame.width;
  // A single field holds half the lines of its frame, so a 1920 x 540 field is remembered as 1920
  // x 1080, interlaced.
  const bool singleField = frame.fieldLayout == flFirstField || frame.fieldLayout == flSecondField;
  testFrameDefaults.height = singleField ? frame.height * 2 : frame.height;
  testFrameDefaults.interlaced = frame.fieldLayout != flProgressive;
  testFrameDefaults.isSet = true;
}

void Benchmark::prepare(BenchmarkLogFunction log, const char* header) {
  engine.setNoiseProfile(&profile);
  engine.setChannelTemplate(&builtInChannelTemplate);
  engine.setFilterSettings(&settings);
  benchmarkBeginHook();
  if (log) writeLogHeader(log, header);
}

void Benchmark::cleanup() { benchmarkEndHook(); }

float Benchmark::partialPassProgress() { return engine.progress(); }

void Benchmark::writeLogHeader(BenchmarkLogFunction log, const char* header) {
  if (header) {
    log(this, header, true);
    log(this, "", true);
  }
  if (!useMarkup) log(this, settingsHtml(true, false), true);
  log(this, "Detecting the best combination of performance settings:", true);
  const GPUSettings& gpu = currentGPUSettings;
  std::string line = "running the test data set on up to " + countWithNoun(processorInfo.logicalCount, "CPU core");
  if (gpu.deviceCount > 0) line += " and on up to " + countWithNoun(gpu.deviceCount, "GPU");
  log(this, line, true);
  for (int d = 0; d < gpu.deviceCount && d < 16; ++d) {
    std::string name = gpuManager ? gpuManager->getDeviceDisplayName(d) : std::string();
    std::string memory;
    try {
      int64_t total = 0, free = 0;
      bool freeKnown = false;
      // A missing manager takes the same way out as a failed memory query: the device still gets
      // its line, with "?" for the amount.
      if (!gpuManager) throw GPUError();
      gpuManager->getDeviceMemory(d, &total, &free, &freeKnown);
      const int64_t mb = 1048576;
      if (!freeKnown)
        memory = std::to_string(total / mb) + " MB currently available";
      else
        memory = std::to_string(free / mb) + " MB currently available (" + std::to_string(total / mb) + " MB total)";
    } catch (const GPUError&) {
      memory = "? MB currently available";
    }
    log(this, name + ": " + memory + ", using up to " + std::to_string(gpu.memoryPercent[d]) + "%", true);
  }
  log(this, "", true);
}

bool Benchmark::engineGpuError() const {
  if (engine.deviceError.load()) return true;
  // The motion state may not exist yet; it is loaded once so that the test and the use see the
  // same pointer.
  MotionState* motion = engine.motionState.load();
  return motion && motion->gpuErrorFlag.load();
}

void Benchmark::restartTileTuners() {
  engine.spatialTuner.cursor = 0;
  engine.temporalTuner.cursor = 0;
}

bool Benchmark::applyParams(const PerformanceParams& params) {
  // The worker count changes even when the manager then refuses the GPU part, so a caller that
  // gets false still has to restore savedParams. Without a manager there is nothing to refuse.
  processorInfo.cpuWorkerCount = params.threadCount;
  if (!gpuManager) return true;
  return gpuManager->applySettings(params.gpuSettings, true);
}

void Benchmark::saveProcessParams() {
  savedParams.threadCount = processorInfo.cpuWorkerCount;
  savedParams.gpuSettings = currentGPUSettings;
}

void Benchmark::stop() {
  // The flag goes up before the abort. In the other order a loop could see its pass end early with
  // no stop requested and record the rate of a cut-off pass.
  stopRequested.store(true);
  engine.abort();
}

float Benchmark::timedPass() {
  const int64_t start = benchmarkTimeStampUs();
  engine.resetProgress();
  // Cleared for each pass, so callers have to check engineGpuError() after a pass and before they
  // start the next one.
  engine.clearGpuErrorFlag();
  inPass.store(true);
  runPass();
  inPass.store(false);
  return rateOf(framesPerPass(), benchmarkTimeStampUs() - start);
}

void Benchmark::measurePass() {
  // The settle run repeats passes until the speed is steady and keeps no rate. It ends on a stop
  // or GPU error, after 10 seconds, after 100 passes, or once the recent rates lie within 3
  // percent of each other. Its progress is elapsed time over 10 seconds, so it jumps to 1 when the
  // rates settle sooner.
  if (settling.load()) return;
  settleProgress.store(0.0f);
  settling.store(true);
  restartTileTuners();
  const int64_t totalStart = benchmarkTimeStampUs();
  std::vector<float> rates;
  std::vector<int64_t> times;
  for (int64_t i = 0;; ++i) {
    const float rate = timedPass();
    if (stopRequested.load() || engineGpuError()) break;
    rates.push_back(rate);
    const int64_t t = wholeMsFromUs(benchmarkTimeStampUs() - totalStart);
    if (t > 10000) break;
    settleProgress.store(static_cast<float>(t) / 10000.0f);
    times.push_back(t);
    if (t > 3000 && i >= 1) {
      // Finds the first pass that ended within the last 3 seconds, then compares from the pass
      // before it. With passes of one second, at t = 5000 the loop stops at j = 1 (5000 - 2000 is
      // not above 3000), so rates 0 to 4 are compared; 98 to 100 frames per second is a spread of
      // about 2 percent and ends the run.
      int64_t j = 0;
      while (j < i && t - times[j] > 3000) ++j;
      if (j < i) {
        const auto first = rates.begin() + std::max<int64_t>(j - 1, 0);
        const auto [low, high] = std::minmax_element(first, rates.end());
        if ((*high - *low) / *low < 0.03f) break;
      }
    }
    if (i >= 99) break;
  }
  settleProgress.store(1.0f);
  settling.store(false);
}

int64_t Benchmark::progressUnits() {
  // When processor and GPU runs have equally many warm-up passes, the settle run replaces the
  // first of them and needs no unit of its own.
  const bool settleStandsForFirst = warmUpPasses(true) > 0 && warmUpPasses(false) == warmUpPasses(true);
  if (jobState.load() == 1) {
    const int64_t n = processorInfo.logicalCount;
    const int mode = searchMode.load();
    // The skipping mode leaves out the low core counts: with 8 logical processors 1 to 3 are
    // skipped, and 4 to 8 remain, which is 8 / 2 + 1 = 5 combinations.
    const int64_t processorOnly = mode == smSkipUnlikely ? n / 2 + 1 : n;
    const int64_t withDevices = combinationCount(mode) - processorOnly;
    return processorOnly * totalPasses(false) + withDevices * totalPasses(true) +
           (settleStandsForFirst ? 0 : countSettledCombinations(mode));
  }
  const bool gpu = testedParams.usesGpu();
  return totalPasses(gpu) + (gpu && warmUpPasses(true) > 0 && !settleStandsForFirst ? 1 : 0);
}

float Benchmark::progress() {
  if (jobState.load() == 0) return 0.0f;
  float done = static_cast<float>(passesDone.load());
  // Settling is tested first because the passes inside a settle run set inPass as well; adding
  // both would count the same work twice. With 3 passes done, half of the fourth and 10 units, the
  // result is 0.35.
  if (settling.load())
    done += settleProgress.load();
  else if (inPass.load())
    done += partialPassProgress();
  const int64_t units = progressUnits();
  if (units <= 0) return 0.0f;
  return std::clamp(done / static_cast<float>(units), 0.0f, 1.0f);
}

void Benchmark::measure() {
  int32_t idle = 0;
  // The exchange both tests and claims the object, so of two threads starting a job at once, one
  // returns without doing anything.
  if (!jobState.compare_exchange_strong(idle, 2)) return;
  passesDone.store(0);
  stopRequested.store(false);
  gpuErrorOccurred.store(false);
  jobFailed.store(false);
  try {
    runMeasurement();
  } catch (...) {
    // An exception that escaped here would leave jobState at 2, and every later job and setter
    // call would be ignored.
    failJob(std::current_exception());  // what the job's own handlers did not catch
  }
  jobState.store(0);
}

void Benchmark::detectBestParameters(BenchmarkLogFunction log, const char* header, int mode) {
  int32_t idle = 0;
  if (!jobState.compare_exchange_strong(idle, 1)) return;
  searchMode.store(mode);
  passesDone.store(0);
  stopRequested.store(false);
  gpuErrorOccurred.store(false);
  jobFailed.store(false);
  try {
    runBestCombinationSearch(log, header);
  } catch (...) {
    failJob(std::current_exception());
  }
  jobState.store(0);
}

void Benchmark::failJob(std::exception_ptr failure) {
  // A pass that threw never reached the lines that lower these flags, and progress() would go on
  // adding its share.
  inPass.store(false);
  settling.store(false);
  // Written before jobFailed is raised, so a thread that sees the flag finds the text complete.
  failureText = failureOf(failure);
  resultRate.store(0.0f);
  jobFailed.store(true);
}

bool Benchmark::prepareJob(BenchmarkLogFunction log, const char* header) {
  try {
    prepare(log, header);
    return true;
  } catch (...) {
    failJob(std::current_exception());
  }
  // prepare() may have failed after part of its work, so what it began is ended here; callers
  // return without calling cleanup() again.
  cleanup();
  return false;
}

void Benchmark::runMeasurement() {
  if (!prepareJob(nullptr, nullptr)) return;
  JobLockScope lock(stopRequested);
  if (!lock.held()) {
    cleanup();
    return;
  }
  // Saved only under the lock: earlier, the values could be another benchmark's trial settings,
  // and restoring them would make those permanent.
  saveProcessParams();
  try {
    measureSeries();
  } catch (...) {
    // The engine failed (out of memory): the settings go back, the frames
    // are freed, and the job ends with the failure instead of a rate.
    failJob(std::current_exception());
  }
  // Restored before the lock is released, so the next job saves the real settings. This also runs
  // after a failure or a stop.
  applyParams(savedParams);
  lock.release();
  cleanup();
  if (jobFailed.load()) return;
  if (engineGpuError())
    gpuErrorOccurred.store(true);
  else if (!stopRequested.load())
    resultRate.store(measuredBest);
}

void Benchmark::measureSeries() {
  // Settings the manager keeps pending are not in effect: no rate for them.
  if (!applyParams(testedParams)) stopRequested.store(true);
  resultRate.store(0.0f);
  const bool gpu = testedParams.usesGpu();
  const int64_t total = totalPasses(gpu);
  const int64_t warm = warmUpPasses(gpu);
  engine.clearGpuErrorFlag();
  int64_t start = 0;
  if (gpu && warm > 0 && !stopRequested.load()) {
    measurePass();
    passesDone.fetch_add(1);
    // If the settle run stands for the first warm-up pass, counting starts at 1; otherwise all
    // passes still follow and the settle run is an extra unit.
    start = warmUpPasses(false) == warmUpPasses(true) && warmUpPasses(true) > 0 ? 1 : 0;
  }
  float best = 0.0f;
  if (!stopRequested.load()) {
    if (engineGpuError()) {
      // Passes that will not run are counted as done, so that the progress still reaches its end.
      passesDone.fetch_add(total - start);
    } else {
      restartTileTuners();
      for (int64_t i = start; i < total; ++i) {
        const float rate = timedPass();
        if (stopRequested.load()) break;
        if (engineGpuError()) {
          passesDone.fetch_add(total - i);
          break;
        }
        passesDone.fetch_add(1);
        if (i >= warm && rate > best) best = rate;
      }
    }
  }
  measuredBest = best;
}

void Benchmark::runBestCombinationSearch(BenchmarkLogFunction log, const char* header) {
  auto say = [&](const std::string& text, bool endLine) {
    if (log) log(this, text, endLine);
  };
  if (!prepareJob(log, header)) {
    say("Detection of best combination failed: " + failureText, true);
    return;
  }
  JobLockScope lock(stopRequested);
  if (!lock.held()) {
    cleanup();
    say("Detection of best combination terminated", true);
    return;
  }
  saveProcessParams();
  resultRate.store(0.0f);
  const bool replaceFirst = warmUpPasses(false) == warmUpPasses(true) && warmUpPasses(true) > 0;
  const int mode = searchMode.load();
  const int64_t count = combinationCount(mode);
  PerformanceParams position = testedParams;
  position.mode = pmCpuOnly;
  position.firstCombination(mode);
  const int64_t n = processorInfo.logicalCount;
  if (mode == smSkipUnlikely && n > 2) {
    // The message follows the same rule as the count: for 8 processors (8 - 1) / 2 gives "1 - 3",
    // while for 3 or 4 just one core is skipped.
    if (n < 5)
      say("Skipping CPU only mode with 1 core", true);
    else
      say("Skipping CPU only modes with 1 - " + std::to_string((n - 1) / 2) + " cores", true);
  }
  bool found = false;
  bool midLine = false;  // a combination's line waits for its result
  std::vector<float> rates;
  try {
    for (int64_t c = 0; c < count; ++c) {
      if (!applyParams(position)) {
        say("Could not change parameters - filtration is in progress", true);
        // Treated as a stop, so the closing lines report a terminated search and not GPU errors.
        stopRequested.store(true);
        break;
      }
      const bool gpu = position.usesGpu();
      const int64_t passes = totalPasses(gpu);
      const int64_t warm = warmUpPasses(gpu);
      rates.clear();
      say(position.description() + ": ", false);
      midLine = true;
      engine.clearGpuErrorFlag();
      int64_t start = 0;
      if (position.needsSettleRun()) {
        measurePass();
        passesDone.fetch_add(1);
        if (stopRequested.load()) break;
        start = replaceFirst ? 1 : 0;
      }
      if (engineGpuError()) {
        passesDone.fetch_add(passes - start);
      } else {
        restartTileTuners();
        for (int64_t i = start; i < passes; ++i) {
          const float rate = timedPass();
          if (stopRequested.load()) break;
          if (engineGpuError()) {
            passesDone.fetch_add(passes - i);
            break;
          }
          passesDone.fetch_add(1);
          if (i >= warm) rates.push_back(rate);
        }
      }
      if (stopRequested.load()) break;
      // A GPU error costs only this combination; the search goes on with the next one.
      if (engineGpuError() || rates.empty()) {
        say("error", true);
        midLine = false;
      } else {
        std::sort(rates.begin(), rates.end());
        // The median keeps one unusually fast or slow pass from deciding. Of five sorted rates it
        // is the third; of four, the higher of the middle two.
        const float median = rates[rates.size() / 2];
        say(rateText(median), true);
        midLine = false;
        // The comparison is strict, so on a tie the combination tried earlier stays the best.
        if (median > resultRate.load()) {
          resultRate.store(median);
          bestParams = position;
          found = true;
        }
      }
      position.nextCombination(mode);
    }
  } catch (...) {
    // The engine failed (out of memory): the search ends here with the
    // failure; the combinations measured so far are not offered.
    failJob(std::current_exception());
    found = false;
  }
  // Completes a line that was left waiting for its rate when the loop was broken off.
  if (midLine) say(jobFailed.load() ? "error" : "terminated", true);
  applyParams(savedParams);
  lock.release();
  cleanup();
  // Failure is tested first because found and stopRequested say nothing about it. The last branch
  // is reached when the search ran to its end without a usable rate.
  if (jobFailed.load()) {
    say("Detection of best combination failed: " + failureText, true);
  } else if (!stopRequested.load() && found) {
    say("", true);
    say("Best combination: " + bestParams.description(), true);
  } else if (stopRequested.load()) {
    say("Detection of best combination terminated", true);
  } else {
    say("Could not detect best combination because of GPU errors", true);
    gpuErrorOccurred.store(true);
  }
}
