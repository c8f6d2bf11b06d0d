/*
 * Shapes and issues the motion kernels for the calling thread's device. A front end returns on
 * empty counts, takes the limits and motion set from current(), and then picks one of several
 * shapes: one work item per block, whole blocks packed into groups, a 2-D grid, or padded
 * sections. The chosen grid and group size go to a GPUMotionAPI method together with the buffers.
 * Border mirroring issues two launches whose order matters; the other front ends issue one. No
 * code here waits for a result, so the caller decides the sequence of steps.
 */
#include "gpu/mathkernels/motion_front_ends.h"

#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/gpu_motion_api.h"

namespace {

// The calling thread's motion set and limits; a thread without a slot (or an
// interface without the set) gets the error a launcher gives a thread
// without kernel data.
struct Launch {
  GPUMotionAPI* motion;
  const GPUDeviceLimits* limits;
};

Launch current(const char* operation) {
  const GPUDeviceLimits* limits = currentDeviceLimits();
  const int kind = gpuManager ? gpuManager->isCurrentDeviceOpenCL() : 0;
  GPUMotionAPI* motion = gpuMotionAPIs[kind];
  // Both are needed before any shape can be computed or launched; the front ends use the returned
  // pointers unchecked.
  if (!limits || !motion) {
    const uint8_t device = kind == gakOpenCL ? kUnknownOpenCLDevice : kUnknownCudaDevice;
    throwKernelSetError(GPUError::makeCode(device, gekThreadIsNotInitialized), operation, nullptr);
  }
  return Launch{motion, limits};
}

// Adds in unsigned arithmetic so the sum does not overflow a signed 64-bit value. Both arguments
// must be nonnegative and b at least 1; ceilDiv(1000, 256) is 4.
uint64_t ceilDiv(int64_t a, int64_t b) {
  return (static_cast<uint64_t>(a) + static_cast<uint64_t>(b) - 1) / static_cast<uint64_t>(b);
}
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

// Block min(limit, n) (a limit below 1 counts as 1), grid ceil(n / block).
void shape1D(int64_t n, int64_t limit, GPUDim3& grid, GPUDim3& block) {
  // Raising a limit of 0 to 1 avoids a zero divisor below, and n must already be at least 1 for
  // the same reason. n 1000 with limit 256 gives block 256 and grid 4; n 100 gives one group of
  // 100.
  const int64_t size = min64(limit < 1 ? 1 : limit, n);
  block = GPUDim3{i32(size), 1, 1};
  grid = GPUDim3{i32(static_cast<int64_t>(ceilDiv(n, size))), 1, 1};
}

// Whole blocks of `items` work items, at most `most` blocks per group.
void shapeBlocks(int64_t blockCount, int64_t items, int64_t most, GPUDim3& grid, GPUDim3& block) {
  // The group size is a multiple of items, so no block is split between two groups. 40 blocks of
  // 16 items, at most 16 per group, give groups of 256 and a grid of 3, the last group holding 8
  // real blocks.
  const int64_t size = items * min64(blockCount, most);
  block = GPUDim3{i32(size), 1, 1};
  grid = GPUDim3{i32(static_cast<int64_t>(ceilDiv(items * blockCount, size))), 1, 1};
}

}  // namespace

// A buffer reference as its two kernel arguments.
#define VV_REF(r) (r).buffer, (r).index

// Folds a row of more than 65535 groups into a power-of-two number of rows, up to 256. The product
// can exceed the groups asked for: 65537 groups become 32769 x 2, one too many. Counts below 1
// become a single group.
GPUDim3 foldMotionGrid(int64_t groups) {
  const int64_t g = groups < 1 ? 1 : groups;
  if (g <= 65535) return GPUDim3{i32(g), 1, 1};
  // waste starts at g, more than a fold can waste, so the first row count that fits is accepted.
  // Above 16776960 groups none fits, best stays 1 and the grid remains one row.
  int64_t best = 1, waste = g;
  for (int64_t t = 2; t <= 256; t *= 2) {
    const int64_t rows = static_cast<int64_t>(ceilDiv(g, t));
    if (rows > 65535) continue;
    const int64_t w = t * rows - g;
    // The strict comparison keeps the smaller row count on a tie: 100000 groups fit exactly as
    // 50000 x 2 and as 25000 x 4, and the first is kept.
    if (w < waste) {
      waste = w;
      best = t;
    }
  }
  return GPUDim3{i32(static_cast<int64_t>(ceilDiv(g, best))), i32(best), 1};
}

// Throws as a launch would on a thread without a device slot or motion set, although only the
// limits are read.
int64_t gpuMotionBatchLimit() { return current("gpuMotionBatchLimit").limits->motionBatchLimit; }

namespace {

// Rows, then columns over the padded height; rowElements: elements per row.
template <class RowsLauncher, class ColumnsLauncher>
void mirror(const char* operation, const GPURef& plane, int32_t width, int32_t height, int32_t pitch, int32_t border,
            int64_t rowElements, RowsLauncher rows, ColumnsLauncher columns) {
  if (width < 1 || height < 1 || border < 1) return;
  const Launch l = current(operation);
  // Doubled because the border lies on both sides: height 480 with border 16 gives a band of 32
  // and a padded height of 512.
  const int64_t band = 2 * int64_t{border};
  const int64_t padded = height + band;
  GPUDim3 grid, block;
  shape1D(width, l.limits->motionLimit1, grid, block);
  grid.y = i32(band);
  rows(l.motion, grid, block, plane.buffer, plane.index, width, height, pitch, border);
  // In this second shape x runs across the border columns of both sides and y down the padded
  // rows. With limits of 16 and 32, a band of 32 and 512 rows give a grid of 2 x 16.
  const int64_t bx = min64(l.limits->motionRowsPerThread < 1 ? 1 : l.limits->motionRowsPerThread, band);
  const int64_t by = min64(l.limits->motionLimit2By16 < 1 ? 1 : l.limits->motionLimit2By16, padded);
  block = GPUDim3{i32(bx), i32(by), 1};
  grid = GPUDim3{i32(static_cast<int64_t>(ceilDiv(band, bx))), i32(static_cast<int64_t>(ceilDiv(padded, by))), 1};
  // Has to follow the row launch: it starts border rows above the plane and covers the padded
  // height, so the corners depend on rows the first launch fills. The buffer therefore needs that
  // many rows of storage ahead of plane.index.
  columns(l.motion, grid, block, plane.buffer, plane.index - rowElements * border, width, i32(padded), pitch, border);
}

}  // namespace

void mirrorBordersGpu(const GPURef& plane, int32_t width, int32_t height, int32_t pitch, int32_t border) {
  mirror(
      "mirrorBordersGpu", plane, width, height, pitch, border, pitch,
      [](GPUMotionAPI* m, const GPUDim3& g, const GPUDim3& b, uint64_t p, int64_t i, int32_t w, int32_t h, int32_t s,
         int32_t n) { m->motionKernel1(g, b, p, i, w, h, s, n); },
      [](GPUMotionAPI* m, const GPUDim3& g, const GPUDim3& b, uint64_t p, int64_t i, int32_t w, int32_t h, int32_t s,
         int32_t n) { m->motionKernel2(g, b, p, i, w, h, s, n); });
}

// Here the index counts 4-byte elements while pitch stays in bytes: a pitch of 512 is 128
// elements, and a border of 8 moves the column launch back by 1024 elements. The kernels still get
// the unshifted pitch.
void mirrorBorders8Gpu(const GPURef& plane, int32_t width, int32_t height, int32_t pitch, int32_t border) {
  mirror(
      "mirrorBorders8Gpu", plane, width, height, pitch, border, pitch >> 2,
      [](GPUMotionAPI* m, const GPUDim3& g, const GPUDim3& b, uint64_t p, int64_t i, int32_t w, int32_t h, int32_t s,
         int32_t n) { m->motionKernel3(g, b, p, i, w, h, s, n); },
      [](GPUMotionAPI* m, const GPUDim3& g, const GPUDim3& b, uint64_t p, int64_t i, int32_t w, int32_t h, int32_t s,
         int32_t n) { m->motionKernel4(g, b, p, i, w, h, s, n); });
}

void runMotionKernel5(int32_t width, int32_t height, const GPURef& blockDX, const GPURef& blockDY, int64_t vectorBase,
                      int32_t blocksPerRow, int32_t blockRows, const GPURef& marks, const GPURef& dstX,
                      const GPURef& dstY, const GPURef& startX, const GPURef& startY) {
  // Widened before multiplying so a large block grid does not overflow 32 bits. The separate tests
  // below catch two negative counts, whose product would look valid.
  const int64_t n = int64_t{blocksPerRow} * blockRows;
  if (blocksPerRow < 1 || blockRows < 1) return;
  const Launch l = current("runMotionKernel5");
  GPUDim3 grid, block;
  shape1D(n, l.limits->motionLimit5, grid, block);
  l.motion->motionKernel5(grid, block, width, height, VV_REF(blockDX), VV_REF(blockDY), vectorBase, blocksPerRow,
                          blockRows, VV_REF(marks), VV_REF(dstX), VV_REF(dstY), VV_REF(startX), VV_REF(startY));
}

void runMotionKernel6(const GPURef& marks, int32_t width, int32_t height, const GPURef& blockDX, const GPURef& blockDY,
                      int64_t vectorBase, int32_t blocksPerRow, int32_t blockRows, const GPURef& dstX32,
                      const GPURef& dstY32, const GPURef& startX32, const GPURef& startY32) {
  const int64_t n = int64_t{blocksPerRow} * blockRows;
  if (blocksPerRow < 1 || blockRows < 1) return;
  const Launch l = current("runMotionKernel6");
  GPUDim3 grid, block;
  // Kernel 6 is shaped by kernel 5's limits field. Its argument order differs, though: marks comes
  // first instead of after the block counts.
  shape1D(n, l.limits->motionLimit5, grid, block);
  l.motion->motionKernel6(grid, block, VV_REF(marks), width, height, VV_REF(blockDX), VV_REF(blockDY), vectorBase,
                          blocksPerRow, blockRows, VV_REF(dstX32), VV_REF(dstY32), VV_REF(startX32), VV_REF(startY32));
}

void runMotionKernel7(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                      int32_t height, int32_t blockCount, const GPURef& dstX, const GPURef& dstY, const GPURef& startX,
                      const GPURef& startY, const GPURef& startSAD) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernel7");
  GPUDim3 grid, block;
  // Each block takes 16 work items and a group holds up to 16 blocks, so groups reach 256 items; 3
  // blocks give a single group of 48.
  shapeBlocks(blockCount, 16, 16, grid, block);
  l.motion->motionKernel7(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, blockCount,
                          VV_REF(dstX), VV_REF(dstY), VV_REF(startX), VV_REF(startY), VV_REF(startSAD));
}

void runMotionKernel8(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                      int32_t height, int32_t blockCount, const GPURef& dstX32, const GPURef& dstY32,
                      const GPURef& startX32, const GPURef& startY32, const GPURef& startSAD) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernel8");
  GPUDim3 grid, block;
  // Twice the items per block of kernel 7 and half the blocks per group, which keeps a full group
  // at 256 items: 20 blocks make 640 items in 3 groups.
  shapeBlocks(blockCount, 32, 8, grid, block);
  l.motion->motionKernel8(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, blockCount,
                          VV_REF(dstX32), VV_REF(dstY32), VV_REF(startX32), VV_REF(startY32), VV_REF(startSAD));
}

void runMotionKernels9and10(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                            int32_t height, int32_t step, int32_t blockCount, const GPURef& dstX, const GPURef& dstY,
                            const GPURef& startX, const GPURef& startY, const GPURef& stepSAD) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernels9and10");
  GPUDim3 grid, block;
  shapeBlocks(blockCount, 32, 8, grid, block);
  // Eight blocks fill a group, so above 524280 blocks a single row would pass 65535 groups and is
  // folded into y. A fold can add surplus groups; blockCount, passed below, tells the kernel how
  // many blocks are real.
  grid = foldMotionGrid(grid.x);
  // Both kernels take the same arguments and shape, so the limits field alone decides which one
  // runs.
  if (l.limits->cudaKernelVariants != 0)
    l.motion->motionKernel10(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, step,
                             blockCount, VV_REF(dstX), VV_REF(dstY), VV_REF(startX), VV_REF(startY), VV_REF(stepSAD));
  else
    l.motion->motionKernel9(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, step,
                            blockCount, VV_REF(dstX), VV_REF(dstY), VV_REF(startX), VV_REF(startY), VV_REF(stepSAD));
}

void runMotionKernels11and12(const GPURef& marks, const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch,
                             int32_t height, int32_t blockCount, const GPURef& dstX32, const GPURef& dstY32,
                             const GPURef& startX32, const GPURef& startY32, const GPURef& stepSAD) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernels11and12");
  // Fixed at 256 instead of shrinking as shapeBlocks does. A block takes 64 items, so a lone block
  // still launches a full group and 5 blocks take 2 groups.
  const GPUDim3 block{256, 1, 1};
  const GPUDim3 grid = foldMotionGrid(static_cast<int64_t>(ceilDiv(64 * int64_t{blockCount}, 256)));
  if (l.limits->cudaKernelVariants != 0)
    l.motion->motionKernel12(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, blockCount,
                             VV_REF(dstX32), VV_REF(dstY32), VV_REF(startX32), VV_REF(startY32), VV_REF(stepSAD));
  else
    l.motion->motionKernel11(grid, block, VV_REF(marks), VV_REF(src), VV_REF(dst), width, pitch, height, blockCount,
                             VV_REF(dstX32), VV_REF(dstY32), VV_REF(startX32), VV_REF(startY32), VV_REF(stepSAD));
}

// name (parameters) launches kernel N once per block with motionLimit5.
#define VV_PER_BLOCK(N, NAME, COUNT) \
  if ((COUNT) < 1) return;           \
  const Launch l = current(NAME);    \
  GPUDim3 grid, block;               \
  shape1D((COUNT), l.limits->motionLimit5, grid, block);

void runMotionKernel13(const GPURef& marks, int32_t step, int32_t blockCount, const GPURef& startSAD,
                       const GPURef& startX, const GPURef& startY, const GPURef& stepSAD, const GPURef& bestSAD,
                       const GPURef& bestX, const GPURef& bestY) {
  // The macro returns early on an empty count and leaves l, grid and block declared in this
  // function, so it can stand only once per function and must precede the launch.
  VV_PER_BLOCK(13, "runMotionKernel13", blockCount)
  l.motion->motionKernel13(grid, block, VV_REF(marks), step, blockCount, VV_REF(startSAD), VV_REF(startX),
                           VV_REF(startY), VV_REF(stepSAD), VV_REF(bestSAD), VV_REF(bestX), VV_REF(bestY));
}

void runMotionKernel14(const GPURef& src, const GPURef& dst, int32_t width, int32_t pitch, int32_t height,
                       const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int64_t vectorBase, int32_t blockCount, const GPURef& dstX,
                       const GPURef& dstY, const GPURef& testSAD) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernel14");
  GPUDim3 grid, block;
  // Packed like kernel 8, with the grid left as a single row because foldMotionGrid is not
  // applied.
  shapeBlocks(blockCount, 32, 8, grid, block);
  l.motion->motionKernel14(grid, block, VV_REF(src), VV_REF(dst), width, pitch, height, VV_REF(blockDX),
                           VV_REF(blockDY), VV_REF(blockDXTest), VV_REF(blockDYTest), vectorBase, blockCount,
                           VV_REF(dstX), VV_REF(dstY), VV_REF(testSAD));
}

void runMotionKernel15(int32_t width, int32_t height, const GPURef& blockDXTest, const GPURef& blockDYTest,
                       int64_t vectorBase, int32_t blockCount, const GPURef& dstX, const GPURef& dstY,
                       const GPURef& testSAD, const GPURef& marks, const GPURef& bestSAD, const GPURef& bestX,
                       const GPURef& bestY) {
  VV_PER_BLOCK(15, "runMotionKernel15", blockCount)
  l.motion->motionKernel15(grid, block, width, height, VV_REF(blockDXTest), VV_REF(blockDYTest), vectorBase, blockCount,
                           VV_REF(dstX), VV_REF(dstY), VV_REF(testSAD), VV_REF(marks), VV_REF(bestSAD), VV_REF(bestX),
                           VV_REF(bestY));
}

void runMotionKernel16(int32_t width, int32_t height, int32_t blockCount, const GPURef& bestTestSAD,
                       const GPURef& bestTestX, const GPURef& bestTestY, const GPURef& startTestSAD,
                       const GPURef& oldScaleSAD, const GPURef& marks, const GPURef& bestSAD, const GPURef& bestBlockX,
                       const GPURef& bestBlockY) {
  VV_PER_BLOCK(16, "runMotionKernel16", blockCount)
  l.motion->motionKernel16(grid, block, width, height, blockCount, VV_REF(bestTestSAD), VV_REF(bestTestX),
                           VV_REF(bestTestY), VV_REF(startTestSAD), VV_REF(oldScaleSAD), VV_REF(marks), VV_REF(bestSAD),
                           VV_REF(bestBlockX), VV_REF(bestBlockY));
}

void runMotionKernel17(const GPURef& marks, const GPURef& dstX, const GPURef& dstY, const GPURef& bestSAD,
                       const GPURef& bestX, const GPURef& bestY, const GPURef& blockSAD, const GPURef& blockDX,
                       const GPURef& blockDY, int64_t vectorBase, int32_t blockCount, const GPURef& chosenSAD) {
  // vectorBase goes to the kernel as an argument of its own and is not added to the references'
  // indices here, so a caller must not add it beforehand either.
  VV_PER_BLOCK(17, "runMotionKernel17", blockCount)
  l.motion->motionKernel17(grid, block, VV_REF(marks), VV_REF(dstX), VV_REF(dstY), VV_REF(bestSAD), VV_REF(bestX),
                           VV_REF(bestY), VV_REF(blockSAD), VV_REF(blockDX), VV_REF(blockDY), vectorBase, blockCount,
                           VV_REF(chosenSAD));
}

void runMotionKernel19(const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int64_t coarseBase, int32_t coarseBlocksX, int32_t coarseBlocksY,
                       int64_t fineBase, int32_t fineBlocksX, int32_t fineBlocksY) {
  // The launch spans the fine level, but an empty coarse level also ends the call, since the
  // kernel is given both.
  if (fineBlocksX < 1 || fineBlocksY < 1 || coarseBlocksX < 1 || coarseBlocksY < 1) return;
  const Launch l = current("runMotionKernel19");
  // Each side of the group is capped by the fine level itself, so a small level gets one small
  // group. For 100 x 60 fine blocks and limits of 32 and 8, the grid is 4 x 8.
  const int64_t bx = min64(l.limits->motionGroupWidth < 1 ? 1 : l.limits->motionGroupWidth, fineBlocksX);
  const int64_t by = min64(l.limits->motionLimit19By32 < 1 ? 1 : l.limits->motionLimit19By32, fineBlocksY);
  const GPUDim3 block{i32(bx), i32(by), 1};
  const GPUDim3 grid{i32(static_cast<int64_t>(ceilDiv(fineBlocksX, bx))),
                     i32(static_cast<int64_t>(ceilDiv(fineBlocksY, by))), 1};
  l.motion->motionKernel19(grid, block, VV_REF(blockDX), VV_REF(blockDY), VV_REF(blockDXTest), VV_REF(blockDYTest),
                           coarseBase, coarseBlocksX, coarseBlocksY, fineBase, fineBlocksX, fineBlocksY);
}

namespace {

// Sections of blockCount rounded up to the rounding field, `sections` of
// them; the section size, or 0 for nothing to launch.
int32_t sectionShape(int32_t blockCount, int64_t rounding, int64_t limit, int64_t sections, GPUDim3& grid,
                     GPUDim3& block) {
  // Needs a blockCount of at least 1, which both callers test first. 100 blocks rounded to 64 give
  // m = 128; ten sections are then 1280 work items, or 5 groups at a limit of 256.
  const int64_t r = rounding < 1 ? 1 : rounding;
  const int64_t m = static_cast<int64_t>(ceilDiv(blockCount, r)) * r;
  shape1D(sections * m, limit, grid, block);
  return i32(m);
}

}  // namespace

void runMotionKernel22(const GPURef& packed, const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDXTest,
                       const GPURef& blockDYTest, int32_t startScaleOffset, int32_t blockCount) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernel22");
  GPUDim3 grid, block;
  // Ten sections go into one launch. The kernel gets both blockCount and the rounded m, because
  // work items between the two in a section are padding.
  const int32_t m = sectionShape(blockCount, l.limits->motionGroupSize22, l.limits->motionLimit22, 10, grid, block);
  l.motion->motionKernel22(grid, block, VV_REF(packed), VV_REF(blockDX), VV_REF(blockDY), VV_REF(blockDXTest),
                           VV_REF(blockDYTest), startScaleOffset, blockCount, m);
}

void runMotionKernel23(const GPURef& blockSAD, const GPURef& blockDX, const GPURef& blockDY, const GPURef& blockDstX,
                       const GPURef& blockDstY, const GPURef& packed, int32_t blockCount) {
  if (blockCount < 1) return;
  const Launch l = current("runMotionKernel23");
  GPUDim3 grid, block;
  // Five sections here, with a rounding field and limit separate from kernel 22's: 100 blocks at a
  // rounding of 64 make 640 work items.
  const int32_t m = sectionShape(blockCount, l.limits->motionGroupSize23, l.limits->motionLimit23, 5, grid, block);
  l.motion->motionKernel23(grid, block, VV_REF(blockSAD), VV_REF(blockDX), VV_REF(blockDY), VV_REF(blockDstX),
                           VV_REF(blockDstY), VV_REF(packed), blockCount, m);
}
