#pragma once
// Small helpers shared by the device twins of the filter passes: buffer
// references moved by a number of elements, views of a given element size,
// and the check that the calling thread can launch the kernel sets at all.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_leaf_batch.h"

// The reference moved on by `elements` of its own element size.
inline GPUBufferRef deviceAt(const GPUBufferRef& ref, int64_t elements) {
  return GPUBufferRef{ref.buffer, ref.index + elements, ref.shift};
}
// Empty references the scratch stack fills as float, byte or 32-bit views.
inline GPUBufferRef floatView() { return GPUBufferRef{0, 0, 2}; }
inline GPUBufferRef byteView() { return GPUBufferRef{0, 0, 0}; }
inline GPUBufferRef wordView() { return GPUBufferRef{0, 0, 2}; }
// A byte count as the copy calls take it.
inline uint32_t deviceBytes(int64_t bytes) { return static_cast<uint32_t>(bytes); }

// Throws GPUError {device, gekThreadIsNotInitialized} unless the calling
// thread holds a device slot with limits and its interface has the math and
// main filter kernel sets (and, when asked, the block-matching set).
void requireDeviceKernelSets(bool withBlockMatching);

// The tile area a device pass takes at most: max(largestLeaf, min(budget /
// bytesPerSample / workers per device, frameArea)), budget being the memory
// budget of the calling thread's device (or the engine's test budget); the
// budget's share is also kept to what lets a plane of the tile's area in
// floats fit the device's largest allocation.
int64_t deviceTileArea(int64_t bytesPerSample, int64_t largestLeaf, int64_t frameArea);
// Device bytes the scratch of a batch of a tile's leaves may take: the
// tile's share (tileArea x bytesPerSample), or more when the worker's share
// of the device memory budget holds more beside what stack has in use (the
// leaves' own borders make their scratch larger than the tile's).
// It is at most kLeafBatchArenas times the device's largest allocation.
constexpr int64_t kLeafBatchArenas = 8;
int64_t leafBatchBytes(int64_t bytesPerSample, int64_t tileArea, const GPUMemoryStack& stack);
// The largest source area of a finest-level tile of the grid.
class TileGrid;
int64_t largestLeafArea(const TileGrid& grid);

// Host staging memory of one device call, page-locked where the device
// layer allows; freed with the object.
class HostStaging {
 public:
  HostStaging(int64_t bytes, uint32_t code);
  ~HostStaging();
  HostStaging(const HostStaging&) = delete;
  HostStaging& operator=(const HostStaging&) = delete;
  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
};

// A packed device plane of rows x width samples of bps bytes into the rows
// of a host plane of pitch bytes, in one download (through staging, of as
// many bytes, when the host rows are not contiguous).
class GPUApi;
void downloadRectToHost(GPUApi* api, const GPUBufferRef& plane, int64_t width, int64_t rows, int64_t bps, void* staging,
                        uint8_t* to, int64_t pitch);

// The leaves of a tile in batches (GPULeafBatch): recordLeaf(leaf, stack)
// queues a leaf's device steps with scratch from a stack of its own; a batch
// takes leaves until their scratch reaches batchBytes (one at least, maxBatch
// at most) and runs them with scratch from gpuStack; leavesRan(first, last)
// follows each run.
template <class Record, class Ran>
void runLeafBatches(const std::vector<const TileDescriptor*>& leaves, int64_t batchBytes, size_t maxBatch,
                    GPUMemoryStack* gpuStack, Record&& recordLeaf, Ran&& leavesRan) {
  for (size_t next = 0; next < leaves.size();) {
    const size_t first = next;
    GPULeafBatch batch;
    std::vector<std::unique_ptr<GPUMemoryStack>> stacks;
    for (; next < leaves.size() && (next == first || (next - first < maxBatch && batch.scratchBytes() < batchBytes));
         ++next) {
      stacks.push_back(std::make_unique<GPUMemoryStack>());
      batch.beginLeaf(stacks.back().get());
      recordLeaf(*leaves[next], stacks.back().get());
      batch.endLeaf();
    }
    batch.run(gpuStack);
    leavesRan(first, next);
  }
}
