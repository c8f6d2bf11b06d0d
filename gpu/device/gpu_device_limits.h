#pragma once
// Launch limits of one worker slot: the largest work group each kernel
// accepts on the slot's device, clamped, and a few fixed launch shapes.
// Every kernel front end reads them before it sizes a launch. Built once,
// by the thread that first acquires the slot, and only read afterwards.
#include <cstdint>

#include "gpu/device/gpu_api.h"

struct GPUDeviceLimits {
  int32_t apiKind;            // getApiKind of the thread's interface
  uint8_t clearInWideUnits;   // 1: buffers are cleared in 16-byte units
  int64_t mathLimit0;         // unclamped
  int64_t mathLimit6;         // <= 256: plane upload and download conversions (math kernels 6-11)
  int64_t mathLimit12;        // <= 256: math kernels 12-24
  int64_t mathLimit25, mathLimit26, mathLimit27;  // <= 256
  int64_t mathLimit28;                            // <= 256: math kernels 28-30
  int64_t mathLimit31, mathLimit32, mathLimit33;  // <= 256
  int64_t mathLimit42;                            // <= 256
  int64_t mathLimit34;                            // <= 256: math kernels 34-35
  int64_t mathLimit36, mathLimit37, mathLimit38, mathLimit39;  // <= 256
  int64_t mathLimit41, mathLimit40, mathLimit43;               // <= 256
  int64_t mathLimit48, mathLimit49, mathLimit50;               // <= 256
  int64_t mathLimit47;                                         // <= 256
  int64_t mathLimit52, mathLimit53, mathLimit54;               // unclamped
  int32_t reserved0;
  int64_t filterLimit3;         // <= 128: column box filters
  int64_t columnRowsPerThread;  // 16
  int32_t reserved1;
  int64_t filterLimit11;   // <= 256: row box filters
  int64_t filterLimit12;   // <= 512: row box filters
  int64_t filterLimit17;   // <= 256: angled box filters
  int64_t isOpenCLDevice;  // 1 on OpenCL: the single-pass diagonal box filter
  uint8_t byteIndexKernels;  // 1: byte-sized index buffers and filter kernels 31, 33, 35
  int64_t filterLimit33, filterLimit31, filterLimit35;  // <= 256
  int64_t tilePassMode;  // 2 on CUDA, 0 on OpenCL: the engine's device tile pass variant
  uint8_t reserved2;     // 1
  int64_t filterLimit37;      // <= 256
  int64_t motionBatchLimit;   // 700: motion search batches
  int64_t motionLimit0;       // unclamped
  int64_t motionLimit1;       // unclamped: border mirroring
  int64_t motionRowsPerThread;  // 16
  int64_t motionLimit2By16;     // motion kernel 2 / 16
  int64_t motionGroupWidth;     // 32: motion kernel 19
  int64_t motionLimit19By32;    // motion kernel 19 / 32
  int64_t motionLimit5;         // <= 256: motion kernels 5-17
  uint8_t cudaKernelVariants;   // 1 on CUDA: motion kernels 10 and 12, the CUDA block-matching kernel
  int64_t motionLimit22;        // <= 256
  int64_t motionGroupSize22;    // 32 on CUDA, 64 on OpenCL
  int64_t motionLimit23;        // <= 256
  int64_t motionGroupSize23;    // 32 on CUDA, 64 on OpenCL
};

inline constexpr int kMathKernelCount = 56;
inline constexpr int kFilterKernelCount = 38;
inline constexpr int kMotionKernelCount = 24;

// Where createDeviceLimits reads the calling thread's work-group sizes: per
// interface, the math, filter and motion kernel sets' getWorkGroupSizes
// (56, 38 and 24 values in kernel order, as recorded when the thread's
// kernels were looked up; they throw GPUError for a thread without kernel
// data). The kernel sets fill these at registration; tests supply their own.
// A set that is not there counts as work-group sizes 0.
struct GPUWorkGroupSizeSources {
  const int64_t* (*math)() = nullptr;
  const int64_t* (*filter)() = nullptr;
  const int64_t* (*motion)() = nullptr;
};
extern GPUWorkGroupSizeSources gpuWorkGroupSizeSources[2];

// The limits of the calling thread's device, which holds a fresh context on
// an interface of this kind (the GPU manager's makeLimits). A thread without
// context gets the interface's GPUError; nothing is left allocated then.
GPUDeviceLimits* createDeviceLimits(GPUApiKind kind);
// Frees limits from createDeviceLimits; null is fine.
void deleteDeviceLimits(GPUDeviceLimits* limits);
// The limits of the calling thread's slot; null without a GPU manager or a slot.
GPUDeviceLimits* currentDeviceLimits();
// Beside the limits: the largest single buffer of the calling thread's
// device in bytes (GPUManager::getLargestAllocation); 0 = no cap known.
int64_t currentLargestAllocation();
