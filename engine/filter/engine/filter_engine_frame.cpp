// Per-frame filtering for the host render job: rebuild what changed, run the
// motion stage on the temporal window, keep the adaptive noise gains up to
// date, then the temporal pass and the spatial pass, each over the calling
// thread and N - 1 workers.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/statistics.h"
#include "engine/runtime/stopwatch.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

namespace {

constexpr uint32_t kResidualMapCode = 0x519C829Fu;
constexpr int64_t kContinuityFrames = 4;      // frame index steps that still count as continuous
constexpr float kGainSmoothing = 0.7f;        // weight of the old gains on continuous footage
constexpr int64_t kMeasurementPeriod = 3;     // frames between adaptive measurements

// Neighbour slot of a time offset: +j is 2j - 2, -j is 2j - 1.
int64_t slotOfTimeOffset(int64_t offset) { return offset > 0 ? 2 * offset - 2 : -2 * offset - 1; }

// The residual-noise plane of one frame, given back to the stack when the
// frame is done, whichever way.
class ResidualPlane {
 public:
  ResidualPlane(GrowingMemoryStack* stack, int64_t samples, bool pinned) : stack_(stack) {
    const int64_t bytes = samples * static_cast<int64_t>(sizeof(float));
    plane_ = static_cast<float*>(pinned ? stack->pushPinned(bytes, kResidualMapCode)
                                        : stack->push(bytes, kResidualMapCode));
  }
  ~ResidualPlane() { stack_->popGroup(); }
  ResidualPlane(const ResidualPlane&) = delete;
  ResidualPlane& operator=(const ResidualPlane&) = delete;
  float* get() const { return plane_; }

 private:
  GrowingMemoryStack* stack_;
  float* plane_ = nullptr;
};

// Images that use another image's buffers for one frame and forget them when
// the frame ends, whichever way, so that no pointer outlives its owner.
class BorrowedBuffers {
 public:
  BorrowedBuffers() = default;
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
  ~BorrowedBuffers() {
    for (int i = 0; i < count_; ++i) borrowers_[i]->freeBuffers();
  }
  void lend(Image* borrower, const Image& owner, bool withAlpha) {
    borrower->attach(owner.planes[0], owner.planes[1], owner.planes[2], withAlpha ? owner.alpha : nullptr,
                     owner.width, owner.height, owner.sampleType, owner.grey);
    borrower->pinnedBuffers = false;
    borrowers_[count_++] = borrower;
  }

 private:
  Image* borrowers_[2] = {};
  int count_ = 0;
};

// Frame buffers are shared only while nothing needs page-locked memory.
bool frameBuffersShareable() {
  return !engineTestHooks.noBufferSharing && FilterEngine::totalDeviceSlots() == 0 &&
         !(gpuManager && currentGPUSettings.enabledDeviceCount > 0);
}

// Index continuity for the adaptive gains: "no last frame" is never continuous.
bool indexContinues(int64_t last, int64_t index) {
  if (last == INT64_MAX || index == last) return false;
  // The distance in unsigned arithmetic, which cannot overflow.
  const uint64_t distance = index > last ? static_cast<uint64_t>(index) - static_cast<uint64_t>(last)
                                         : static_cast<uint64_t>(last) - static_cast<uint64_t>(index);
  return distance <= static_cast<uint64_t>(kContinuityFrames);
}

}  // namespace

uint8_t FilterEngine::runSpatialTileWorker(const Image* spatialSource, const Image* centre, Image* output,
                                           const float* residualMap, Image* band0, Image* band1, Image* band2,
                                           uint8_t bandMode, TileGrid* grid, GrowingMemoryStack* stack) {
  return EngineWorkerThread::spatialTileProcedure(this, spatialSource, centre, output, residualMap, band0, band1,
                                                  band2, bandMode, grid, stack);
}

uint8_t FilterEngine::runTemporalPass(const Image* centre, Image* output, float* residualMap,
                                      TemporalTileGrid* grid, GrowingMemoryStack* stack, bool withAlpha) {
  output->setUsePinnedMemory(totalDeviceSlots() > 0);
  if (!output->allocate(centre->width, centre->height, stFloat, centre->grey, withAlpha && centre->alpha != nullptr,
                        false)) {
    return 0;
  }
  ensureScratchStacks();
  const int64_t n = passWorkerCount();
  grid->resetForPass();
  startStopwatch(temporalStopwatch);
  const bool ok = runWorkerPass(
      *this, n,
      [&](EngineWorkerThread* worker, int64_t k) {
        EngineWorkerThread::startTemporalTiles(worker, this, centre, output, residualMap, grid, scratchStack(k));
      },
      [&] { return EngineWorkerThread::temporalTileProcedure(this, centre, output, residualMap, grid, stack); });
  temporalTuner.recordPassTime(elapsedUs(temporalStopwatch));
  return ok ? 1 : 0;
}

void FilterEngine::markRepeatedFrames(Image** frames, uint8_t* skip, int64_t r) {
  for (int64_t k = 0; k < 2 * r; ++k) {
    const uint32_t s = frames[k + 1]->signature;
    bool repeated = s == frames[0]->signature;
    for (int64_t j = 0; j < k && !repeated; ++j) repeated = s == frames[j + 1]->signature;
    if (repeated) skip[k] = 1;
  }
}

uint8_t FilterEngine::rejectPoorMatches(const NeighbourMotionRecord* records, uint8_t* skip, int64_t r) {
  if (r < 1) return 0;
  float scores[kEngineMaxNeighbours];
  for (int64_t k = 0; k < 2 * r; ++k) {
    float score = 0.0f;
    for (int c = 0; c < 3; ++c) {
      score += std::max(std::fabs(profile->models[c].values[8]), records[k].channels[c].differenceAfterGain);
    }
    scores[k] = score;
  }
  // At most kEngineMaxNeighbours scores: an insertion sort, as std::sort
  // does for so few.
  float sorted[kEngineMaxNeighbours];
  for (int64_t k = 0; k < 2 * r; ++k) {
    int64_t j = k;
    for (; j > 0 && scores[k] < sorted[j - 1]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = scores[k];
  }
  double sum = 0.0;
  for (int64_t k = 0; k < r; ++k) sum += sorted[k];
  const float threshold = static_cast<float>(3.0 * sum / static_cast<double>(r));
  for (int64_t k = 0; k < 2 * r; ++k) {
    if (scores[k] > threshold) skip[k] = 1;
  }
  return 4.0f * scores[0] < scores[1];
}

float FilterEngine::estimateFrameDistance(Image** frames, const NeighbourMotionRecord* records, uint8_t* flags,
                                          int64_t r) {
  // Pairs in time order -r..-1, +1..+r: a neighbour and the frame next to it
  // towards the centre.
  auto frameAt = [&](int64_t offset) { return offset == 0 ? frames[0] : frames[slotOfTimeOffset(offset) + 1]; };
  std::vector<double> pairValues, kept;
  std::vector<int64_t> earlier;
  for (int64_t o = -r; o <= r; ++o) {
    if (o == 0) continue;
    const int64_t toward = o > 0 ? o - 1 : o + 1;
    const double v = static_cast<double>(records[slotOfTimeOffset(o)].staticDifference);
    pairValues.push_back(v);
    earlier.push_back(std::min(o, toward));
    if (frameAt(o)->signature != kSignatureStale && frameAt(toward)->signature != kSignatureStale) {
      kept.push_back(v);
    }
  }
  if (kept.size() < 2) return 1.0f;
  std::sort(kept.begin(), kept.end());
  const size_t e = kept.size() / 2;
  double low = 0.0, high = 0.0;
  for (size_t i = 0; i < e; ++i) {
    low += kept[i];
    high += kept[kept.size() - 1 - i];
  }
  low /= static_cast<double>(e);
  high /= static_cast<double>(e);
  if (flags) {
    for (size_t k = 0; k < pairValues.size(); ++k) {
      flags[k] = frameAt(earlier[k])->signature == kSignatureStale ? 0 : (pairValues[k] < 0.5 * high);
    }
  }
  float d;
  if (low != 0.0) {
    d = 1.0f + ratioRamp(static_cast<float>(high / low), 1.6f, 0.25f);
  } else {
    d = high != 0.0 ? 2.0f : 1.0f;
  }
  return std::min(d, 2.0f);
}

uint8_t FilterEngine::filterFrame(Image** frames, Image* output, int64_t frameIndex, GrowingMemoryStack* stack) {
  if (!frames || !frames[0] || !output || !stack || !settings || !profile) return 0;
  const FilterSettings& s = *settings;
  const int64_t r = temporalWindowRadius(s);
  Image& centre = *frames[0];
  const int64_t w = centre.width;
  const int64_t h = centre.height;
  const int32_t f = centre.fieldLayout;
  const int64_t t = centre.sampleType;
  if (w < kMinFilterSide || h < kMinFilterSide) {
    output->copyFrom(centre);
    return 1;
  }
  if (!spatialGrid) {
    spatialGrid = new SpatialTileGrid;
    lastWidth = 0;
  }
  if (!temporalGrid) {
    temporalGrid = new TemporalTileGrid;
    lastWidth = 0;
  }
  ensureScratchStacks();

  // Continuity of the footage; second fields and frames without an index
  // count as continuous and leave the last index where it is.
  bool continuous = true;
  if (f != flSecondField && frameIndex != INT64_MAX) {
    continuous = indexContinues(adaptive.lastFrameIndex, frameIndex) && w == lastWidth && h == lastHeight;
    adaptive.lastFrameIndex = frameIndex;
  }

  const uint32_t hash = FilterSettings::hash(s);
  const bool changed = w != lastWidth || h != lastHeight || t != lastSampleType;
  bool replan = spatialTuner.update(kTileSplitTuningPeriod, changed ? 1 : 0);
  if (r > 0 && temporalTuner.update(kTileSplitTuningPeriod, changed ? 1 : 0)) replan = true;
  if (changed || hash != settingsHash) {
    deriveChannelParams(0);
    for (int64_t k = 0; k < 2 * r; ++k) {
      if (!compensated[k]) compensated[k] = new Image;
    }
    if (r > 0 && !temporalOutput) temporalOutput = new Image;
    if (!s.adaptToChangingNoise) {
      adaptive.resetKeepDistance();
      buildNoiseCurves(1);
    }
    lastWidth = w;
    lastHeight = h;
    lastSampleType = t;
    replan = true;
  }
  if (replan) {
    const int64_t split = engineTestHooks.splitCount > 0 ? engineTestHooks.splitCount : spatialTuner.splitCount();
    const bool spatialLaidOut = spatialGrid->layout(w, h, spatialTileSide, spatialTileSide, spatialTileBorder,
                                                    kMinFilterSide, 0, 0, w, h, split);
    // The dust filter always works with the High row's border.
    const int64_t quality = s.dustAndScratchesOn ? 1 : clampedTemporalQualityMode(s);
    const bool temporalLaidOut = temporalGrid->layout(w, h, 80, 80, temporalQualityTable[quality][0],
                                                      kMinFilterSide, 0, 0, w, h, temporalTuner.splitCount());
    if (!spatialLaidOut || (r > 0 && !temporalLaidOut)) {
      lastWidth = 0;  // plan again next time
      return 0;
    }
    settingsHash = hash;
  }

  const bool slowShutter = s.slowShutterOn != 0;
  const bool useMotionDistance = slowShutter && s.slowShutterMode == 1 && f != flSecondField;

  resetProgress();
  passWeight = 0.0f;
  if (isCancelled()) return 0;

  // Motion stage.
  MotionState* motion = nullptr;
  std::optional<ResidualPlane> residual;
  bool sceneCut = false;
  BorrowedBuffers borrowed;
  const bool shareable = frameBuffersShareable();
  if (r > 0) {
    // The compensated copy of the frame at -r is last read by the temporal
    // pass, before the spatial pass writes the output: it lives in the
    // output's colour planes.
    Image* last = compensated[2 * r - 1];
    if (last && shareable && output != &centre && output->hasBuffers && !output->pinnedBuffers &&
        output->width == w && output->height == h && output->sampleType == t && output->grey == centre.grey) {
      borrowed.lend(last, *output, false);
    }
    residual.emplace(stack, w * h, totalDeviceSlots() > 0);
    motion = ensureMotionState(kHostMotionProgressShare);
    for (int64_t k = 0; k < 2 * r; ++k) neighbourRecords[k].measureStaticDifference = useMotionDistance;
    const bool ok = motion->compensateNeighbours(frames + 1, compensated, &centre, f, 2 * r, s.dustAndScratchesOn != 0,
                                                 neighbourRecords, scratchStacks);
    if (motion->gpuErrorFlag.load()) deviceError.store(1);
    if (!ok || isCancelled()) return 0;
    // Neighbours beyond the window are never read.
    std::fill(skipFlags, skipFlags + kEngineMaxNeighbours, uint8_t{1});
    for (int64_t k = 0; k < 2 * r; ++k) skipFlags[k] = frames[k + 1]->signature == kSignatureStale;
    if (!slowShutter) markRepeatedFrames(frames, skipFlags, r);
    sceneCut = rejectPoorMatches(neighbourRecords, skipFlags, r) != 0;
  }

  // Adaptive gains: measured on the first frame, then every third frame, at
  // once after a discontinuity or a cut, and again on the next frame when a
  // channel had too few usable blocks.
  if (s.adaptToChangingNoise) {
    if (!continuous || sceneCut) adaptive.countdown = 1;
    if (f != flSecondField && --adaptive.countdown < 1) {
      const Image* reference = nullptr;
      if (r > 0) {
        // The nearest distinct frame after the centre; at least the next one,
        // whatever distance a stored record implies.
        reference = compensated[slotOfTimeOffset(distinctFrameStep(r, adaptive.referenceDistance))];
      }
      // The measurement restarts the progress and clears the cancelled flag
      // for operations of its own; a cancel that arrives meanwhile still
      // reaches the motion state's flag, which is cleared first.
      MotionState* m = motionState.load();
      if (m) m->abortFlag.store(0);
      if (isCancelled()) return 0;
      const float progressBefore = progress();
      float gains[3] = {-1.0f, -1.0f, -1.0f};
      const uint8_t measured = autoFineTune(&centre, 2, reference, &gains[0], &gains[1], &gains[2], scratchStacks);
      if (m && m->abortFlag.load()) cancelled.store(1);
      progressValue.store(progressBefore);
      if (isCancelled()) return 0;
      if (measured) {
        const float b = continuous && !sceneCut ? kGainSmoothing : 0.0f;
        for (int c = 0; c < 3; ++c) {
          if (gains[c] >= 0.0f) {
            adaptive.gains[c] = (1.0f - b) * gains[c] + b * adaptive.gains[c];
          } else {
            adaptive.countdown = 1;
          }
        }
        buildNoiseCurves(1);
      }
      if (adaptive.countdown < 1) adaptive.countdown = kMeasurementPeriod;
    }
  }

  // Temporal stage.
  const Image* spatialSource = &centre;
  uint8_t temporalResult = 1;
  if (r == 0) {
    passWeight = 1.0f;
  } else {
    passWeight = 0.25f;
    if (!slowShutter) {
      adaptive.referenceDistance = 1.0f;
    } else if (s.slowShutterMode != 1) {
      adaptive.referenceDistance = 1.0f / std::max(0.1f, s.slowShutterFrameRate);
    }
    if (useMotionDistance) {
      const float d = estimateFrameDistance(frames, neighbourRecords, nullptr, r);
      adaptive.referenceDistance = continuous ? 0.1f * d + 0.9f * adaptive.referenceDistance : d;
    }
    // A float frame's temporal output fits the colour buffers of the frame
    // leaving the window, which nothing reads after the motion stage. The
    // spatial pass takes only its colour (the output's alpha is the centre's),
    // so it has no alpha plane.
    const Image* spent = spentFrame;
    if (shareable && spent && spent != &centre && spent->hasBuffers && !spent->pinnedBuffers &&
        spent->sampleType == stFloat && t == stFloat && spent->width == w && spent->height == h &&
        spent->grey == centre.grey) {
      borrowed.lend(temporalOutput, *spent, false);
    }
    temporalResult = runTemporalPass(&centre, temporalOutput, residual->get(), temporalGrid, stack, false);
    if (!temporalResult || isCancelled()) return 0;
    spatialSource = temporalOutput;
    passWeight = 0.5f;
  }
  if (isCancelled()) return 0;

  // Spatial pass.
  const float* residualMap = residual ? residual->get() : nullptr;
  spatialGrid->resetForPass();
  const int64_t n = passWorkerCount();
  startStopwatch(spatialStopwatch);
  const bool ok = runWorkerPass(
      *this, n,
      [&](EngineWorkerThread* worker, int64_t k) {
        EngineWorkerThread::startSpatialTiles(worker, this, spatialSource, &centre, output, residualMap, nullptr,
                                              nullptr, nullptr, 0, spatialGrid, scratchStack(k));
      },
      [&] {
        return runSpatialTileWorker(spatialSource, &centre, output, residualMap, nullptr, nullptr, nullptr, 0,
                                    spatialGrid, stack);
      });
  spatialTuner.recordPassTime(elapsedUs(spatialStopwatch));
  return ok && temporalResult ? 1 : 0;
}
