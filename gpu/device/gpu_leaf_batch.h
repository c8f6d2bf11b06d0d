#pragma once
// Leaf batches: the device steps of many leaves of a tile in few launches.
// Each leaf is recorded on its own, on the calling thread, exactly as the
// one-leaf road would run it (its launches, copies, uploads and downloads,
// its scratch from a stack of its own, each depth of which the recording
// takes as a pretended buffer); run() then places every leaf's scratch in
// real device memory, each depth of all leaves side by side in arenas
// within the device's largest allocation, and issues the steps of all
// leaves together: one launch per step for the leaves whose step is the
// same kernel with the same work-group shape and the same buffers, work
// group z being the leaf and the leaf's own arguments and group counts read
// from a leaf table (kernel_dialect.h). Every leaf computes what its own
// launches would have computed.
//
// While a batch records, the device layer (the kernel-set launchers and the
// copies of the interface objects) hands its calls to the batch instead of
// the driver; a call the batch cannot record is reported and thrown as
// GPUError {gekNotSupported}, so that the tile goes to the processor.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "gpu/filterkernels/gpu_dim3.h"

// The slots of a row at most (VV_LEAF_MAX_SLOTS of the kernels): a launch
// without a table has its kernel read this many zeros.
constexpr int kLeafRowMaxSlots = 64;

// The leaf table of a launch: its buffer and element (int64) index, and the
// slots of one leaf's row. A null buffer: no table, the launch's own
// arguments hold.
struct GPULeafTable {
  uint64_t buffer = 0;
  int64_t index = 0;
  int32_t slots = 0;
};

// One argument of a launch as the kernel-set launchers pass it.
struct GPULeafArgument {
  uint64_t bits = 0;    // the value, zero-extended
  uint8_t bytes = 0;    // 4 or 8
  bool handle = false;  // a buffer handle (the next argument is its element index)
  bool isFloat = false;
};

// A kernel set's launcher of packed arguments (with the table appended).
using GPUPackedLaunch = void (*)(int kernel, const GPUDim3& grid, const GPUDim3& block, const GPULeafArgument* args,
                                 int count, const GPULeafTable& table);

class GPUMemoryStack;
struct GPUBufferRef;

class GPULeafBatch {
 public:
  GPULeafBatch();
  ~GPULeafBatch();
  GPULeafBatch(const GPULeafBatch&) = delete;
  GPULeafBatch& operator=(const GPULeafBatch&) = delete;

  // Records the calling thread's device calls as the next leaf's, until
  // endLeaf; stack is the leaf's own scratch stack (fresh, kept alive by the
  // caller until run() is over).
  void beginLeaf(GPUMemoryStack* stack);
  void endLeaf();
  int64_t leafCount() const { return static_cast<int64_t>(leaves_.size()); }
  // Device bytes the recorded leaves' scratch takes together in run().
  int64_t scratchBytes() const;

  // Runs the recorded leaves on the calling thread's device, their scratch
  // and the leaf tables taken from scratch (given back before it returns).
  // Throws GPUError as the device calls do.
  void run(GPUMemoryStack* scratch);

  // The batch recording on the calling thread, or null.
  static GPULeafBatch* recording();

  // ---- called by the device layer while recording
  // usesGroupCount: leaves of different grids do not share the launch;
  // groupFree: they may share it with different work-group widths (the
  // launch takes the widest).
  void recordLaunch(GPUPackedLaunch launch, bool usesGroupCount, bool groupFree, int kernel, const GPUDim3& grid,
                    const GPUDim3& block, const GPULeafArgument* args, int count);
  void recordUpload(const void* host, uint64_t buffer, uint64_t offset, uint32_t size);
  void recordDownload(uint64_t buffer, uint64_t offset, void* host, uint32_t size);
  void recordCopy(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size);
  // A pretended device buffer of size bytes (its handle), or a free of one
  // (true when it was one).
  uint64_t recordAllocation(uint64_t size);
  bool recordFree(uint64_t buffer);
  // The batch recording a leaf whose scratch stack is stack, or null. Such
  // a stack takes no device buffers: element d of it (depth d, size bytes)
  // is the start of a pretended buffer of its own, the same one whenever
  // the stack is that deep again (recordElement).
  static GPULeafBatch* recordingFor(const GPUMemoryStack* stack);
  GPUBufferRef recordElement(int64_t depth, int64_t size);
  [[noreturn]] static void unrecordable(const char* operation);

  // The launcher of the math set, whose rectangle copies (kernels 4 and 5)
  // run() turns recorded device copies into, by interface; set by the math
  // set's registration.
  static GPUPackedLaunch byteCopyLaunch[2];

  struct Op;
  struct Leaf;

 private:
  void sampleScratch();
  std::vector<std::unique_ptr<Leaf>> leaves_;
  Leaf* current_ = nullptr;
};
