// The temporal preview of the filter settings page: the motion stage and the
// temporal pass on a window of frames, without the spatial pass.
#include <algorithm>
#include <exception>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"

// Returns 1 once output and residualPlane are filled, and 0 for missing arguments, rejected
// frames, cancellation or a logged exception. The steps depend on each other: the grid and noise
// curves are set up first, motion compensation works on neighbourRecords, the skip flags and the
// frame distance are then drawn from those records, and runTemporalPass comes last.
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
  frames[0] = window[r];
  // Puts the centre first and then the neighbours in pairs, nearest first, the later frame before
  // the earlier one. With r = 2 the window order 0 1 2 3 4 becomes 2 3 1 4 0.
  for (int64_t j = 1; j <= r; ++j) {
    frames[2 * j - 1] = window[r + j];
    frames[2 * j] = window[r - j];
  }
  Image* centre = frames[0];
  ensureScratchStacks();
  if (!temporalGrid) temporalGrid = new TemporalTileGrid;
  MotionState* motion = ensureMotionState(kPreviewMotionProgressShare);
  motion->cancelCallback = cancelCallback;

  const int64_t w = centre->width, h = centre->height;
  // A frame this small is passed through unfiltered with a residual of 1 everywhere, and counts as
  // success.
  if (w < kMinFilterSide || h < kMinFilterSide) {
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
    // With fewer free device slots than workers one more is added: 2 slots and 4 workers give 3,
    // while 4 slots and 4 workers stay at 4.
    const int64_t split = g < n ? g + 1 : g;
    // The grid now fits the preview's window: the next host frame plans it again.
    lastWidth = 0;
    if (!temporalGrid->layout(w, h, 80, 80, border, kMinFilterSide, 0, 0, w, h, split)) return 0;

    deriveChannelParams(0);
    // Created on first use and kept, so later previews reuse the images.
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
      for (int64_t k = 0; k < 2 * r; ++k) neighbourRecords[k].measureStaticDifference = useMotionDistance;
      const bool ok = motion->compensateNeighbours(frames + 1, compensated, centre, 0, 2 * r, dust,
                                                   neighbourRecords, scratchStacks);
      // Passed on before the early return, so a device error is recorded even when compensation
      // fails.
      if (motion->gpuErrorFlag.load()) deviceError.store(1);
      if (!ok || isCancelled()) return 0;
      // Neighbour k is frames[k + 1], since the centre holds index 0. This assignment replaces the
      // initial 1s, so it has to run before the two calls below that also work on the flags.
      for (int64_t k = 0; k < 2 * r; ++k) skipFlags[k] = frames[k + 1]->signature == kSignatureStale;
      if (!slowShutter) markRepeatedFrames(frames, skipFlags, r);
      rejectPoorMatches(neighbourRecords, skipFlags, r);
    }

    adaptive.referenceDistance = 1.0f;
    if (slowShutter) {
      // Mode 1 estimates the distance from the records measured above; otherwise it is the
      // reciprocal of the set rate, held to at least 0.1. A rate of 4 gives 0.25, and a rate of 0
      // gives 10 instead of a division by zero.
      adaptive.referenceDistance = s.slowShutterMode == 1
                                       ? estimateFrameDistance(frames, neighbourRecords, repeatedFlags, r)
                                       : 1.0f / std::max(0.1f, s.slowShutterFrameRate);
    }

    passWeight = 0.5f;
    const uint8_t done = runTemporalPass(centre, output, residualPlane, temporalGrid, scratchStacks, true);
    if (!done || isCancelled()) return 0;
  } catch (const std::exception& e) {
    logError(e.what(), "FilterEngine::temporalPreview", -1);
    return 0;
  }

  if (centre->alpha && output->alpha) {
    // Both row strides are built from the centre's width, so output must have the same width.
    convertSampleRect(centre->alpha, centre->sampleType, w * centre->bytesPerSample, output->alpha,
                      output->sampleType, w * output->bytesPerSample, w, h);
  }
  output->fieldLayout = centre->fieldLayout;
  output->gammaMode = centre->gammaMode;
  if (effectiveFrameRate) *effectiveFrameRate = 1.0f / adaptive.referenceDistance;
  return 1;
}
