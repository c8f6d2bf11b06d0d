#pragma once
// The main filter kernel set's interface: one launcher per kernel in kernel
// order (slot N launches filter kernel N with the grid, the block and the
// kernel's arguments), then enqueueDummyKernel and getWorkGroupSizes. One
// implementation per device interface (CudaFilterAPI, OpenCLFilterAPI),
// reached through filterKernelSets indexed by GPUApiKind (null while the set
// is not registered on that interface). A set object carries no data and is
// never deleted. The engine reaches the kernels only through the filter
// front ends (filter_front_ends.h).
//
// Every operation works on the calling thread's context and throws GPUError
// (reported once) on failure: without kernel data for the thread {0x7F or
// 0xFF, gekThreadIsNotInitialized}, a refused launch {device,
// gekNativeError, result} with the tag "L" (CUDA), "A<i>" or "E" (OpenCL).
//
// A buffer argument is the pair (Base, Offset): the buffer's handle and the
// element index of its first element, counted in its element type (floats;
// bytes or 32-bit words for the index planes of kernels 31 to 36).
#include <cstdint>

#include "gpu/device/gpu_api.h"
#include "gpu/filterkernels/gpu_dim3.h"

// One entry per kernel: number, parameter list, argument list.
#define VV_FILTER_KERNELS(X)                                                                                       \
  X(0, (uint64_t value), (value))                                                                                  \
  X(1, (VV_FILTER_AB, int32_t i0, int32_t i1, int32_t i2), (VV_FILTER_AB_ARGS, i0, i1, i2))                        \
  X(2, (VV_FILTER_AB, int32_t i0, int32_t i1), (VV_FILTER_AB_ARGS, i0, i1))                                        \
  X(3, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt, int32_t r), (VV_FILTER_SRC_DST_ARGS, w, h, rpt, r))  \
  X(4, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt, int32_t r), (VV_FILTER_SRC_DST_ARGS, w, h, rpt, r))  \
  X(5, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt, int32_t r, float k),                                 \
    (VV_FILTER_SRC_DST_ARGS, w, h, rpt, r, k))                                                                     \
  X(6, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt, int32_t r, float k),                                 \
    (VV_FILTER_SRC_DST_ARGS, w, h, rpt, r, k))                                                                     \
  X(7, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt), (VV_FILTER_SRC_DST_ARGS, w, h, rpt))                \
  X(8, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt), (VV_FILTER_SRC_DST_ARGS, w, h, rpt))                \
  X(9, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt, float k), (VV_FILTER_SRC_DST_ARGS, w, h, rpt, k))    \
  X(10, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t rpt), (VV_FILTER_SRC_DST_ARGS, w, h, rpt))               \
  X(11, (VV_FILTER_AB, int32_t i0, int32_t i1, int32_t i2), (VV_FILTER_AB_ARGS, i0, i1, i2))                       \
  X(12, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r), (VV_FILTER_SRC_DST_ARGS, w, h, r))                   \
  X(13, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r), (VV_FILTER_SRC_DST_ARGS, w, h, r))                   \
  X(14, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(15, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(16, (VV_FILTER_SRC_DST, int32_t w, int32_t h, float k), (VV_FILTER_SRC_DST_ARGS, w, h, k))                     \
  X(17, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, float t), (VV_FILTER_SRC_DST_ARGS, w, h, r, t))       \
  X(18, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, float t), (VV_FILTER_SRC_DST_ARGS, w, h, r, t))       \
  X(19, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, float t, float k),                                    \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, t, k))                                                                       \
  X(20, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, VV_FILTER_PLAN),                                      \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, VV_FILTER_PLAN_ARGS))                                                        \
  X(21, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, VV_FILTER_PLAN),                                      \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, VV_FILTER_PLAN_ARGS))                                                        \
  X(22, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, VV_FILTER_DIAGONAL_PLAN),                             \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, VV_FILTER_DIAGONAL_PLAN_ARGS))                                               \
  X(23, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, VV_FILTER_DIAGONAL_PLAN),                             \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, VV_FILTER_DIAGONAL_PLAN_ARGS))                                               \
  X(24, (VV_FILTER_SRC_DST, int32_t w, int32_t h, int32_t r, VV_FILTER_DIAGONAL_PLAN, float k),                    \
    (VV_FILTER_SRC_DST_ARGS, w, h, r, VV_FILTER_DIAGONAL_PLAN_ARGS, k))                                            \
  X(25, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(26, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(27, (VV_FILTER_SRC_DST, int32_t w, int32_t h, float k), (VV_FILTER_SRC_DST_ARGS, w, h, k))                     \
  X(28, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(29, (VV_FILTER_SRC_DST, int32_t w, int32_t h), (VV_FILTER_SRC_DST_ARGS, w, h))                                 \
  X(30, (VV_FILTER_SRC_DST, int32_t w, int32_t h, float k), (VV_FILTER_SRC_DST_ARGS, w, h, k))                     \
  X(31, (VV_FILTER_ARG_MAX, int32_t n, int32_t stride, int32_t count), (VV_FILTER_ARG_MAX_ARGS, n, stride, count)) \
  X(32, (VV_FILTER_ARG_MAX, int32_t n, int32_t stride, int32_t count), (VV_FILTER_ARG_MAX_ARGS, n, stride, count)) \
  X(33, (VV_FILTER_GATHER, int32_t stride, int32_t n), (VV_FILTER_GATHER_ARGS, stride, n))                         \
  X(34, (VV_FILTER_GATHER, int32_t stride, int32_t n), (VV_FILTER_GATHER_ARGS, stride, n))                         \
  X(35, (VV_FILTER_CANDIDATES, float q, int32_t stride, int32_t n), (VV_FILTER_CANDIDATES_ARGS, q, stride, n))     \
  X(36, (VV_FILTER_CANDIDATES, float q, int32_t stride, int32_t n), (VV_FILTER_CANDIDATES_ARGS, q, stride, n))     \
  X(37,                                                                                                            \
    (uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,       \
     uint64_t a8, uint64_t a9, uint64_t a10, uint64_t a11, float f0, float f1, float f2, uint64_t b0, uint64_t b1, \
     uint64_t b2, uint64_t b3, int32_t n),                                                                         \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, f0, f1, f2, b0, b1, b2, b3, n))

// Parameter groups of the list above.
#define VV_FILTER_SRC_DST uint64_t srcBase, int64_t srcOffset, uint64_t dstBase, int64_t dstOffset
#define VV_FILTER_SRC_DST_ARGS srcBase, srcOffset, dstBase, dstOffset
#define VV_FILTER_AB uint64_t aBase, int64_t aOffset, uint64_t bBase, int64_t bOffset
#define VV_FILTER_AB_ARGS aBase, aOffset, bBase, bOffset
// A direction plan as chooseDirectionalLaunch returns it.
#define VV_FILTER_PLAN int32_t dx, int32_t dy, int32_t groupWidth, int32_t linesPerGroup
#define VV_FILTER_PLAN_ARGS dx, dy, groupWidth, linesPerGroup
#define VV_FILTER_DIAGONAL_PLAN int32_t dx, int32_t groupWidth, int32_t linesPerGroup
#define VV_FILTER_DIAGONAL_PLAN_ARGS dx, groupWidth, linesPerGroup
#define VV_FILTER_ARG_MAX                                                                                      \
  uint64_t planesBase, int64_t planesOffset, uint64_t indicesBase, int64_t indicesOffset, uint64_t maximaBase, \
      int64_t maximaOffset
#define VV_FILTER_ARG_MAX_ARGS planesBase, planesOffset, indicesBase, indicesOffset, maximaBase, maximaOffset
#define VV_FILTER_GATHER                                                                                    \
  uint64_t indicesBase, int64_t indicesOffset, uint64_t planesBase, int64_t planesOffset, uint64_t dstBase, \
      int64_t dstOffset
#define VV_FILTER_GATHER_ARGS indicesBase, indicesOffset, planesBase, planesOffset, dstBase, dstOffset
#define VV_FILTER_CANDIDATES                                                                                       \
  uint64_t candidatesBase, int64_t candidatesOffset, uint64_t weightsBase, int64_t weightsOffset,                  \
      uint64_t indicesBase, int64_t indicesOffset, uint64_t maximaBase, int64_t maximaOffset, uint64_t planesBase, \
      int64_t planesOffset
#define VV_FILTER_CANDIDATES_ARGS                                                                                     \
  candidatesBase, candidatesOffset, weightsBase, weightsOffset, indicesBase, indicesOffset, maximaBase, maximaOffset, \
      planesBase, planesOffset

#define VV_FILTER_EXPAND(...) __VA_ARGS__

inline constexpr int kFilterKernelSetSize = 38;

class GPUFilterAPI {
 public:
#define VV_FILTER_DECLARE(N, P, A) \
  virtual void filterKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_FILTER_EXPAND P) = 0;
  VV_FILTER_KERNELS(VV_FILTER_DECLARE)
#undef VV_FILTER_DECLARE

  // 38: launches kernel 0 ("dummyGPUC") with one work item on the calling
  // thread's current queue and returns the launch's event (OpenCL); a null
  // event and no work on CUDA.
  virtual GPUEvent enqueueDummyKernel() = 0;
  // 39: the calling thread's 38 maximum work-group sizes, in kernel order.
  virtual const int64_t* getWorkGroupSizes() = 0;

 protected:
  ~GPUFilterAPI() = default;
};

extern GPUFilterAPI* filterKernelSets[2];

// The set's registration on each interface (entries of the GPU core's
// ordered registration table).
void registerCudaFilterKernelSet();
void unregisterCudaFilterKernelSet();
void registerOpenCLFilterKernelSet();
void unregisterOpenCLFilterKernelSet();
