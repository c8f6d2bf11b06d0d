#pragma once
// Small helpers shared by the device twins of the filter passes: buffer
// references moved by a number of elements, views of a given element size,
// and the check that the calling thread can launch the kernel sets at all.
#include <cstdint>
#include <vector>

#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/gpu_memory_stack.h"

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
// budget of the calling thread's device (or the engine's test budget).
int64_t deviceTileArea(int64_t bytesPerSample, int64_t largestLeaf, int64_t frameArea);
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

// Leaves of a tile in flight side by side on an OpenCL device, each lane
// with a queue, scratch stack and leaf buffers of its own: one leaf's
// launches are too small to keep the device busy one after another.
inline constexpr int64_t kMaxDeviceLanes = 16;

// A leaf's source size and inner rectangle: what its launch shapes follow.
struct LeafShape {
  int64_t width, height, left, top, innerWidth, innerHeight;
  bool operator==(const LeafShape& o) const {
    return width == o.width && height == o.height && left == o.left && top == o.top &&
           innerWidth == o.innerWidth && innerHeight == o.innerHeight;
  }
};
LeafShape leafShapeOf(const TileDescriptor& leaf);

// The queues and scratch stacks of lanes 1.. (lane 0 is the caller's).
// Going, it finishes the queues first, then gives the scratch back; errors
// on the way out are ignored (the call is failing already or its work is
// done).
class GPUApi;
class GpuMemoryStackScope;
class DeviceLanes {
 public:
  explicit DeviceLanes(GPUApi* api) : api_(api) {}
  ~DeviceLanes();
  DeviceLanes(const DeviceLanes&) = delete;
  DeviceLanes& operator=(const DeviceLanes&) = delete;
  // Lane k's (k >= 1) scratch stack, its scope for the leaf buffers, and its queue.
  GPUMemoryStack* stack(int64_t k);
  GpuMemoryStackScope& scope(int64_t k);
  void* createStream(int64_t k);

 private:
  GPUApi* api_;
  GPUMemoryStack* stacks_[kMaxDeviceLanes] = {};
  GpuMemoryStackScope* scopes_[kMaxDeviceLanes] = {};
  void* streams_[kMaxDeviceLanes] = {};
};

// The leaves of a tile (pointers to their descriptors) in order on laneCount
// lanes, leaf i on lanes[i % laneCount]: queueLeaf(leaf, lane) uploads and
// queues a leaf, finishLeaf(leaf, lane) downloads it; with every lane busy
// the oldest leaf is finished first. A leaf whose shape is not in shapesRun
// (then added) runs alone: the device builds its kernels for each launch
// shape at their first use, and first uses with other leaves in flight were
// seen to abort PoCL's processor device.
template <class Leaves, class Lanes, class Queue, class Finish>
void runLeavesOnLanes(const Leaves& leaves, Lanes& lanes, int64_t laneCount, std::vector<LeafShape>& shapesRun,
                      Queue&& queueLeaf, Finish&& finishLeaf) {
  const int64_t count = static_cast<int64_t>(leaves.size());
  auto finish = [&](int64_t i) { finishLeaf(*leaves[i], lanes[i % laneCount]); };
  int64_t oldest = 0;  // leaves oldest..next-1 are in flight
  for (int64_t next = 0; next < count; ++next) {
    const LeafShape shape = leafShapeOf(*leaves[next]);
    bool fresh = false;
    if (laneCount > 1) {
      fresh = true;
      for (const LeafShape& s : shapesRun)
        if (s == shape) fresh = false;
    }
    while (oldest < next && (fresh || next - oldest >= laneCount)) finish(oldest++);
    queueLeaf(*leaves[next], lanes[next % laneCount]);
    if (fresh) {
      shapesRun.push_back(shape);
      finish(oldest++);
    }
  }
  while (oldest < count) finish(oldest++);
}
