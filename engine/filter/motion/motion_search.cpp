/*
 * Finds the motion of each neighbour frame against a centre frame and produces motion-compensated
 * copies with statistics. compensateNeighbours validates the input, prepares the frame cache and
 * starts threads that run runNeighbourLoop, where each claims neighbours from a shared atomic
 * counter. For one neighbour the vectors are searched from the coarsest level down to level 0, on
 * the processor, on a device or on both, each level starting from predictions of the coarser one;
 * then the planes are blended and the record is filled. Search and blending may start further
 * threads, and abortFlag stops the neighbour loops after a cancellation or a failure.
 */
#include "engine/filter/motion/motion_search.h"

#include <algorithm>
#include <stdexcept>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_blend.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/image.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/statistics.h"
#include "engine/runtime/window_kernels.h"
#include "engine/runtime/error_log.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/mathkernels/gpu_motion_api.h"
#include "gpu/mathkernels/motion_front_ends.h"
#include "gpu/device/gpu_settings.h"

namespace {

constexpr uint32_t kMotionScratchCode = 0x4D535001u;

int64_t workerCount() { return FilterEngine::processorWorkerCount(); }

bool outsideRange(int64_t v, int64_t lo, int64_t hi) { return v < lo || v > hi; }

// Places blocks every 16 samples and moves the last one inwards to stay in the plane, so a width
// of 40 gives 0, 16 and 24. Vectors are left alone, because predictFinerLevel has already written
// them when a level's positions are set.
void setBlockPositions(MotionBlock* blocks, int64_t across, int64_t down, int64_t width, int64_t height) {
  for (int64_t by = 0; by < down; ++by) {
    for (int64_t bx = 0; bx < across; ++bx) {
      MotionBlock& b = blocks[by * across + bx];
      b.x = static_cast<int32_t>(std::min(16 * bx, width - 16));
      b.y = static_cast<int32_t>(std::min(16 * by, height - 16));
    }
  }
}

// Start state of the coarsest level, which has no coarser results to predict from. Zero candidates
// equal the zero vector, so searchBlocks skips them as duplicates.
void clearVectors(MotionBlock* blocks, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    MotionBlock& b = blocks[i];
    b.vx = b.vy = 0;
    for (int j = 0; j < 4; ++j) b.candidateX[j] = b.candidateY[j] = 0;
  }
}

// Level fine's predictions and candidates from the results of the coarser level.
void predictFinerLevel(const MotionBlock* coarse, int64_t BX, int64_t BY, MotionBlock* fine, int64_t across,
                       int64_t down) {
  for (int64_t by = 0; by < down; ++by) {
    // pr is the parent row and pr2 the coarse row next nearest to the fine block: row 4 uses 2 and
    // 1, row 5 uses 2 and 3. The clamps repeat the edge row, so at a border several parents can be
    // the same block.
    const int64_t pr = std::min(by / 2, BY - 1);
    const int64_t pr2 = (by % 2 == 0) ? std::max<int64_t>(pr - 1, 0) : std::min(pr + 1, BY - 1);
    for (int64_t bx = 0; bx < across; ++bx) {
      const int64_t pc = std::min(bx / 2, BX - 1);
      const int64_t pc2 = (bx % 2 == 0) ? std::max<int64_t>(pc - 1, 0) : std::min(pc + 1, BX - 1);
      const MotionBlock& A = coarse[pr * BX + pc];
      const MotionBlock& B = coarse[pr * BX + pc2];
      const MotionBlock& C = coarse[pr2 * BX + pc];
      const MotionBlock& D = coarse[pr2 * BX + pc2];
      MotionBlock& f = fine[by * across + bx];
      const MotionBlock* parents[4] = {&A, &B, &C, &D};
      for (int j = 0; j < 4; ++j) {
        f.candidateX[j] = 2 * parents[j]->vx;
        f.candidateY[j] = 2 * parents[j]->vy;
      }
      // Bilinear weights 9, 3, 3 and 1 sixteenths, doubled because a vector is twice as long on
      // the finer level. With A = 5 and the others 4 the sum is 146, and 146 / 16 truncates to 9.
      f.vx = (18 * A.vx + 6 * B.vx + 6 * C.vx + 2 * D.vx) / 16;
      f.vy = (18 * A.vy + 6 * B.vy + 6 * C.vy + 2 * D.vy) / 16;
    }
  }
}

// The device slot of one motion thread: the centre's levels on it, given
// back with the slot (also when an exception leaves the loop); after a
// device failure the slot's scratch is trimmed first.
struct DeviceHold {
  GPUMemoryStack* stack = nullptr;
  GPUApiKind kind = gakCuda;
  bool held = false;
  bool centreUploaded = false;
  bool failed = false;

  ~DeviceHold() { giveBack(); }
  // Does nothing on a second call, so the explicit call at the end of the loop and the destructor
  // can both run it. The order matters: the group is popped and the scratch trimmed while the slot
  // is still held, and only then is the slot released.
  void giveBack() {
    if (!held) return;
    if (centreUploaded) {
      // Cleared before the pop, so that a pop that throws is not tried again.
      centreUploaded = false;
      try {
        stack->popGroup();
      } catch (const GPUError&) {
        failed = true;
      }
    }
    if (failed) {
      try {
        // An error here is dropped because giveBack also runs from the destructor, where an
        // escaping exception would end the process.
        stack->trim();
      } catch (const GPUError&) {
      }
    }
    held = false;
    gpuManager->releaseDevice(true);
  }
};

// A device failure counts against the device; the frame goes on on the
// processor. Only the error flag tells the engine: the fall-back line belongs
// to failed tile attempts.
void deviceFailed(DeviceHold& device) {
  device.failed = true;
  gpuManager->registerDeviceError();
}

// Ends a thread that could not be started by doing its work here.
void startOrRun(MotionSearchThread* t) {
  // run() catches whatever its work throws and stores it in the thread object, so a failure is
  // reported the same way whether the work ran on its own thread or here.
  if (t->start() != 0) t->run();
}

// The extra threads of one motion step. They are joined and deleted when
// the step ends, also when the caller's own share throws (they are stopped
// first, since they use the caller's frame), and a failure of one of them
// is passed on to the caller.
class MotionThreads {
 public:
  explicit MotionThreads(MotionState* state) : state_(state) {}
  ~MotionThreads() {
    // A non-zero count means joinAll was not reached, so an exception is on its way out. The
    // stored failures are not rethrown, since throwing during unwinding would terminate the
    // program.
    if (count_ == 0) return;
    state_->abortFlag.store(1);
    joinAll(false);
  }
  MotionThreads(const MotionThreads&) = delete;
  MotionThreads& operator=(const MotionThreads&) = delete;

  void start(MotionSearchThread* t) {
    // The array is filled without a bounds check, so callers must limit how many threads they
    // start, as searchLevelsCpu does with kEngineMaxWorkers.
    threads_[count_++] = t;
    startOrRun(t);
  }
  // Joins and deletes all threads before it rethrows, and keeps the first failure in start order.
  // count_ is zero by then, so the destructor has nothing left to do.
  void joinAll(bool passFailureOn = true) {
    std::exception_ptr failure;
    for (int64_t k = 0; k < count_; ++k) {
      threads_[k]->join();
      if (!failure) failure = threads_[k]->failure;
      delete threads_[k];
    }
    count_ = 0;
    if (failure && passFailureOn) std::rethrow_exception(failure);
  }

 private:
  MotionState* state_;
  MotionSearchThread* threads_[kEngineMaxWorkers];
  int64_t count_ = 0;
};

}  // namespace

// mode selects the job: 0 works through neighbours, 1 shares the blocks of one level and 2 blends
// one plane. The fields that a job reads must be set before start().
void MotionSearchThread::run() {
  try {
    switch (mode) {
      case 0:
        state->runNeighbourLoop(stack, neighbours, outputs, centre, records);
        break;
      case 1:
        state->searchBlocks(neighbourLevel, centreLevel, blockCount, blockCounter, blocks);
        break;
      case 2:
        state->blendPlane(blend);
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing may leave a thread: the others stop, the joiner passes it on.
    failure = std::current_exception();
    state->abortFlag.store(1);
  }
}

bool MotionState::stopRequested() {
  if (abortFlag.load()) return true;
  if (cancelCallback && cancelCallback->isTerminated()) {
    // Stores the cancellation in the shared flag, so that other threads see it without asking the
    // callback.
    abortFlag.store(1);
    return true;
  }
  return false;
}

// Tests the eight positions around the current best at distance step, moves to the cheapest,
// halves the step and repeats until it reaches zero. Starting with step 2 it can move at most 3
// samples per axis. It returns the cost at the start position and passes the best cost through
// outCost, so callers can judge the improvement; both are kInvalidMotionCost if the start lies too
// far outside. One pitch serves both blocks, so the centre level must have the same stride as
// level.
uint32_t MotionState::stepSearch(const PaddedPlane* level, const uint8_t* centreBlock, int64_t blockSize,
                                 SadFunction sad, int64_t startX, int64_t startY, int64_t step, int64_t* outX,
                                 int64_t* outY, uint32_t* outCost) {
  const int64_t loX = -kMotionPlaneBorder, hiX = level->width - blockSize + kMotionPlaneBorder;
  const int64_t loY = -kMotionPlaneBorder, hiY = level->height - blockSize + kMotionPlaneBorder;
  *outX = startX;
  *outY = startY;
  if (outsideRange(startX, loX, hiX) || outsideRange(startY, loY, hiY)) {
    *outCost = kInvalidMotionCost;
    return kInvalidMotionCost;
  }
  const int64_t pitch = level->stride;
  const uint32_t c0 = sad(level->sampleAddress(startX, startY), centreBlock, pitch);
  static constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  int64_t x = startX, y = startY;
  uint32_t cost = c0;
  for (; step > 0; step /= 2) {
    int64_t bestX = x, bestY = y;
    uint32_t best = cost;
    for (const auto& o : kOffsets) {
      const int64_t px = x + o[0] * step, py = y + o[1] * step;
      if (outsideRange(px, loX, hiX) || outsideRange(py, loY, hiY)) continue;
      const uint32_t c = sad(level->sampleAddress(px, py), centreBlock, pitch);
      // The strict comparison keeps the current position on a tie, which avoids drifting in flat
      // areas.
      if (c < best) {
        best = c;
        bestX = px;
        bestY = py;
      }
    }
    x = bestX;
    y = bestY;
    cost = best;
  }
  *outX = x;
  *outY = y;
  *outCost = cost;
  return c0;
}

// Several threads may run this on the same level: each index is claimed once through the atomic
// counter, and only the claiming thread writes that block. Positions, predicted vectors and
// candidates must be filled in beforehand.
void MotionState::searchBlocks(const PaddedPlane* nb, const PaddedPlane* ce, int64_t blockCount, int64_t* blockCounter,
                               MotionBlock* blocks) {
  const int64_t W = nb->width, H = nb->height, pitch = nb->stride;
  for (;;) {
    const int64_t i = atomicAdd(blockCounter, 1);
    if (i >= blockCount) break;
    MotionBlock& b = blocks[i];
    // Set first, so that a block for which no valid position is found stays marked and is left out
    // of the statistics.
    b.cost = kInvalidMotionCost;
    const int64_t x = b.x, y = b.y;
    const uint8_t* centreBlock = ce->sampleAddress(x, y);
    int64_t bx, by;
    uint32_t bc;
    const uint32_t gc = stepSearch(nb, centreBlock, 16, sad16x16, x + b.vx, y + b.vy, 2, &bx, &by, &bc);

    int best = -1;
    uint32_t cc = kInvalidMotionCost;
    for (int j = 0; j < 4; ++j) {
      const int64_t cx = b.candidateX[j], cy = b.candidateY[j];
      // The search from the prediction already reaches 3 samples in each direction, so a candidate
      // this close would mostly repeat it.
      if (std::abs(cx - b.vx) <= 3 && std::abs(cy - b.vy) <= 3) continue;
      const int64_t px = x + cx, py = y + cy;
      if (outsideRange(px, -8, W - 8) || outsideRange(py, -8, H - 8)) continue;
      const uint32_t c = sad16x16(nb->sampleAddress(px, py), centreBlock, pitch);
      if (best < 0 || c < cc) {
        best = j;
        cc = c;
      }
    }
    if (best >= 0) {
      int64_t rx, ry;
      uint32_t rc;
      stepSearch(nb, centreBlock, 16, sad16x16, x + b.candidateX[best], y + b.candidateY[best], 2, &rx, &ry, &rc);
      // The refined candidate has to be cheaper than the refined prediction, so on a tie the
      // prediction's result stays.
      if (rc != kInvalidMotionCost && static_cast<double>(rc) < 1.15 * static_cast<double>(cc) && rc < bc) {
        bx = rx;
        by = ry;
        bc = rc;
      }
    }
    if (bc == kInvalidMotionCost) continue;
    // A move away from the prediction must pay off clearly: with gc = 1200 a best cost of 1000 is
    // accepted, since 1150 is not above 1200, but with gc = 1100 it is refused. This keeps noise
    // from scattering the vectors.
    if (static_cast<float>(bc) * 1.15f <= static_cast<float>(gc)) {
      b.vx = static_cast<int32_t>(bx - x);
      b.vy = static_cast<int32_t>(by - y);
      b.cost = bc;
    } else {
      b.cost = gc;
      // For a refused move the prediction is refined by at most one sample per axis, using a 32 x
      // 32 window around the block that is less easily misled. Smaller planes are skipped because
      // the clamp bounds below would be reversed.
      if (W >= 32 && H >= 32) {
        const int64_t cornerX = std::clamp<int64_t>(x - 8, 0, W - 32);
        const int64_t cornerY = std::clamp<int64_t>(y - 8, 0, H - 32);
        int64_t rx, ry;
        uint32_t rc;
        stepSearch(nb, ce->sampleAddress(cornerX, cornerY), 32, sad32x32, cornerX + b.vx, cornerY + b.vy, 1, &rx,
                   &ry, &rc);
        if (rc != kInvalidMotionCost) {
          b.vx = static_cast<int32_t>(rx - cornerX);
          b.vy = static_cast<int32_t>(ry - cornerY);
          // The larger window has four times the samples, so a quarter of its cost is comparable
          // with the 16 x 16 costs of other blocks.
          b.cost = rc >> 2;
        }
      }
    }
  }
}

// Runs the levels from fromLevel down to toLevel, and after each one writes the predictions for
// the next finer level, including the one below toLevel. That is how a device search starting at
// level m gets its start vectors. The vectors and candidates of fromLevel must be set on entry.
void MotionState::searchLevelsCpu(const PaddedPlane* neighbourSlot, const PaddedPlane* centreSlot,
                                  MotionBlock** levels, int64_t neighbourIndex, int64_t fromLevel, int64_t toLevel,
                                  GrowingMemoryStack* stacks) {
  (void)neighbourIndex;
  (void)stacks;
  const MotionFrameCache& cache = *currentCache;
  for (int64_t L = fromLevel; L >= toLevel; --L) {
    const PaddedPlane& nb = neighbourSlot[L];
    const PaddedPlane& ce = centreSlot[L];
    const int64_t across = cache.blocksAcross[L], down = cache.blocksDown[L];
    setBlockPositions(levels[L], across, down, nb.width, nb.height);
    const int64_t workers = workerCount();
    int64_t threads = 1;
    if (workers >= 2) {
      const int64_t running = std::max<int64_t>(atomicLoad(&motionThreadCount), 1);
      // Divides the processor among the neighbour loops still running: 8 workers and 3 loops give
      // 8 / 3 + 1 = 3 threads, of which two are extra. The count is read again for each level, so
      // loops that have ended free threads for the others.
      threads = workers / running + 1;
    }
    // Lives on this stack frame and is used by the extra threads, so they must be joined before
    // the iteration ends; MotionThreads ensures that even if the search here throws.
    int64_t counter = 0;
    const int64_t count = across * down;
    MotionThreads extra(this);
    const int64_t extraCount = std::min<int64_t>(threads - 1, kEngineMaxWorkers);
    for (int64_t k = 0; k < extraCount; ++k) {
      MotionSearchThread* t = new MotionSearchThread(this, 1);
      t->blockCounter = &counter;
      t->blocks = levels[L];
      t->blockCount = count;
      t->neighbourLevel = &nb;
      t->centreLevel = &ce;
      extra.start(t);
    }
    searchBlocks(&nb, &ce, count, &counter, levels[L]);
    // The prediction below reads the vectors of all blocks, so no thread may still be searching.
    extra.joinAll();
    if (L > 0) {
      predictFinerLevel(levels[L], across, down, levels[L - 1], cache.blocksAcross[L - 1], cache.blocksDown[L - 1]);
    }
  }
}

// Body of one neighbour thread. Scratch, centre levels and the device slot are set up once and
// reused for each neighbour it claims. Results go to outputs[w] and records[w], so it does not
// matter which thread handles which neighbour.
void MotionState::runNeighbourLoop(GrowingMemoryStack* stack, Image** neighbours, Image** outputs,
                                   const Image* centre, NeighbourMotionRecord* records) {
  MotionFrameCache& cache = *currentCache;
  const int64_t count = runningNeighbourCount;
  const int64_t levelCount = cache.levelCount;
  const int64_t coarsest = levelCount - 1;
  const int64_t width = cache.width, height = cache.height;
  const int32_t sampleType = cache.sampleType;
  const int64_t blocks0 = cache.blocksAcross[0] * cache.blocksDown[0];

  // One scratch group: the block arrays of all levels and three blending sets.
  int64_t blockTotal = 0;
  for (int64_t L = 0; L < levelCount; ++L) blockTotal += cache.blocksAcross[L] * cache.blocksDown[L];
  MemoryStackScope scope(stack);
  MotionBlock* blockMemory = nullptr;
  uint8_t* ringBuffers[3] = {};
  void** ringRows[3] = {};
  float* neighbourMeans[3] = {};
  const int64_t ringBytes = blendRingBytes(width, sampleType);
  const int64_t rowBytes = blendRingRowCount(height) * int64_t{sizeof(void*)};
  const int64_t meanBytes = blocks0 * int64_t{sizeof(float)};
  scope.take(kMotionScratchCode, &blockMemory, blockTotal * int64_t{sizeof(MotionBlock)}, &ringBuffers[0], ringBytes,
             &ringBuffers[1], ringBytes, &ringBuffers[2], ringBytes, &ringRows[0], rowBytes, &ringRows[1], rowBytes,
             &ringRows[2], rowBytes, &neighbourMeans[0], meanBytes, &neighbourMeans[1], meanBytes,
             &neighbourMeans[2], meanBytes, nullptr);
  MotionBlock* levels[kMotionMaxLevels] = {};
  for (int64_t L = 0, offset = 0; L < levelCount; ++L) {
    levels[L] = blockMemory + offset;
    offset += cache.blocksAcross[L] * cache.blocksDown[L];
  }
  void* rings[3];
  for (int c = 0; c < 3; ++c) rings[c] = setupBlendRing(ringBuffers[c], ringRows[c], width, height, sampleType);

  const PaddedPlane* centreSlot = fetchFrame(&cache, *centre, nullptr, nullptr, nullptr, stack);

  // A device slot: levels m..0 (m the coarsest level of at least the batch
  // limit's blocks) are searched on it, under the device lock of its index;
  // m = -1 leaves everything to the processor.
  DeviceHold device;
  int64_t m = -1;
  VICommonCriticalSection* lock = nullptr;
  GPUBufferRef centreLevels[kMotionMaxLevels];
  if (gpuManager && gpuManager->acquireDevice(&device.stack, &device.kind, count < 3 ? 1 : 2, true, false)) {
    device.held = true;
    try {
      lock = deviceLock(gpuManager->getCurrentDeviceIndex());
      // Without the motion set or launch limits for the slot the processor searches.
      if (lock && gpuMotionAPIs[device.kind] && currentDeviceLimits()) {
        const int64_t limit = gpuMotionBatchLimit();
        // Goes from coarse to fine and stops at the first level with enough blocks. With block
        // counts 1200, 300 and 80 from level 0 up and a limit of 200, m becomes 1: level 2 stays
        // on the processor, levels 1 and 0 go to the device.
        for (int64_t L = coarsest; L >= 0 && m < 0; --L)
          if (cache.blocksAcross[L] * cache.blocksDown[L] >= limit) m = L;
      }
      if (m >= 0) {
        uploadLevelsToDevice(centreSlot, m, device.stack, centreLevels);
        device.centreUploaded = true;
      }
    } catch (const GPUError&) {
      m = -1;
      deviceFailed(device);
    }
  }

  while (!stopRequested()) {
    const int64_t w = atomicAdd(&nextNeighbour, 1);
    if (w >= count) break;
    const Image& neighbour = *neighbours[w];
    const PaddedPlane* neighbourSlot = fetchFrame(&cache, neighbour, nullptr, nullptr, nullptr, stack);

    // The coarser levels on the processor; their last prediction starts level m.
    if (m < coarsest) {
      clearVectors(levels[coarsest], cache.blocksAcross[coarsest] * cache.blocksDown[coarsest]);
      // With m = -1 this covers all levels down to 0.
      searchLevelsCpu(neighbourSlot, centreSlot, levels, w, coarsest, m + 1, runningStacks);
    }
    if (m >= 0) {
      bool ok;
      {
        // Threads whose slots belong to the same device take turns here.
        CriticalSectionLock hold(*lock);
        ok = searchLevelsGpu(neighbourSlot, centreSlot, levels, w, centreLevels, m, stack, device.stack);
      }
      if (!ok) {
        // The processor resumes from level m's start; no device for the rest of the call.
        deviceFailed(device);
        // If m is the coarsest level, no prediction was written for it, so its start vectors have
        // to be zeroed. Otherwise they come from level m + 1.
        if (m == coarsest) clearVectors(levels[coarsest], cache.blocksAcross[coarsest] * cache.blocksDown[coarsest]);
        searchLevelsCpu(neighbourSlot, centreSlot, levels, w, m, 0, runningStacks);
        m = -1;
      }
    }

    // Level-0 statistics and reliability.
    MotionBlock* b0 = levels[0];
    uint64_t costSum = 0, valid = 0;
    for (int64_t i = 0; i < blocks0; ++i) {
      if (b0[i].cost != kInvalidMotionCost) {
        costSum += b0[i].cost;
        ++valid;
      }
    }
    const uint64_t t = valid ? costSum / valid : 0;
    for (int64_t i = 0; i < blocks0; ++i) {
      const uint64_t c = b0[i].cost;
      // A reliable block costs less than the average but more than an eighth of it: with t = 800
      // the costs 101 to 799 qualify. A cost of 0 fails the last test.
      b0[i].reliable = (b0[i].cost != kInvalidMotionCost && c < t && t < 8 * c) ? 1 : 0;
    }
    NeighbourMotionRecord& record = records[w];
    // Turns the cost of a block of 256 samples into a mean difference per sample.
    record.meanBlockCost = static_cast<float>(t) / 256.0f;

    // Leaving here skips the blending, so this neighbour's output and the rest of its record are
    // not filled; compensateNeighbours then returns false.
    if (stopRequested()) break;

    if (record.measureStaticDifference == 1) {
      // Neighbours alternate between the two sides of the centre: w = 0, 1, 2, 3 gives d = 1, -1,
      // 2, -2. Both index formulas below come to w - 2, the next frame towards the centre on the
      // same side, while the first two are compared with the centre itself.
      const int64_t d = (w % 2 == 0) ? w / 2 + 1 : -(w + 1) / 2;
      const PaddedPlane* reference = centreSlot;
      if (d > 1) {
        reference = fetchFrame(&cache, *neighbours[2 * d - 4], nullptr, nullptr, nullptr, stack);
      } else if (d < -1) {
        reference = fetchFrame(&cache, *neighbours[-2 * d - 3], nullptr, nullptr, nullptr, stack);
      }
      uint64_t sum = 0;
      const PaddedPlane& a = neighbourSlot[0];
      const PaddedPlane& r = reference[0];
      for (int64_t i = 0; i < blocks0; ++i) {
        const int64_t x = std::min<int64_t>(16 * (i % cache.blocksAcross[0]), width - 16);
        const int64_t y = std::min<int64_t>(16 * (i / cache.blocksAcross[0]), height - 16);
        // Compares blocks at the same position without motion, so the result is the mean cost per
        // block of leaving the frames unaligned.
        sum += sad16x16(a.sampleAddress(x, y), r.sampleAddress(x, y), a.stride);
      }
      record.staticDifference = sum / static_cast<uint64_t>(blocks0);
    } else {
      record.staticDifference = kStaticDifferenceNotMeasured;
    }

    // Compensated copy of the neighbour, one colour plane per blending set.
    Image& output = *outputs[w];
    output.setUsePinnedMemory(gpuManager && currentGPUSettings.enabledDeviceCount > 0);
    output.allocate(width, height, sampleType, neighbour.grey, false, false);
    output.fieldLayout = neighbour.fieldLayout;
    output.gammaMode = neighbour.gammaMode;
    const int channels = neighbour.grey ? 1 : 3;
    BlendPlaneParams params[3];
    for (int c = 0; c < channels; ++c) {
      BlendPlaneParams& p = params[c];
      p.source = neighbour.planes[c];
      p.destination = output.planes[c];
      p.width = width;
      p.height = height;
      p.sampleType = sampleType;
      p.blocks = b0;
      p.blocksAcross = cache.blocksAcross[0];
      p.blocksDown = cache.blocksDown[0];
      // Each plane has its own ring, row table and mean array because the planes may be blended at
      // the same time. The blocks are shared, as blending only reads them.
      p.ring = rings[c];
      p.ringRows = ringRows[c];
      p.centreMeans = centreMeans[c];
      p.neighbourMeans = neighbourMeans[c];
      p.channel = &record.channels[c];
    }
    if (channels == 3 && workerCount() > 1) {
      MotionThreads blenders(this);
      for (int c = 1; c < 3; ++c) {
        auto* t = new MotionSearchThread(this, 2);
        t->blend = params[c];
        blenders.start(t);
      }
      blendPlane(params[0]);
      blenders.joinAll();
    } else {
      for (int c = 0; c < channels; ++c) blendPlane(params[c]);
      // A grey frame has one plane: its gain serves all three channels.
      for (int c = channels; c < 3; ++c) record.channels[c] = record.channels[0];
    }
    output.updateSignature();

    int64_t sumX = 0, sumY = 0, reliable = 0;
    for (int64_t i = 0; i < blocks0; ++i) {
      if (!b0[i].reliable) continue;
      sumX += b0[i].vx;
      sumY += b0[i].vy;
      ++reliable;
    }
    // Only reliable blocks count, the division truncates towards zero, and without any such block
    // the mean vector is zero.
    record.meanVectorX = reliable ? sumX / reliable : 0;
    record.meanVectorY = reliable ? sumY / reliable : 0;

    // The gain applies only where it clearly reduces the block difference.
    for (NeighbourChannelGain& g : record.channels) {
      const float s = ratioRamp(g.differenceBeforeGain, 1.75f * g.differenceAfterGain, 0.25f);
      // s moves the gain between neutral and measured: a gain of 1.2 with s = 0.5 becomes 1.1. A
      // gain of 1, as set when no block was measured, stays 1.
      g.gain = (1.0f - s) + g.gain * s;
    }
    if (engine) engine->addProgress(progressShare / static_cast<float>(count));
  }
  device.giveBack();
  // Lets searchLevelsCpu in the remaining loops use more threads.
  atomicAdd(&motionThreadCount, -1);
}

// Returns true if the work ran to its end and false if it was stopped, in which case outputs and
// records may be incomplete. The checks come before any shared state is changed. stacks needs one
// entry per neighbour loop, at most neighbourCount.
bool MotionState::compensateNeighbours(Image** neighbours, Image** outputs, const Image* centre, int field,
                                       int64_t neighbourCount, bool fillOutsideOn, NeighbourMotionRecord* records,
                                       GrowingMemoryStack* stacks) {
  if (!centre || !centre->hasBuffers || !stacks || !records || !neighbours || !outputs) {
    throw std::invalid_argument("compensateNeighbours: missing input");
  }
  if (neighbourCount < 1 || neighbourCount > kMotionCacheSlots - 2) {
    throw std::invalid_argument("compensateNeighbours: neighbour count outside 1..10");
  }
  if (centre->width < 16 || centre->height < 16 || sampleTypeBytes(centre->sampleType) == 0) {
    throw std::invalid_argument("compensateNeighbours: frame smaller than one block or of unknown type");
  }
  for (int64_t i = 0; i < neighbourCount; ++i) {
    const Image* n = neighbours[i];
    if (!n || !n->hasBuffers || !outputs[i] || n->width != centre->width || n->height != centre->height ||
        n->sampleType != centre->sampleType) {
      throw std::invalid_argument("compensateNeighbours: neighbour does not match the centre frame");
    }
  }
  // Frames are found in the cache by signature, so every frame must carry one.
  for (int64_t i = 0; i <= neighbourCount; ++i) {
    Image* image = const_cast<Image*>(i < neighbourCount ? neighbours[i] : centre);
    // Values below 2 count as no signature. This writes to the caller's images and is therefore
    // done before any thread reads them.
    if (image->signature < 2) image->updateSignature();
  }

  fillOutside = fillOutsideOn ? 1 : 0;
  runningNeighbourCount = neighbourCount;
  runningStacks = stacks;
  prepareCache(neighbours, centre, field, neighbourCount, &stacks[0]);

  int64_t n = std::min(neighbourCount, workerCount());
  if (currentGPUSettings.useOnlyGPU && gpuManager) {
    // In this mode the free device slots, not the workers, set the number of loops; with none free
    // the worker count stands.
    const int64_t f = static_cast<int64_t>(gpuManager->countFreeSlots(2));
    if (f > 0) n = std::min(neighbourCount, f);
  }
  // Both counters must be set before the first thread starts, since the loops claim neighbours
  // from one and searchLevelsCpu divides by the other.
  motionThreadCount = n;
  nextNeighbour = 0;

  MotionThreads extra(this);
  for (int64_t k = 0; k + 1 < n; ++k) {
    MotionSearchThread* t = new MotionSearchThread(this, 0);
    t->stack = &stacks[k + 1];
    t->neighbours = neighbours;
    t->outputs = outputs;
    t->centre = centre;
    t->records = records;
    // If the thread cannot start, its loop runs here and may take all the neighbours; the later
    // loops then find none left and end.
    extra.start(t);
  }
  runNeighbourLoop(&stacks[0], neighbours, outputs, centre, records);
  extra.joinAll();
  // Catches a cancellation that arrived after the last check inside the loops.
  if (cancelCallback && cancelCallback->isTerminated()) abortFlag.store(1);
  return abortFlag.load() == 0;
}
