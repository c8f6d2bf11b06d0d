#pragma once
// What a math front end needs of the calling thread: its interface object,
// its math set object and its launch limits, and the one-dimensional shape
// rule that most front ends use.
#include <cstdint>

#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/filterkernels/gpu_dim3.h"
#include "gpu/mathkernels/gpu_math_api.h"

// One-dimensional rule: block.x = min(limit, n), grid.x = ceil(n / block.x),
// the other dimensions 1. False for a count below 1: nothing is launched.
// A limit below 1 counts as 1.
bool mathLaunchShape1D(int64_t n, int64_t limit, GPUDim3* grid, GPUDim3* block);

struct GPUMathTargets {
  GPUApi* api = nullptr;
  GPUMathAPI* math = nullptr;
  const GPUDeviceLimits* limits = nullptr;
};

// The calling thread's targets: the interface and set of the device it
// holds (OpenCL when the GPU manager says so, else CUDA) and its slot's
// limits. The thread must hold a device slot with a context.
GPUMathTargets currentGPUMathTargets();
