#pragma once
// The main filter kernel set's interface, one implementation per device
// interface, reached through filterKernelSets (indexed by GPUApiKind; null
// while the set is not registered on that interface). A set object carries
// no data and is never deleted.
//
// Declared so far: the operations the device layer calls. The launchers,
// one per kernel in kernel order, come before them in the set's slot order.
#include "gpu/device/gpu_api.h"

class GPUFilterAPI {
 public:
  // Launches the set's first kernel with one work item on the calling
  // thread's current queue and returns the launch's event (OpenCL); a null
  // event and no work on CUDA. Throws GPUError on failure.
  virtual GPUEvent enqueueDummyKernel() = 0;

 protected:
  ~GPUFilterAPI() = default;
};

extern GPUFilterAPI* filterKernelSets[2];
