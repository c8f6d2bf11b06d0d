/*
 * Checks how core counts turn into worker counts, first from fixed pairs and then on the running
 * machine. The second test reads the global processorInfo before and after detectProcessorInfo
 * fills it, so it depends on detection not having run earlier in the process.
 */
#include "engine/runtime/processor_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace {

TEST(ProcessorInfo, WorkerCountsFromCounts) {
  struct Case {
    int64_t physical, logical;
    // Counts are held to 1..128, physical never exceeds logical, and half the extra logical
    // processors, rounded down, count as workers. For 2 and 5: extra 3, workers 2 + 3 / 2 = 3.
    int64_t wantPhysical, wantLogical, wantExtra, wantWorkers;
  } cases[] = {
      {4, 8, 4, 8, 4, 6},        {6, 6, 6, 6, 0, 6},      {2, 4, 2, 4, 2, 3},      {1, 1, 1, 1, 0, 1},
      {2, 5, 2, 5, 3, 3},        {0, 0, 1, 1, 0, 1},      {-3, 4, 1, 4, 3, 2},     {100, 200, 100, 128, 28, 114},
      {200, 200, 128, 128, 0, 128}, {8, 4, 4, 4, 0, 4},
  };
  for (const Case& c : cases) {
    ProcessorInfo info = processorInfoFromCounts(c.physical, c.logical, true);
    SCOPED_TRACE(testing::Message() << c.physical << " cores, " << c.logical << " logical");
    EXPECT_EQ(info.physicalCount, c.wantPhysical);
    EXPECT_EQ(info.logicalCount, c.wantLogical);
    EXPECT_EQ(info.extraLogicalCount, c.wantExtra);
    EXPECT_EQ(info.cpuWorkerCount, c.wantWorkers);
    EXPECT_EQ(info.analysisWorkerCount, c.wantWorkers);
    EXPECT_EQ(info.defaultWorkerCount, c.wantWorkers);
    EXPECT_TRUE(info.hasSSE41);
    EXPECT_TRUE(info.useVectorPaths);
  }
}

TEST(ProcessorInfo, DetectsThisMachine) {
  EXPECT_EQ(processorInfo.cpuWorkerCount, 1);  // until detection runs
  detectProcessorInfo();
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(processorInfo.logicalCount, std::clamp<int64_t>(online, 1, 128));
  EXPECT_GE(processorInfo.physicalCount, 1);
  EXPECT_LE(processorInfo.physicalCount, processorInfo.logicalCount);
  int64_t cores = queryPhysicalCores();
  // Without a usable core count, only the bounds checked above apply to physicalCount.
  if (cores > 0 && cores <= processorInfo.logicalCount) {
    EXPECT_EQ(processorInfo.physicalCount, cores);
  }
  EXPECT_EQ(processorInfo.cpuWorkerCount, processorInfo.physicalCount + processorInfo.extraLogicalCount / 2);
  EXPECT_EQ(processorInfo.hasSSE41, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_TRUE(processorInfo.useVectorPaths);
}

}  // namespace
