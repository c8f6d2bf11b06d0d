#include "engine/runtime/gpu_memory_stack.h"

#include <algorithm>

#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_leaf_batch.h"
#include "gpu/device/gpu_manager.h"

namespace {

constexpr uint64_t kBlocksOverflowId = 0x0A19E482ull;
constexpr uint64_t kElementsOverflowId = 0x51CE8A04ull;
constexpr uint64_t kElemsCountId = 0x410C1AE0ull;
constexpr uint64_t kImbalanceId = 0x581054CEull;
constexpr int64_t kGrowthStep = 8388608;  // buffer sizes grow in 8 MiB steps

// The device calls need the calling thread's API object; without one the
// thread holds no device.
GPUApi* requireApi() {
  GPUApi* api = currentGpuApi(gpuManager);
  if (!api) throw GPUError{GPUError::makeCode(kUnknownCudaDevice, gekThreadIsNotInitialized)};
  return api;
}

}  // namespace

bool gpuBufferRefsDiffer(const GPUBufferRef& a, const GPUBufferRef& b) {
  return a.buffer != b.buffer || (static_cast<uint64_t>(a.index) << 2) != (static_cast<uint64_t>(b.index) << 2);
}

GPUApi* currentGpuApi(GPUManager* manager) {
  int kind = manager && manager->isCurrentDeviceOpenCL() == 1 ? gakOpenCL : gakCuda;
  return gpuApis[kind];
}

GPUMemoryStack::GPUMemoryStack()
    : blockCount(0),
      nextBlockSize(kInitialBlockSize),
      deviceBlocks{},
      used{},
      blockSizes{},
      groupCount(0),
      groupElements{},
      elementCount(0),
      elementSizes{},
      elementBlocks{} {}

GPUBufferRef GPUMemoryStack::allocateElement(int64_t size) {
  // Refused before anything changes, so the tables are never written past their end.
  if (elementCount >= kMaxElements) repeatedAssertion("GPU Memory elements overflow!", kElementsOverflowId, 0);
  size = (size + (kElementAlignment - 1)) & ~(kElementAlignment - 1);

  // The scratch of a leaf a batch records takes no device buffer: each
  // depth of the stack is a buffer of the batch's (placed when it runs).
  if (GPULeafBatch* batch = GPULeafBatch::recordingFor(this)) {
    const GPUBufferRef element = batch->recordElement(elementCount, size);
    elementSizes[elementCount] = size;
    elementBlocks[elementCount] = -1;
    ++elementCount;
    return element;
  }

  int64_t chosen = -1;
  int64_t chosenFree = 0;
  for (int64_t b = 0; b < blockCount; ++b) {
    int64_t free = blockSizes[b] - used[b];
    if (free >= size && (chosen < 0 || free < chosenFree)) {
      chosen = b;
      chosenFree = free;
    }
  }

  if (chosen < 0) {
    if (blockCount >= kMaxBlocks) repeatedAssertion("GPU Memory blocks overflow!", kBlocksOverflowId, 0);
    GPUApi* api = requireApi();
    if (nextBlockSize < size) {
      // Buffers left from before the growth go back to the device first.
      freeEmptyTopBlocks(api);
      while (nextBlockSize < size)
        nextBlockSize = (nextBlockSize + nextBlockSize / 4 + (kGrowthStep - 1)) & ~(kGrowthStep - 1);
    }
    // No new buffer above the device's largest allocation, which it would
    // refuse: the growth stops there (an element larger still is asked for
    // as it is, and the device's refusal ends the push).
    const int64_t largest = gpuManager ? gpuManager->getLargestAllocation() : 0;
    if (largest > 0 && nextBlockSize > largest) nextBlockSize = std::max(largest, size);
    uint64_t handle = api->mallocGPU(static_cast<uint64_t>(nextBlockSize));
    // An interface without a context for this thread answers 0 instead of throwing.
    if (handle == 0) {
      uint8_t device = api->getApiKind() == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
      throw GPUError{GPUError::makeCode(device, gekThreadIsNotInitialized)};
    }
    chosen = blockCount;
    deviceBlocks[chosen] = GPUBufferRef{handle, 0, 0};
    used[chosen] = 0;
    blockSizes[chosen] = nextBlockSize;
    ++blockCount;
    heldBytes.fetch_add(nextBlockSize, std::memory_order_relaxed);
  }

  int64_t offset = used[chosen];
  used[chosen] += size;
  elementSizes[elementCount] = size;
  elementBlocks[elementCount] = chosen;
  ++elementCount;
  return GPUBufferRef{deviceBlocks[chosen].buffer, offset, 0};
}

int64_t GPUMemoryStack::pushArray(int64_t ignored, int64_t count, const int64_t* sizes, GPUBufferRef* refs) {
  return pushRefs(count, sizes, refs, nullptr);
}

int64_t GPUMemoryStack::pushRefs(int64_t count, const int64_t* sizes, GPUBufferRef* refs,
                                 GPUBufferRef* const* refList) {
  if (groupCount >= kMaxGroups) repeatedAssertion("GPU Memory groups overflow!", kElementsOverflowId, 0);
  int64_t taken = 0;
  try {
    for (int64_t i = 0; i < count; ++i) {
      GPUBufferRef& ref = refs ? refs[i] : *refList[i];
      if (sizes[i] == 0) {
        ref.buffer = 0;
        ref.index = 0;
        continue;
      }
      GPUBufferRef element = allocateElement(sizes[i]);
      ++taken;
      ref.buffer = element.buffer;
      ref.index = element.index >> ref.shift;
    }
  } catch (...) {
    // No group is opened: what this push took goes back before the error leaves.
    while (taken-- > 0) releaseNewestElement();
    throw;
  }
  groupElements[groupCount] = taken;
  return groupCount++;
}

bool GPUMemoryStack::releaseNewestElement() {
  if (elementCount < 1) repeatedAssertion("ElemsCount out of range", kElemsCountId, 0);
  --elementCount;
  int64_t block = elementBlocks[elementCount];
  if (block < 0) return false;  // a recorded leaf's element
  used[block] -= elementSizes[elementCount];
  return used[block] == 0 && blockSizes[block] < nextBlockSize;
}

int64_t GPUMemoryStack::popGroup() {
  if (groupCount < 1) {
    showErrorAlert("Assertion failed!", "GPU stack imbalance", nullptr, -1, kImbalanceId, 0);
    return 0;
  }
  // The group is closed before any device call, so a failing free leaves the stack consistent.
  --groupCount;
  bool smallBlockEmptied = false;
  for (int64_t n = groupElements[groupCount]; n > 0; --n)
    if (releaseNewestElement()) smallBlockEmptied = true;
  if (smallBlockEmptied) freeEmptyTopBlocks(requireApi());
  return 0;
}

void GPUMemoryStack::freeEmptyTopBlocks(GPUApi* api) {
  while (blockCount > 0 && used[blockCount - 1] == 0) {
    api->freeGPU(deviceBlocks[blockCount - 1].buffer);  // a throw keeps the buffer in the table
    --blockCount;
    heldBytes.fetch_sub(blockSizes[blockCount], std::memory_order_relaxed);
    deviceBlocks[blockCount] = GPUBufferRef{};
    blockSizes[blockCount] = 0;
  }
}

void GPUMemoryStack::trim() {
  if (blockCount == 0 || used[blockCount - 1] != 0) return;
  freeEmptyTopBlocks(requireApi());
}

int64_t GPUMemoryStack::totalBytes() const { return heldBytes.load(std::memory_order_relaxed); }
