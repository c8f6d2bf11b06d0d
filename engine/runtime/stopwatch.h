#pragma once
// Microsecond time stamps for time-outs, progress estimates and tuning.
// Stamps come from the monotonic clock, so a step of the wall clock never
// stretches or cuts a wait; they are only meaningful as differences.
#include <cstdint>

// The current time stamp in microseconds.
int64_t currentTimeStampUs();
// Stores 0, then the current time stamp.
void startStopwatch(int64_t* stamp);
void startStopwatch(int64_t& stamp);
// Microseconds since the stamp.
int64_t elapsedUs(int64_t stamp);
// Whole milliseconds since the stamp, fraction dropped. The microseconds are
// taken as unsigned, so a stamp in the future reads as a very long time and
// any time-out measured with it expires at once.
int64_t elapsedMs(int64_t stamp);
// The conversion elapsedMs applies to a microsecond difference.
int64_t wholeMsFromUs(int64_t microseconds);

// Called by the speed benchmark when a measured run begins and ends; they do
// nothing but mark the run for a profiler.
void benchmarkBeginHook();
void benchmarkEndHook();
