#pragma once
// The one thread class behind every parallel piece of engine work. A starter
// fills in the mode and its arguments, gives the worker its own scratch stack
// and starts it; joining reads the result byte. Each worker touches only its
// own arguments, its own stack, the grid (under the grid's lock) and the
// engine's shared fields. runWorkerPass below is the fan-out that the tile
// passes, the noise blocks and the brightness-noise sums share; LimitedWorkers
// the one of the plane jobs (modes 7 to 9).
#include <cstdint>

#include "engine/runtime/vi_thread.h"

class FilterEngine;
class GrowingMemoryStack;
class Image;
class SpinSemaphore;
class TileGrid;
struct NoiseParameters;

class EngineWorkerThread : public VIThread {
 public:
  enum Mode : int32_t {
    ewmSpatialTiles = 1,     // spatial tile pass (device first, then the processor)
    ewmTemporalTiles = 2,    // temporal tile pass
    ewmNoiseBlocks = 3,      // block noise measurement
    ewmFrequencyBand = 4,    // one frequency-band image
    ewmFilterVideo = 5,      // the host render job
    ewmBrightnessNoise = 6,  // brightness-noise sums of the uniform-area search
    ewmPlaneAnalysis = 7,    // analyzePlaneNoise of one plane
    ewmPlaneLevels = 8,      // analyzePlaneLevels of one plane
    ewmQuantile = 9,         // estimateQuantile
  };

  EngineWorkerThread() = default;
  ~EngineWorkerThread() override = default;

  void run() override;

  // Fills in a mode-1 worker and starts it; false when the thread could not start.
  static bool startSpatialTiles(EngineWorkerThread* worker, FilterEngine* engine, const Image* spatialSource,
                                const Image* centre, Image* output, const float* residualMap, Image* band0,
                                Image* band1, Image* band2, uint8_t bandMode, TileGrid* grid,
                                GrowingMemoryStack* stack);

  // The tile worker procedure with the spatial loops: a device slot first
  // (large tiles), then the remaining finest tiles on the processor. 1 when
  // done, 0 when cancelled. The calling thread of a pass runs it too.
  static uint8_t spatialTileProcedure(FilterEngine* engine, const Image* spatialSource, const Image* centre,
                                      Image* output, const float* residualMap, Image* band0, Image* band1,
                                      Image* band2, uint8_t bandMode, TileGrid* grid, GrowingMemoryStack* stack);

  // Fills in a mode-2 worker and starts it; false when the thread could not start.
  static bool startTemporalTiles(EngineWorkerThread* worker, FilterEngine* engine, const Image* centre,
                                 Image* output, float* residualMap, TileGrid* grid, GrowingMemoryStack* stack);
  // The tile worker procedure with the temporal loops, as above: the centre
  // filtered into output (float) and the residual-noise map.
  static uint8_t temporalTileProcedure(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                                       TileGrid* grid, GrowingMemoryStack* stack);

  // Fills in a mode-3 worker (block noise measurement) and starts it.
  static bool startNoiseBlocks(EngineWorkerThread* worker, FilterEngine* engine, const Image* image,
                               const Image* reference, int32_t measurementMode, GrowingMemoryStack* stack);

  int32_t mode = 0;
  FilterEngine* engine = nullptr;
  // What the mode reads and writes.
  const Image* sourceImage = nullptr;
  const Image* centreImage = nullptr;     // the unfiltered centre
  const Image* referenceImage = nullptr;
  Image* outputImage = nullptr;
  Image* bandImages[3] = {nullptr, nullptr, nullptr};
  uint8_t bandMode = 0;
  uint8_t bandFlag = 0;
  // Per-pixel noise left by the temporal pass: written in mode 2, read in mode 1.
  float* residualMap = nullptr;
  void* areaSearchArgs[3] = {nullptr, nullptr, nullptr};
  // Plane analysis (modes 7, 8, 9).
  const float* plane = nullptr;
  int64_t planeWidth = 0;
  int64_t planeHeight = 0;
  NoiseParameters* analysisModel = nullptr;  // modes 7, 8
  int64_t analysisLevels = 0;                // mode 7
  int32_t analysisQuality = 0;               // mode 7
  const float* quantileValues = nullptr;     // mode 9
  int64_t quantileCount = 0;
  int64_t quantileBlockSize = 1;
  float quantileFraction = 0.0f;
  bool quantileSmallSampleRule = false;
  float* quantileResult = nullptr;
  SpinSemaphore* doneSemaphore = nullptr;    // released when modes 7 to 9 are done
  GrowingMemoryStack* stack = nullptr;
  int32_t blockMeasurementMode = 0;
  TileGrid* grid = nullptr;
  Image** frameRing = nullptr;               // mode 5: the host's 2r+2 frames
  int64_t frameIndex = 0;
  uint8_t result = 0;

 private:
  void runFilterVideo();
};

// The workers of one pass in the engine's slots, in the order they were
// added. joinAll joins and deletes them in slot order; a pass that ends
// without it (by an exception) aborts the engine first, so that the workers
// stop at their next unit of work.
class PassWorkers {
 public:
  explicit PassWorkers(FilterEngine& engine) : engine_(engine) {}
  ~PassWorkers();
  PassWorkers(const PassWorkers&) = delete;
  PassWorkers& operator=(const PassWorkers&) = delete;

  // A new worker in the next free slot.
  EngineWorkerThread* add();
  // True when every worker reported success. A worker whose thread did not
  // start took no work, so it counts as done.
  bool joinAll();

 private:
  FilterEngine& engine_;
  int64_t count_ = 0;
  bool joined_ = false;
};

// One pass over the calling thread and n - 1 workers: startWorker(worker, k)
// fills in and starts the worker of slot k - 1 with scratch stack k
// (k = 1 .. n - 1), then callerShare() runs here on stack 0 and the workers
// are joined. True when the caller's share and every worker succeeded.
template <class StartWorker, class CallerShare>
bool runWorkerPass(FilterEngine& engine, int64_t n, StartWorker&& startWorker, CallerShare&& callerShare) {
  PassWorkers workers(engine);
  for (int64_t k = 1; k < n; ++k) startWorker(workers.add(), k);
  const bool ok = callerShare() != 0;
  return workers.joinAll() && ok;
}

// The workers of plane jobs (modes 7 to 9), at most as many at once as the
// semaphore allows: add() waits for a free slot of the semaphore, and each
// worker releases it when done. A worker whose thread cannot start runs its
// job on the calling thread. The workers stand in `slots` in the order they
// were added and are joined and deleted in that order, however the caller's
// code ends.
class LimitedWorkers {
 public:
  LimitedWorkers(EngineWorkerThread** slots, SpinSemaphore& semaphore) : slots_(slots), semaphore_(semaphore) {}
  ~LimitedWorkers() { joinAll(); }
  LimitedWorkers(const LimitedWorkers&) = delete;
  LimitedWorkers& operator=(const LimitedWorkers&) = delete;

  // A new worker in the next slot, once the semaphore has room; the caller
  // fills it in and hands it to start().
  EngineWorkerThread* add();
  // Starts the worker, or runs it here when its thread cannot start.
  static void start(EngineWorkerThread* worker);
  // True when every worker reported success.
  bool joinAll();

 private:
  EngineWorkerThread** slots_;
  SpinSemaphore& semaphore_;
  int64_t count_ = 0;
};
