#pragma once
// Processor counts, worker counts and the SSE4.1 flag of this machine: one
// record per process, filled once at start-up by detectProcessorInfo and
// afterwards changed only by the preferences (worker counts). Engine threads
// read it without a lock.
#include <cstdint>

struct ProcessorInfo {
  int64_t physicalCount = 1;        // processor cores, 1..128
  int64_t logicalCount = 1;         // logical processors online, 1..128
  int64_t cpuWorkerCount = 1;       // threads of the filtering passes and motion search
  int64_t analysisWorkerCount = 1;  // threads of the single-image analysis operations
  int64_t defaultWorkerCount = 1;   // suggested thread count (default of "NumThreads")
  bool useVectorPaths = true;       // the pixel conversions take their vector paths
  int64_t extraLogicalCount = 0;    // logicalCount - physicalCount
  bool hasSSE41 = false;            // the vector kernels may take their SSE4.1 path
};

extern ProcessorInfo processorInfo;

// Fills processorInfo from the machine; every query falls back to 1.
void detectProcessorInfo();

// The counts and worker counts for the given core and logical-processor
// numbers: both clamped to 1..128 (cores also to the logical count), workers
// = cores + extra logical processors / 2.
ProcessorInfo processorInfoFromCounts(int64_t physicalCores, int64_t logicalProcessors, bool hasSSE41);

// Cores of this machine (unique package and core pairs); 0 when unknown.
int64_t queryPhysicalCores();
