#pragma once
// One processor and graphics-processor combination of the speed benchmark,
// and its walk through every combination the machine offers: the processor
// alone, the device subsets alone, then both together.
#include <cstdint>
#include <string>

#include "gpu/device/gpu_settings.h"

enum PerformanceMode : int32_t {
  pmCpuOnly = 0,    // processor threads only
  pmGpuOnly = 1,    // graphics processors only
  pmCpuAndGpu = 2,  // both
};

enum BenchmarkSearchMode : int32_t {
  smAll = 0,           // every combination
  smSkipUnlikely = 3,  // no processor-only combination below (N + 1) / 2 threads
};

// "1 core", "4 cores": n, a blank and the noun, with "s" unless n is 1.
std::string countWithNoun(int64_t n, const char* noun);

struct PerformanceParams {
  int32_t mode = pmCpuOnly;
  int64_t threadCount = 1;    // processor worker threads
  GPUSettings gpuSettings;    // device selection; other fields as copied

  // pmCpuOnly, the worker count now in processorInfo, the current GPU settings.
  PerformanceParams();

  // Whether the combination uses graphics processors.
  bool usesGpu() const { return gpuSettings.enabledDeviceCount != 0; }
  // Moves to the first combination of a search; always true.
  bool firstCombination(int searchMode);
  // Moves to the next combination; false when there is none.
  bool nextCombination(int searchMode);
  // The combination as the search log names it.
  std::string description() const;
  // Whether a search makes a settle run before this combination's passes.
  bool needsSettleRun() const;

 private:
  // Advances the device subset (device 0 the lowest binary digit), passing
  // over subsets of more than N devices; false when the counter wrapped.
  bool advanceDeviceSubset();
};

// Combinations of a search for N logical processors and D devices (the
// current GPU settings): processor alone, devices alone, both.
int64_t combinationCount(int searchMode);
// Combinations of a search that get a settle run; counted once per search
// mode and kept for the process.
int64_t countSettledCombinations(int searchMode);
// Forgets the counted settle runs (tests change the machine under them).
void resetSettledCombinationCounts();
