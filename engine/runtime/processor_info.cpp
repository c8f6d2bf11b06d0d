/*
 * Counts physical cores and online logical processors, derives the worker counts from them and
 * stores the result in the global processorInfo. Core counts come from the sysfs topology, or from
 * /proc/cpuinfo when that yields none. Until detectProcessorInfo has run, the global holds its
 * constant initial values.
 */
#include "engine/runtime/processor_info.h"

#include <cpuid.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/runtime/error_log.h"

constinit ProcessorInfo processorInfo;

namespace {

constexpr int64_t kMaxProcessors = 128;

bool readNumber(const std::string& path, long* value) {
  FILE* file = openFile(path.c_str(), "r");
  if (!file) return false;
  bool ok = std::fscanf(file, "%ld", value) == 1;
  std::fclose(file);
  return ok;
}

int64_t coresFromTopology() {
  DIR* dir = opendir("/sys/devices/system/cpu");
  if (!dir) return 0;
  // Core ids repeat between packages, so the pair identifies a core. Logical processors sharing a
  // core insert the same pair, and 8 of them on 4 cores count as 4.
  std::set<std::pair<long, long>> cores;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // The digit test passes over entries such as cpufreq and cpuidle.
    if (std::strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9') continue;
    std::string topology = std::string("/sys/devices/system/cpu/") + name + "/topology/";
    long package = 0, core = 0;
    if (readNumber(topology + "physical_package_id", &package) && readNumber(topology + "core_id", &core))
      cores.insert({package, core});
  }
  closedir(dir);
  return static_cast<int64_t>(cores.size());
}

int64_t coresFromCpuinfo() {
  FILE* file = openFile("/proc/cpuinfo", "r");
  if (!file) return 0;
  std::set<std::pair<long, long>> cores;
  long package = 0, core = -1;
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    long value;
    // A blank in the format matches any whitespace, including the tab before the colon.
    if (std::sscanf(line, "physical id : %ld", &value) == 1) {
      package = value;
    } else if (std::sscanf(line, "core id : %ld", &value) == 1) {
      core = value;
    } else if (line[0] == '\n') {  // end of one processor's block
      if (core >= 0) cores.insert({package, core});
      package = 0;
      core = -1;
    }
  }
  // The last block may end without a blank line.
  if (core >= 0) cores.insert({package, core});
  std::fclose(file);
  return static_cast<int64_t>(cores.size());
}

bool cpuHasSSE41() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_SSE4_1) != 0;
}

}  // namespace

int64_t queryPhysicalCores() {
  int64_t cores = coresFromTopology();
  if (cores <= 0) cores = coresFromCpuinfo();
  return cores;
}

ProcessorInfo processorInfoFromCounts(int64_t physicalCores, int64_t logicalProcessors, bool hasSSE41) {
  ProcessorInfo info;
  info.logicalCount = std::clamp<int64_t>(logicalProcessors, 1, kMaxProcessors);
  // Cores beyond the logical processors online would give a negative extra
  // count and more workers than processors.
  info.physicalCount = std::clamp<int64_t>(physicalCores, 1, info.logicalCount);
  info.extraLogicalCount = info.logicalCount - info.physicalCount;
  // Half of the extra logical processors count as workers: 8 cores with 16 logical processors give
  // 8 + 8 / 2 = 12.
  int64_t workers = info.physicalCount + info.extraLogicalCount / 2;
  info.cpuWorkerCount = workers;
  info.analysisWorkerCount = workers;
  info.defaultWorkerCount = workers;
  info.hasSSE41 = hasSSE41;
  return info;
}

void detectProcessorInfo() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  ProcessorInfo info = processorInfoFromCounts(queryPhysicalCores(), online > 0 ? online : 1, cpuHasSSE41());
  // processorInfoFromCounts does not set this switch, so the current setting is carried over
  // before the global is replaced.
  info.useVectorPaths = processorInfo.useVectorPaths;
  processorInfo = info;
}
