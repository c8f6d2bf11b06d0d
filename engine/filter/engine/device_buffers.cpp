#include "engine/filter/engine/device_buffers.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"

void requireDeviceKernelSets(bool withBlockMatching) {
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  const bool ready = gpuManager && gpuManager->getCurrentDeviceIndex() >= 0 && currentDeviceLimits() &&
                     currentGpuApi(gpuManager) && gpuMathAPIs[kind] && filterKernelSets[kind] &&
                     (!withBlockMatching || sadKernelSets[kind]);
  if (ready) return;
  const uint8_t device = kind ? kUnknownOpenCLDevice : kUnknownCudaDevice;
  throw GPUError{GPUError::makeCode(device, gekThreadIsNotInitialized)};
}

#include <algorithm>
#include <cstring>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/allocator.h"
#include "gpu/device/gpu_settings.h"

namespace {

// The device memory one worker of the device may hold.
int64_t workerBudget() {
  const int64_t budget = engineTestHooks.deviceMemoryBudget >= 0
                             ? engineTestHooks.deviceMemoryBudget
                             : static_cast<int64_t>(gpuManager ? gpuManager->getMemoryBudget() : 0);
  return budget / std::max<int64_t>(1, currentGPUSettings.workersPerDevice);
}

}  // namespace

int64_t deviceTileArea(int64_t bytesPerSample, int64_t largestLeaf, int64_t frameArea) {
  int64_t byBudget = workerBudget() / std::max<int64_t>(1, bytesPerSample);
  // A tile's planes are buffers of its area in floats (and 16 more): each
  // within the device's largest allocation.
  const int64_t largest = currentLargestAllocation();
  if (largest > 0) byBudget = std::min(byBudget, largest / 4 - 16);
  return std::max(largestLeaf, std::min(byBudget, frameArea));
}

int64_t leafBatchBytes(int64_t bytesPerSample, int64_t tileArea, const GPUMemoryStack& stack) {
  int64_t inUse = 0;
  for (int64_t b = 0; b < stack.blockCount; ++b) inUse += stack.used[b];
  const int64_t bytes = std::max(tileArea * bytesPerSample, workerBudget() - inUse);
  // A batch's scratch goes into arenas of at most the largest allocation,
  // each an element of the slot's stack: a few of them at most (a device's
  // memory is at most four of its largest buffers where it caps them).
  const int64_t largest = currentLargestAllocation();
  return largest > 0 ? std::min(bytes, kLeafBatchArenas * largest) : bytes;
}

int64_t largestLeafArea(const TileGrid& grid) {
  int64_t a = 0;
  const TileGridLevel finest = grid.finestLevel();
  for (int64_t i = 0; i < finest.count; ++i)
    a = std::max(a, finest.first[i].sourceWidth * finest.first[i].sourceHeight);
  return a;
}

HostStaging::HostStaging(int64_t bytes, uint32_t code) : data_(MallocPageLocked(bytes, code)) {}
HostStaging::~HostStaging() {
  if (data_) freeMemory(data_);
}

void downloadRectToHost(GPUApi* api, const GPUBufferRef& plane, int64_t width, int64_t rows, int64_t bps, void* staging,
                        uint8_t* to, int64_t pitch) {
  const int64_t rowBytes = width * bps;
  const GPUBufferRef at{plane.buffer, plane.index << plane.shift, 0};
  if (rowBytes == pitch) {
    api->copyFromBuffer(at, to, deviceBytes(rowBytes * rows));
    return;
  }
  api->copyFromBuffer(at, staging, deviceBytes(rowBytes * rows));
  api->ensureSynchronized();
  for (int64_t r = 0; r < rows; ++r)
    std::memcpy(to + r * pitch, static_cast<const uint8_t*>(staging) + r * rowBytes, static_cast<size_t>(rowBytes));
}
