#pragma once
// The motion front ends: the engine's one-call launches of motion kernels on
// the device the calling thread holds. Each takes the motion set of the
// thread's interface (gpuMotionAPIs at GPUManager::isCurrentDeviceOpenCL),
// sizes the launch from its counts and, for most, one field of the thread's
// launch limits (currentDeviceLimits), and calls one launcher with the
// buffers' handles and element indices and the scalars in the kernel's
// parameter order. Nothing is allocated, copied or waited for; launches run
// in issue order on the thread's stream or queue.
//
// Shapes (ceil in 64-bit unsigned arithmetic, min of signed 64-bit values):
//   per block (5, 6, 13, 15, 16, 17): block min(motionLimit5, n), grid ceil(n / block);
//   7: 16 items per block, block 16 min(n, 16); 8 and 14: 32 per block,
//   block 32 min(n, 8); 9/10: 32 per block, block 32 min(n, 8), 11/12: 64 per
//   block, block 256, both folded into a second grid dimension past 65535
//   groups; 19: block (min(32, fineBlocksX), min(motionLimit19By32,
//   fineBlocksY)); 22 and 23: sections of n rounded up to motionGroupSize22
//   (23), ten (five) sections, block min(motionLimit22 (23), items).
// Kernels 10 and 12 (the CUDA forms of 9 and 11) run where the limits'
// cudaKernelVariants is set, 9 and 11 elsewhere.
//
// A count, width, height or border below 1 launches nothing and throws
// nothing. Failures throw GPUError: the launcher's (reported there; the
// mirroring front ends make no second launch after a failed first), or,
// for a thread without a device slot or whose interface has no motion set,
// {unknown device, gekThreadIsNotInitialized}, reported with the front
// end's name.
//
// Buffers: marks and 8-bit planes are byte views (shift 0), float planes
// float views, every other buffer an int32 view; the kernels index them in
// those elements.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/filterkernels/gpu_dim3.h"

using GPURef = GPUBufferRef;

// The least number of blocks of a pyramid level searched on the device (700).
int64_t gpuMotionBatchLimit();

// Mirrors the border of a padded 8-bit plane (element index at pixel (0,
// 0), pitch in bytes): rows (kernel 1), then columns over the padded height
// (kernel 2). mirrorBorders8Gpu: the same for a float plane (kernels 3 and
// 4, pitch in bytes, a multiple of 4).
void mirrorBordersGpu(const GPURef& plane, int32_t width, int32_t height, int32_t pitch, int32_t border);
void mirrorBorders8Gpu(const GPURef& plane, int32_t width, int32_t height, int32_t pitch, int32_t border);

void runMotionKernel5(int32_t width, int32_t height, const GPURef& blockDX, const GPURef& blockDY, int64_t vectorBase,
                      int32_t blocksPerRow, int32_t blockRows, const GPURef& marks, const GPURef& dstX,
                      const GPURef& dstY, const GPURef& startX, const GPURef& startY);
void runMotionKernel6(const GPURef& marks, int32_t width, int32_t height, const GPURef& blockDX, const GPURef& blockDY,
                      int64_t vectorBase, int32_t blocksPerRow, int32_t blockRows, const GPURef& dstX32,
                      const GPURef& dstY32, const GPURef& startX32, const GPURef& startY32);
void runMotionKernel7(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                      int32_t height, int32_t blockCount, const GPURef& dstX, const GPURef& dstY, const GPURef& startX,
                      const GPURef& startY, const GPURef& startSAD);
void runMotionKernel8(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                      int32_t height, int32_t blockCount, const GPURef& dstX32, const GPURef& dstY32,
                      const GPURef& startX32, const GPURef& startY32, const GPURef& startSAD);
void runMotionKernels9and10(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                            int32_t height, int32_t step, int32_t blockCount, const GPURef& dstX, const GPURef& dstY,
                            const GPURef& startX, const GPURef& startY, const GPURef& stepSAD);
void runMotionKernels11and12(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                             int32_t height, int32_t blockCount, const GPURef& dstX32, const GPURef& dstY32,
                             const GPURef& startX32, const GPURef& startY32, const GPURef& stepSAD);
void runMotionKernel13(const GPURef& marks, int32_t step, int32_t blockCount, const GPURef& startSAD,
                       const GPURef& startX, const GPURef& startY, const GPURef& stepSAD, const GPURef& bestSAD,
                       const GPURef& bestX, const GPURef& bestY);
void runMotionKernel14(const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch, int32_t height,
                       const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int64_t vectorBase, int32_t blockCount, const GPURef& dstX,
                       const GPURef& dstY, const GPURef& testSAD);
void runMotionKernel15(int32_t width, int32_t height, const GPURef& blockDXTest, const GPURef& blockDYTest,
                       int64_t vectorBase, int32_t blockCount, const GPURef& dstX, const GPURef& dstY,
                       const GPURef& testSAD, const GPURef& marks, const GPURef& bestSAD, const GPURef& bestX,
                       const GPURef& bestY);
void runMotionKernel16(int32_t width, int32_t height, int32_t blockCount, const GPURef& bestTestSAD,
                       const GPURef& bestTestX, const GPURef& bestTestY, const GPURef& startTestSAD,
                       const GPURef& oldScaleSAD, const GPURef& marks, const GPURef& bestSAD, const GPURef& bestBlockX,
                       const GPURef& bestBlockY);
// chosenSAD: the cost kernel 16 chose (see GPUMotionAPI).
void runMotionKernel17(const GPURef& marks, const GPURef& dstX, const GPURef& dstY, const GPURef& bestSAD,
                       const GPURef& bestX, const GPURef& bestY, const GPURef& blockSAD, const GPURef& blockDX,
                       const GPURef& blockDY, int64_t vectorBase, int32_t blockCount, const GPURef& chosenSAD);
void runMotionKernel19(const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int64_t coarseBase, int32_t coarseBlocksX, int32_t coarseBlocksY,
                       int64_t fineBase, int32_t fineBlocksX, int32_t fineBlocksY);
void runMotionKernel22(const GPURef& packed, const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int32_t startScaleOffset, int32_t blockCount);
void runMotionKernel23(const GPURef& blockSAD, const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDstX,
                       const GPURef& blockDstY, const GPURef& packed, int32_t blockCount);

// The folding of kernels 9 to 12: g work groups as (ceil(g / t), t, 1) with
// the t of 1, 2, 4, ..., 256 that keeps grid.x within 65535 with the least
// waste (the smallest on ties; 1 when g fits or none does).
GPUDim3 foldMotionGrid(int64_t groups);
