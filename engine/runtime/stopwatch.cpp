/*
 * Reads the monotonic clock in microseconds and derives elapsed times by subtracting stamps.
 */
#include "engine/runtime/stopwatch.h"

#include <ctime>

int64_t currentTimeStampUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void startStopwatch(int64_t* stamp) {
  *stamp = 0;
  *stamp = currentTimeStampUs();
}

void startStopwatch(int64_t& stamp) { startStopwatch(&stamp); }

int64_t elapsedUs(int64_t stamp) { return currentTimeStampUs() - stamp; }

int64_t wholeMsFromUs(int64_t microseconds) {
  // The unsigned step turns -1 into about 1.8e19 microseconds, and the division brings that back
  // within the range of int64_t.
  return static_cast<int64_t>(static_cast<double>(static_cast<uint64_t>(microseconds)) / 1000.0);
}

int64_t elapsedMs(int64_t stamp) { return wholeMsFromUs(elapsedUs(stamp)); }

__attribute__((noinline)) void benchmarkBeginHook() { asm volatile(""); }
__attribute__((noinline)) void benchmarkEndHook() { asm volatile(""); }
