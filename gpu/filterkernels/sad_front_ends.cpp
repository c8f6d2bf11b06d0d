/*
 * Turns each step of the block-matching filter into one kernel launch. A call first fetches the
 * thread's kernel set and device limits, then returns without launching if the sizes are empty,
 * and otherwise derives the group grid and passes buffers, indices and narrowed sizes on. No state
 * is kept between calls; the steps are linked only by the buffers the caller hands from one to the
 * next, SADs to selection, sums to score, fractions to weights, lists to blend. Those calls must
 * therefore use the same plane size and block size.
 */
#include "gpu/filterkernels/sad_front_ends.h"

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/filterkernels/kernel_set.h"

namespace {

// Borrowed pointers, both non-null once current() has returned.
struct Launch {
  GPUSADFilterAPI* set;
  const GPUDeviceLimits* limits;
};

// The front ends call this before they look at the sizes, so a thread without a device throws even
// for an empty plane.
Launch current(const char* operation) {
  const GPUDeviceLimits* limits = currentDeviceLimits();
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  GPUSADFilterAPI* set = sadKernelSets[kind];
  if (!limits || !set) {
    const uint8_t device = kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
    throwKernelSetError(GPUError::makeCode(device, gekThreadIsNotInitialized), operation, nullptr);
  }
  return Launch{set, limits};
}

// Kernel arguments are 32-bit; a value beyond int32 would be cut, not reported.
int32_t low32(int64_t v) { return static_cast<int32_t>(v); }
// Expects a non-negative a and a positive b: (100 + 8 - 1) / 8 = 13.
int32_t ceilDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// The block grid of a round; false when there is nothing to launch.
bool blockGrid(int64_t w, int64_t h, int64_t B, GPUDim3* grid) {
  // Blocks start every half block and so overlap. B = 16 on 100 x 50 gives s = 8 and 13 x 7
  // blocks. A B below 2 gives s = 0 and is refused before it can divide; grid is then left unset.
  const int64_t s = B / 2;
  if (w < 1 || h < 1 || s < 1) return false;
  *grid = GPUDim3{ceilDiv(w, s), ceilDiv(h, s), 1};
  return true;
}

}  // namespace

void runSadPatternMean(const GPURef& src, int64_t w, int64_t h, int32_t pass, int32_t count, int32_t plane,
                       int32_t level, const GPURef& dst) {
  const Launch launch = current("runSadPatternMean");
  if (w < 1 || h < 1) return;
  // A group is a piece of one row, at most 256 wide. A width of 1000 takes 4 groups per row, the
  // last reaching past the plane's end, while a width of 100 takes one group of 100.
  const int64_t bx = w < 256 ? w : 256;
  // Start of the pass's offsets in the layout sadUploadSearchTables writes: pass 3, level 2, plane
  // 1 gives 96 + 512 + 1280 = 1888.
  const int32_t offsetIndex = pass * 32 + level * 256 + plane * 1280;
  launch.set->sadKernel0(GPUDim3{ceilDiv(w, bx), low32(h), 1}, GPUDim3{low32(bx), 1, 1}, src.buffer, src.index,
                         low32(w), low32(h), pass, count, offsetIndex, dst.buffer, dst.index);
}

void runSadBlockSads(const GPURef& plane, int64_t w, int64_t h, int64_t stride, int64_t B, int64_t count,
                     const GPURef& offsets, const GPURef& out) {
  const Launch launch = current("runSadBlockSads");
  GPUDim3 grid;
  if (!blockGrid(w, h, B, &grid) || count < 1) return;
  const GPUDim3 block{128, 1, 1};
  // Both variants take the same arguments in the same order, so a change to one call belongs in
  // the other too.
  if (launch.limits->cudaKernelVariants)
    launch.set->sadKernel1(grid, block, plane.buffer, plane.index, low32(w), low32(h), low32(stride), low32(B),
                           low32(count), offsets.buffer, offsets.index, out.buffer, out.index);
  else
    launch.set->sadKernel2(grid, block, plane.buffer, plane.index, low32(w), low32(h), low32(stride), low32(B),
                           low32(count), offsets.buffer, offsets.index, out.buffer, out.index);
}

void runSadRingSelect(const GPURef& sads, int64_t B, int64_t K, int64_t M, int64_t count, int64_t listPow2, int64_t w,
                      int64_t h, const GPURef& offsets, const GPURef& dxOut, const GPURef& dyOut,
                      const GPURef& sumBest, const GPURef& sumWorst) {
  const Launch launch = current("runSadRingSelect");
  GPUDim3 grid;
  // Returning here leaves the lists and sums unwritten, so the caller must not read them after an
  // empty launch.
  if (!blockGrid(w, h, B, &grid) || count < 1) return;
  launch.set->sadKernel3(grid, GPUDim3{256, 1, 1}, sads.buffer, sads.index, low32(K), low32(M), low32(count),
                         low32(listPow2), offsets.buffer, offsets.index, dxOut.buffer, dxOut.index, dyOut.buffer,
                         dyOut.index, sumBest.buffer, sumBest.index, sumWorst.buffer, sumWorst.index);
}

void runSadSectorSelect(const GPURef& sads, int64_t B, int32_t searchTable, int64_t sectorCount, int64_t need,
                        int64_t maxSectorCount32, int64_t maxSectorPow2, int64_t w, int64_t h, const GPURef& offsets,
                        const GPURef& sectorLists, const GPURef& dxOut, const GPURef& dyOut,
                        const GPURef& directionOut) {
  const Launch launch = current("runSadSectorSelect");
  GPUDim3 grid;
  if (!blockGrid(w, h, B, &grid)) return;
  // The group size comes from the search table, not from a constant, so maxSectorCount32,
  // maxSectorPow2 and sectorLists must belong to the table named by searchTable.
  launch.set->sadKernel4(grid, GPUDim3{low32(maxSectorCount32), 1, 1}, sads.buffer, sads.index, searchTable,
                         low32(sectorCount), low32(need), low32(maxSectorPow2), offsets.buffer, offsets.index,
                         sectorLists.buffer, sectorLists.index, dxOut.buffer, dxOut.index, dyOut.buffer, dyOut.index,
                         directionOut.buffer, directionOut.index);
}

void runSadBlockScore(const GPURef& sumBest, const GPURef& sumWorst, int64_t nbx, int64_t nby, const GPURef& frac,
                      float scale, float t0, float t1) {
  const Launch launch = current("runSadBlockScore");
  // The grid is passed in rather than derived from the plane, and has to be the one the sums were
  // written with.
  if (nbx < 1 || nby < 1) return;
  launch.set->sadKernel5(GPUDim3{low32(nbx), low32(nby), 1}, GPUDim3{256, 1, 1}, sumBest.buffer, sumBest.index,
                         sumWorst.buffer, sumWorst.index, low32(nbx * nby), scale, t0, t1, frac.buffer, frac.index);
}

void runSadAgreement(const GPURef& frac, const GPURef& direction, int64_t nbx, int64_t nby, float sectorDistanceScale,
                     float agreementLow, float c, float agreementHigh, const GPURef& weight) {
  const Launch launch = current("runSadAgreement");
  if (nbx < 1 || nby < 1) return;
  // A 7 x 7 group spans the neighbourhood of radius 3, 2 * 3 + 1 = 7. The kernel takes c before
  // sectorDistanceScale, unlike this function's own parameters; all are floats, so the compiler
  // would not notice a swap.
  launch.set->sadKernel6(GPUDim3{low32(nbx), low32(nby), 1}, GPUDim3{7, 7, 1}, frac.buffer, frac.index,
                         direction.buffer, direction.index, low32(nbx), low32(nby), c, sectorDistanceScale,
                         agreementLow, agreementHigh, weight.buffer, weight.index);
}

void runSadBlockBlend(const GPURef& dst, int64_t w, int64_t h, int64_t stride, int64_t B, int64_t K,
                      const GPURef& weights, const GPURef& dxList, const GPURef& dyList, const GPURef& window,
                      const GPURef& src) {
  const Launch launch = current("runSadBlockBlend");
  GPUDim3 grid;
  // K is part of the divisor of the blend, so a K below 1 launches nothing and dst keeps its old
  // contents.
  if (!blockGrid(w, h, B, &grid) || K < 1) return;
  const int32_t s = low32(B / 2);
  // Each group computes its own s x s tile of dst, so groups do not write the same sample although
  // the blocks overlap. 13 x 7 groups of 8 x 8 cover 104 x 56 samples of a 100 x 50 plane, which
  // is why w and h go along.
  launch.set->sadKernel7(grid, GPUDim3{s, s, 1}, dst.buffer, dst.index, low32(w), low32(h), low32(stride), low32(B),
                         low32(K), weights.buffer, weights.index, dxList.buffer, dxList.index, dyList.buffer,
                         dyList.index, window.buffer, window.index, src.buffer, src.index);
}
