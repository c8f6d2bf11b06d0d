#include "engine/filter/engine/engine_worker_thread.h"

#include <cstring>
#include <exception>
#include <new>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/filter_engine_estimates.h"
#include "engine/filter/analysis/frequency_images.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/analysis/uniform_area_search.h"
#include "engine/filter/spatial/spatial_tile_filter.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/stopwatch.h"
#include "engine/runtime/hash.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

namespace {

// The device tile loop of the spatial pass: large tiles on the device the
// worker's slot holds; what it leaves, a failed tile included, goes to the
// processor loop that follows (tests may run a device routine instead).
void spatialTilesOnDevice(FilterEngine* engine, const Image* source, const Image* original, Image* output,
                          const float* residualMap, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                          TileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* deviceStack) {
  if (engineTestHooks.deviceTiles) {
    engineTestHooks.deviceTiles(deviceStack);
    return;
  }
  filterSpatialTilesGpu(engine, source, original, output, residualMap, band0, band1, band2, bandMode, grid, stack,
                        deviceStack);
}

// The device tile loop of the temporal pass, as above.
void temporalTilesOnDevice(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                           TileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* deviceStack) {
  if (engineTestHooks.deviceTiles) {
    engineTestHooks.deviceTiles(deviceStack);
    return;
  }
  if (engineTestHooks.temporalTilesOnProcessor) return;
  filterTemporalTilesGpu(engine, centre, output, residualMap, static_cast<TemporalTileGrid*>(grid), stack,
                         deviceStack);
}

// The tile worker procedure: a device slot first, then the processor loop,
// which takes only the tiles that are not done. 1 when done, 0 when cancelled.
template <class DeviceLoop, class ProcessorLoop>
uint8_t runTileProcedure(FilterEngine* engine, TileGrid* grid, DeviceLoop onDevice, ProcessorLoop onProcessor) {
  GPUMemoryStack* deviceStack = nullptr;
  GPUApiKind kind{};
  if (gpuManager && gpuManager->acquireDevice(&deviceStack, &kind, 0, true, false)) {
    try {
      onDevice(deviceStack);
      gpuManager->releaseDevice(true);
      if (grid->finestLevelDone()) return 1;
    } catch (const ProcessingError& error) {
      gpuManager->releaseDevice(true);
      if (error.code == kProcessingCancelled) return 0;
      engine->deviceError.store(1);
    } catch (const GPUError&) {
      gpuManager->registerDeviceError();
      // A failing trim is one more device error; the tile still goes to the processor.
      try {
        if (deviceStack) deviceStack->trim();
      } catch (const GPUError&) {
      }
      gpuManager->releaseDevice(true);
      logError("Continuing processing this frame using CPU only...", nullptr, -1);
      engine->deviceError.store(1);
    } catch (...) {
      // Any other failure still gives the slot back before it leaves the thread.
      gpuManager->releaseDevice(true);
      throw;
    }
  }
  try {
    if (engineTestHooks.processorTiles) engineTestHooks.processorTiles();
    onProcessor();
  } catch (const ProcessingError&) {
    return 0;
  }
  return 1;
}

// A frame of the render window that the job can use.
bool holdsBuffers(const Image* frame) {
  return frame && frame->hasBuffers && frame->planes[0] && frame->width > 0 && frame->height > 0;
}

// One half of a stacked-field frame as an image of its own (field 1 the top
// half, field 2 the bottom half).
void attachField(Image& field, const Image& frame, int32_t k) {
  const int64_t half = frame.height / 2;
  const int64_t offset = (k - 1) * frame.width * half * frame.bytesPerSample;
  void* p[3];
  for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t*>(frame.planes[c]) + offset;
  field.attach(p[0], p[1], p[2], nullptr, frame.width, half, frame.sampleType, frame.grey);
  field.signature = frame.signature;
  field.fieldLayout = k;
  field.gammaMode = frame.gammaMode;
}

}  // namespace

void EngineWorkerThread::run() {
  try {
    switch (mode) {
      case ewmSpatialTiles:
        result = spatialTileProcedure(engine, sourceImage, centreImage, outputImage, residualMap, bandImages[0],
                                      bandImages[1], bandImages[2], bandMode, grid, stack);
        return;
      case ewmTemporalTiles:
        result = temporalTileProcedure(engine, centreImage, outputImage, residualMap, grid, stack);
        return;
      case ewmNoiseBlocks:
        result = engine->measureNoiseBlocks(sourceImage, referenceImage, blockMeasurementMode, stack);
        return;
      case ewmFilterVideo:
        runFilterVideo();
        return;
      case ewmFrequencyBand:
        result = computeFrequencyBandTiles(engine, sourceImage, bandImages[0], bandImages[1], bandImages[2], bandMode,
                                           bandFlag, grid, stack);
        return;
      case ewmBrightnessNoise:
        // areaSearchArgs: sums (double[binCount]), counts (int64_t[binCount]), bin count (int64_t*)
        result = accumulateBrightnessNoise(engine, sourceImage, static_cast<double*>(areaSearchArgs[0]),
                                           static_cast<int64_t*>(areaSearchArgs[1]),
                                           *static_cast<const int64_t*>(areaSearchArgs[2]), grid, stack)
                     ? 1
                     : 0;
        return;
      case ewmPlaneAnalysis:
        analyzePlaneNoise(plane, planeWidth, planeHeight, analysisModel, analysisLevels, analysisQuality, stack);
        result = 1;
        break;
      case ewmPlaneLevels:
        analyzePlaneLevels(plane, planeWidth, planeHeight, analysisModel);
        result = 1;
        break;
      case ewmQuantile:
        *quantileResult =
            estimateQuantile(quantileValues, quantileSmallSampleRule, quantileBlockSize, quantileCount, quantileFraction);
        result = 1;
        break;
      default:
        // Modes whose work this engine does not do yet.
        result = 0;
        break;
    }
  } catch (const std::exception& e) {
    // Nothing may leave a thread: the failure is logged and reported by the
    // result; running out of memory is kept for the job's caller as well,
    // whether the allocator gave up (OutOfMemoryError) or a plain new or a
    // library threw std::bad_alloc.
    if (engine && dynamic_cast<const std::bad_alloc*>(&e)) engine->outOfMemory.store(1);
    logError(e.what(), "EngineWorkerThread::run", -1);
    result = 0;
    // The other workers of the pass stop at their next unit of work.
    if ((mode == ewmSpatialTiles || mode == ewmTemporalTiles || mode == ewmNoiseBlocks) && engine) engine->abort();
    if (mode == ewmFilterVideo && engine) engine->jobState.store(0);
  }
  if ((mode == ewmPlaneAnalysis || mode == ewmPlaneLevels || mode == ewmQuantile) && doneSemaphore) {
    doneSemaphore->release();
  }
}

bool EngineWorkerThread::startSpatialTiles(EngineWorkerThread* worker, FilterEngine* engine,
                                           const Image* spatialSource, const Image* centre, Image* output,
                                           const float* residualMap, Image* band0, Image* band1, Image* band2,
                                           uint8_t bandMode, TileGrid* grid, GrowingMemoryStack* stack) {
  worker->mode = ewmSpatialTiles;
  worker->engine = engine;
  worker->sourceImage = spatialSource;
  worker->centreImage = centre;
  worker->outputImage = output;
  // The spatial pass only reads the map.
  worker->residualMap = const_cast<float*>(residualMap);
  worker->bandImages[0] = band0;
  worker->bandImages[1] = band1;
  worker->bandImages[2] = band2;
  worker->bandMode = bandMode;
  worker->grid = grid;
  worker->stack = stack;
  worker->result = 0;
  return worker->start() == 0;
}

uint8_t EngineWorkerThread::spatialTileProcedure(FilterEngine* engine, const Image* spatialSource,
                                                 const Image* centre, Image* output, const float* residualMap,
                                                 Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                                                 TileGrid* grid, GrowingMemoryStack* stack) {
  return runTileProcedure(
      engine, grid,
      [&](GPUMemoryStack* deviceStack) {
        spatialTilesOnDevice(engine, spatialSource, centre, output, residualMap, band0, band1, band2, bandMode,
                             grid, stack, deviceStack);
      },
      [&] {
        filterSpatialTilesCpu(engine, spatialSource, centre, output, residualMap, band0, band1, band2, bandMode,
                              grid, stack);
      });
}

bool EngineWorkerThread::startTemporalTiles(EngineWorkerThread* worker, FilterEngine* engine, const Image* centre,
                                            Image* output, float* residualMap, TileGrid* grid,
                                            GrowingMemoryStack* stack) {
  worker->mode = ewmTemporalTiles;
  worker->engine = engine;
  worker->centreImage = centre;
  worker->outputImage = output;
  worker->residualMap = residualMap;
  worker->grid = grid;
  worker->stack = stack;
  worker->result = 0;
  return worker->start() == 0;
}

uint8_t EngineWorkerThread::temporalTileProcedure(FilterEngine* engine, const Image* centre, Image* output,
                                                  float* residualMap, TileGrid* grid, GrowingMemoryStack* stack) {
  auto* temporalGrid = static_cast<TemporalTileGrid*>(grid);
  return runTileProcedure(
      engine, grid,
      [&](GPUMemoryStack* deviceStack) {
        temporalTilesOnDevice(engine, centre, output, residualMap, grid, stack, deviceStack);
      },
      [&] { filterTemporalTilesCpu(engine, centre, output, residualMap, temporalGrid, stack); });
}

bool EngineWorkerThread::startNoiseBlocks(EngineWorkerThread* worker, FilterEngine* engine, const Image* image,
                                          const Image* reference, int32_t measurementMode,
                                          GrowingMemoryStack* stack) {
  worker->mode = ewmNoiseBlocks;
  worker->engine = engine;
  worker->sourceImage = image;
  worker->referenceImage = reference;
  worker->blockMeasurementMode = measurementMode;
  worker->stack = stack;
  worker->result = 0;
  return worker->start() == 0;
}

PassWorkers::~PassWorkers() {
  if (joined_) return;
  engine_.abort();
  joinAll();
}

EngineWorkerThread* PassWorkers::add() {
  auto* worker = new EngineWorkerThread;
  engine_.workers[count_++] = worker;
  return worker;
}

bool PassWorkers::joinAll() {
  bool ok = true;
  for (int64_t i = 0; i < count_; ++i) {
    EngineWorkerThread* worker = engine_.workers[i];
    if (worker->join() == 0 && !worker->result) ok = false;
    delete worker;
    engine_.workers[i] = nullptr;
  }
  count_ = 0;
  joined_ = true;
  return ok;
}

EngineWorkerThread* LimitedWorkers::add() {
  semaphore_.acquire();
  auto* worker = new EngineWorkerThread;
  slots_[count_++] = worker;
  return worker;
}

void LimitedWorkers::start(EngineWorkerThread* worker) {
  if (worker->start() != 0) worker->run();  // releases its slot of the semaphore itself
}

bool LimitedWorkers::joinAll() {
  bool ok = true;
  for (int64_t i = 0; i < count_; ++i) {
    EngineWorkerThread* worker = slots_[i];
    worker->join();  // nothing to wait for when it ran here
    if (!worker->result) ok = false;
    delete worker;
    slots_[i] = nullptr;
  }
  count_ = 0;
  return ok;
}

// ---- the host render job

namespace {

// How long the host's thread waits for the job to ask for the look-ahead frame.
constexpr int64_t kLookAheadWaitMs = 3000;

// Waits until the job asks for a frame of the given field (1 first or whole
// frames, 2 second), then pushes it. Gives up when the job ends or the call's
// time is up.
void deliverLookAhead(FilterEngine& engine, MotionState& motion, const Image& frame, int field, int64_t stopwatch) {
  while (elapsedMs(stopwatch) < kLookAheadWaitMs) {
    const int32_t state = engine.jobState.load();
    if (state == 2 && motion.isFrameRequested(field)) {
      motion.pushFrame(frame, frame.fieldLayout);
      return;
    }
    if (state == 0) return;
    yieldThread();
  }
}

}  // namespace

void FilterEngine::startFilterVideo(Image** ring, Image* output, int64_t frameIndex) {
  if (jobThread) finishFilterVideo();  // a job never finished: joined, its result dropped
  // Cleared here rather than on the job's thread, so that a cancel made
  // right after the start is never lost.
  clearCancelled();
  outOfMemory.store(0);
  jobState.store(1);
  auto* job = new EngineWorkerThread;
  job->mode = EngineWorkerThread::ewmFilterVideo;
  job->engine = this;
  job->frameRing = ring;
  job->outputImage = output;
  job->frameIndex = frameIndex;
  job->stack = nullptr;
  job->result = 0;
  jobThread = job;
  // Without a thread the job runs here, so that finishing still returns its result.
  if (job->start() != 0) job->run();
}

void FilterEngine::offerLookAheadFrame(Image* frame) {
  MotionState* motion = motionState.load();
  if (!motion || !settings || !settings->temporalFilterOn || !frame || !frame->hasBuffers) return;
  int64_t stopwatch = 0;
  startStopwatch(stopwatch);
  // The cache finds frames by content signature.
  if (frame->signature < 2) frame->updateSignature();
  if (frame->fieldLayout == flStackedFields) {
    // Field by field, within one time budget.
    for (int32_t k = 1; k <= 2; ++k) {
      Image field;
      attachField(field, *frame, k);
      deliverLookAhead(*this, *motion, field, k, stopwatch);
    }
    return;
  }
  deliverLookAhead(*this, *motion, *frame, frame->fieldLayout == 2 ? 2 : 1, stopwatch);
}

uint8_t FilterEngine::finishFilterVideo() {
  EngineWorkerThread* job = jobThread;
  if (!job) return 0;
  job->join();
  const uint8_t result = job->result;
  delete job;
  jobThread = nullptr;
  return result;
}

void EngineWorkerThread::runFilterVideo() {
  FilterEngine& e = *engine;
  result = 0;
  if (!frameRing || !outputImage || !e.settings || !e.profile) {
    e.jobState.store(0);
    return;
  }
  const FilterSettings& s = *e.settings;
  const int64_t r = temporalWindowRadius(s);
  Image* centre = frameRing[r];

  // Every window frame must hold buffers (the first one included) and agree
  // with the first one; otherwise the host gets the unfiltered centre.
  if (!checkInputFrames(frameRing, r, "Filter Video")) {
    if (holdsBuffers(centre)) {
      outputImage->copyFrom(*centre);
      result = 1;
    }
    e.jobState.store(0);
    return;
  }
  if (!holdsBuffers(centre)) {
    e.jobState.store(0);
    return;
  }

  e.ensureScratchStacks();
  Image* ordered[kEngineMaxNeighbours + 1];
  ordered[0] = centre;
  for (int64_t j = 1; j <= r; ++j) {
    ordered[2 * j - 1] = frameRing[r + j];
    ordered[2 * j] = frameRing[r - j];
  }

  Image& output = *outputImage;
  output.setUsePinnedMemory(gpuManager && currentGPUSettings.enabledDeviceCount > 0);
  if (!output.allocateLike(*centre, false)) {
    e.jobState.store(0);
    return;
  }
  if (centre->alpha && output.alpha) {
    std::memcpy(output.alpha, centre->alpha, static_cast<size_t>(centre->planeBytes()));
  }
  output.fieldLayout = centre->fieldLayout;
  output.gammaMode = centre->gammaMode;

  // Levels set by hand leave the signature as it was: the curves follow them
  // on their own.
  const uint32_t levelsKey = hashBytes(e.profile->levels, sizeof e.profile->levels);
  if (e.profile->signature != e.lastProfileSignature) {
    e.adaptive.resetKeepDistance();
    e.adaptive.referenceDistance = 1.0f;
    e.buildNoiseCurves(1);
    e.lastProfileSignature = e.profile->signature;
    e.lastLevelsKey = levelsKey;
  } else if (levelsKey != e.lastLevelsKey) {
    e.buildNoiseCurves(1);
    e.lastLevelsKey = levelsKey;
  }
  if (!e.spatialGrid) {
    e.spatialGrid = new SpatialTileGrid;
    e.lastWidth = 0;
  }
  if (!e.temporalGrid) {
    e.temporalGrid = new TemporalTileGrid;
    e.lastWidth = 0;
  }
  MotionState* motion = e.ensureMotionState(kHostMotionProgressShare);
  motion->cancelCallback = e.cancelCallback;

  if (r < 1) {
    e.jobState.store(0);
  } else {
    motion->clearFrameRequests();
    e.jobState.store(2);
  }

  GrowingMemoryStack* stack0 = e.scratchStack(0);
  uint8_t frameResult = 0;
  // The frame leaving the window (time offset -r) when the caller gives it up.
  const bool spend = r >= 1 && e.leavingFrameSpent != 0;
  if (centre->fieldLayout == flStackedFields) {
    const int64_t count = 2 * r + 1;
    Image fields[kEngineMaxNeighbours + 1];
    Image* fieldOrder[kEngineMaxNeighbours + 1];
    Image outputField;
    for (int32_t k = 1; k <= 2; ++k) {
      for (int64_t i = 0; i < count; ++i) {
        attachField(fields[i], *ordered[i], k);
        fieldOrder[i] = &fields[i];
      }
      attachField(outputField, output, k);
      e.spentFrame = spend ? fieldOrder[2 * r] : nullptr;
      frameResult = e.filterFrame(fieldOrder, &outputField, frameIndex, stack0);
      e.spentFrame = nullptr;
      if (!frameResult) break;
    }
    // Two fields of h / 2 rows leave the last row of an odd-height frame: it
    // is the centre's.
    if (frameResult && (centre->height & 1)) {
      const int64_t rowBytes = centre->width * centre->bytesPerSample;
      const int64_t last = (centre->height - 1) * rowBytes;
      for (int c = 0; c < (centre->grey ? 1 : 3); ++c) {
        std::memcpy(static_cast<uint8_t*>(output.planes[c]) + last,
                    static_cast<const uint8_t*>(centre->planes[c]) + last, static_cast<size_t>(rowBytes));
      }
    }
  } else {
    e.spentFrame = spend ? ordered[2 * r] : nullptr;
    frameResult = e.filterFrame(ordered, &output, frameIndex, stack0);
    e.spentFrame = nullptr;
  }
  // The leaving frame may now hold other pixels: it no longer stands for its time.
  if (spend) ordered[2 * r]->signature = kSignatureStale;
  if (frameResult) output.updateSignature();
  e.jobState.store(0);
  result = frameResult;
}
