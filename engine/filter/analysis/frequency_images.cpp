// Frequency images and display levels (FilterEngine::computeFrequencyImages,
// computeFrequencyBandTiles, FilterEngine::computeDisplayLevels).
#include "engine/filter/analysis/frequency_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/memory_stack_scope.h"

namespace {

constexpr float kDisplayLow = 0.3f;
constexpr float kDisplayHigh = 0.7f;
constexpr float kClipLow = 0.01f;
constexpr float kClipHigh = 0.99f;
// Serves both as the width below which a display pair collapses and as the width the clip pair
// must exceed to be applied.
constexpr float kCollapse = 0.01f;
constexpr float kStretch = 8.0f;
constexpr float kChromaStretch = 16.0f;

int64_t bandPlaneCount(uint8_t bandMode) { return bandMode == 1 ? 1 : 3; }

// Checks just the planes that the band mode writes, so a single-plane image passes for mode 1 but
// not for mode 0.
bool bandImageFits(const Image* band, int64_t w, int64_t h, uint8_t bandMode) {
  if (!band->hasBuffers || band->width != w || band->height != h || band->sampleType != stFloat) return false;
  for (int64_t k = 0; k < bandPlaneCount(bandMode); ++k) {
    if (!band->planes[k]) return false;
  }
  return true;
}

// One quantile job of the display levels.
struct QuantileJob {
  const float* plane;
  float fraction;
  float* result;
};

// Runs the jobs on mode-9 workers, at most `limit` at once (the starter waits
// for a free slot of the semaphore before each start; a worker releases its
// slot when done). A worker whose thread cannot start runs on this thread.
void runQuantileJobs(const QuantileJob* jobs, int count, int64_t samples, int64_t limit) {
  // Declared before the workers object and therefore destroyed after it, because the workers keep
  // a pointer to the semaphore.
  SpinSemaphore semaphore;
  semaphore.init(limit);
  // Six slots bound the count a caller may pass; the display levels use six jobs and then two.
  EngineWorkerThread* slots[6] = {};
  LimitedWorkers workers(slots, semaphore);
  for (int i = 0; i < count; ++i) {
    EngineWorkerThread* worker = workers.add();
    worker->mode = EngineWorkerThread::ewmQuantile;
    worker->quantileValues = jobs[i].plane;
    worker->quantileSmallSampleRule = false;
    worker->quantileBlockSize = 1;
    worker->quantileCount = samples;
    worker->quantileFraction = jobs[i].fraction;
    worker->quantileResult = jobs[i].result;
    worker->doneSemaphore = &semaphore;
    worker->result = 0;
    LimitedWorkers::start(worker);
  }
  // The results may be read only after this join, as the workers write them straight into the
  // caller's variables.
  workers.joinAll();
}

}  // namespace

bool computeFrequencyBandTiles(FilterEngine* engine, const Image* source, Image* band0, Image* band1,
                               Image* band2, uint8_t bandMode, uint8_t normalize, TileGrid* grid,
                               GrowingMemoryStack* stack) {
  if (!engine || !source || !grid || !stack || !engine->profile) {
    throw std::invalid_argument("computeFrequencyBandTiles: missing input");
  }
  if (bandMode > 1) throw std::invalid_argument("computeFrequencyBandTiles: band mode must be 0 or 1");
  const int64_t W = source->width, H = source->height;
  if (!source->hasBuffers || W <= 0 || H <= 0) {
    throw std::invalid_argument("computeFrequencyBandTiles: source without buffers");
  }
  const int32_t colorSpace = engine->profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("computeFrequencyBandTiles: unknown colour space");
  }
  Image* bands[3] = {band0, band1, band2};
  // A null band is allowed and means that the channel is not wanted.
  for (Image* band : bands) {
    if (band && !bandImageFits(band, W, H, bandMode)) {
      throw std::invalid_argument("computeFrequencyBandTiles: band image not a float image of the source's size");
    }
  }
  const int64_t planeCount = bandPlaneCount(bandMode);
  // Progress is counted in core pixels: for a 1000 x 500 source, a 100 x 100 core adds 0.02.
  const float pixelShare = 1.0f / (static_cast<float>(W) * static_cast<float>(H));
  const int64_t bytes = source->bytesPerSample;

  // The flag is tested between tiles, so a tile once begun is finished. A cancel noticed after the
  // last tile still returns false, because the flag is tested before the grid is asked again.
  while (!engine->cancelled.load()) {
    TileDescriptor* tile = grid->nextTile(0, 0, nullptr);
    // True means that the grid has no more tiles to give; other threads may still be working on
    // theirs.
    if (!tile) return true;
    const int64_t x = tile->sourceX, y = tile->sourceY, w = tile->sourceWidth, h = tile->sourceHeight;
    const int64_t ix = tile->destX, iy = tile->destY, iw = tile->destWidth, ih = tile->destHeight;
    const int64_t bx = tile->leftBorder, by = tile->topBorder;
    const int64_t a = w * h;
    const int64_t ab = a * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(stack);
    float *C0 = nullptr, *C1 = nullptr, *C2 = nullptr, *B = nullptr;
    // B holds the band planes back to back. A 256 x 256 tile needs 262144 bytes per plane, so the
    // group has six such planes in band mode 0 and four in mode 1.
    scope.take(kFrequencyTileScratchCode, &C0, ab, &C1, ab, &C2, ab, &B, planeCount * ab, nullptr);
    float* C[3] = {C0, C1, C2};

    // The tile's three planes, border included, as floats in the profile's colour space.
    for (int c = 0; c < 3; ++c) {
      const auto* start = static_cast<const uint8_t*>(source->planes[c]) + (y * W + x) * bytes;
      convertSampleRect(start, source->sampleType, W * bytes, C[c], stFloat, w * static_cast<int64_t>(sizeof(float)),
                        w, h);
    }
    // Converts in place and needs the three planes together, even when some channels have no band
    // image.
    colorSpaceTable.forward[colorSpace](C[0], C[1], C[2], C[0], C[1], C[2], a);

    for (int c = 0; c < 3; ++c) {
      if (!bands[c]) continue;
      // Each converted plane is used once, so it may serve as the band code's work plane.
      extractFrequencyBand(C[c], B, bandMode, normalize != 0, w, h, stack);
      // B is reused by the next channel, so its planes are copied out before the loop moves on.
      for (int64_t k = 0; k < planeCount; ++k) {
        float* target = static_cast<float*>(bands[c]->planes[k]);
        // Skips the border, which gave the blurs real neighbours instead of replicated edges. With
        // w = 320 and both borders 64, the core starts at float 64 * 320 + 64 = 20544 of plane k.
        const float* from = B + k * a + by * w + bx;
        // Copied row by row because the tile buffer has w floats per row and the band image W.
        for (int64_t r = 0; r < ih; ++r) {
          std::memcpy(target + (iy + r) * W + ix, from + r * w, static_cast<size_t>(iw) * sizeof(float));
        }
      }
    }
    scope.releaseAll();

    engine->addProgress(static_cast<float>(iw * ih) * pixelShare);
    engine->isCancelled();  // a yes of the cancel callback latches the flag
  }
  return false;
}

bool FilterEngine::computeFrequencyImages(const Image& source, Image* band0, Image* band1, Image* band2,
                                          uint8_t bandMode, uint8_t normalize) {
  if (bandMode > 1) throw std::invalid_argument("computeFrequencyImages: band mode must be 0 or 1");
  if (!profile) throw std::invalid_argument("computeFrequencyImages: no noise profile");
  deriveChannelParams(bandMode);
  const int64_t W = source.width, H = source.height;
  // Returns before the band images are allocated, so a too small source leaves them as they were.
  if (W < kMinFilterSide || H < kMinFilterSide) return false;
  if (!source.hasBuffers) throw std::invalid_argument("computeFrequencyImages: source without buffers");
  Image* bands[3] = {band0, band1, band2};
  for (Image* band : bands) {
    // Allocating and writing the bands would otherwise destroy the source while tiles are still
    // read from it.
    if (band == &source) throw std::invalid_argument("computeFrequencyImages: band image is the source");
  }

  // A flag left from an earlier cancelled run would stop the tile loops before their first tile.
  clearCancelled();
  const int64_t n = passWorkerCount();
  // Worker k owns stack k, so scratch needs no locking. The calling-thread path borrows stack 0
  // and must not run alongside worker 0.
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[n]);

  TemporalTileGrid grid;
  // The layout is settled before the allocation, so a source that cannot be tiled throws with the
  // band images untouched.
  if (!grid.layout(W, H, spatialTileSide, spatialTileSide, kFrequencyTileBorder, kFrequencyMinTile, 0, 0, W, H, 1)) {
    throw std::invalid_argument("computeFrequencyImages: no tile layout for this source");
  }
  grid.resetForPass();

  // The band images must exist before the pass starts, since the tile code rejects one without
  // matching buffers.
  for (Image* band : bands) {
    if (band && !band->allocate(W, H, stFloat, bandMode == 1, false, false)) {
      throw std::invalid_argument("computeFrequencyImages: band image cannot be allocated");
    }
  }

  resetProgress();
  // The workers hold pointers to the local grid and stacks, so the pass has to end before this
  // method returns.
  bool ok = runWorkerPass(
      *this, n,
      [&](EngineWorkerThread* worker, int64_t k) {
        worker->mode = EngineWorkerThread::ewmFrequencyBand;
        worker->engine = this;
        worker->sourceImage = &source;
        worker->bandImages[0] = band0;
        worker->bandImages[1] = band1;
        worker->bandImages[2] = band2;
        worker->bandMode = bandMode;
        worker->bandFlag = normalize;
        worker->grid = &grid;
        worker->stack = &stacks[k];
        worker->result = 0;
        worker->start();
      },
      [&] {
        return computeFrequencyBandTiles(this, &source, band0, band1, band2, bandMode, normalize, &grid, &stacks[0]);
      });
  // A worker that failed leaves its tiles undone; the band images are then incomplete.
  if (ok && !grid.finestLevelDone()) ok = false;
  // The signature is renewed only for complete images; after a cancel or failure the bands stay
  // allocated but partly written.
  for (Image* band : bands) {
    if (band && ok) band->updateSignature();
  }
  return ok;
}

void stretchDisplayLevels(float low[3], float high[3], uint8_t mode) {
  for (int p = 0; p < 3; ++p) {
    const float t = (low[p] + high[p]) / 2.0f;
    // A pair of 0.500 and 0.504 becomes 0.502 twice, so users of the levels must expect a width of
    // zero.
    if (std::fabs(high[p] - low[p]) < kCollapse) {
      low[p] = high[p] = t;
      continue;
    }
    const float k = p > 0 && mode == 1 ? kChromaStretch : kStretch;
    // Both ends move away from the saved middle: 0.4 and 0.6 become -0.3 and 1.3 with k = 8, or
    // -1.1 and 2.1 with k = 16.
    low[p] = t - k * (t - low[p]);
    high[p] = t + k * (high[p] - t);
  }
}

void FilterEngine::computeDisplayLevels(const Image& image, float* low, float* high, uint8_t mode) {
  if (!low || !high) throw std::invalid_argument("computeDisplayLevels: missing output");
  if (!image.hasBuffers || image.sampleType != stFloat || !image.planes[0] || !image.planes[1] ||
      !image.planes[2]) {
    throw std::invalid_argument("computeDisplayLevels: not an image of three float planes");
  }
  const int64_t n = image.width * image.height;
  const int64_t limit = passWorkerCount();
  const float* planes[3] = {static_cast<const float*>(image.planes[0]), static_cast<const float*>(image.planes[1]),
                            static_cast<const float*>(image.planes[2])};

  const QuantileJob levels[6] = {
      {planes[0], kDisplayLow, &low[0]}, {planes[0], kDisplayHigh, &high[0]},
      {planes[1], kDisplayLow, &low[1]}, {planes[1], kDisplayHigh, &high[1]},
      {planes[2], kDisplayLow, &low[2]}, {planes[2], kDisplayHigh, &high[2]},
  };
  runQuantileJobs(levels, 6, n, limit);

  isCancelled();  // a yes of the cancel callback latches the flag
  // After a cancel, low and high are left without the stretch and are not usable display levels.
  if (cancelled.load()) return;

  stretchDisplayLevels(low, high, mode);

  // Mode 1 limits plane 0 to its 1 % and 99 % quantiles, because the stretch can reach far beyond
  // the real values. This can only narrow the pair: -0.3 and 1.3 with quantiles 0.1 and 0.8 become
  // 0.1 and 0.8.
  if (mode == 1) {
    float q[2] = {0.0f, 0.0f};
    const QuantileJob clip[2] = {{planes[0], kClipLow, &q[0]}, {planes[0], kClipHigh, &q[1]}};
    runQuantileJobs(clip, 2, n, limit);
    // On a nearly flat plane the clip is skipped, as it would squeeze the range to almost nothing.
    if (std::fabs(q[1] - q[0]) > kCollapse) {
      low[0] = std::max(low[0], q[0]);
      high[0] = std::min(high[0], q[1]);
    }
  }
}
