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

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/allocator.h"
#include "gpu/device/gpu_settings.h"

int64_t deviceTileArea(int64_t bytesPerSample, int64_t largestLeaf, int64_t frameArea) {
  const int64_t budget = engineTestHooks.deviceMemoryBudget >= 0
                             ? engineTestHooks.deviceMemoryBudget
                             : static_cast<int64_t>(gpuManager ? gpuManager->getMemoryBudget() : 0);
  const int64_t workers = std::max<int64_t>(1, currentGPUSettings.workersPerDevice);
  const int64_t byBudget = budget / std::max<int64_t>(1, bytesPerSample) / workers;
  return std::max(largestLeaf, std::min(byBudget, frameArea));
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

LeafShape leafShapeOf(const TileDescriptor& leaf) {
  return LeafShape{leaf.sourceWidth, leaf.sourceHeight, leaf.leftBorder, leaf.topBorder, leaf.destWidth,
                   leaf.destHeight};
}

GPUMemoryStack* DeviceLanes::stack(int64_t k) {
  if (!stacks_[k]) stacks_[k] = new GPUMemoryStack();
  return stacks_[k];
}

GpuMemoryStackScope& DeviceLanes::scope(int64_t k) {
  if (!scopes_[k]) scopes_[k] = new GpuMemoryStackScope(stack(k));
  return *scopes_[k];
}

void* DeviceLanes::createStream(int64_t k) {
  streams_[k] = api_->createStream();
  return streams_[k];
}

DeviceLanes::~DeviceLanes() {
  bool anyStream = false;
  for (void* s : streams_) anyStream = anyStream || s != nullptr;
  try {
    if (anyStream) api_->setCurrentStream(nullptr);
  } catch (...) {
  }
  for (void*& s : streams_) {
    if (!s) continue;
    try {
      api_->destroyStream(s);
    } catch (...) {
    }
  }
  for (GpuMemoryStackScope*& scope : scopes_) {
    if (!scope) continue;
    try {
      scope->releaseAll();
    } catch (...) {
    }
    delete scope;
  }
  for (GPUMemoryStack*& stack : stacks_) {
    if (!stack) continue;
    try {
      stack->trim();
    } catch (...) {
    }
    delete stack;
  }
}
