/*
 * Computes one-dimensional launch shapes and gathers the calling thread's interface, math set and
 * limits.
 */
#include "gpu/mathkernels/gpu_math_launch.h"

#include "gpu/device/gpu_manager.h"

bool mathLaunchShape1D(int64_t n, int64_t limit, GPUDim3* grid, GPUDim3* block) {
  if (n < 1) return false;
  // With n = 1000 and limit 256, block is 256 and grid is (1000 + 255) / 256 = 4.
  const int64_t size = limit < 1 ? 1 : (limit < n ? limit : n);
  *block = GPUDim3{static_cast<int32_t>(size), 1, 1};
  *grid = GPUDim3{static_cast<int32_t>((static_cast<uint64_t>(n) + static_cast<uint64_t>(size) - 1) /
                                       static_cast<uint64_t>(size)),
                  1, 1};
  return true;
}

GPUMathTargets currentGPUMathTargets() {
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  return GPUMathTargets{currentGpuApi(gpuManager), gpuMathAPIs[kind], currentDeviceLimits()};
}
