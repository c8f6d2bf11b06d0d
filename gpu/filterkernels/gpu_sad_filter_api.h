#pragma once
// The block-matching kernel set's interface: one launcher per kernel in
// kernel order (slot N launches sadKernelN with the grid, the block and the
// kernel's arguments), then getWorkGroupSizes and uploadConstants. One
// implementation per device interface (CudaSADFilterAPI,
// OpenCLSADFilterAPI), reached through sadKernelSets indexed by GPUApiKind
// (null while the set is not registered on that interface). A set object
// carries no data and is never deleted. The engine reaches the kernels only
// through the block-matching front ends (sad_front_ends.h).
//
// Two constant tables per context: table 0, the pattern-pass offsets (30720
// bytes, int32 dx [3 planes][5 levels][8 passes][32], then dy), read by
// kernel 0; table 1, the sector counts of the two sectored search tables
// (128 bytes, 16 int32 per table), read by kernel 4. On CUDA they are module
// globals; on OpenCL read-only buffers that the launchers of kernels 0 and 4
// add as the last argument (null before the first upload).
//
// Every operation works on the calling thread's context and throws GPUError
// (reported once) on failure: without kernel data for the thread {0x7F or
// 0xFF, gekThreadIsNotInitialized}; a refused launch {device,
// gekNativeError, result} with the tag "L" (CUDA), "A<i>" or "E" (OpenCL);
// an upload beyond a table's size {device, gekIncorrectSymbolSize}; a
// failed upload {device, gekNativeError, result} (CUDA: any result but 0,
// 700 included; OpenCL: tag "1" release, "2" creation, "3" write).
#include <cstdint>

#include "gpu/device/gpu_api.h"
#include "gpu/filterkernels/gpu_dim3.h"

// Argument groups: a buffer is (handle, element index).
#define VV_SAD_BUFFER(name) uint64_t name##Base, int64_t name##Offset
#define VV_SAD_ARGS(name) name##Base, name##Offset

// One entry per kernel: number, parameter list, argument list.
#define VV_SAD_KERNELS(X)                                                                                         \
  X(0, (VV_SAD_BUFFER(src), int32_t w, int32_t h, int32_t pass, int32_t count, int32_t offsetIndex,              \
        VV_SAD_BUFFER(dst)),                                                                                      \
    (VV_SAD_ARGS(src), w, h, pass, count, offsetIndex, VV_SAD_ARGS(dst)))                                         \
  X(1, (VV_SAD_BUFFER(plane), int32_t w, int32_t h, int32_t stride, int32_t B, int32_t count,                    \
        VV_SAD_BUFFER(offsets), VV_SAD_BUFFER(out)),                                                              \
    (VV_SAD_ARGS(plane), w, h, stride, B, count, VV_SAD_ARGS(offsets), VV_SAD_ARGS(out)))                         \
  X(2, (VV_SAD_BUFFER(plane), int32_t w, int32_t h, int32_t stride, int32_t B, int32_t count,                    \
        VV_SAD_BUFFER(offsets), VV_SAD_BUFFER(out)),                                                              \
    (VV_SAD_ARGS(plane), w, h, stride, B, count, VV_SAD_ARGS(offsets), VV_SAD_ARGS(out)))                         \
  X(3, (VV_SAD_BUFFER(sads), int32_t K, int32_t M, int32_t count, int32_t listPow2, VV_SAD_BUFFER(offsets),      \
        VV_SAD_BUFFER(dxOut), VV_SAD_BUFFER(dyOut), VV_SAD_BUFFER(sumBest), VV_SAD_BUFFER(sumWorst)),             \
    (VV_SAD_ARGS(sads), K, M, count, listPow2, VV_SAD_ARGS(offsets), VV_SAD_ARGS(dxOut), VV_SAD_ARGS(dyOut),     \
     VV_SAD_ARGS(sumBest), VV_SAD_ARGS(sumWorst)))                                                                \
  X(4, (VV_SAD_BUFFER(sads), int32_t searchTable, int32_t sectorCount, int32_t need, int32_t maxSectorPow2,      \
        VV_SAD_BUFFER(offsets), VV_SAD_BUFFER(sectorLists), VV_SAD_BUFFER(dxOut), VV_SAD_BUFFER(dyOut),           \
        VV_SAD_BUFFER(directionOut)),                                                                             \
    (VV_SAD_ARGS(sads), searchTable, sectorCount, need, maxSectorPow2, VV_SAD_ARGS(offsets),                      \
     VV_SAD_ARGS(sectorLists), VV_SAD_ARGS(dxOut), VV_SAD_ARGS(dyOut), VV_SAD_ARGS(directionOut)))                \
  X(5, (VV_SAD_BUFFER(sumBest), VV_SAD_BUFFER(sumWorst), int32_t count, float scale, float t0, float t1,         \
        VV_SAD_BUFFER(frac)),                                                                                     \
    (VV_SAD_ARGS(sumBest), VV_SAD_ARGS(sumWorst), count, scale, t0, t1, VV_SAD_ARGS(frac)))                       \
  X(6, (VV_SAD_BUFFER(frac), VV_SAD_BUFFER(direction), int32_t nbx, int32_t nby, float c,                        \
        float sectorDistanceScale, float agreementLow, float agreementHigh, VV_SAD_BUFFER(weight)),               \
    (VV_SAD_ARGS(frac), VV_SAD_ARGS(direction), nbx, nby, c, sectorDistanceScale, agreementLow, agreementHigh,    \
     VV_SAD_ARGS(weight)))                                                                                        \
  X(7, (VV_SAD_BUFFER(dst), int32_t w, int32_t h, int32_t stride, int32_t B, int32_t K, VV_SAD_BUFFER(weights),  \
        VV_SAD_BUFFER(dxList), VV_SAD_BUFFER(dyList), VV_SAD_BUFFER(window), VV_SAD_BUFFER(src)),                 \
    (VV_SAD_ARGS(dst), w, h, stride, B, K, VV_SAD_ARGS(weights), VV_SAD_ARGS(dxList), VV_SAD_ARGS(dyList),        \
     VV_SAD_ARGS(window), VV_SAD_ARGS(src)))

#define VV_SAD_EXPAND(...) __VA_ARGS__

inline constexpr int kSADKernelSetSize = 8;
inline constexpr int kSADConstantTableCount = 2;
inline constexpr uint64_t kSADPassOffsetBytes = 30720;
inline constexpr uint64_t kSADSectorCountBytes = 128;

class GPUSADFilterAPI {
 public:
#define VV_SAD_DECLARE(N, P, A) virtual void sadKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_SAD_EXPAND P) = 0;
  VV_SAD_KERNELS(VV_SAD_DECLARE)
#undef VV_SAD_DECLARE

  // 8: the calling thread's 8 maximum work-group sizes, in kernel order.
  virtual const int64_t* getWorkGroupSizes() = 0;
  // 9: copies bytes into constant table `table` (0 or 1) of the calling
  // thread's context; the copy is ordered before later launches.
  virtual void uploadConstants(const void* data, int32_t table, uint64_t bytes) = 0;

 protected:
  ~GPUSADFilterAPI() = default;
};

extern GPUSADFilterAPI* sadKernelSets[2];

// The set's registration on each interface (entries of the GPU core's
// ordered registration table).
void registerCudaSADKernelSet();
void unregisterCudaSADKernelSet();
void registerOpenCLSADKernelSet();
void unregisterOpenCLSADKernelSet();
