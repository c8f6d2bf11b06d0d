// The spatial pass on a graphics device: the tile steps of
// filterSpatialTilesCpu as device kernels. It takes tiles as large as the
// device memory budget allows and filters each leaf of a tile with the
// leaf's own source and inner rectangles, as the processor does; on an
// OpenCL device several leaves of a tile run side by side (DeviceLanes).
// Conversion to floats, the colour spaces, mixing, the noise pyramids and
// band extraction stay on the device; 8-bit and 16-bit results are
// quantised there with the engine's dither table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <stdexcept>

#include "engine/filter/analysis/frequency_band.h"
#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/spatial/spatial_tile_denoiser.h"
#include "engine/filter/spatial/spatial_tile_filter.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_progress.h"
#include "gpu/filterkernels/sad_filter_gpu.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_math_launch.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

// Device bytes per tile sample by Spatial Quality Mode.
constexpr int64_t kSpatialBytesPerSample[3] = {400, 500, 500};

void throwIfCancelled(FilterEngine* engine) {
  if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
}

void forwardColours(int32_t colorSpace, const GPUBufferRef in[3], const GPUBufferRef out[3], int64_t n) {
  switch (colorSpace) {
    case csRGB: runMathKernel12(in[0], in[1], in[2], out[0], out[1], out[2], n); break;
    case csLumaChroma: runMathKernel15(in[0], in[1], in[2], out[0], out[1], out[2], n); break;
    default: runMathKernel20(in[0], in[1], in[2], out[0], out[1], out[2], n); break;
  }
}

void inverseColours(int32_t colorSpace, const GPUBufferRef planes[3], int64_t n) {
  switch (colorSpace) {
    case csRGB: runMathKernel12(planes[0], planes[1], planes[2], planes[0], planes[1], planes[2], n); break;
    case csLumaChroma: runMathKernel19(planes[0], planes[1], planes[2], planes[0], planes[1], planes[2], n); break;
    default: runMathKernel24(planes[0], planes[1], planes[2], planes[0], planes[1], planes[2], n); break;
  }
}

// Whether some channel runs block matching at a level it processes.
bool blockMatchingUsed(const FilterEngine& engine) {
  for (const ChannelFilterParams& p : engine.channelParams) {
    if (p.qualityIndex < 0 || p.qualityIndex >= kQualityIndexCount || !blockMatchingEnabled[p.qualityIndex]) continue;
    for (int64_t k = 0; k < p.levelCount && k < kChannelFilterLevels; ++k)
      if (p.blockMatchAmount[k] > 0.0f) return true;
  }
  return false;
}

struct TileJob {
  FilterEngine* engine;
  const FilterSettings* settings;
  const NoiseProfile* profile;
  int32_t colorSpace;
  bool grey, greyChromaZero, mixing;
  uint8_t bandMode;
  int64_t bandPlanes;
  int64_t L;
  const SADGpuTables* sadTables;
  GPUApi* api;
};

// The leaf buffers of one lane: the planes of one leaf in flight.
struct LaneBuffers {
  GPUBufferRef S[3], O[3], F[3], residual, transfer;
  GPUMemoryStack* stack = nullptr;
  GPUStream stream = nullptr;  // none: the context's own queue
  std::unique_ptr<GPUProgress> progress;  // the progress of the leaf in flight
};

// The device steps of one tile, queued; the filtered planes F0..F2 hold the
// result in RGB once the device is done. progress tracks them (the caller
// completes it). Returns false when the engine was cancelled on the way.
bool filterSpatialTileGpu(const TileJob& job, float share, GPUProgress& progress, const GPUBufferRef S[3],
                          const GPUBufferRef O[3],
                          const GPUBufferRef F[3], const GPUBufferRef& residual, float* const hostBands[3],
                          int64_t w, int64_t h, const TileRect& inner, GPUMemoryStack* gpuStack,
                          TerminateNotifier* cancel) {
  FilterEngine* engine = job.engine;
  const int64_t a = w * h;
  const bool anyBand = hostBands[0] || hostBands[1] || hostBands[2];
  progress.start(job.api, &engine->progressValue, engine->hostRender != 0, job.grey, &job.profile->models[3], share,
                 engine->channelParams, reinterpret_cast<const void* const*>(hostBands), w, h);
  (void)anyBand;

  PyramidGeometry geometry;
  computePyramidLevels(geometry, w, h);
  const int64_t pyramidFloats = std::max(pyramidBufferFloats(geometry, job.L), 2 * a) + 4;
  const int64_t planeBytes = (a + 4) * 4;
  GPUBufferRef B[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef C[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef N[3] = {floatView(), floatView(), floatView()};
  const int64_t bandBytes = (5 * a + 4) * 4;
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &B[0], hostBands[0] ? bandBytes : 0, &B[1], hostBands[1] ? bandBytes : 0, &B[2],
             hostBands[2] ? bandBytes : 0, &C[0], planeBytes, &C[1], planeBytes, &C[2], planeBytes, &N[0],
             std::max(pyramidFloats, 3 * a + 4) * 4, &N[1], job.grey ? 0 : pyramidFloats * 4, &N[2],
             job.grey ? 0 : pyramidFloats * 4, nullptr);

  buildNoiseLevelPyramidGpu(*engine, S[0], S[1], S[2], w, h, residual, N[0], N[1], N[2], 0, job.L, gpuStack);
  forwardColours(job.colorSpace, S, C, a);

  for (int c = 0; c < 3; ++c) {
    if (c > 0 && job.grey) {
      // A grey image's converted channels 1 and 2 pass through unfiltered.
      job.api->copyBuffer(C[c], F[c], deviceBytes(4 * a));
      if (B[c].buffer) {
        if (job.greyChromaZero)
          gpuClearBuffer(B[c], 4 * job.bandPlanes * a);
        else if (B[0].buffer)
          job.api->copyBuffer(B[0], B[c], deviceBytes(4 * job.bandPlanes * a));
      }
    } else {
      denoisePlanesSpatialGpu(cancel, C[c], F[c], N[c], w, h, inner, c, engine->channelParams[c],
                              job.profile->models[3 + c], B[c], job.sadTables, &progress, job.bandMode, gpuStack);
    }
    if (engine->isCancelled()) return false;
  }

  if (job.mixing) {
    forwardColours(job.colorSpace, O, C, a);
    for (int c = 0; c < 3; ++c) {
      const float m = job.settings->mixAmount * job.settings->channelMixAmounts[c];
      if (m == 1.0f) continue;
      runMathKernel30(C[c], F[c], F[c], 1.0f - m, m, a);
      if (B[c].buffer) {
        extractFrequencyBandGpu(C[c], N[0], job.bandMode == 1 ? 1 : 0, false, w, h, gpuStack);
        runMathKernel30(N[0], B[c], B[c], 1.0f - m, m, job.bandPlanes * a);
      }
    }
  }
  if (engine->isCancelled()) return false;
  inverseColours(job.colorSpace, F, a);
  for (int c = 0; c < 3; ++c)
    if (hostBands[c]) job.api->copyFromBuffer(B[c], hostBands[c], deviceBytes(4 * 5 * a));
  return true;
}

}  // namespace

int32_t effectiveQualityMode(const FilterSettings& settings) {
  const int32_t mode = temporalTuningAssistActive(settings) ? tuningAssistSettings.spatialQualityMode
                                                            : settings.spatialQualityMode;
  return std::clamp(mode, 0, 2);
}

void filterSpatialTilesGpu(FilterEngine* engine, const Image* source, const Image* original, Image* destination,
                           const float* residualMap, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                           TileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* gpuStack) {
  if (!engine || !source || !destination || !grid || !stack || !gpuStack || !engine->settings || !engine->profile)
    throw std::invalid_argument("filterSpatialTilesGpu: missing input");
  if (!original) original = source;
  const int64_t W = source->width, H = source->height;
  if (!source->hasBuffers || !original->hasBuffers || !destination->hasBuffers || destination->width != W ||
      destination->height != H || original->width != W || original->height != H || W <= 0 || H <= 0)
    throw std::invalid_argument("filterSpatialTilesGpu: images of different sizes or without buffers");
  // Frames the upload paths do not take stay with the processor.
  if (W * H > INT32_MAX) return;
  const int32_t colorSpace = engine->profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount)
    throw std::invalid_argument("filterSpatialTilesGpu: unknown colour space");
  Image* bands[3] = {band0, band1, band2};
  for (Image* band : bands)
    if (band && (!band->hasBuffers || band->width != W || band->height != H || band->sampleType != stFloat))
      throw std::invalid_argument("filterSpatialTilesGpu: band image not a float image of the frame size");
  const bool useBlockMatching = blockMatchingUsed(*engine);
  requireDeviceKernelSets(useBlockMatching);

  const FilterSettings& settings = *engine->settings;
  const NoiseProfile& profile = *engine->profile;
  GPUApi* api = currentGpuApi(gpuManager);
  const int32_t kind = gpuManager->isCurrentDeviceOpenCL();
  TileJob job{engine, &settings, &profile, colorSpace, source->grey != 0, false, spatialMixingActive(settings), bandMode,
              bandMode == 1 ? 1 : 3, pyramidLevelCount(settings, bandMode == 1), nullptr, api};
  job.greyChromaZero = job.grey && colorSpace != csRGB;

  // 1. The tile area of this call.
  const int64_t leaf = largestLeafArea(*grid);
  if (leaf == 0) return;
  const int64_t t = deviceTileArea(kSpatialBytesPerSample[effectiveQualityMode(settings)], leaf, W * H);
  // Tiles are filtered leaf by leaf: the buffers hold one leaf.
  const int64_t tBytes = (leaf + 16) * 4;
  const int32_t format = destination->sampleType;
  const bool quantised = format == stUInt8 || format == stUInt16;

  // 2. The call's buffers.
  const bool band0Needed = band0 || (job.grey && !job.greyChromaZero && (band1 || band2));
  GPUBufferRef dither = floatView(), residual = floatView(), transfer = floatView();
  GPUBufferRef S[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef O[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef F[3] = {floatView(), floatView(), floatView()};
  GpuMemoryStackScope callScope(gpuStack);
  callScope.take(0, &dither, quantised ? int64_t(kDitherTableSize * 4) : 0, &residual, residualMap ? tBytes : 0,
                 nullptr);
  HostStaging staging(tBytes, kSpatialTilesGpuStagingCode);
  MemoryStackScope hostScope(stack);
  float* hostBands[3] = {};
  hostScope.take(kSpatialTilesCallScratchCode, &hostBands[0], band0Needed ? 5 * tBytes : 0, &hostBands[1],
                 band1 ? 5 * tBytes : 0, &hostBands[2], band2 ? 5 * tBytes : 0, nullptr);
  callScope.take(0, &S[0], tBytes, &S[1], tBytes, &S[2], tBytes, &O[0], job.mixing ? tBytes : 0, &O[1],
                 job.mixing ? tBytes : 0, &O[2], job.mixing ? tBytes : 0, &F[0], tBytes, &F[1], tBytes, &F[2],
                 tBytes, &transfer, tBytes, nullptr);

  // Lanes: on OpenCL, as many leaves in flight as the tile budget holds (up
  // to kMaxDeviceLanes); one when band images are made (their host copies
  // are per leaf) and on CUDA.
  const bool anyBandImage = band0Needed || band1 || band2;
  const int64_t laneCount =
      kind == gakOpenCL && !anyBandImage ? std::clamp<int64_t>(t / leaf, 1, kMaxDeviceLanes) : 1;
  LaneBuffers lanes[kMaxDeviceLanes];
  for (int c = 0; c < 3; ++c) {
    lanes[0].S[c] = S[c];
    lanes[0].O[c] = O[c];
    lanes[0].F[c] = F[c];
  }
  lanes[0].residual = residual;
  lanes[0].transfer = transfer;
  lanes[0].stack = gpuStack;
  DeviceLanes extra(api);
  for (int64_t k = 1; k < laneCount; ++k) {
    LaneBuffers& lane = lanes[k];
    for (int c = 0; c < 3; ++c) lane.S[c] = lane.O[c] = lane.F[c] = floatView();
    lane.residual = lane.transfer = floatView();
    lane.stack = extra.stack(k);
    extra.scope(k).take(0, &lane.S[0], tBytes, &lane.S[1], tBytes, &lane.S[2], tBytes, &lane.O[0],
                        job.mixing ? tBytes : 0, &lane.O[1], job.mixing ? tBytes : 0, &lane.O[2],
                        job.mixing ? tBytes : 0, &lane.F[0], tBytes, &lane.F[1], tBytes, &lane.F[2], tBytes,
                        &lane.transfer, tBytes, &lane.residual, residualMap ? tBytes : 0, nullptr);
    lane.stream = extra.createStream(k);
  }
  gpuMathAPIs[kind]->uploadConstants(engine->noiseCurves[0], 0, kMathConstantTableBytes);
  gpuMathAPIs[kind]->uploadConstants(engine->noiseCurves[1], 1, kMathConstantTableBytes);
  gpuMathAPIs[kind]->uploadConstants(engine->noiseCurves[2], 2, kMathConstantTableBytes);

  // 3. The block-matching search tables, only when some channel uses them.
  SADGpuTables sadTables;
  if (useBlockMatching) {
    sadUploadSearchTables(&profile.models[3].sadFilterParams, &profile.models[4].sadFilterParams,
                          &profile.models[5].sadFilterParams, &sadTables, stack, &callScope);
    job.sadTables = &sadTables;
  }
  // 4. The dither table for 8-bit and 16-bit destinations.
  if (quantised) api->copyToBuffer(ditherTable, dither, deviceBytes(kDitherTableSize * 4));
  VETerminateNotifier notifier(engine);

  const int64_t sbps = source->bytesPerSample;
  const int64_t obps = original->bytesPerSample;
  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));
  std::vector<LeafShape> shapesRun;  // leaf shapes run in this call (with more than one lane)
  for (;;) {
    throwIfCancelled(engine);
    TileDescriptor* tile = grid->nextTile(t, 0, nullptr);
    if (!tile) return;
    // The tile's leaves one by one, each with its own source rectangle: the
    // filter's result near a cut depends on where the tile was cut, and the
    // processor cuts every tile at the leaves.
    float tracked = 0.0f;  // progress shares the device tracking has added or will add
    try {
      std::vector<const TileDescriptor*> leaves;
      forEachLeaf(*tile, [&](const TileDescriptor& leaf) { leaves.push_back(&leaf); });
      // Uploads a leaf and queues its device steps on its lane.
      auto queueLeaf = [&](const TileDescriptor& leaf, LaneBuffers& lane) {
        if (laneCount > 1) api->setCurrentStream(lane.stream);
        const GPUBufferRef* S = lane.S;
        const GPUBufferRef* O = lane.O;
        const int64_t x = leaf.sourceX, y = leaf.sourceY, w = leaf.sourceWidth, h = leaf.sourceHeight;
        const int64_t iw = leaf.destWidth, ih = leaf.destHeight;
        const int64_t bx = leaf.leftBorder, by = leaf.topBorder;
        const float share = static_cast<float>(iw * ih) * pixelShare;
        const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
        const int64_t offset = (y * W + x) * sbps;
        const int64_t originalOffset = (y * W + x) * obps;
        // 3. Upload the source rectangle (a grey image's one plane once).
        for (int c = 0; c < (job.grey ? 1 : 3); ++c) {
          uploadPlane(static_cast<const uint8_t*>(source->planes[c]) + offset, source->sampleType, W * sbps,
                      staging.data(), lane.transfer, S[c], w32, h32);
          if (job.mixing)
            uploadPlane(static_cast<const uint8_t*>(original->planes[c]) + originalOffset, original->sampleType,
                        W * obps, staging.data(), lane.transfer, O[c], w32, h32);
        }
        if (job.grey) {
          for (int c = 1; c < 3; ++c) {
            api->copyBuffer(S[0], S[c], deviceBytes(4 * w * h));
            if (job.mixing) api->copyBuffer(O[0], O[c], deviceBytes(4 * w * h));
          }
        }
        if (residualMap)
          uploadPlane(residualMap + y * W + x, stFloat, W * 4, staging.data(), lane.transfer, lane.residual, w32,
                      h32);

        // 4. The device steps (their progress is tracked as the device completes them).
        tracked += share;
        lane.progress = std::make_unique<GPUProgress>();
        const GPUBufferRef residualPlane = residualMap ? lane.residual : GPUBufferRef{};
        const bool done = filterSpatialTileGpu(job, share, *lane.progress, S, O, lane.F, residualPlane, hostBands, w,
                                               h, TileRect{by, bx, iw, ih}, lane.stack, &notifier);
        // 5.
        if (!done) throw ProcessingError{kProcessingCancelled};
        throwIfCancelled(engine);
      };
      // Downloads a queued leaf's inner rectangle.
      auto finishLeaf = [&](const TileDescriptor& leaf, LaneBuffers& lane) {
        if (laneCount > 1) api->setCurrentStream(lane.stream);
        lane.progress->advance();
        lane.progress.reset();
        const GPUBufferRef* F = lane.F;
        const int64_t w = leaf.sourceWidth, h = leaf.sourceHeight;
        const int64_t ix = leaf.destX, iy = leaf.destY, iw = leaf.destWidth, ih = leaf.destHeight;
        const int64_t bx = leaf.leftBorder, by = leaf.topBorder;
        const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
        // 6. The inner rectangle, converted (and dithered) on the device. A
        // grey source yields one plane: its filtered channel 0 goes to every
        // distinct plane of the destination.
        const int64_t dbps = destination->bytesPerSample;
        for (int c = 0; c < 3; ++c) {
          if (c > 0 && destination->planes[c] == destination->planes[0]) continue;
          uint8_t* to = static_cast<uint8_t*>(destination->planes[c]) + (iy * W + ix) * dbps;
          downloadPlane(job.grey ? F[0] : F[c], static_cast<int32_t>(bx), static_cast<int32_t>(by), w32, h32,
                        staging.data(), lane.transfer, to, format, W * dbps, static_cast<int32_t>(iw),
                        static_cast<int32_t>(ih), dither, quantised);
        }
        api->ensureSynchronized();
        // 7. Band images from the host band buffers (one lane then).
        const int64_t a = w * h;
        for (int i = 0; i < 3; ++i) {
          if (!bands[i]) continue;
          for (int64_t j = 0; j < job.bandPlanes; ++j) {
            if (j > 0 && bands[i]->planes[j] == bands[i]->planes[0]) break;
            const float* from = hostBands[i] + j * a + by * w + bx;
            float* plane = static_cast<float*>(bands[i]->planes[j]);
            for (int64_t r = 0; r < ih; ++r)
              std::memcpy(plane + (iy + r) * W + ix, from + r * w, static_cast<size_t>(iw) * sizeof(float));
          }
        }
      };
      runLeavesOnLanes(leaves, lanes, laneCount, shapesRun, queueLeaf, finishLeaf);
      if (laneCount > 1) api->setCurrentStream(nullptr);
    } catch (...) {
      // The whole tile goes back to the processor; the shares the device
      // tracking added (all of them once the tracker is gone) are taken back.
      // The trackers of the leaves in flight go first; the other lanes'
      // queued work ends with their queues.
      for (LaneBuffers& lane : lanes) lane.progress.reset();
      grid->releaseTile(tile);
      if (tracked > 0.0f) engine->addProgress(-tracked);
      deviceTileCounters.failedTiles.fetch_add(1);
      throw;
    }
    deviceTileCounters.spatialTiles.fetch_add(1);
  }
}
