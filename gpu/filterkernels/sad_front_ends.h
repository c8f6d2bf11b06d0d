#pragma once
// The block-matching front ends: the one-call launches of the block-matching
// kernel set (gpu_sad_filter_api.h) for the device block-matching filter,
// each the device form of one step of the processor filter
// (engine/filter/blockmatch). Each takes the set of the calling thread's
// interface (sadKernelSets at GPUManager::isCurrentDeviceOpenCL), fixes the
// launch shape and passes the arguments in kernel order.
//
// w and h are the plane size, B the round's block size, s = B / 2, and the
// block grid is nbx = ceil(w / s) by nby = ceil(h / s); per-block arrays
// hold one entry per block, row by row. Byte planes are byte views, float
// planes float views, every other buffer an int32 (or uint32) view; a plane
// reference names its first inner sample and its stride counts elements;
// its border holds at least B / 4 samples. Candidate lists: 32 int32 per
// block for dx, the same for dy. SAD arrays: 896 uint32 per block.
//
// A width, height or count below 1 launches nothing. Failures throw
// GPUError: the launcher's, or, for a thread without a device slot or whose
// interface has no block-matching set, {unknown device,
// gekThreadIsNotInitialized}, reported with the front end's name.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/filterkernels/gpu_dim3.h"

using GPURef = GPUBufferRef;

// Entries per coordinate of an uploaded offset list and SADs per block.
inline constexpr int64_t kSadListCapacity = 896;
// Entries per block of a candidate list (per coordinate).
inline constexpr int64_t kSadListEntries = 32;

// Mean of src at the 24 offsets of pass `pass` of (plane, level) in table 0,
// by the processor pass's border regions (kernel 0).
void runSadPatternMean(const GPURef& src, int64_t w, int64_t h, int32_t pass, int32_t count, int32_t plane,
                       int32_t level, const GPURef& dst);
// SADs of every block of the byte plane against the first `count` offsets
// of the list (dx at 0.., dy at 896..); invalid (0xFFFFFFFF) for displaced
// blocks that leave the usable area. Kernel 1 on devices whose limits set
// cudaKernelVariants, kernel 2 elsewhere.
void runSadBlockSads(const GPURef& plane, int64_t w, int64_t h, int64_t stride, int64_t B, int64_t count,
                     const GPURef& offsets, const GPURef& out);
// Per block the K smallest valid SADs' offsets in table order (padded with
// (0, 0)), entry K (0, 0); the sum of their SADs and of the M largest valid
// SADs (kernel 3).
void runSadRingSelect(const GPURef& sads, int64_t B, int64_t K, int64_t M, int64_t count, int64_t listPow2, int64_t w,
                      int64_t h, const GPURef& offsets, const GPURef& dxOut, const GPURef& dyOut,
                      const GPURef& sumBest, const GPURef& sumWorst);
// Per block the best direction sector of search table `searchTable` and its
// `need` best offsets, (0, 0) after them; direction -1 and (0, 0) lists when
// no sector has 2 need valid SADs (kernel 4, groups of maxSectorCount32).
void runSadSectorSelect(const GPURef& sads, int64_t B, int32_t searchTable, int64_t sectorCount, int64_t need,
                        int64_t maxSectorCount32, int64_t maxSectorPow2, int64_t w, int64_t h, const GPURef& offsets,
                        const GPURef& sectorLists, const GPURef& dxOut, const GPURef& dyOut,
                        const GPURef& directionOut);
// frac = (clamp(sumWorst / (sumBest + 1e-5) / scale, t0, t1) - t0) / (t1 - t0),
// 0 when t1 is not above t0 (kernel 5).
void runSadBlockScore(const GPURef& sumBest, const GPURef& sumWorst, int64_t nbx, int64_t nby, const GPURef& frac,
                      float scale, float t0, float t1);
// Block weights from the fractions and directions by the neighbourhood
// agreement of radius 3 (kernel 6, one 7 x 7 group per block).
void runSadAgreement(const GPURef& frac, const GPURef& direction, int64_t nbx, int64_t nby, float sectorDistanceScale,
                     float agreementLow, float c, float agreementHigh, const GPURef& weight);
// Every inner sample of dst: the window-weighted blend of the K candidates
// of the blocks covering it (times the block weights; 1 when weights has no
// buffer) over K times their windows (kernel 7). src's border must be
// mirrored by B / 4; dst and src share the stride.
void runSadBlockBlend(const GPURef& dst, int64_t w, int64_t h, int64_t stride, int64_t B, int64_t K,
                      const GPURef& weights, const GPURef& dxList, const GPURef& dyList, const GPURef& window,
                      const GPURef& src);
