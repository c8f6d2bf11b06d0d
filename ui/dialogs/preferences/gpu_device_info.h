#pragma once
// What the Performance tab asks of the graphics-processor manager, behind
// plain functions (the manager's header does not build beside the
// toolkit's keywords).
#include <cstdint>
#include <string>

// Usable devices the manager lists (at most 16); 0 while the layer is not started.
int listedGPUDeviceCount();
std::string gpuDeviceDisplayName(int device);
// Throws GPUError when the device query fails.
void gpuDeviceMemory(int device, int64_t* total, int64_t* free, bool* freeKnown);
// Zeroes the per-device error counters; nothing while the layer is not started.
void resetGPUErrorCounters();
