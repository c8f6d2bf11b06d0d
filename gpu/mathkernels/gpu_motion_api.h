/*
 * Declares the abstract class through which host code starts 24 motion kernels on buffers passed
 * as a handle and an element offset. VV_MOTION_KERNELS(X) holds one entry per kernel with number,
 * parameters and arguments, and GPUMotionAPI expands it into pure virtual launchers. Within an
 * entry, VV_MB declares a buffer pair and VV_MA passes it on, so both lists are written with the
 * same short names. The group macros after the list serve kernels 7 to 12, whose signatures nearly
 * coincide. Callers take the object for their interface from gpuMotionAPIs after its set has been
 * registered.
 */
#pragma once
// The motion kernel set's interface: one launcher per kernel in kernel order
// (slot N launches motion kernel N with the grid, the block and the kernel's
// arguments), then getWorkGroupSizes. One implementation per device
// interface (CudaMotionAPI, OpenCLMotionAPI), reached through gpuMotionAPIs
// indexed by GPUApiKind (null until that interface's set is registered). A
// set object carries no data and is never deleted.
//
// Every operation works on the calling thread's context and throws GPUError
// (reported once) on failure: without kernel data for the thread {0x7F or
// 0xFF, gekThreadIsNotInitialized}, a refused launch {device,
// gekNativeError, result} with the tag "L" (CUDA), "A<i>" or "E" (OpenCL).
//
// A buffer argument is the pair (name, nameOffset): the buffer's handle and
// the element index of its first element, counted in its element type
// (bytes for marks and 8-bit planes, floats for float planes, int32 for
// everything else). 64-bit scalars (the vector-field bases) are passed as
// 8-byte arguments, other scalars as int32.
//
// Kernel 17 takes one buffer more than its first form: chosenSAD, the cost
// kernel 16 chose, which a window-refined block keeps when its window search
// measured nothing.
#include <cstdint>

#include "gpu/filterkernels/gpu_dim3.h"

// Declares one buffer pair. The ## operator joins Offset to the given name, so VV_MB(src) becomes
// uint64_t src, int64_t srcOffset. The handle keeps the bare name here, whereas the math list
// calls it srcBase.
#define VV_MB(name) uint64_t name, int64_t name##Offset
// Passes on the pair that VV_MB declared: VV_MA(src) becomes src, srcOffset. An entry must name
// its buffers in the same order in both lists. A misspelt name fails to compile in a forwarding
// override, but two exchanged buffers do not, because the pairs have identical types.
#define VV_MA(name) name, name##Offset

// One entry per kernel: number, parameter list, argument list.
#define VV_MOTION_KERNELS(X)                                                                                         \
  X(0, (VV_MB(src), VV_MB(dst), int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch),                  \
    (VV_MA(src), VV_MA(dst), width, height, srcPitch, dstPitch))                                                     \
  X(1, (VV_MB(plane), int32_t width, int32_t height, int32_t pitch, int32_t border),                                 \
    (VV_MA(plane), width, height, pitch, border))                                                                    \
  X(2, (VV_MB(plane), int32_t width, int32_t height, int32_t pitch, int32_t border),                                 \
    (VV_MA(plane), width, height, pitch, border))                                                                    \
  X(3, (VV_MB(plane), int32_t width, int32_t height, int32_t pitch, int32_t border),                                 \
    (VV_MA(plane), width, height, pitch, border))                                                                    \
  X(4, (VV_MB(plane), int32_t width, int32_t height, int32_t pitch, int32_t border),                                 \
    (VV_MA(plane), width, height, pitch, border))                                                                    \
  X(5,                                                                                                               \
    (int32_t width, int32_t height, VV_MB(blockDX), VV_MB(blockDY), int64_t vectorBase, int32_t blocksPerRow,        \
     int32_t blockRows, VV_MB(marks), VV_MB(dstX), VV_MB(dstY), VV_MB(startX), VV_MB(startY)),                       \
    (width, height, VV_MA(blockDX), VV_MA(blockDY), vectorBase, blocksPerRow, blockRows, VV_MA(marks), VV_MA(dstX), \
     VV_MA(dstY), VV_MA(startX), VV_MA(startY)))                                                                     \
  X(6,                                                                                                               \
    (VV_MB(marks), int32_t width, int32_t height, VV_MB(blockDX), VV_MB(blockDY), int64_t vectorBase,               \
     int32_t blocksPerRow, int32_t blockRows, VV_MB(dstX32), VV_MB(dstY32), VV_MB(startX32), VV_MB(startY32)),      \
    (VV_MA(marks), width, height, VV_MA(blockDX), VV_MA(blockDY), vectorBase, blocksPerRow, blockRows,              \
     VV_MA(dstX32), VV_MA(dstY32), VV_MA(startX32), VV_MA(startY32)))                                                \
  X(7, (VV_MOTION_START_PARAMETERS(dstX, dstY, startX, startY)), (VV_MOTION_START_ARGUMENTS(dstX, dstY, startX, startY))) \
  X(8, (VV_MOTION_START_PARAMETERS(dstX32, dstY32, startX32, startY32)),                                             \
    (VV_MOTION_START_ARGUMENTS(dstX32, dstY32, startX32, startY32)))                                                 \
  X(9, (VV_MOTION_STEP_PARAMETERS), (VV_MOTION_STEP_ARGUMENTS))                                                      \
  X(10, (VV_MOTION_STEP_PARAMETERS), (VV_MOTION_STEP_ARGUMENTS))                                                     \
  X(11, (VV_MOTION_WINDOW_STEP_PARAMETERS), (VV_MOTION_WINDOW_STEP_ARGUMENTS))                                       \
  X(12, (VV_MOTION_WINDOW_STEP_PARAMETERS), (VV_MOTION_WINDOW_STEP_ARGUMENTS))                                       \
  X(13,                                                                                                              \
    (VV_MB(marks), int32_t step, int32_t blockCount, VV_MB(startSAD), VV_MB(startX), VV_MB(startY), VV_MB(stepSAD), \
     VV_MB(bestSAD), VV_MB(bestX), VV_MB(bestY)),                                                                    \
    (VV_MA(marks), step, blockCount, VV_MA(startSAD), VV_MA(startX), VV_MA(startY), VV_MA(stepSAD), VV_MA(bestSAD), \
     VV_MA(bestX), VV_MA(bestY)))                                                                                    \
  X(14,                                                                                                              \
    (VV_MB(src), VV_MB(dst), int32_t width, int32_t pitch, int32_t height, VV_MB(blockDX), VV_MB(blockDY),          \
     VV_MB(blockDXTest), VV_MB(blockDYTest), int64_t vectorBase, int32_t blockCount, VV_MB(dstX), VV_MB(dstY),      \
     VV_MB(testSAD)),                                                                                                \
    (VV_MA(src), VV_MA(dst), width, pitch, height, VV_MA(blockDX), VV_MA(blockDY), VV_MA(blockDXTest),              \
     VV_MA(blockDYTest), vectorBase, blockCount, VV_MA(dstX), VV_MA(dstY), VV_MA(testSAD)))                          \
  X(15,                                                                                                              \
    (int32_t width, int32_t height, VV_MB(blockDXTest), VV_MB(blockDYTest), int64_t vectorBase, int32_t blockCount, \
     VV_MB(dstX), VV_MB(dstY), VV_MB(testSAD), VV_MB(marks), VV_MB(bestSAD), VV_MB(bestX), VV_MB(bestY)),           \
    (width, height, VV_MA(blockDXTest), VV_MA(blockDYTest), vectorBase, blockCount, VV_MA(dstX), VV_MA(dstY),       \
     VV_MA(testSAD), VV_MA(marks), VV_MA(bestSAD), VV_MA(bestX), VV_MA(bestY)))                                      \
  X(16,                                                                                                              \
    (int32_t width, int32_t height, int32_t blockCount, VV_MB(bestTestSAD), VV_MB(bestTestX), VV_MB(bestTestY),     \
     VV_MB(startTestSAD), VV_MB(oldScaleSAD), VV_MB(marks), VV_MB(bestSAD), VV_MB(bestBlockX), VV_MB(bestBlockY)),  \
    (width, height, blockCount, VV_MA(bestTestSAD), VV_MA(bestTestX), VV_MA(bestTestY), VV_MA(startTestSAD),        \
     VV_MA(oldScaleSAD), VV_MA(marks), VV_MA(bestSAD), VV_MA(bestBlockX), VV_MA(bestBlockY)))                        \
  X(17,                                                                                                              \
    (VV_MB(marks), VV_MB(dstX), VV_MB(dstY), VV_MB(bestSAD), VV_MB(bestX), VV_MB(bestY), VV_MB(blockSAD),          \
     VV_MB(blockDX), VV_MB(blockDY), int64_t vectorBase, int32_t blockCount, VV_MB(chosenSAD)),                     \
    (VV_MA(marks), VV_MA(dstX), VV_MA(dstY), VV_MA(bestSAD), VV_MA(bestX), VV_MA(bestY), VV_MA(blockSAD),          \
     VV_MA(blockDX), VV_MA(blockDY), vectorBase, blockCount, VV_MA(chosenSAD)))                                      \
  X(18, (VV_MB(blockSAD), int64_t vectorBase, int32_t blockCount, VV_MB(sums), VV_MB(counts)),                       \
    (VV_MA(blockSAD), vectorBase, blockCount, VV_MA(sums), VV_MA(counts)))                                           \
  X(19,                                                                                                              \
    (VV_MB(blockDX), VV_MB(blockDY), VV_MB(blockDXTest), VV_MB(blockDYTest), int64_t coarseBase,                    \
     int32_t coarseBlocksX, int32_t coarseBlocksY, int64_t fineBase, int32_t fineBlocksX, int32_t fineBlocksY),     \
    (VV_MA(blockDX), VV_MA(blockDY), VV_MA(blockDXTest), VV_MA(blockDYTest), coarseBase, coarseBlocksX,             \
     coarseBlocksY, fineBase, fineBlocksX, fineBlocksY))                                                             \
  X(20,                                                                                                              \
    (VV_MB(src), VV_MB(dst), VV_MB(blockDX), VV_MB(blockDY), int32_t numBlocksX, int32_t numBlocksY, int32_t width, \
     int32_t height),                                                                                                \
    (VV_MA(src), VV_MA(dst), VV_MA(blockDX), VV_MA(blockDY), numBlocksX, numBlocksY, width, height))                \
  X(21,                                                                                                              \
    (VV_MB(src1), VV_MB(src2), VV_MB(src3), VV_MB(dst1), VV_MB(dst2), VV_MB(dst3), VV_MB(blockDX), VV_MB(blockDY), \
     int32_t numBlocksX, int32_t numBlocksY, int32_t width, int32_t height),                                        \
    (VV_MA(src1), VV_MA(src2), VV_MA(src3), VV_MA(dst1), VV_MA(dst2), VV_MA(dst3), VV_MA(blockDX), VV_MA(blockDY), \
     numBlocksX, numBlocksY, width, height))                                                                         \
  X(22,                                                                                                              \
    (VV_MB(packed), VV_MB(blockDX), VV_MB(blockDY), VV_MB(blockDXTest), VV_MB(blockDYTest),                         \
     int32_t startScaleOffset, int32_t blockCount, int32_t sectionSize),                                            \
    (VV_MA(packed), VV_MA(blockDX), VV_MA(blockDY), VV_MA(blockDXTest), VV_MA(blockDYTest), startScaleOffset,       \
     blockCount, sectionSize))                                                                                       \
  X(23,                                                                                                              \
    (VV_MB(blockSAD), VV_MB(blockDX), VV_MB(blockDY), VV_MB(blockDstX), VV_MB(blockDstY), VV_MB(packed),           \
     int32_t blockCount, int32_t sectionSize),                                                                       \
    (VV_MA(blockSAD), VV_MA(blockDX), VV_MA(blockDY), VV_MA(blockDstX), VV_MA(blockDstY), VV_MA(packed),           \
     blockCount, sectionSize))

// Parameter groups of the list above (note the order width, pitch, height).
#define VV_MOTION_START_PARAMETERS(px, py, sx, sy)                                                           \
  VV_MB(marks), VV_MB(src), VV_MB(dst), int32_t width, int32_t pitch, int32_t height, int32_t blockCount,   \
      VV_MB(px), VV_MB(py), VV_MB(sx), VV_MB(sy), VV_MB(startSAD)
// Kernels 7 and 8 differ in four buffer names, which is why this group takes parameters: kernel 7
// passes dstX, dstY, startX, startY and kernel 8 the same names ending in 32. Both macros of the
// pair need the same four names. The preprocessor replaces px by the real name before it expands
// VV_MA, so the joined result is dstXOffset and not pxOffset. The expansion has 20 arguments: 6
// for three buffers, 4 integers and 10 for five more buffers.
#define VV_MOTION_START_ARGUMENTS(px, py, sx, sy)                                                                  \
  VV_MA(marks), VV_MA(src), VV_MA(dst), width, pitch, height, blockCount, VV_MA(px), VV_MA(py), VV_MA(sx), VV_MA(sy), \
      VV_MA(startSAD)
// Shared by kernels 9 and 10. Compared with the start group it has step between height and
// blockCount and ends with stepSAD instead of startSAD, which makes 21 parameters. The five
// integers in a row have the same type, so a caller that exchanges step and blockCount gets no
// compile error.
#define VV_MOTION_STEP_PARAMETERS                                                                                 \
  VV_MB(marks), VV_MB(src), VV_MB(dst), int32_t width, int32_t pitch, int32_t height, int32_t step,              \
      int32_t blockCount, VV_MB(dstX), VV_MB(dstY), VV_MB(startX), VV_MB(startY), VV_MB(stepSAD)
// Must keep width, pitch, height in that order, as must kernel 14, which spells out its own list.
// Kernels 1 to 4 take width, height, pitch instead, so arguments cannot be copied from one call to
// the other unchanged.
#define VV_MOTION_STEP_ARGUMENTS                                                                                  \
  VV_MA(marks), VV_MA(src), VV_MA(dst), width, pitch, height, step, blockCount, VV_MA(dstX), VV_MA(dstY),       \
      VV_MA(startX), VV_MA(startY), VV_MA(stepSAD)
// Shared by kernels 11 and 12. It has no step, and its position and start buffers carry the names
// ending in 32. The types match those of kernel 8 one for one, 20 parameters in all, and just the
// last buffer differs in name, stepSAD here and startSAD there. A call aimed at the wrong one of
// these kernels would therefore compile.
#define VV_MOTION_WINDOW_STEP_PARAMETERS                                                                        \
  VV_MB(marks), VV_MB(src), VV_MB(dst), int32_t width, int32_t pitch, int32_t height, int32_t blockCount,      \
      VV_MB(dstX32), VV_MB(dstY32), VV_MB(startX32), VV_MB(startY32), VV_MB(stepSAD)
// Adding step here by analogy with VV_MOTION_STEP_ARGUMENTS would give 21 arguments for 20
// parameters and fail to compile.
#define VV_MOTION_WINDOW_STEP_ARGUMENTS                                                                              \
  VV_MA(marks), VV_MA(src), VV_MA(dst), width, pitch, height, blockCount, VV_MA(dstX32), VV_MA(dstY32),            \
      VV_MA(startX32), VV_MA(startY32), VV_MA(stepSAD)

// Written as VV_MOTION_EXPAND P, it drops the outer parentheses that hold an entry's list together
// as a single macro argument. It has to be variadic, since each VV_MB in the list contributes a
// comma of its own: kernel 1 comes to 6 parameters and kernel 21, with eight buffers and four
// integers, to 20.
#define VV_MOTION_EXPAND(...) __VA_ARGS__

// Matches the entries 0 to 23 of VV_MOTION_KERNELS and is maintained by hand. It is also the
// number of values that getWorkGroupSizes gives, so code that walks that array can use it as the
// bound.
inline constexpr int kMotionKernelSetSize = 24;

// Abstract set of motion launchers. Kernels 0 to 23 take the first slots in list order and
// getWorkGroupSizes follows as slot 24; unlike GPUMathAPI there is no upload of constant tables.
// Moving an entry shifts the slots after it, so callers and implementations have to be rebuilt
// together.
class GPUMotionAPI {
 public:
// Makes one pure virtual function from an entry. Entry 18, for instance, becomes motionKernel18
// with grid and block, then blockSAD, blockSADOffset, vectorBase, blockCount, sums, sumsOffset,
// counts and countsOffset. There vectorBase directly follows an offset of the same type, int64_t,
// so a call that exchanges the two still compiles. A is not needed for a declaration.
#define VV_MOTION_DECLARE(N, P, A) \
  virtual void motionKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MOTION_EXPAND P) = 0;
  // Expands the list into the 24 launchers. The list itself stays defined so that an
  // implementation can expand it again to write its overrides, which keeps both sides on the same
  // signatures. A new entry leaves a class without the matching override abstract.
  VV_MOTION_KERNELS(VV_MOTION_DECLARE)
#undef VV_MOTION_DECLARE

  // 24: the calling thread's 24 maximum work-group sizes, in kernel order.
  virtual const int64_t* getWorkGroupSizes() = 0;

 protected:
  // Being protected and not virtual, it stops code from deleting a set through this interface,
  // while a derived object can still end its life as a static.
  ~GPUMotionAPI() = default;
};

// Holds one pointer per interface, so it must be indexed with 0 or 1. As an entry can be null, a
// caller has to make sure that the set for its device's interface is registered before it launches
// through the pointer.
extern GPUMotionAPI* gpuMotionAPIs[2];

// The set's registration on each interface (entries of the GPU core's
// ordered registration table).
void registerCudaMotionKernelSet();
void unregisterCudaMotionKernelSet();
// Registers separately from the CUDA set, so either interface can be available without the other.
// Nothing is returned; a caller can tell from the interface's entry in gpuMotionAPIs whether the
// set is there.
void registerOpenCLMotionKernelSet();
void unregisterOpenCLMotionKernelSet();
