/*
 * Keeps frames prepared for the motion search: per frame a pyramid of structure planes and the 16
 * x 16 block means of three channels, and per cache the reciprocal weights for blending.
 * prepareCache comes first for a window: it picks one of two caches by field, rebuilds it when its
 * geometry or memory kind no longer fits, and builds the centre frame. Further frames arrive
 * through fetchFrame or, ahead of time, pushFrame. Both go through putFrame, which reserves a slot
 * under the cache's lock, builds it outside the lock and lets others wait on the slot's busy flag.
 */
#include "engine/filter/motion/motion_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/filter/motion/blend_weights.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "engine/runtime/window_kernels.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

namespace {

constexpr uint32_t kLevelPlaneCode = 0x4D4C5001u;
constexpr uint32_t kBlockMeansCode = 0x4D4C5002u;
constexpr uint32_t kWeightPlaneCode = 0x4D4C5003u;
constexpr uint32_t kWeightRowsCode = 0x4D4C5004u;
constexpr uint32_t kPyramidScratchCode = 0x4D4C5005u;
constexpr int64_t kAlignmentExponent = 4;  // rows aligned to 16 bytes

bool graphicsProcessorsEnabled() { return gpuManager && currentGPUSettings.enabledDeviceCount > 0; }

const void* planeOf(const Image& frame, int c) { return frame.planes[c] ? frame.planes[c] : frame.planes[0]; }

// 17-sample mean, (sum x 3855) >> 16.
inline uint8_t mean17(uint32_t sum) { return static_cast<uint8_t>((sum * 3855u) >> 16); }

// Structure of one level, in place: level = clamp(128 + local 17 x 17 mean -
// level, 0, 255), borders mirrored. scratch has the level's geometry.
void structureLevel(PaddedPlane& level, PaddedPlane& scratch) {
  const int64_t w = level.width, h = level.height;
  // The horizontal window reaches 8 samples past both ends of a row, so the side borders must be
  // filled first.
  level.mirrorColumns(kMotionPlaneBorder);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* src = level.row<uint8_t>(y);
    uint8_t* dst = scratch.row<uint8_t>(y);
    uint32_t sum = 0;
    for (int64_t k = -8; k <= 8; ++k) sum += src[k];
    for (int64_t x = 0; x < w; ++x) {
      dst[x] = mean17(sum);
      // The window slides by adding the entering sample and subtracting the leaving one. A
      // negative difference wraps in unsigned arithmetic and comes out right after the addition.
      if (x + 1 < w) sum += static_cast<uint32_t>(src[x + 9]) - src[x - 8];
    }
  }
  // Mirrored rows are enough here: the vertical pass reads 8 rows beyond the top and bottom, but
  // no column outside the level.
  scratch.mirrorRows(kMotionPlaneBorder);
  const int64_t pitch = level.stride;
  // Columns go in groups of 16 and the rest singly: a width of 100 gives 96 grouped columns and 4
  // single ones.
  const int64_t vectorColumns = w & ~int64_t{15};
  for (int64_t x = 0; x < vectorColumns; x += 16) {
    verticalBoxResidualBytes(scratch.row<uint8_t>(0) + x, level.row<uint8_t>(0) + x, pitch, h, 8);
  }
  for (int64_t x = vectorColumns; x < w; ++x) {
    uint32_t sum = 0;
    for (int64_t k = -8; k <= 8; ++k) sum += scratch.row<uint8_t>(k)[x];
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* p = level.row<uint8_t>(y) + x;
      // Overwriting the level in place is fine because the sums come from scratch. Both means
      // round down: a flat area of 100 gives 99 across, then 98 down, so its structure value is
      // 128 + 98 - 100 = 126.
      int32_t v = 128 + mean17(sum) - *p;
      *p = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      if (y + 1 < h) sum += static_cast<uint32_t>(scratch.row<uint8_t>(y + 9)[x]) - scratch.row<uint8_t>(y - 8)[x];
    }
  }
  // The side borders still mirror the samples from before the subtraction, so they are filled
  // again from the result, now with the rows too.
  level.mirrorBorders(kMotionPlaneBorder);
}

// Stops look-ahead pushes into the cache while its geometry and slot
// reservation change, and lets a push already building its slot finish.
void stopLookAhead(MotionFrameCache& cache) {
  // putFrame tests frameRequested under this same lock, so once the lock is left no new look-ahead
  // push can reserve a slot.
  cache.slotLock.enter();
  cache.frameRequested.store(0);
  cache.slotLock.leave();
  // The wait happens without the lock, since a build that fails has to take the lock to give its
  // slot back.
  for (int64_t s = 0; s < kMotionCacheSlots; ++s) {
    while (cache.busy[s].load(std::memory_order_acquire)) yieldThread();
  }
}

}  // namespace

MotionState::MotionState(FilterEngine* owner, float progressShare) : engine(owner), progressShare(progressShare) {
  for (MotionFrameCache& cache : caches) {
    cache.slotLock.init();
    cache.weightPlane.clear();
  }
  for (VICommonCriticalSection& lock : deviceLocks) lock.init();
}

MotionState::~MotionState() {
  for (MotionFrameCache& cache : caches) {
    emptyCache(cache);
    cache.slotLock.checkReleased();
  }
  for (VICommonCriticalSection& lock : deviceLocks) lock.checkReleased();
}

// Takes no lock, so look-ahead must be stopped first. It walks the full slot and level arrays
// rather than the current counts, which lets it also free a cache that was filled halfway. The
// zeroed geometry makes the next prepareCache rebuild.
void MotionState::emptyCache(MotionFrameCache& cache) {
  for (int64_t s = 0; s < kMotionCacheSlots; ++s) {
    for (int64_t l = 0; l < kMotionMaxLevels; ++l) {
      if (cache.levels[s][l].base) freeMemory(cache.levels[s][l].base);
      cache.levels[s][l] = PaddedPlane{};
    }
    for (int c = 0; c < 3; ++c) {
      if (cache.blockMeans[c][s]) freeMemory(cache.blockMeans[c][s]);
      cache.blockMeans[c][s] = nullptr;
    }
    cache.frameIds[s] = 0;
    cache.useCounts[s] = 0;
    cache.busy[s].store(0);
  }
  if (cache.weightPlane.base) freeMemory(cache.weightPlane.base);
  cache.weightPlane.clear();
  if (cache.weightRows) freeMemory(cache.weightRows);
  cache.weightRows = nullptr;
  cache.scratch.releaseAll();
  cache.width = cache.height = 0;
  cache.slotCount = cache.neighbourCount = cache.levelCount = 0;
  cache.sampleType = 0;
  cache.pinned = 0;
  cache.pushedFrames = 0;
  for (int64_t l = 0; l < kMotionMaxLevels; ++l) cache.blocksAcross[l] = cache.blocksDown[l] = 0;
}

// Refuses later pushes but does not wait: a push that has already reserved its slot goes on
// building.
void MotionState::clearFrameRequests() {
  caches[0].frameRequested.store(0);
  caches[1].frameRequested.store(0);
}

int32_t MotionState::isFrameRequested(int field) const {
  return caches[field == 2 ? 1 : 0].frameRequested.load();
}

VICommonCriticalSection* MotionState::deviceLock(int64_t deviceIndex) {
  if (deviceIndex < 0 || deviceIndex >= kMotionDeviceLocks) return nullptr;
  return &deviceLocks[deviceIndex];
}

void MotionState::rebuildCache(MotionFrameCache& cache, const Image& centre, int64_t neighbourCount,
                               uint8_t pinned) {
  emptyCache(cache);
  // A cache that could not be built whole is left empty: its geometry would
  // otherwise match the next frame and the missing buffers be used.
  try {
    fillCache(cache, centre, neighbourCount, pinned);
  } catch (...) {
    emptyCache(cache);
    throw;
  }
}

void MotionState::fillCache(MotionFrameCache& cache, const Image& centre, int64_t neighbourCount, uint8_t pinned) {
  cache.width = centre.width;
  cache.height = centre.height;
  cache.sampleType = centre.sampleType;
  cache.neighbourCount = neighbourCount;
  cache.pinned = pinned;
  // One slot per neighbour, one for the centre and one for a look-ahead frame: 4 neighbours need 6
  // slots. The sum must stay within kMotionCacheSlots.
  cache.slotCount = neighbourCount + 2;

  int64_t w = centre.width, h = centre.height, levelCount = 0;
  for (;;) {
    // Rounds up, so a partial block at the edge counts as a whole one; users move it back inside
    // the plane.
    cache.blocksAcross[levelCount] = (w + 15) / 16;
    cache.blocksDown[levelCount] = (h + 15) / 16;
    for (int64_t s = 0; s < cache.slotCount; ++s) {
      PaddedPlane& plane = cache.levels[s][levelCount];
      plane.init(w, h, kMotionPlaneBorder, 1, kAlignmentExponent);
      void* buffer = pinned ? MallocPageLocked(plane.totalBytes, kLevelPlaneCode)
                            : Malloc(plane.totalBytes, kLevelPlaneCode);
      // Attached at once, so that emptyCache finds the buffer if a later allocation throws.
      plane.attach(buffer);
    }
    ++levelCount;
    // Halving goes on while both halved sides hold at least one block. 720 x 576 runs down to 22 x
    // 18, six levels if kMotionMaxLevels allows, because 11 x 9 would be too small.
    if ((w / 2) / 16 > 0 && (h / 2) / 16 > 0 && levelCount < kMotionMaxLevels) {
      w /= 2;
      h /= 2;
    } else {
      break;
    }
  }
  cache.levelCount = levelCount;

  const int64_t across = cache.blocksAcross[0], down = cache.blocksDown[0];
  for (int64_t s = 0; s < cache.slotCount; ++s) {
    for (int c = 0; c < 3; ++c) {
      cache.blockMeans[c][s] = static_cast<float*>(Malloc(across * down * int64_t{sizeof(float)}, kBlockMeansCode));
    }
    cache.frameIds[s] = 0;
    cache.useCounts[s] = 0;
    cache.busy[s].store(0);
  }

  // Weight plane: the summed tent weights of every level-0 window, then their reciprocals.
  const int64_t width = centre.width, height = centre.height;
  const int64_t bytes = centre.sampleType == stUInt8 ? 2 : 4;
  PaddedPlane& wp = cache.weightPlane;
  wp.init(width, height, kMotionPlaneBorder, bytes, kAlignmentExponent);
  wp.attach(Malloc(wp.totalBytes, kWeightPlaneCode));
  std::memset(wp.base, 0, static_cast<size_t>(wp.totalBytes));
  const BlendWeightFuncs& weights = blendWeightFuncs();
  for (int64_t by = 0; by < down; ++by) {
    // The 32 x 32 window extends 8 samples beyond its block on each side. At height 100 the last
    // block starts at min(96, 84) = 84 and its window covers rows 76 to 107, so the border must be
    // at least 8 wide. Frames must measure at least 16 x 16.
    const int64_t top = std::min(16 * by, height - 16) - 8;
    for (int64_t bx = 0; bx < across; ++bx) {
      const int64_t left = std::min(16 * bx, width - 16) - 8;
      for (int64_t i = 0; i < 32; ++i) {
        if (centre.sampleType == stUInt8) {
          int16_t* row = wp.row<int16_t>(top + i) + left;
          for (int64_t j = 0; j < 32; ++j) row[j] = static_cast<int16_t>(row[j] + weights.weights16[i * 32 + j]);
        } else if (centre.sampleType == stUInt16) {
          int32_t* row = wp.row<int32_t>(top + i) + left;
          for (int64_t j = 0; j < 32; ++j) row[j] += weights.weights32[i * 32 + j];
        } else {
          float* row = wp.row<float>(top + i) + left;
          for (int64_t j = 0; j < 32; ++j) row[j] += weights.weightsFloat[i * 32 + j];
        }
      }
    }
  }
  for (int64_t y = 0; y < height; ++y) {
    if (centre.sampleType == stUInt8) {
      uint16_t* row = wp.row<uint16_t>(y);
      // Fixed-point reciprocal on a scale of 65536, with 128 added to the numerator: a summed
      // weight of 256 becomes 65664 / 256 = 256. A zero weight stays zero instead of dividing by
      // it.
      for (int64_t x = 0; x < width; ++x) row[x] = row[x] ? static_cast<uint16_t>(65664u / row[x]) : 0;
    } else if (centre.sampleType == stUInt16) {
      uint32_t* row = wp.row<uint32_t>(y);
      // The scale here is 2^32, which does not fit 32 bits, so half of it is divided and the
      // quotient doubled: a weight of 65536 gives 32768 x 2 = 65536.
      for (int64_t x = 0; x < width; ++x) row[x] = row[x] ? (2147483712u / row[x]) * 2u : 0;
    } else {
      float* row = wp.row<float>(y);
      for (int64_t x = 0; x < width; ++x) row[x] = row[x] != 0.0f ? 1.0f / row[x] : 0.0f;
    }
  }
  cache.weightRows = static_cast<uint8_t**>(Malloc(height * int64_t{sizeof(uint8_t*)}, kWeightRowsCode));
  const size_t rowBytes = static_cast<size_t>(wp.rowBytes);
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = wp.row<uint8_t>(y);
    int64_t k = 0;
    while (k < y && std::memcmp(wp.row<uint8_t>(k), row, rowBytes) != 0) ++k;
    // Points to the first row with the same bytes, at the latest row y itself, so equal rows share
    // one address. This has to follow the reciprocals, and the pointers live as long as
    // weightPlane.
    cache.weightRows[y] = wp.row<uint8_t>(k);
  }
}

void MotionState::prepareCache(Image** neighbours, const Image* centre, int field, int64_t neighbourCount,
                               GrowingMemoryStack* stack) {
  abortFlag.store(0);
  MotionFrameCache& cache = caches[field == 2 ? 1 : 0];
  stopLookAhead(cache);
  if (field == 0) {
    // A push may still be writing into the second cache, so it must finish before the buffers are
    // freed.
    stopLookAhead(caches[1]);
    emptyCache(caches[1]);
  }
  currentCache = &cache;
  const uint8_t pinned = graphicsProcessorsEnabled() ? 1 : 0;
  if (cache.width != centre->width || cache.height != centre->height || cache.sampleType != centre->sampleType ||
      cache.neighbourCount != neighbourCount || cache.pinned != pinned) {
    rebuildCache(cache, *centre, neighbourCount, pinned);
  } else {
    cache.slotLock.enter();
    // Recounts the use of the slots for the new window. A frame that left the window drops to zero
    // and its slot may be taken, but until then its id stays and it can still be found.
    for (int64_t s = 0; s < kMotionCacheSlots; ++s) cache.useCounts[s] = 0;
    for (int64_t i = 0; i <= neighbourCount; ++i) {
      const Image* image = i < neighbourCount ? neighbours[i] : centre;
      for (int64_t s = 0; s < cache.slotCount; ++s) {
        if (cache.frameIds[s] == image->signature) {
          ++cache.useCounts[s];
          break;
        }
      }
    }
    cache.slotLock.leave();
  }
  // putFrame reads both values under the lock, so the new allowance and the request have to appear
  // together.
  cache.slotLock.enter();
  cache.pushedFrames = 0;
  cache.frameRequested.store(1);
  cache.slotLock.leave();
  float* means[3] = {};
  fetchFrame(&cache, *centre, &means[0], &means[1], &means[2], stack);
  // These point into the centre's slot and are not copies. Its use count keeps the slot from being
  // reassigned until the next preparation.
  for (int c = 0; c < 3; ++c) centreMeans[c] = means[c];
}

int64_t MotionState::putFrame(MotionFrameCache& cache, const Image& frame, GrowingMemoryStack* stack,
                              bool lookAhead) {
  // Zero marks an empty slot, so a frame's signature must not be zero.
  const uint32_t id = frame.signature;
  cache.slotLock.enter();
  if (lookAhead && (!cache.frameRequested.load() || frame.width != cache.width || frame.height != cache.height ||
                    frame.sampleType != cache.sampleType)) {
    cache.slotLock.leave();
    return -1;
  }
  for (int64_t s = 0; s < cache.slotCount; ++s) {
    if (cache.frameIds[s] == id) {
      // The lock is left before waiting because a failing builder needs it to withdraw its id. The
      // id is then compared again to tell a finished build from a failed one.
      cache.slotLock.leave();
      while (cache.busy[s].load(std::memory_order_acquire)) yieldThread();
      cache.slotLock.enter();
      const bool built = cache.frameIds[s] == id;
      cache.slotLock.leave();
      if (built) return s;
      // Its build failed and gave the slot back: this call builds the frame.
      return putFrame(cache, frame, stack, lookAhead);
    }
  }
  int64_t slot = -1;
  // At most one look-ahead frame per preparation, so that the window's own
  // frames always find a free slot.
  if (!lookAhead || cache.pushedFrames == 0) {
    for (int64_t s = 0; s < cache.slotCount; ++s) {
      if (cache.useCounts[s] == 0 && !cache.busy[s].load()) {
        slot = s;
        break;
      }
    }
  }
  if (slot >= 0) {
    // Id and busy flag are set under one lock, so a second caller for the same frame finds the
    // slot and waits rather than building it twice or reading it half built.
    cache.useCounts[slot] = 1;
    cache.frameIds[slot] = id;
    cache.busy[slot].store(1);
    if (lookAhead) ++cache.pushedFrames;
  }
  cache.slotLock.leave();
  if (slot < 0) {
    if (lookAhead) return -1;
    throw std::logic_error("motion frame cache: no free slot");
  }
  try {
    buildSlot(cache, slot, frame, stack);
  } catch (...) {
    // A slot that was not built whole holds no frame.
    cache.slotLock.enter();
    // The id goes before the busy flag, so that waiters woken by the flag no longer find their
    // frame here.
    cache.frameIds[slot] = 0;
    cache.useCounts[slot] = 0;
    cache.busy[slot].store(0, std::memory_order_release);
    cache.slotLock.leave();
    throw;
  }
  // The release store pairs with the acquire loads of the waiters, which then see the finished
  // planes and means.
  cache.busy[slot].store(0, std::memory_order_release);
  return slot;
}

void MotionState::buildSlot(MotionFrameCache& cache, int64_t slot, const Image& frame, GrowingMemoryStack* stack) {
  PaddedPlane* levels = cache.levels[slot];
  PaddedPlane& level0 = levels[0];
  const int64_t width = cache.width, height = cache.height, across = cache.blocksAcross[0];
  const int64_t bps = frame.bytesPerSample;
  const uint8_t* p[3];
  for (int c = 0; c < 3; ++c) p[c] = static_cast<const uint8_t*>(planeOf(frame, c));
  // Source rows are packed without padding, and the size comes from the cache, so the frame must
  // match its geometry.
  const int64_t pitch = width * bps;
  int64_t blockRow = 0;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* target = level0.row<uint8_t>(y);
    const int64_t o = y * pitch;
    if (frame.sampleType == stUInt8) {
      smooth121Bytes(p[0] + o, p[1] + o, p[2] + o, target, width);
    } else if (frame.sampleType == stUInt16) {
      smooth121WordsToBytes(reinterpret_cast<const uint16_t*>(p[0] + o), reinterpret_cast<const uint16_t*>(p[1] + o),
                            reinterpret_cast<const uint16_t*>(p[2] + o), target, width);
    } else {
      smooth121FloatsToBytes(reinterpret_cast<const float*>(p[0] + o), reinterpret_cast<const float*>(p[1] + o),
                             reinterpret_cast<const float*>(p[2] + o), target, width);
    }
    // Block means of a block row once its 16 rows are there; the last block
    // row overlaps the one before instead of leaving the frame.
    const bool lastRow = y == height - 1;
    if ((y + 1) % 16 == 0 || lastRow) {
      // At height 40, block rows 0 and 1 are done at y = 15 and y = 31, and row 2 at y = 39 with
      // its top moved from 32 to 24.
      for (; blockRow < cache.blocksDown[0] && (lastRow || 16 * blockRow + 15 <= y); ++blockRow) {
        const int64_t top = std::min(16 * blockRow, height - 16);
        for (int64_t k = 0; k < across; ++k) {
          const int64_t left = std::min(16 * k, width - 16);
          for (int c = 0; c < 3; ++c) {
            const uint8_t* block = p[c] + top * pitch + left * bps;
            float mean;
            if (frame.sampleType == stUInt8) {
              mean = static_cast<float>(sumBlock16x16Bytes(block, pitch)) / 256.0f;
            } else if (frame.sampleType == stUInt16) {
              // Dividing by 256 samples and again by 256 brings words to the byte scale: a block
              // of 25600 has mean 100.
              mean = static_cast<float>(sumBlock16x16Words(reinterpret_cast<const uint16_t*>(block), pitch)) / 65536.0f;
            } else {
              mean = sumBlock16x16Floats(reinterpret_cast<const float*>(block), pitch) / 256.0f;
            }
            cache.blockMeans[c][slot][blockRow * across + k] = mean;
          }
        }
      }
    }
  }

  // Look-ahead pushes pass no stack and use the cache's own. As one push is allowed per
  // preparation, and the next preparation waits for it, two pushes do not share that stack.
  GrowingMemoryStack* scratchStack = stack ? stack : &cache.scratch;
  void* buffer = scratchStack->push(level0.totalBytes, kPyramidScratchCode);
  PaddedPlane scratch;
  for (int64_t j = 0; j < cache.levelCount; ++j) {
    PaddedPlane& level = levels[j];
    if (j + 1 < cache.levelCount) {
      // The coarser level must be averaged before structureLevel overwrites this one, since it
      // needs the smoothed brightness and not the structure.
      PaddedPlane& coarser = levels[j + 1];
      for (int64_t y = 0; y < coarser.height; ++y) {
        const uint8_t* a = level.row<uint8_t>(2 * y);
        const uint8_t* b = level.row<uint8_t>(2 * y + 1);
        uint8_t* t = coarser.row<uint8_t>(y);
        for (int64_t x = 0; x < coarser.width; ++x) {
          // The mean of four rounds down: 10, 11, 11, 11 give 43 >> 2 = 10. With an odd size the
          // last column or row is left out.
          t[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
        }
      }
    }
    // One buffer of level 0's size serves the whole pyramid, laid out anew for each smaller level.
    scratch.copyGeometry(level);
    scratch.attach(buffer);
    structureLevel(level, scratch);
  }
  scratchStack->popGroup();
}

// The returned levels and means belong to the cache, and a null means pointer skips that channel.
// Without a free slot putFrame throws here, so the slot index is valid.
PaddedPlane* MotionState::fetchFrame(MotionFrameCache* cache, const Image& frame, float** means0, float** means1,
                                     float** means2, GrowingMemoryStack* stack) {
  const int64_t slot = putFrame(*cache, frame, stack, false);
  if (means0) *means0 = cache->blockMeans[0][slot];
  if (means1) *means1 = cache->blockMeans[1][slot];
  if (means2) *means2 = cache->blockMeans[2][slot];
  return cache->levels[slot];
}

void MotionState::pushFrame(const Image& frame, int field) {
  MotionFrameCache& cache = caches[field == 2 ? 1 : 0];
  // Signature 0 would match an empty slot and pass for a built frame. Refused pushes are dropped
  // silently, and the frame is built when fetchFrame asks for it.
  if (!frame.hasBuffers || frame.signature < 2) return;
  putFrame(cache, frame, nullptr, true);
}
