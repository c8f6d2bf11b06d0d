// The device block-matching filter: the processor filter's steps as launches
// of the block-matching, filter, math and motion kernel sets.
#include "gpu/filterkernels/sad_filter_gpu.h"

#include <cmath>
#include <cstring>

#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/filter/blockmatch/sad_filter_statics.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/filterkernels/sad_front_ends.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "gpu/mathkernels/math_front_ends.h"
#include "gpu/mathkernels/motion_front_ends.h"

using namespace sad_filter_detail;

namespace {

// The window bytes hold a 32 x 32 window of floats (32 * 32 * 4 = 4096), so a table's N may not
// exceed 32.
constexpr uint32_t kUploadStagingCode = 0x5AD70301u;
constexpr int64_t kWindowBytes = 4096;
// Room for dx and dy of 896 offsets: 2 * 896 * 4 = 7168. The kernels look for dy at place 896, so
// the table's capacity has to stay equal to kSadListCapacity.
constexpr int64_t kListBytesReserved = 7168;
// 16 sectors of 136 int32 entries: 16 * 136 * 4 = 8704.
constexpr int64_t kSectorListBytes = 8704;
constexpr int64_t kEntriesPerBlock = kSadListEntries;
// The work planes' border (as on the processor).
constexpr int64_t kBorder = 8;

GPUApi& currentApi() { return *currentGpuApi(gpuManager); }

// Looks the set up by the interface of the current device. Without a manager the kind is 0; a null
// set throws "thread is not initialized" under the caller's name instead of being dereferenced.
GPUSADFilterAPI& currentSet(const char* operation) {
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  GPUSADFilterAPI* set = sadKernelSets[kind];
  if (!set) {
    const uint8_t device = kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
    throwKernelSetError(GPUError::makeCode(device, gekThreadIsNotInitialized), operation, nullptr);
  }
  return *set;
}

// Copy sizes are 32-bit byte counts, so one transfer has to stay below 4 GiB; a larger value would
// wrap silently.
uint32_t bytes32(int64_t n) { return static_cast<uint32_t>(n); }

GPUBufferRef view(int32_t shift) { return GPUBufferRef{0, 0, shift}; }

}  // namespace

// ---- helpers

void sadGpuCopyIn(const GPUPaddedPlane& plane, const GPUBufferRef& packed) {
  // The source comes first, then the destination. Both pitches are in bytes: packed rows lie width
  // * 4 apart, plane rows plane.stride. Only the inner area is filled, so the border needs a
  // mirror call before a kernel reads it.
  copyRectOnGPU(packed, 0, 0, static_cast<int32_t>(plane.width * 4), plane.origin, 0, 0,
                static_cast<int32_t>(plane.stride), static_cast<int32_t>(plane.width),
                static_cast<int32_t>(plane.height));
}

void sadGpuCopyOut(const GPUPaddedPlane& plane, const GPUBufferRef& packed) {
  copyRectOnGPU(plane.origin, 0, 0, static_cast<int32_t>(plane.stride), packed, 0, 0,
                static_cast<int32_t>(plane.width * 4), static_cast<int32_t>(plane.width),
                static_cast<int32_t>(plane.height));
}

void sadGpuMirrorFloat(const GPUPaddedPlane& plane, int64_t n) {
  mirrorBorders8Gpu(plane.origin, static_cast<int32_t>(plane.width), static_cast<int32_t>(plane.height),
                    static_cast<int32_t>(plane.stride), static_cast<int32_t>(n));
}

void sadGpuMirrorBytes(const GPUPaddedPlane& plane, int64_t n) {
  mirrorBordersGpu(plane.origin, static_cast<int32_t>(plane.width), static_cast<int32_t>(plane.height),
                   static_cast<int32_t>(plane.stride), static_cast<int32_t>(n));
}

void sadGpuQuantizePlane(const SADGpuContext* context, const GPUBufferRef& src, const GPUPaddedPlane& plane,
                         const GPUBufferRef& scratch, const GPUBufferRef& minMax) {
  const int64_t n = context->width * context->height;
  // The range must be found first: these kernels leave it in minMax, from which the next launch
  // scales the samples to bytes.
  runMathKernels45and46(src, scratch, minMax, n);
  runMathKernel35(src, minMax, static_cast<int32_t>(context->width * 4), plane.origin,
                  static_cast<int32_t>(plane.stride), static_cast<int32_t>(context->width), context->height);
}

// ---- tables and context

void sadUploadSearchTables(const SADFilterParams* params0, const SADFilterParams* params1,
                           const SADFilterParams* params2, SADGpuTables* tables, GrowingMemoryStack* cpuStack,
                           GpuMemoryStackScope* gpuScope) {
  GPUSADFilterAPI& set = currentSet("sadUploadSearchTables");
  const SADFilterStatics& statics = sadFilterStatics();
  const SADFilterParams* params[3] = {params0, params1, params2};

  MemoryStackScope hostScope(cpuStack);
  int32_t* offsets = nullptr;
  int32_t* counts = nullptr;
  hostScope.take(kUploadStagingCode, &offsets, int64_t(kSADPassOffsetBytes), &counts, int64_t(kSADSectorCountBytes),
                 nullptr);
  // Places 24..31 of every pass are never read; they are cleared all the same.
  std::memset(offsets, 0, kSADPassOffsetBytes);
  std::memset(counts, 0, kSADSectorCountBytes);
  // All dx values come first, then all dy values, so the y of a place lies kHalf places after its
  // x.
  constexpr int64_t kHalf = int64_t(kSADPassOffsetBytes) / 8;  // int32 places per coordinate
  for (int64_t p = 0; p < 3; ++p) {
    // A plane without params keeps the zeros of the memset, that is, the offset (0, 0) for all its
    // pairs.
    if (!params[p]) continue;
    for (int64_t level = 0; level < kSADLevelCount; ++level)
      for (int64_t pass = 0; pass < kSADPassCount; ++pass)
        for (int64_t k = 0; k < kSADUsedPairCount; ++k) {
          // runSadPatternMean computes the same index without k, so the two must change together.
          // Plane 1, level 2, pass 3, pair 5 gives 1280 + 512 + 96 + 5 = 1893.
          const int64_t place = p * 1280 + level * 256 + pass * 32 + k;
          offsets[place] = params[p]->passOffsets[level][pass][k][0];
          offsets[kHalf + place] = params[p]->passOffsets[level][pass][k][1];
        }
  }
  const SADSearchPattern* rounds[2] = {&statics.tableA, &statics.tableB};
  // Each table owns 16 places, table B starting at 16; the bound on s keeps table A's counts out
  // of them.
  for (int t = 0; t < 2; ++t)
    for (int64_t s = 0; s < rounds[t]->sectorCount && s < 16; ++s) counts[t * 16 + s] = rounds[t]->sectorCounts[s];
  set.uploadConstants(counts, 1, kSADSectorCountBytes);
  set.uploadConstants(offsets, 0, kSADPassOffsetBytes);

  GPUApi& api = currentApi();
  for (int r = 0; r < 2; ++r) {
    const SADSearchPattern& table = *rounds[r];
    tables->window[r] = view(2);
    tables->list[r] = view(2);
    tables->sectorLists[r] = view(2);
    // The sizes taken are fixed, while the copies below are sized by the table, so a table that
    // grows needs the reserved sizes checked as well.
    gpuScope->take(0, &tables->window[r], kWindowBytes, &tables->list[r], kListBytesReserved,
                   &tables->sectorLists[r], kSectorListBytes, nullptr);
    api.copyToBuffer(table.window, tables->window[r], bytes32(table.N * table.N * 4));
    api.copyToBuffer(table.firstList, tables->list[r], bytes32(2 * table.capacity * 4));
    api.copyToBuffer(table.sectorLists, tables->sectorLists[r],
                     bytes32(table.sectorCount * SADSearchPattern::kSectorListCapacity * 4));
  }
}

void sadGpuContextInit(SADGpuContext* context, int64_t width, int64_t height, const SADGpuTables* tables,
                       GPUMemoryStack* gpuStack) {
  // Clears cancel, so a notifier set before this call is lost. The scope allocated below belongs
  // to the context and is deleted only by sadGpuContextRelease, which makes one release per init
  // necessary.
  context->cancel = nullptr;
  context->width = width;
  context->height = height;
  context->stack = gpuStack;
  context->tables = tables;
  context->scope = new GpuMemoryStackScope(gpuStack);
}

void sadGpuContextRelease(SADGpuContext* context) {
  if (!context->scope) return;
  GpuMemoryStackScope* scope = context->scope;
  // The pointer is cleared before anything can throw, so a second release, even after a failed
  // one, does nothing and cannot delete the scope twice.
  context->scope = nullptr;
  try {
    // Called explicitly so that a device error reaches the caller; the scope object is deleted on
    // both paths.
    scope->releaseAll();
  } catch (...) {
    delete scope;
    throw;
  }
  delete scope;
}

bool sadIsCancelled(const SADGpuContext* context) {
  // A context without a notifier counts as not cancelled.
  return context->cancel != nullptr && context->cancel->isTerminated();
}

// ---- pattern passes

void sadFilterApplyPassesGPU(SADGpuContext* context, const GPUBufferRef& src, const GPUBufferRef& dst, int64_t level,
                             const GPUBufferRef& accumulator, const GPUBufferRef& scratch,
                             const SADFilterParams* params, int32_t plane) {
  checkLevel(level);
  const int64_t width = context->width, height = context->height;
  const int64_t n = width * height;
  if (n <= 0) return;
  GPUApi& api = currentApi();
  const bool accumulate = accumulator.buffer != 0;
  // Cleared before the first pass, so the accumulator holds the removed parts of this call alone,
  // and zeros if no pass runs.
  if (accumulate) gpuClearBuffer(accumulator, n * 4);
  // 1 at the ratio of a pattern, 0 at that of 24 independent noise samples.
  const float t = static_cast<float>(std::sqrt(static_cast<double>(kSADUsedPairCount)) * 0.64);
  GPUBufferRef last = src;
  // The first weight not above 0 ends the loop, even if later passes have positive weights.
  for (int64_t i = 0; i < kSADPassCount && params->passWeight[level][i] > 0.0f; ++i) {
    // Outputs alternate so that a pass does not overwrite its own input. Three passes go src to
    // scratch, scratch to dst, dst to scratch.
    const GPUBufferRef& out = (i % 2 == 0) ? scratch : dst;
    if (!passOffsetsValid(&params->passOffsets[level][i][0][0], kSADUsedPairCount)) {
      // Offsets from outside (profile files) beyond +-24: the pass removes nothing.
      if (gpuBufferRefsDiffer(last, out)) api.copyBuffer(last, out, bytes32(n * 4));
      last = out;
      continue;
    }
    GpuMemoryStackScope passScope(context->stack);
    GPUBufferRef m = view(2), w = view(2), x = view(2);
    passScope.take(0, &m, n * 4, &w, n * 4, &x, n * 4, nullptr);
    // From here to the subtraction, out holds the mean over the offsets, the pattern estimate, and
    // not yet the pass's result.
    runSadPatternMean(last, width, height, static_cast<int32_t>(i), static_cast<int32_t>(kSADUsedPairCount), plane,
                      static_cast<int32_t>(level), out);
    // m becomes the local RMS of the input and w that of the mean; x is only working space until
    // the ratio is written to it.
    localRmsGpu(last, m, x, width, height, 16);
    localRmsGpu(out, w, x, width, height, 2);
    // x = m / (w + 1e-6); the small term avoids a division by zero where the mean is flat.
    gpuDivideOffset(m, w, x, 1e-6f, n);
    gpuRemapRangeClampPair(x, w, n, t, 1.5f * t, 1.0f, 0.0f);
    // x is now the part to remove, the mean times its 0..1 weight. It must be complete before out,
    // which still holds the mean, is overwritten below.
    gpuMultiply(out, w, x, n);
    if (accumulate) gpuAdd(accumulator, x, accumulator, n);
    gpuSubtract(last, x, out, n);
    last = out;
  }
  // Needed after an odd number of passes, when the result is in scratch, and after none, when it
  // is still src.
  if (gpuBufferRefsDiffer(last, dst)) api.copyBuffer(last, dst, bytes32(n * 4));
}

// ---- block matching

namespace {

// The device scratch of one call.
struct DenoiseScratch {
  // Q and S are the byte planes searched for the first and the second lists. c0 holds what the
  // rounds have not yet explained, c1 the first estimate and c2 the weighted second one; packed is
  // a borderless exchange buffer.
  GPUPaddedPlane Q, S, c0, c1, c2, packed;
  GPUBufferRef firstDx = view(2), firstDy = view(2), secondDx = view(2), secondDy = view(2);
  GPUBufferRef weights = view(2), directions = view(2);
  GPUBufferRef partials = view(2), minMax = view(2);
};

}  // namespace

// Scores the blocks of a round on S against the second list: second lists,
// block fractions and, through the agreement step, the block weights.
void sadGpuScoreBlocks(SADGpuContext* context, const GPUPaddedPlane& S, const GPUBufferRef& list,
                       const GPUBufferRef& directions, const GPUBufferRef& secondDx, const GPUBufferRef& secondDy,
                       float t0, float t1, float strengthDivisor, const GPUBufferRef& weights,
                       const SADRoundConfig& config) {
  const SADSearchPattern& table = roundTable(config);
  const int64_t width = context->width, height = context->height;
  const RoundGrid grid = roundGrid(config, width, height);
  const int64_t count = grid.count();
  // One match fewer than the candidates blended later: list entry K is (0, 0), the block itself. K
  // divides the scale below, so secondCandidates has to be above 1.
  const int64_t K = config.secondCandidates - 1;
  GpuMemoryStackScope scope(context->stack);
  GPUBufferRef sads = view(2), sumBest = view(2), sumWorst = view(2), frac = view(2);
  scope.take(0, &sads, count * kSadListCapacity * 4, &sumBest, count * 4, &sumWorst, count * 4, &frac, count * 4,
             nullptr);
  // S has just been rewritten by the caller, so its border is stale until mirrored.
  sadGpuMirrorBytes(S, grid.m);
  runSadBlockSads(S.origin, width, height, S.stride, grid.B, table.secondCount, list, sads);
  runSadRingSelect(sads, grid.B, K, config.worstCount, table.secondCount, table.listPow2, width, height, list,
                   secondDx, secondDy, sumBest, sumWorst);
  // Turns the ratio of sums into a ratio of means. With worstCount 4, K 8 and divisor 1 the scale
  // is 0.5: sums of 4000 and 2000 give 2 / 0.5 = 4, the same as 1000 / 250. A larger divisor
  // lowers the block fractions.
  const float scale = static_cast<float>(config.worstCount) / static_cast<float>(K) * strengthDivisor;
  runSadBlockScore(sumBest, sumWorst, grid.nx, grid.ny, frac, scale, t0, t1);
  runSadAgreement(frac, directions, grid.nx, grid.ny, config.sectorDistanceScale, config.agreementLow,
                  config.consistencyThreshold, config.agreementHigh, weights);
}

void sadFilterDenoiseGPU(SADGpuContext* context, const GPUBufferRef& p, const GPUBufferRef& q, const GPUBufferRef& r,
                         int64_t level, const SADFilterParams* params, float strengthDivisor, float mix) {
  checkLevel(level);
  const int64_t width = context->width, height = context->height;
  const int64_t n = width * height;
  if (n <= 0) return;
  GPUApi& api = currentApi();
  // A negative first weight switches the level off and passes p through. Zero is different: it
  // stops the pattern passes, but block matching still runs.
  if (params->passWeight[level][0] < 0.0f) {
    if (gpuBufferRefsDiffer(p, r)) api.copyBuffer(p, r, bytes32(n * 4));
    return;
  }

  GpuMemoryStackScope scope(context->stack);
  DenoiseScratch w;
  w.Q.initBytes(width, height, kBorder);
  w.S.initBytes(width, height, kBorder);
  w.c0.initFloat(width, height, kBorder);
  w.c1.initFloat(width, height, kBorder);
  w.c2.initFloat(width, height, kBorder);
  w.packed.initFloat(width, height, kBorder);
  // Room for a block grid with a step of 8 samples, rounded up to a multiple of 32: 100 x 50 gives
  // 13 * 7 = 91, hence 96. The step is B / 2, so a round with B below 16 would overrun these
  // arrays.
  const int64_t blocks = (((width + 7) / 8) * ((height + 7) / 8) + 31) / 32 * 32;
  const int64_t listBytes = blocks * kEntriesPerBlock * 4;
  scope.take(0, &w.Q.base, w.Q.totalBytes, &w.S.base, w.S.totalBytes, &w.c0.base, w.c0.totalBytes, &w.c1.base,
             w.c1.totalBytes, &w.c2.base, w.c2.totalBytes, &w.packed.base, w.packed.totalBytes, &w.firstDx,
             listBytes, &w.firstDy, listBytes, &w.secondDx, listBytes, &w.secondDy, listBytes, &w.weights, blocks * 4,
             &w.directions, blocks * 4, &w.partials, 1024, &w.minMax, 16, nullptr);
  // Must follow take(), since the origins are derived from the base buffers.
  for (GPUPaddedPlane* plane : {&w.Q, &w.S, &w.c0, &w.c1, &w.c2, &w.packed}) plane->attach();
  const int64_t stride = w.c0.strideSamples();
  const GPUBufferRef packed = w.packed.base;

  // The guide G = q + box1(q), packed, and its 8-bit version Q.
  runFilterKernel7(q, packed, width, height);
  gpuAdd(q, packed, packed, n);
  sadGpuQuantizePlane(context, packed, w.Q, w.partials, w.minMax);
  // The rounds work on this copy. p stays intact for the final mix, and r is untouched if a cancel
  // check returns early.
  sadGpuCopyIn(w.c0, p);
  // Values below 1 are moved halfway to 1, for instance 0.5 to 0.75; 1 and above stay as they are.
  if (strengthDivisor < 1.0f) strengthDivisor = (strengthDivisor - 1.0f) * 0.5f + 1.0f;
  // Buffer 0 tells the blend to use weight 1 for every block.
  const GPUBufferRef none{0, 0, 2};

  for (int64_t round = 0; round < kSADRoundCount; ++round) {
    const SADRoundConfig& config = sadRoundConfigs[round];
    if (!config.enabled) continue;
    const RoundGrid grid = roundGrid(config, width, height);
    if (!grid.fits) continue;  // the plane is too small for the round
    const SADSearchPattern& table = roundTable(config);
    const int64_t tableIndex = config.searchTable;
    const GPUBufferRef& list = context->tables->list[tableIndex];
    const GPUBufferRef& window = context->tables->window[tableIndex];
    const int64_t K1 = config.firstCandidates, K2 = config.secondCandidates;

    // First search on Q: lists and directions.
    sadGpuMirrorBytes(w.Q, grid.m);
    {
      // The SAD array is by far the largest buffer, 3584 bytes per block. Its own scope gives it
      // back before sadGpuScoreBlocks takes another of that kind.
      GpuMemoryStackScope sadScope(context->stack);
      GPUBufferRef sads = view(2);
      sadScope.take(0, &sads, grid.count() * kSadListCapacity * 4, nullptr);
      runSadBlockSads(w.Q.origin, width, height, w.Q.stride, grid.B, table.firstCount, list, sads);
      // K1 - 1 matches are requested while K1 are blended, the (0, 0) entry after them being the
      // block itself. A block without a usable sector gets only (0, 0) entries and so blends with
      // itself.
      runSadSectorSelect(sads, grid.B, static_cast<int32_t>(tableIndex), config.sectorCount, K1 - 1,
                         table.maxSectorCount32, table.maxSectorPow2, width, height, list,
                         context->tables->sectorLists[tableIndex], w.firstDx, w.firstDy, w.directions);
    }
    if (sadIsCancelled(context)) return;

    // First estimate E1 in c1, its 8-bit version in S.
    sadGpuMirrorFloat(w.c0, grid.m);
    runSadBlockBlend(w.c1.origin, width, height, stride, grid.B, K1, none, w.firstDx, w.firstDy, window, w.c0.origin);
    if (sadIsCancelled(context)) return;
    sadGpuCopyOut(w.c1, packed);
    sadGpuQuantizePlane(context, packed, w.S, w.partials, w.minMax);

    const float lo = params->scoreLow[round][level];
    const float hi = params->scoreHigh[round][level];
    // The factors place the thresholds inside the profile's range: lo 1, hi 3 and factor 0.25 give
    // 1.5.
    const float t0 = lo + config.lowFactor[level] * (hi - lo);
    const float t1 = lo + config.highFactor[level] * (hi - lo);
    sadGpuScoreBlocks(context, w.S, list, w.directions, w.secondDx, w.secondDy, t0, t1, strengthDivisor, w.weights,
                      config);
    if (sadIsCancelled(context)) return;

    sadGpuMirrorFloat(w.c1, grid.m);
    // Reads the first estimate, not c0, so both stages smooth one after the other.
    runSadBlockBlend(w.c2.origin, width, height, stride, grid.B, K2, w.weights, w.secondDx, w.secondDy, window,
                     w.c1.origin);
    if (sadIsCancelled(context)) return;
    // Runs over whole strides, so c0's side borders get meaningless values. That does no harm as
    // long as c0 is mirrored again before each blend.
    gpuSubtract(w.c0.origin, w.c2.origin, w.c0.origin, height * stride);

    // What is left: its first estimate, then its weighted second estimate.
    sadGpuMirrorFloat(w.c0, grid.m);
    // Reuses this round's lists and weights without a new search. E1 may be overwritten, as S and
    // the second lists are already made from it.
    runSadBlockBlend(w.c1.origin, width, height, stride, grid.B, K1, none, w.firstDx, w.firstDy, window, w.c0.origin);
    if (sadIsCancelled(context)) return;
    sadGpuMirrorFloat(w.c1, grid.m);
    runSadBlockBlend(w.c2.origin, width, height, stride, grid.B, K2, w.weights, w.secondDx, w.secondDy, window,
                     w.c1.origin);
    if (sadIsCancelled(context)) return;
    // The next round starts from this remainder, so the order of the rounds matters.
    gpuSubtract(w.c0.origin, w.c2.origin, w.c0.origin, height * stride);
  }

  sadGpuCopyOut(w.c0, packed);
  // c1 is free after the rounds and serves as packed storage here. p is read by this launch and r
  // written by the next, which is what allows r to be p.
  runMathKernel38(p, w.c1.base, 1.0f - mix, n);
  runMathKernel28(w.c1.base, packed, r, mix, n);
}
