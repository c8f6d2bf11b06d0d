// The temporal preview of the filter settings page, and the temporal stage
// steps it shares with the per-frame filter.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "engine/filter/engine_worker_thread.h"
#include "engine/filter/filter_engine.h"
#include "engine/filter/filter_engine_estimates.h"
#include "engine/filter/motion_state.h"
#include "engine/filter/processing_error.h"
#include "engine/filter/temporal_tile_filter.h"
#include "engine/filter/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/statistics.h"
#include "engine/runtime/stopwatch.h"

namespace {

// Mode 2 worker: the processor tile loop of the temporal pass.
class TemporalTileWorker : public EngineWorkerThread {
 public:
  // Runs on the worker thread. Failures come back through result, which runTemporalPass reads
  // after the join. A ProcessingError ends only this worker's loop, while any other std::exception
  // is logged and aborts the engine for the remaining threads as well.
  void run() override {
    try {
      filterTemporalTilesCpu(engine, centreImage, outputImage, temporalResidual,
                             static_cast<TemporalTileGrid*>(grid), stack);
      result = 1;
    } catch (const ProcessingError&) {
      result = 0;
    } catch (const std::exception& e) {
      logError(e.what(), "EngineWorkerThread::run", -1);
      engine->abort();
      result = 0;
    }
  }
  float* temporalResidual = nullptr;
};

// Neighbour slot of a time offset: +j is 2j - 2, -j is 2j - 1.
int64_t slotOfTimeOffset(int64_t offset) { return offset > 0 ? 2 * offset - 2 : -2 * offset - 1; }

constexpr uint32_t kUnsignedContent = 1;  // pixels reset and not signed since

}  // namespace

// Shares the tiles of one grid between the calling thread and n - 1 workers. The stack array must
// hold one scratch stack per thread: with n = 4, workers 0 to 2 use stacks 1 to 3 and the calling
// thread uses stack 0.
uint8_t FilterEngine::runTemporalPass(const Image* centre, Image* output, float* residualMap,
                                      TemporalTileGrid* grid, GrowingMemoryStack* stack) {
  output->setUsePinnedMemory(totalDeviceSlots() > 0);
  if (!output->allocate(centre->width, centre->height, stFloat, centre->grey, centre->alpha != nullptr, false)) {
    return 0;
  }
  const int64_t n = std::clamp<int64_t>(passWorkerCount(), 1, kEngineMaxWorkers);
  // Must come before the first start(), because the threads share this grid.
  grid->resetForPass();
  startStopwatch(temporalStopwatch);
  int64_t started = 0;
  for (int64_t i = 0; i + 1 < n; ++i) {
    auto* worker = new TemporalTileWorker;
    worker->mode = EngineWorkerThread::ewmTemporalTiles;
    worker->engine = this;
    worker->centreImage = centre;
    worker->outputImage = output;
    worker->temporalResidual = residualMap;
    worker->residualMap = residualMap;
    worker->grid = grid;
    worker->stack = stack + i + 1;
    worker->result = 0;
    workers[i] = worker;
    ++started;
    worker->start();
  }
  uint8_t result = 1;
  std::exception_ptr failure;
  try {
    filterTemporalTilesCpu(this, centre, output, residualMap, grid, stack);
  } catch (const ProcessingError&) {
    result = 0;
  } catch (...) {
    abort();  // the workers stop at their next tile
    // Held back instead of thrown here: running workers still use the grid, the images and the
    // stacks, so all of them are joined first.
    failure = std::current_exception();
    result = 0;
  }
  for (int64_t i = 0; i < started; ++i) {
    // A worker whose thread did not start took no tile.
    if (workers[i]->join() == 0 && !workers[i]->result) result = 0;
    delete workers[i];
    workers[i] = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
  temporalTuner.recordPassTime(elapsedUs(temporalStopwatch));
  return result;
}

// Sets skip for a neighbour whose signature equals that of the centre or of a lower slot. Slots
// run +1, -1, +2, -2, so of two equal neighbours the one nearer the centre stays. Flags are only
// set, never cleared.
void FilterEngine::markRepeatedFrames(Image** frames, uint8_t* skip, int64_t r) {
  for (int64_t k = 0; k < 2 * r; ++k) {
    const uint32_t s = frames[k + 1]->signature;
    bool repeated = s == frames[0]->signature;
    for (int64_t j = 0; j < k && !repeated; ++j) repeated = s == frames[j + 1]->signature;
    if (repeated) skip[k] = 1;
  }
}

// Scores all 2r neighbours, including those already skipped, and skips the ones far worse than the
// better half. The records must already be filled by compensateNeighbours.
uint8_t FilterEngine::rejectPoorMatches(const NeighbourMotionRecord* records, uint8_t* skip, int64_t r) {
  if (r < 1) return 0;
  float scores[kEngineMaxNeighbours];
  for (int64_t k = 0; k < 2 * r; ++k) {
    float score = 0.0f;
    for (int c = 0; c < 3; ++c) {
      // The model value is a floor for each channel, so differences below it do not affect the
      // ranking.
      score += std::max(std::fabs(profile->models[c].values[8]), records[k].channels[c].differenceAfterGain);
    }
    scores[k] = score;
  }
  float sorted[kEngineMaxNeighbours];
  std::copy(scores, scores + 2 * r, sorted);
  std::sort(sorted, sorted + 2 * r);
  double sum = 0.0;
  for (int64_t k = 0; k < r; ++k) sum += sorted[k];
  // Three times the mean of the r lowest scores. With r = 2 and scores 1, 2, 3 and 10 the
  // threshold is 3 * 3 / 2 = 4.5, and only the 10 is skipped.
  const float threshold = static_cast<float>(3.0 * sum / static_cast<double>(r));
  for (int64_t k = 0; k < 2 * r; ++k) {
    if (scores[k] > threshold) skip[k] = 1;
  }
  // True when slot 0 (+1) scores less than a quarter of slot 1 (-1).
  return 4.0f * scores[0] < scores[1];
}

// Compares the larger with the smaller differences between adjacent frames and returns a distance
// of at most 2. It needs staticDifference, so measureStaticDifference must be set before the
// neighbours are compensated.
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
    if (frameAt(o)->signature != kUnsignedContent && frameAt(toward)->signature != kUnsignedContent) {
      kept.push_back(v);
    }
  }
  // Two halves need at least two usable pairs; with radius 0 there are none. The flags stay
  // unwritten here.
  if (kept.size() < 2) return 1.0f;
  std::sort(kept.begin(), kept.end());
  // With an odd count the middle value belongs to neither half: of 1, 2, 9 the low mean is 1 and
  // the high mean is 9.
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
      // Entry k belongs to the pair whose earlier frame has offset k - r, so flags needs room for
      // 2r entries. With r = 2, entry 2 is the centre and its +1 neighbour.
      flags[k] = frameAt(earlier[k])->signature == kUnsignedContent ? 0 : (pairValues[k] < 0.5 * high);
    }
  }
  float d;
  if (low != 0.0) {
    d = 1.0f + ratioRamp(static_cast<float>(high / low), 1.6f, 0.25f);
  } else {
    // A zero low mean cannot be a divisor: any difference in the upper half gives the full
    // distance 2, none at all gives 1.
    d = high != 0.0 ? 2.0f : 1.0f;
  }
  return std::min(d, 2.0f);
}

// Filters the middle frame of a window of 2r + 1 frames in time order. residualPlane must hold
// width * height floats; repeatedFlags and effectiveFrameRate may be null. Returns 0 on failure or
// cancellation.
uint8_t FilterEngine::temporalPreview(Image** window, Image* output, float* residualPlane, uint8_t* repeatedFlags,
                                      float* effectiveFrameRate) {
  cancelled.store(0);
  progressValue.store(0.0f);
  if (!window || !output || !residualPlane || !settings || !profile) return 0;
  const FilterSettings& s = *settings;
  // Radius 0 is the centre alone; larger values than the window holds are clamped.
  const int64_t r = std::clamp<int64_t>(s.temporalRadius, 0, kEngineMaxNeighbours / 2);
  if (!checkInputFrames(window, r, "Temporal Preview")) return 0;

  Image* frames[kEngineMaxNeighbours + 1];
  // Reorders the window so that neighbour slot k is frames[k + 1]. With r = 2 the order is
  // window[2], [3], [1], [4], [0].
  frames[0] = window[r];
  for (int64_t j = 1; j <= r; ++j) {
    frames[2 * j - 1] = window[r + j];
    frames[2 * j] = window[r - j];
  }
  Image* centre = frames[0];
  ensureScratchStacks();
  if (!temporalGrid) temporalGrid = new TemporalTileGrid;
  MotionState* motion = ensureMotionState(0.5f);
  motion->cancelCallback = cancelCallback;

  const int64_t w = centre->width, h = centre->height;
  if (w < kMinFilterSide || h < kMinFilterSide) {
    // Frames below the minimum side are passed through unfiltered, with a residual of 1
    // everywhere.
    std::fill(residualPlane, residualPlane + w * h, 1.0f);
    output->copyFrom(*centre);
    return 1;
  }

  try {
    const bool dust = s.dustAndScratchesOn != 0;
    const int64_t quality = dust ? 1 : clampedTemporalQualityMode(s);
    const int64_t border = temporalQualityTable[quality][0];
    const int64_t g = freeDeviceSlots();
    const int64_t n = passWorkerCount();
    // One share per free device slot, plus one if there are more workers than slots: g = 2 and n =
    // 4 give 3, g = 4 and n = 4 give 4.
    const int64_t split = g < n ? g + 1 : g;
    if (!temporalGrid->layout(w, h, 80, 80, border, kMinFilterSide, 0, 0, w, h, split)) return 0;

    deriveChannelParams(0);
    for (int64_t k = 0; k < 2 * r; ++k) {
      if (!compensated[k]) compensated[k] = new Image;
    }
    buildNoiseCurves(1);
    const bool slowShutter = s.slowShutterOn != 0;
    const bool useMotionDistance = slowShutter && s.slowShutterMode == 1;
    if (isCancelled()) return 0;

    // Neighbours beyond the window are never read.
    std::fill(skipFlags, skipFlags + kEngineMaxNeighbours, uint8_t{1});
    if (r > 0) {
      // Written on each call, because the records outlive it and would keep the previous choice.
      for (int64_t k = 0; k < 2 * r; ++k) neighbourRecords[k].measureStaticDifference = useMotionDistance;
      const bool ok = motion->compensateNeighbours(frames + 1, compensated, centre, 0, 2 * r, dust,
                                                   neighbourRecords, scratchStacks);
      // Passed on before the result is checked, so a device error is noted even when compensation
      // fails.
      if (motion->gpuErrorFlag.load()) deviceError.store(1);
      if (!ok || isCancelled()) return 0;
      // This assignment replaces the initial 1, so it has to precede the two steps below, which
      // only add skips.
      for (int64_t k = 0; k < 2 * r; ++k) skipFlags[k] = frames[k + 1]->signature == kUnsignedContent;
      if (!slowShutter) markRepeatedFrames(frames, skipFlags, r);
      rejectPoorMatches(neighbourRecords, skipFlags, r);
    }

    adaptive.referenceDistance = 1.0f;
    if (slowShutter) {
      // The floor of 0.1 avoids a division by zero and limits the distance to 10; a rate of 0.5
      // gives 2.
      adaptive.referenceDistance = s.slowShutterMode == 1
                                       ? estimateFrameDistance(frames, neighbourRecords, repeatedFlags, r)
                                       : 1.0f / std::max(0.1f, s.slowShutterFrameRate);
    }

    passWeight = 0.5f;
    const uint8_t done = runTemporalPass(centre, output, residualPlane, temporalGrid, scratchStacks);
    if (!done || isCancelled()) return 0;
  } catch (const std::exception& e) {
    logError(e.what(), "FilterEngine::temporalPreview", -1);
    return 0;
  }

  if (centre->alpha && output->alpha) {
    convertSampleRect(centre->alpha, centre->sampleType, w * centre->bytesPerSample, output->alpha,
                      output->sampleType, w * output->bytesPerSample, w, h);
  }
  output->fieldLayout = centre->fieldLayout;
  output->gammaMode = centre->gammaMode;
  // The reciprocal of the distance: 2 is reported as 0.5.
  if (effectiveFrameRate) *effectiveFrameRate = 1.0f / adaptive.referenceDistance;
  return 1;
}
