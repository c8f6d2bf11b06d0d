#pragma once
// The one thread class behind every parallel piece of engine work. A starter
// fills in the mode and its arguments, gives the worker its own scratch stack
// and starts it; joining reads the result byte. Each worker touches only its
// own arguments, its own stack, the grid (under the grid's lock) and the
// engine's shared fields.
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
