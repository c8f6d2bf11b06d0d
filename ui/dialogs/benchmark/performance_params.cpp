/*
 * Walks the benchmark's combinations in place, like a counter, and computes their number by
 * formula. After firstCombination(), nextCombination() raises the thread count with the processor
 * alone, steps through the device subsets alone, then runs the thread counts again for the device
 * subsets together with the processor. The mode, thread count and device flags are the whole
 * position, so changing them from outside moves the walk. countSettledCombinations() replays the
 * walk for as many steps as combinationCount() gives, so the two must stay in agreement.
 */
#include "ui/dialogs/benchmark/performance_params.h"

#include <atomic>

#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_manager.h"

namespace {

int64_t logicalProcessors() { return processorInfo.logicalCount < 1 ? 1 : processorInfo.logicalCount; }

// Multiplies before dividing: after step i the result is itself a binomial coefficient, so the
// division leaves no remainder. For n = 4, k = 2 it goes 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6.
int64_t binomial(int64_t n, int64_t k) {
  int64_t result = 1;
  for (int64_t i = 1; i <= k; ++i) result = result * (n - k + i) / i;
  return result;
}

// One entry per search mode (0..3); -1 = not counted yet.
std::atomic<int64_t> settledCounts[4] = {-1, -1, -1, -1};

}  // namespace

std::string countWithNoun(int64_t n, const char* noun) {
  if (n == 1) return std::string("1 ") + noun;
  return std::to_string(n) + " " + noun + "s";
}

PerformanceParams::PerformanceParams()
    : mode(pmCpuOnly), threadCount(processorInfo.cpuWorkerCount), gpuSettings(currentGPUSettings) {}

bool PerformanceParams::firstCombination(int searchMode) {
  for (uint8_t& flag : gpuSettings.deviceEnabled) flag = 0;
  gpuSettings.enabledDeviceCount = 0;
  gpuSettings.useOnlyGPU = 0;
  mode = pmCpuOnly;
  // The half is rounded up: 8 processors start at 4 threads and 7 also at 4, which leaves the n /
  // 2 + 1 thread counts that combinationCount() adds.
  threadCount = searchMode == smSkipUnlikely ? (logicalProcessors() + 1) / 2 : 1;
  return true;
}

bool PerformanceParams::advanceDeviceSubset() {
  const int devices = gpuSettings.deviceCount > 16 ? 16 : gpuSettings.deviceCount;
  const int64_t n = logicalProcessors();
  // Adds one to a binary number whose lowest digit is device 0: set flags are cleared as the carry
  // passes and the first clear flag is set. Two devices go 10, 01, 11, then wrap.
  for (;;) {
    int j = 0;
    for (; j < devices; ++j) {
      if (gpuSettings.deviceEnabled[j]) {
        gpuSettings.deviceEnabled[j] = 0;
        --gpuSettings.enabledDeviceCount;
      } else {
        gpuSettings.deviceEnabled[j] = 1;
        ++gpuSettings.enabledDeviceCount;
        break;
      }
    }
    if (j >= devices) return false;  // wrapped: every flag clear
    if (gpuSettings.enabledDeviceCount <= n) return true;
  }
}

bool PerformanceParams::nextCombination(int) {
  const int64_t n = logicalProcessors();
  auto deviceZeroAlone = [this] {
    for (uint8_t& flag : gpuSettings.deviceEnabled) flag = 0;
    gpuSettings.deviceEnabled[0] = 1;
    gpuSettings.enabledDeviceCount = 1;
  };
  switch (mode) {
    case pmCpuOnly:
      if (threadCount < n) {
        ++threadCount;
        return true;
      }
      if (gpuSettings.deviceCount == 0) return false;
      mode = pmGpuOnly;
      gpuSettings.useOnlyGPU = 1;
      deviceZeroAlone();
      return true;
    case pmGpuOnly:
      if (advanceDeviceSubset()) return true;
      mode = pmCpuAndGpu;
      threadCount = 1;
      gpuSettings.useOnlyGPU = 0;
      deviceZeroAlone();
      return true;
    default:
      if (threadCount < n) {
        ++threadCount;
        return true;
      }
      if (!advanceDeviceSubset()) return false;
      // Starts at one thread per enabled device, so a subset of k devices gets n + 1 - k thread
      // counts.
      threadCount = gpuSettings.enabledDeviceCount;
      return true;
  }
}

bool PerformanceParams::needsSettleRun() const {
  if (gpuSettings.enabledDeviceCount == 0) return false;
  return gpuSettings.useOnlyGPU || (threadCount == gpuSettings.enabledDeviceCount && currentGPUSettings.deviceCount > 1);
}

std::string PerformanceParams::description() const {
  const std::string cores = countWithNoun(threadCount, "core");
  if (gpuSettings.deviceCount == 0) return cores;
  std::string names;
  for (int d = 0; d < gpuSettings.deviceCount && d < 16; ++d) {
    if (!gpuSettings.deviceEnabled[d]) continue;
    if (!names.empty()) names += ", ";
    if (gpuManager) names += gpuManager->getDeviceDisplayName(d);
  }
  switch (mode) {
    case pmCpuOnly:
      return "CPU only (" + cores + ")";
    case pmGpuOnly:
      return "GPU only (" + names + ")";
    default:
      return "CPU (" + cores + ") and GPU (" + names + ")";
  }
}

int64_t combinationCount(int searchMode) {
  const int64_t n = logicalProcessors();
  const int64_t d = currentGPUSettings.deviceCount;
  int64_t total = searchMode == smSkipUnlikely ? n / 2 + 1 : n;
  // A subset of k devices counts once alone and n + 1 - k times with the processor. For n = 8 and
  // d = 2 in a full search: 8 + 9 * 2 + 8 * 1 = 34.
  for (int64_t k = 1; k <= d && k <= n; ++k) total += (1 + n + 1 - k) * binomial(d, k);
  return total;
}

int64_t countSettledCombinations(int searchMode) {
  const int index = searchMode >= 0 && searchMode < 4 ? searchMode : 0;
  int64_t counted = settledCounts[index].load();
  if (counted >= 0) return counted;
  PerformanceParams position;
  position.firstCombination(searchMode);
  counted = 0;
  const int64_t total = combinationCount(searchMode);
  // The loop is bounded by the total, so the false from the last step can be ignored.
  for (int64_t i = 0; i < total; ++i) {
    if (position.needsSettleRun()) ++counted;
    position.nextCombination(searchMode);
  }
  settledCounts[index].store(counted);
  return counted;
}

void resetSettledCombinationCounts() {
  for (auto& count : settledCounts) count.store(-1);
}
