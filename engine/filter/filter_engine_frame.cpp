// Per-frame filtering for the host render job: rebuild what changed, then the
// spatial pass over the calling thread and N - 1 workers.
#include <exception>

#include "engine/filter/engine_worker_thread.h"
#include "engine/filter/filter_engine.h"
#include "engine/filter/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "engine/runtime/stopwatch.h"

namespace {

// Workers of one pass, joined in slot order and deleted whatever way the
// caller's share ends.
class PassWorkers {
 public:
  explicit PassWorkers(FilterEngine& engine) : engine_(engine) {}
  ~PassWorkers() {
    if (count_ > 0) {
      engine_.abort();  // the caller's share ended by an exception: stop the workers soon
      joinAll();
    }
  }
  PassWorkers(const PassWorkers&) = delete;
  PassWorkers& operator=(const PassWorkers&) = delete;

  EngineWorkerThread* add() {
    auto* worker = new EngineWorkerThread;
    engine_.workers[count_++] = worker;
    return worker;
  }
  // True when every worker reported success. A worker whose thread did not
  // start took no tile, so it counts as done.
  bool joinAll() {
    bool ok = true;
    for (int64_t i = 0; i < count_; ++i) {
      EngineWorkerThread* worker = engine_.workers[i];
      const bool started = worker->join() == 0;
      if (started && !worker->result) ok = false;
      delete worker;
      engine_.workers[i] = nullptr;
    }
    count_ = 0;
    return ok;
  }

 private:
  FilterEngine& engine_;
  int64_t count_ = 0;
};

}  // namespace

uint8_t FilterEngine::runSpatialTileWorker(const Image* spatialSource, const Image* centre, Image* output,
                                           const float* residualMap, Image* band0, Image* band1, Image* band2,
                                           uint8_t bandMode, TileGrid* grid, GrowingMemoryStack* stack) {
  return EngineWorkerThread::spatialTileProcedure(this, spatialSource, centre, output, residualMap, band0, band1,
                                                  band2, bandMode, grid, stack);
}

uint8_t FilterEngine::filterFrame(Image** frames, Image* output, int64_t frameIndex, GrowingMemoryStack* stack) {
  (void)frameIndex;  // continuity matters only to the temporal stage
  if (!frames || !frames[0] || !output || !stack || !settings || !profile) return 0;
  const Image& centre = *frames[0];
  const int64_t w = centre.width;
  const int64_t h = centre.height;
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

  const uint32_t hash = FilterSettings::hash(*settings);
  const bool changed = w != lastWidth || h != lastHeight || t != lastSampleType;
  bool replan = spatialTuner.update(kTileSplitTuningPeriod, changed ? 1 : 0);
  if (changed || hash != settingsHash) {
    deriveChannelParams(0);
    if (!settings->adaptToChangingNoise) {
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
    const bool laidOut = spatialGrid->layout(w, h, spatialTileSide, spatialTileSide, spatialTileBorder,
                                             kMinFilterSide, 0, 0, w, h, split);
    const int64_t temporalBorder = settings->temporalQualityMode == 1 || settings->dustAndScratchesOn ? 16 : 8;
    temporalGrid->layout(w, h, 80, 80, temporalBorder, kMinFilterSide, 0, 0, w, h, temporalTuner.splitCount());
    if (!laidOut) {
      lastWidth = 0;  // plan again next time
      return 0;
    }
    settingsHash = hash;
  }

  resetProgress();
  passWeight = 0.0f;
  if (isCancelled()) return 0;

  // Radius 0: the centre is the spatial source and there is no residual map.
  const Image* spatialSource = &centre;
  passWeight = 1.0f;

  spatialGrid->resetForPass();
  const int64_t n = passWorkerCount();
  startStopwatch(spatialStopwatch);
  PassWorkers passWorkers(*this);
  for (int64_t i = 0; i + 1 < n; ++i) {
    EngineWorkerThread::startSpatialTiles(passWorkers.add(), this, spatialSource, &centre, output, nullptr, nullptr,
                                          nullptr, nullptr, 0, spatialGrid, scratchStack(i + 1));
  }
  uint8_t result = runSpatialTileWorker(spatialSource, &centre, output, nullptr, nullptr, nullptr, nullptr, 0,
                                        spatialGrid, stack);
  if (!passWorkers.joinAll()) result = 0;
  spatialTuner.recordPassTime(elapsedUs(spatialStopwatch));
  return result;
}
