// Spatial filtering of whole images and preview frames for the editing
// window: a tile pass of their own, with their own grid and scratch stacks.
#include <memory>
#include <stdexcept>

#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"

namespace {

// The inputs that let filterImageSpatial and filterFrameSpatial share one pass. All pointers are
// borrowed from the caller; residualMap and the band images may be null.
struct SpatialPassInputs {
  const Image* source;
  const Image* unfiltered;
  Image* output;
  int32_t sampleType;
  const float* residualMap;
  Image* bands[3];
  uint8_t bandMode;
  bool temporalGrid;  // the grid kind of the frame operation
};

// Lays out a grid, allocates the output and then lets the calling thread and the workers take
// tiles until the pass ends. An impossible layout or a failed allocation throws; a pass that does
// not complete returns false.
bool runSpatialPass(FilterEngine& engine, const SpatialPassInputs& in) {
  const Image& source = *in.source;
  const int64_t w = source.width;
  const int64_t h = source.height;

  const int64_t slots = FilterEngine::freeDeviceSlots();
  const int64_t n = FilterEngine::passWorkerCount();
  std::unique_ptr<TileGrid> grid;
  if (in.temporalGrid) {
    grid = std::make_unique<TemporalTileGrid>();
  } else {
    grid = std::make_unique<SpatialTileGrid>();
  }
  // One part more than the free device slots while there are more workers than slots: 2 slots and
  // 4 workers give 3, 4 slots and 4 workers give 4.
  const int64_t split =
      engineTestHooks.splitCount > 0 ? engineTestHooks.splitCount : (slots < n ? slots + 1 : slots);
  if (!grid->layout(w, h, engine.spatialTileSide, engine.spatialTileSide, engine.spatialTileBorder, kMinFilterSide,
                    0, 0, w, h, split)) {
    throw std::invalid_argument("spatial pass: no tile layout for this frame");
  }
  // Must follow the layout, which leaves the device cursor on the whole-frame tile; the reset
  // moves it to the level chosen by the split count.
  grid->resetForPass();

  Image& output = *in.output;
  if (!output.allocate(w, h, in.sampleType, source.grey, source.alpha != nullptr, false)) {
    throw std::invalid_argument("spatial pass: output cannot be allocated");
  }
  output.fieldLayout = source.fieldLayout;
  output.gammaMode = source.gammaMode;
  // Alpha is carried over here, converted to the output's sample type. The strides are those of
  // packed rows of w samples.
  if (source.alpha && output.alpha) {
    convertSampleRect(source.alpha, source.sampleType, w * source.bytesPerSample, output.alpha, in.sampleType,
                      w * output.bytesPerSample, w, h);
  }
  for (Image* band : in.bands) {
    // Bands are float whatever the output type is, and grey in band mode 1.
    if (band && !band->allocate(w, h, stFloat, in.bandMode == 1, false, false)) {
      throw std::invalid_argument("spatial pass: band image cannot be allocated");
    }
  }

  // Stack 0 is the calling thread's, stack i + 1 worker i's.
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[n]);
  engine.resetProgress();
  engine.passWeight = 1.0f;

  // Both lambdas capture the grid, the stacks and the inputs by reference, so the workers must be
  // finished with them before this function returns.
  const bool ok = runWorkerPass(
      engine, n,
      [&](EngineWorkerThread* worker, int64_t k) {
        EngineWorkerThread::startSpatialTiles(worker, &engine, &source, in.unfiltered, &output, in.residualMap,
                                              in.bands[0], in.bands[1], in.bands[2], in.bandMode, grid.get(),
                                              &stacks[k]);
      },
      [&] {
        return EngineWorkerThread::spatialTileProcedure(&engine, &source, in.unfiltered, &output, in.residualMap,
                                                        in.bands[0], in.bands[1], in.bands[2], in.bandMode,
                                                        grid.get(), &stacks[0]);
      });
  // Only a completed pass gets a new signature; the pixels of a stopped one are partial.
  if (ok) output.updateSignature();
  return ok;
}

}  // namespace

// The source also serves as the unfiltered image, with no residual map and no bands. Output must
// be a different image, since tiles read borders that belong to their neighbours' destinations.
bool FilterEngine::filterImageSpatial(const Image& source, Image& output, int32_t sampleType) {
  if (&source == &output || !source.hasBuffers || !settings || !profile || sampleTypeBytes(sampleType) == 0) {
    throw std::invalid_argument("filterImageSpatial: missing or overlapping images");
  }
  clearCancelled();
  buildNoiseCurves(0);
  deriveChannelParams(0);
  // Too small to filter: the output becomes a converted copy and the call counts as a success.
  if (source.width < kMinFilterSide || source.height < kMinFilterSide) {
    source.extractRegion(0, 0, source.width, source.height, output, sampleType);
    return true;
  }
  SpatialPassInputs in{&source, &source, &output, sampleType, nullptr, {nullptr, nullptr, nullptr}, 0, false};
  return runSpatialPass(*this, in);
}

bool FilterEngine::filterFrameSpatial(const Image& source, const Image& unfiltered, Image& output, int32_t sampleType,
                                      const float* residualMap, Image* band0, Image* band1, Image* band2,
                                      uint8_t bandMode) {
  // Source and unfiltered may be the same image, but neither may be the output, and their sizes
  // must match because one set of tile coordinates serves both.
  if (&source == &output || &unfiltered == &output || !source.hasBuffers || !unfiltered.hasBuffers || !settings ||
      !profile || sampleTypeBytes(sampleType) == 0 || unfiltered.width != source.width ||
      unfiltered.height != source.height) {
    throw std::invalid_argument("filterFrameSpatial: missing, mismatched or overlapping images");
  }
  clearCancelled();
  buildNoiseCurves(1);
  deriveChannelParams(bandMode);
  // Unlike filterImageSpatial, a frame that is too small returns false and leaves the output
  // untouched, so the caller has to supply the picture.
  if (source.width < kMinFilterSide || source.height < kMinFilterSide) return false;
  SpatialPassInputs in{&source, &unfiltered, &output, sampleType, residualMap, {band0, band1, band2}, bandMode, true};
  return runSpatialPass(*this, in);
}
