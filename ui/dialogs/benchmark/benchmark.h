#pragma once
// The speed benchmark: how many frames per second the filter engine reaches
// on synthetic test frames with one processor and graphics-processor
// combination (a measurement), or which combination is fastest (a search).
// A job runs on its caller's thread; progress and stop may be called from
// any other thread.
//
// A job sets the process-wide processor worker count and GPU settings while
// it runs and restores both at its end. Jobs of different benchmarks run one
// at a time: each holds a process-wide job lock from saving the settings to
// restoring them, so that no job saves another's test combination.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "ui/dialogs/benchmark/performance_params.h"

class Image;
class Benchmark;

// endLine false: more text follows on the same line.
using BenchmarkLogFunction = void (*)(Benchmark* benchmark, const std::string& text, bool endLine);

// Microsecond time stamps of the pass timings; tests install their own clock.
using BenchmarkClock = int64_t (*)();
// Null restores the stopwatch's clock (currentTimeStampUs).
void setBenchmarkClock(BenchmarkClock clock);
int64_t benchmarkTimeStampUs();

// The test frame handed from benchmark to benchmark and taken from real frames.
struct TestFrameDefaults {
  bool isSet = false;    // taken from a real frame since the editing window last opened
  int32_t bitDepth = 0;  // ImageSampleType
  int64_t width = 0;
  int64_t height = 0;    // of the whole frame
  bool interlaced = false;
};
extern TestFrameDefaults testFrameDefaults;

// The built-in settings a benchmark starts with, by engine variant (0..2).
const FilterSettings& builtInBenchmarkSettings(uint32_t engineVariant);

class Benchmark {
 public:
  Benchmark(uint32_t engineVariant, bool useMarkup);
  virtual ~Benchmark();
  Benchmark(const Benchmark&) = delete;
  Benchmark& operator=(const Benchmark&) = delete;

  // ---- operations of the concrete benchmark, in slot order
  virtual float framesPerPass() = 0;
  // Engine set-up; with a log function also the search log's header.
  virtual void prepare(BenchmarkLogFunction log, const char* header);
  virtual void cleanup();
  virtual bool runPass() = 0;
  virtual int64_t warmUpPasses(bool gpu) = 0;
  virtual int64_t totalPasses(bool gpu) = 0;  // warm-up included; more than warmUpPasses
  virtual float partialPassProgress();
  virtual std::string rateText(float rate) = 0;
  virtual std::string settingsLine(const std::string& title, int64_t width, int64_t height, bool interlaced,
                                   int bitDepth, int64_t radius) = 0;
  virtual std::string settingsHtml(bool full, bool brief) = 0;

  // ---- setters, ignored while a job runs
  void setBitDepth(int bitDepth);
  void setFrameSize(int64_t width, int64_t height);
  void setInterlaced(bool on);
  void setFilterSettings(const FilterSettings& record);
  void setPerformanceParams(const PerformanceParams& params);
  void frameSize(int64_t& w, int64_t& h) const {
    w = width;
    h = height;
  }
  // Fills the test-frame defaults from a real frame and marks them set.
  static void setDefaultTestFrame(const Image& frame);

  // ---- jobs, run on the calling thread; refused while one runs
  void measure();
  void detectBestParameters(BenchmarkLogFunction log, const char* header, int searchMode);
  // Any thread: the running pass ends early and the job ends.
  void stop();
  // Any thread: 0..1 of the running job; 0 when idle.
  float progress();

  // The rate of the last measurement (or of the winner after a search).
  float measuredRate() const { return resultRate.load(); }

  // Sends a log line to every runner registered for the benchmark.
  static void logToRunners(Benchmark* benchmark, const std::string& text, bool endLine);

  // ---- state
  uint32_t engineVariant;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> gpuErrorOccurred{false};
  // The last job ended with a failure of the engine (out of memory, a
  // refused frame) rather than a result: failureText says which. Written
  // by the job before it ends, read after its report.
  std::atomic<bool> jobFailed{false};
  std::string failureText;
  PerformanceParams savedParams;
  PerformanceParams bestParams;
  FilterEngine engine;
  NoiseProfile profile;
  FilterSettings settings;
  std::atomic<int64_t> passesDone{0};
  std::atomic<bool> inPass{false};
  PerformanceParams testedParams;
  std::atomic<float> resultRate{0.0f};
  std::atomic<int32_t> jobState{0};  // 0 idle, 1 search, 2 measurement
  std::atomic<int32_t> searchMode{smAll};
  std::atomic<bool> settling{false};
  std::atomic<float> settleProgress{0.0f};
  int32_t bitDepth = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool interlaced = false;
  bool useMarkup = true;

 protected:
  // The settle run before a series on graphics processors: passes until
  // their rate is steady (at most 10 s or 100 passes).
  void measurePass();
  void runMeasurement();
  // The passes of a measurement under the job lock; the fastest timed rate
  // goes to measuredBest.
  void measureSeries();
  void runBestCombinationSearch(BenchmarkLogFunction log, const char* header);
  // prepare; when the engine fails there, the job's failure, cleanup and false.
  bool prepareJob(BenchmarkLogFunction log, const char* header);
  // Records what the engine threw as the job's failure.
  void failJob(std::exception_ptr failure);
  // One timed pass; returns its rate in frames per second.
  float timedPass();
  bool engineGpuError() const;
  void restartTileTuners();
  // Makes the combination the process-wide one; false when the GPU manager
  // keeps it pending because a device is busy.
  static bool applyParams(const PerformanceParams& params);
  void saveProcessParams();
  void writeLogHeader(BenchmarkLogFunction log, const char* header);

 private:
  float measuredBest = 0.0f;
  // Units of the running job's progress.
  int64_t progressUnits();
};
