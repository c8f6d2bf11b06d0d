// The block search of the finer pyramid levels on the calling thread's
// graphics device: the steps of MotionState::searchBlocks and the
// prediction of searchLevelsCpu, for all blocks of a level at once, as a
// fixed sequence of motion-kernel launches. Its results equal the
// processor's, so that a failure at any point resumes on the processor.
#include <algorithm>

#include "engine/filter/motion/motion_state.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/mathkernels/math_front_ends.h"
#include "gpu/mathkernels/motion_front_ends.h"

namespace {

constexpr uint32_t kDeviceSearchScratchCode = 0x4D535002u;

GPUBufferRef at(const GPUBufferRef& ref, int64_t elements) {
  return GPUBufferRef{ref.buffer, ref.index + elements, ref.shift};
}

uint32_t bytes32(int64_t bytes) { return static_cast<uint32_t>(bytes); }

// The work arrays of one level search, sized for level 0 (int32 unless noted).
enum WorkArray : int {
  waMarks,  // bytes
  waDstX,
  waDstY,  // block positions
  waDstX32,
  waDstY32,  // window positions (block positions where no window is searched)
  waStartSAD,
  waStartX,
  waStartY,  // start at the prediction; its SAD is the prediction's cost
  waTrialSAD,
  waTrialX,
  waTrialY,  // between the two steps; the window start
  waBestSAD,
  waBestX,
  waBestY,  // best from the prediction, then the block's decision
  waCandidateSAD,
  waCandidateX,
  waCandidateY,  // best candidate: the start of its refinement
  waTestBestSAD,
  waTestBestX,
  waTestBestY,  // best from the candidate
  waChosenSAD,  // the cost kernel 16 chose
  waStepSAD,    // 8 per block
  waTestSAD,    // 4 per block
  waStaging,    // packed uploads and results
  waCount
};

// The vector field over levels 0..m: vectors and costs, then 4 candidates per block.
enum FieldArray : int { faDX, faDY, faSAD, faDXTest, faDYTest, faCount };

}  // namespace

int64_t MotionState::deviceLevelOrigin(const PaddedPlane& plane) {
  return (plane.origin - plane.base + 15) & ~int64_t{15};
}

void MotionState::uploadLevelsToDevice(const PaddedPlane* slot, int64_t m, GPUMemoryStack* deviceStack,
                                       GPUBufferRef* refs) {
  int64_t sizes[kMotionMaxLevels] = {};
  for (int64_t L = 0; L <= m; ++L) {
    sizes[L] = slot[L].totalBytes;
    refs[L] = GPUBufferRef{0, 0, 0};
  }
  deviceStack->pushArray(0, m + 1, sizes, refs);
  GPUApi* api = currentGpuApi(gpuManager);
  try {
    for (int64_t L = 0; L <= m; ++L) {
      const PaddedPlane& plane = slot[L];
      refs[L] = at(refs[L], deviceLevelOrigin(plane));
      api->copyToBuffer(plane.origin, refs[L], bytes32(plane.stride * plane.height));
    }
  } catch (...) {
    deviceStack->popGroup();
    throw;
  }
}

bool MotionState::searchLevelsGpu(const PaddedPlane* neighbourSlot, const PaddedPlane* centreSlot, MotionBlock** levels,
                                  int64_t neighbourIndex, const GPUBufferRef* centreLevels, int64_t m,
                                  GrowingMemoryStack* stack, GPUMemoryStack* deviceStack) {
  (void)neighbourIndex;
  const MotionFrameCache& cache = *currentCache;
  const int64_t coarsest = cache.levelCount - 1;
  const int64_t n0 = cache.blocksAcross[0] * cache.blocksDown[0];
  const int64_t nm = cache.blocksAcross[m] * cache.blocksDown[m];
  int64_t base[kMotionMaxLevels];
  int64_t total = 0;
  for (int64_t L = 0; L <= m; ++L) {
    base[L] = total;
    total += (cache.blocksAcross[L] * cache.blocksDown[L] + 3) & ~int64_t{3};
  }
  const int64_t stagingInts = std::max(10 * nm, 5 * n0);

  MemoryStackScope hostScope(stack);
  GpuMemoryStackScope deviceScope(deviceStack);
  GPUApi* api = currentGpuApi(gpuManager);
  try {
    GPUBufferRef neighbour[kMotionMaxLevels];
    uploadLevelsToDevice(neighbourSlot, m, deviceStack, neighbour);
    ++deviceScope.takes;

    GPUBufferRef field[faCount], work[waCount];
    int64_t fieldSizes[faCount], workSizes[waCount];
    for (int f = 0; f < faCount; ++f) {
      field[f].shift = 2;
      fieldSizes[f] = 4 * total * (f >= faDXTest ? 4 : 1);
    }
    for (int w = 0; w < waCount; ++w) {
      work[w].shift = w == waMarks ? 0 : 2;
      workSizes[w] = w == waMarks ? n0 : 4 * n0;
    }
    workSizes[waStepSAD] = 4 * 8 * n0;
    workSizes[waTestSAD] = 4 * 4 * n0;
    workSizes[waStaging] = 4 * stagingInts;
    deviceStack->pushArray(0, faCount, fieldSizes, field);
    ++deviceScope.takes;
    deviceStack->pushArray(0, waCount, workSizes, work);
    ++deviceScope.takes;
    int32_t* host = nullptr;
    hostScope.take(kDeviceSearchScratchCode, &host, stagingInts * int64_t{sizeof(int32_t)}, nullptr);

    const GPUBufferRef &fDX = field[faDX], &fDY = field[faDY], &fSAD = field[faSAD], &fDXT = field[faDXTest],
                       &fDYT = field[faDYTest];
    const GPUBufferRef &marks = work[waMarks], &dstX = work[waDstX], &dstY = work[waDstY], &dstX32 = work[waDstX32],
                       &dstY32 = work[waDstY32];
    const GPUBufferRef &startSAD = work[waStartSAD], &startX = work[waStartX], &startY = work[waStartY];
    const GPUBufferRef &trialSAD = work[waTrialSAD], &trialX = work[waTrialX], &trialY = work[waTrialY];
    const GPUBufferRef &bestSAD = work[waBestSAD], &bestX = work[waBestX], &bestY = work[waBestY];
    const GPUBufferRef &candSAD = work[waCandidateSAD], &candX = work[waCandidateX], &candY = work[waCandidateY];
    const GPUBufferRef &testBestSAD = work[waTestBestSAD], &testBestX = work[waTestBestX],
                       &testBestY = work[waTestBestY];
    const GPUBufferRef &chosenSAD = work[waChosenSAD], &stepSAD = work[waStepSAD], &testSAD = work[waTestSAD],
                       &staging = work[waStaging];

    // Start vectors of level m: zero on the coarsest level, else the
    // processor's predictions from the level above.
    if (m == coarsest) {
      gpuClearBuffer(at(fDX, base[m]), 4 * nm);
      gpuClearBuffer(at(fDY, base[m]), 4 * nm);
      gpuClearBuffer(at(fDXT, 4 * base[m]), 16 * nm);
      gpuClearBuffer(at(fDYT, 4 * base[m]), 16 * nm);
    } else {
      const MotionBlock* blocks = levels[m];
      for (int64_t i = 0; i < nm; ++i) {
        host[i] = blocks[i].vx;
        host[nm + i] = blocks[i].vy;
        for (int j = 0; j < 4; ++j) {
          host[2 * nm + 4 * i + j] = blocks[i].candidateX[j];
          host[6 * nm + 4 * i + j] = blocks[i].candidateY[j];
        }
      }
      api->copyToBuffer(host, staging, bytes32(40 * nm));
      runMotionKernel22(staging, fDX, fDY, fDXT, fDYT, static_cast<int32_t>(base[m]), static_cast<int32_t>(nm));
    }

    for (int64_t L = m; L >= 0; --L) {
      const PaddedPlane& plane = neighbourSlot[L];
      const GPUBufferRef& src = neighbour[L];
      const GPUBufferRef& dst = centreLevels[L];
      const int32_t w = static_cast<int32_t>(plane.width), h = static_cast<int32_t>(plane.height);
      const int32_t pitch = static_cast<int32_t>(plane.stride);
      const int32_t across = static_cast<int32_t>(cache.blocksAcross[L]);
      const int32_t down = static_cast<int32_t>(cache.blocksDown[L]);
      const int32_t n = across * down;
      const int64_t vb = base[L];
      const uint32_t intBytes = bytes32(4 * int64_t{n});

      mirrorBordersGpu(src, w, h, pitch, static_cast<int32_t>(kMotionPlaneBorder));
      // Block positions and starts at the prediction; window positions
      // default to the block positions (kernel 17 reads them for every block).
      runMotionKernel5(w, h, fDX, fDY, vb, across, down, marks, dstX, dstY, startX, startY);
      api->copyBuffer(dstX, dstX32, intBytes);
      api->copyBuffer(dstY, dstY32, intBytes);
      // The prediction's cost, then the step search from it (steps 2 and 1).
      runMotionKernel7(marks, src, dst, w, pitch, h, n, dstX, dstY, startX, startY, startSAD);
      runMotionKernels9and10(marks, src, dst, w, pitch, h, 2, n, dstX, dstY, startX, startY, stepSAD);
      runMotionKernel13(marks, 2, n, startSAD, startX, startY, stepSAD, trialSAD, trialX, trialY);
      runMotionKernels9and10(marks, src, dst, w, pitch, h, 1, n, dstX, dstY, trialX, trialY, stepSAD);
      runMotionKernel13(marks, 1, n, trialSAD, trialX, trialY, stepSAD, bestSAD, bestX, bestY);
      // The best of the candidates that differ from the prediction, and the
      // step search from it for the blocks that have one (mark 1).
      runMotionKernel14(src, dst, w, pitch, h, fDX, fDY, fDXT, fDYT, vb, n, dstX, dstY, testSAD);
      runMotionKernel15(w, h, fDXT, fDYT, vb, n, dstX, dstY, testSAD, marks, candSAD, candX, candY);
      runMotionKernel7(marks, src, dst, w, pitch, h, n, dstX, dstY, candX, candY, candSAD);
      runMotionKernels9and10(marks, src, dst, w, pitch, h, 2, n, dstX, dstY, candX, candY, stepSAD);
      runMotionKernel13(marks, 2, n, candSAD, candX, candY, stepSAD, trialSAD, trialX, trialY);
      runMotionKernels9and10(marks, src, dst, w, pitch, h, 1, n, dstX, dstY, trialX, trialY, stepSAD);
      runMotionKernel13(marks, 1, n, trialSAD, trialX, trialY, stepSAD, testBestSAD, testBestX, testBestY);
      // The decision: 0 the search result, 1 the prediction refined with
      // 32 x 32 windows, 2 the prediction kept.
      runMotionKernel16(w, h, n, testBestSAD, testBestX, testBestY, candSAD, startSAD, marks, bestSAD, bestX, bestY);
      const GPUBufferRef* chosen = &bestSAD;
      if (w >= 32 && h >= 32) {
        api->copyBuffer(bestSAD, chosenSAD, intBytes);
        chosen = &chosenSAD;
        runMotionKernel6(marks, w, h, fDX, fDY, vb, across, down, dstX32, dstY32, trialX, trialY);
        runMotionKernel8(marks, src, dst, w, pitch, h, n, dstX32, dstY32, trialX, trialY, trialSAD);
        runMotionKernels11and12(marks, src, dst, w, pitch, h, n, dstX32, dstY32, trialX, trialY, stepSAD);
        runMotionKernel13(marks, 1, n, trialSAD, trialX, trialY, stepSAD, bestSAD, bestX, bestY);
      }
      runMotionKernel17(marks, dstX32, dstY32, bestSAD, bestX, bestY, fSAD, fDX, fDY, vb, n, *chosen);
      if (L > 0) {
        runMotionKernel19(fDX, fDY, fDXT, fDYT, vb, across, down, base[L - 1],
                          static_cast<int32_t>(cache.blocksAcross[L - 1]),
                          static_cast<int32_t>(cache.blocksDown[L - 1]));
      }
    }

    // Level 0: cost, vector and position of every block.
    runMotionKernel23(fSAD, fDX, fDY, dstX, dstY, staging, static_cast<int32_t>(n0));
    api->copyFromBuffer(staging, host, bytes32(20 * n0));
    api->ensureSynchronized();
    MotionBlock* blocks = levels[0];
    for (int64_t i = 0; i < n0; ++i) {
      MotionBlock& b = blocks[i];
      b.cost = static_cast<uint32_t>(host[i]);
      b.vx = host[n0 + i];
      b.vy = host[2 * n0 + i];
      b.x = host[3 * n0 + i];
      b.y = host[4 * n0 + i];
    }
    deviceScope.releaseAll();
    hostScope.releaseAll();
    return true;
  } catch (const GPUError&) {
    gpuErrorFlag.store(1);
    // Queued work may still read the scratch: let it finish before giving it back.
    try {
      api->ensureSynchronized();
    } catch (const GPUError&) {
    }
    try {
      deviceScope.releaseAll();
    } catch (const GPUError&) {
    }
    hostScope.releaseAll();
    return false;
  }
}
