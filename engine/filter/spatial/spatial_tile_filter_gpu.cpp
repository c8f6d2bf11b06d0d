// The spatial pass on a graphics device: the tile steps of
// filterSpatialTilesCpu as device kernels. It takes tiles as large as the
// device memory budget allows and filters each leaf of a tile with the
// leaf's own source and inner rectangles, as the processor does, all leaves
// of a batch in one launch per step (GPULeafBatch); a tile's source
// rectangle is uploaded once and its destination rectangle downloaded once.
// Conversion to floats, the colour spaces, mixing, the noise pyramids and
// band extraction stay on the device; 8-bit and 16-bit results are
// quantised there with the engine's dither table.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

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
#include "gpu/device/gpu_leaf_batch.h"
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

// The device steps of one leaf, queued; the filtered planes F0..F2 hold the
// result in RGB once the device is done. Returns false when the engine was
// cancelled on the way.
bool filterSpatialTileGpu(const TileJob& job, const GPUBufferRef S[3], const GPUBufferRef O[3], const GPUBufferRef F[3],
                          const GPUBufferRef& residual, float* const hostBands[3], int64_t w, int64_t h,
                          const TileRect& inner, GPUMemoryStack* gpuStack, TerminateNotifier* cancel) {
  FilterEngine* engine = job.engine;
  const int64_t a = w * h;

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
                              job.profile->models[3 + c], B[c], job.sadTables, nullptr, job.bandMode, gpuStack);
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

  // 1. The tile area of this call, and the leaves that run together: as
  // many as the worker's device budget holds (their recorded scratch); one when band
  // images are made (their host copies are per leaf).
  const int64_t leaf = largestLeafArea(*grid);
  if (leaf == 0) return;
  const int64_t t = deviceTileArea(kSpatialBytesPerSample[effectiveQualityMode(settings)], leaf, W * H);
  const int64_t tBytes = (t + 16) * 4;
  const int32_t format = destination->sampleType;
  const bool quantised = format == stUInt8 || format == stUInt16;
  const bool band0Needed = band0 || (job.grey && !job.greyChromaZero && (band1 || band2));
  const bool anyBandImage = band0Needed || band1 || band2;
  const size_t maxBatch = anyBandImage ? 1 : 65535;  // a launch's leaves are its groups in z

  // 2. The call's buffers: the tile's source planes (uploaded once per
  // tile), its destination planes in the destination's format (downloaded
  // once per tile) and the host staging.
  GPUBufferRef dither = floatView(), residual = floatView(), transfer = floatView();
  GPUBufferRef S[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef O[3] = {floatView(), floatView(), floatView()};
  GPUBufferRef D[3] = {floatView(), floatView(), floatView()};
  GpuMemoryStackScope callScope(gpuStack);
  callScope.take(0, &dither, quantised ? int64_t(kDitherTableSize * 4) : 0, &residual, residualMap ? tBytes : 0,
                 nullptr);
  HostStaging staging(tBytes, kSpatialTilesGpuStagingCode);
  const int64_t leafBytes = (leaf + 16) * 4;
  MemoryStackScope hostScope(stack);
  float* hostBands[3] = {};
  hostScope.take(kSpatialTilesCallScratchCode, &hostBands[0], band0Needed ? 5 * leafBytes : 0, &hostBands[1],
                 band1 ? 5 * leafBytes : 0, &hostBands[2], band2 ? 5 * leafBytes : 0, nullptr);
  callScope.take(0, &S[0], tBytes, &S[1], job.grey ? 0 : tBytes, &S[2], job.grey ? 0 : tBytes, &O[0],
                 job.mixing ? tBytes : 0, &O[1], job.mixing && !job.grey ? tBytes : 0, &O[2],
                 job.mixing && !job.grey ? tBytes : 0, &D[0], tBytes, &D[1], job.grey ? 0 : tBytes, &D[2],
                 job.grey ? 0 : tBytes, &transfer, tBytes, nullptr);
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
  const int64_t dbps = destination->bytesPerSample;
  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));
  const int planeCount = job.grey ? 1 : 3;
  for (;;) {
    throwIfCancelled(engine);
    TileDescriptor* tile = grid->nextTile(t, 0, nullptr);
    if (!tile) return;
    // The tile's leaves, each filtered with its own source rectangle as the
    // processor filters it (the result near a cut depends on where the tile
    // was cut), in batches that run each step in one launch.
    float added = 0.0f;  // progress of the tile's leaves added so far
    try {
      std::vector<const TileDescriptor*> leaves;
      forEachLeaf(*tile, [&](const TileDescriptor& l) { leaves.push_back(&l); });
      const int64_t tx = tile->sourceX, ty = tile->sourceY, tw = tile->sourceWidth, th = tile->sourceHeight;
      const int32_t tw32 = static_cast<int32_t>(tw), th32 = static_cast<int32_t>(th);
      const int64_t dx0 = tile->destX, dy0 = tile->destY, dw = tile->destWidth, dh = tile->destHeight;
      // 5. The tile's source rectangle, once (a grey image's one plane).
      for (int c = 0; c < planeCount; ++c) {
        uploadPlane(static_cast<const uint8_t*>(source->planes[c]) + (ty * W + tx) * sbps, source->sampleType, W * sbps,
                    staging.data(), transfer, S[c], tw32, th32);
        if (job.mixing)
          uploadPlane(static_cast<const uint8_t*>(original->planes[c]) + (ty * W + tx) * obps, original->sampleType,
                      W * obps, staging.data(), transfer, O[c], tw32, th32);
      }
      if (residualMap)
        uploadPlane(residualMap + ty * W + tx, stFloat, W * 4, staging.data(), transfer, residual, tw32, th32);

      // 6. The leaves, batch by batch: each leaf recorded with its own
      // scratch, then all of them run together.
      auto recordLeaf = [&](const TileDescriptor& l, GPUMemoryStack* leafStack) {
        const int64_t w = l.sourceWidth, h = l.sourceHeight, bx = l.leftBorder, by = l.topBorder;
        const int64_t iw = l.destWidth, ih = l.destHeight;
        const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
        const int32_t lx = static_cast<int32_t>(l.sourceX - tx), ly = static_cast<int32_t>(l.sourceY - ty);
        {
          GPUBufferRef LS[3] = {floatView(), floatView(), floatView()};
          GPUBufferRef LO[3] = {floatView(), floatView(), floatView()};
          GPUBufferRef LF[3] = {floatView(), floatView(), floatView()};
          GPUBufferRef LR = floatView(), LT = floatView();
          const int64_t a = w * h, planeBytes = (a + 16) * 4;
          GpuMemoryStackScope scope(leafStack);
          scope.take(0, &LS[0], planeBytes, &LS[1], planeBytes, &LS[2], planeBytes, &LO[0], job.mixing ? planeBytes : 0,
                     &LO[1], job.mixing ? planeBytes : 0, &LO[2], job.mixing ? planeBytes : 0, &LF[0], planeBytes,
                     &LF[1], planeBytes, &LF[2], planeBytes, &LR, residualMap ? planeBytes : 0, &LT, planeBytes,
                     nullptr);
          // The leaf's source rectangle out of the tile's.
          for (int c = 0; c < planeCount; ++c) {
            copyRectOnGPU(S[c], lx, ly, 4 * tw32, LS[c], 0, 0, 4 * w32, w32, h32);
            if (job.mixing) copyRectOnGPU(O[c], lx, ly, 4 * tw32, LO[c], 0, 0, 4 * w32, w32, h32);
          }
          if (job.grey) {
            for (int c = 1; c < 3; ++c) {
              api->copyBuffer(LS[0], LS[c], deviceBytes(4 * a));
              if (job.mixing) api->copyBuffer(LO[0], LO[c], deviceBytes(4 * a));
            }
          }
          if (residualMap) copyRectOnGPU(residual, lx, ly, 4 * tw32, LR, 0, 0, 4 * w32, w32, h32);
          const bool done = filterSpatialTileGpu(job, LS, LO, LF, residualMap ? LR : GPUBufferRef{}, hostBands, w, h,
                                                 TileRect{by, bx, iw, ih}, leafStack, &notifier);
          if (!done) throw ProcessingError{kProcessingCancelled};
          // The inner rectangle in the destination's format (dithered as
          // the leaf's own download would be) into the tile's planes. A
          // grey source yields one plane: its filtered channel 0 goes to
          // every distinct plane of the destination.
          for (int c = 0; c < 3; ++c) {
            if (c > 0 && destination->planes[c] == destination->planes[0]) continue;
            convertRectOnGPU(job.grey ? LF[0] : LF[c], static_cast<int32_t>(bx), static_cast<int32_t>(by), w32, h32, LT,
                             job.grey ? D[0] : D[c], static_cast<int32_t>(l.destX - dx0),
                             static_cast<int32_t>(l.destY - dy0), format, static_cast<int32_t>(dw * dbps),
                             static_cast<int32_t>(iw), static_cast<int32_t>(ih), dither, quantised);
          }
        }
      };
      // The leaves [first, last) ran.
      auto leavesRan = [&](size_t first, size_t last) {
        float batchShare = 0.0f;
        for (size_t n = first; n < last; ++n)
          batchShare += static_cast<float>(leaves[n]->destWidth * leaves[n]->destHeight) * pixelShare;
        throwIfCancelled(engine);
        // 7. Band images from the host band buffers (one leaf a batch then).
        if (anyBandImage) {
          const TileDescriptor& l = *leaves[first];
          const int64_t w = l.sourceWidth, a = w * l.sourceHeight;
          for (int i = 0; i < 3; ++i) {
            if (!bands[i]) continue;
            for (int64_t j = 0; j < job.bandPlanes; ++j) {
              if (j > 0 && bands[i]->planes[j] == bands[i]->planes[0]) break;
              const float* from = hostBands[i] + j * a + l.topBorder * w + l.leftBorder;
              float* plane = static_cast<float*>(bands[i]->planes[j]);
              for (int64_t r = 0; r < l.destHeight; ++r)
                std::memcpy(plane + (l.destY + r) * W + l.destX, from + r * w,
                            static_cast<size_t>(l.destWidth) * sizeof(float));
            }
          }
        }
        engine->addProgress(batchShare);
        added += batchShare;
      };
      runLeafBatches(leaves, leafBatchBytes(kSpatialBytesPerSample[effectiveQualityMode(settings)], t, *gpuStack),
                     maxBatch, gpuStack, recordLeaf, leavesRan);

      // 8. The tile's destination rectangle, once per distinct plane.
      for (int c = 0; c < 3; ++c) {
        if (c > 0 && destination->planes[c] == destination->planes[0]) continue;
        downloadRectToHost(api, job.grey ? D[0] : D[c], dw, dh, dbps, staging.data(),
                           static_cast<uint8_t*>(destination->planes[c]) + (dy0 * W + dx0) * dbps, W * dbps);
      }
      throwIfCancelled(engine);
    } catch (...) {
      // The whole tile goes back to the processor, the progress of its leaves with it.
      grid->releaseTile(tile);
      if (added > 0.0f) engine->addProgress(-added);
      deviceTileCounters.failedTiles.fetch_add(1);
      throw;
    }
    deviceTileCounters.spatialTiles.fetch_add(1);
  }
}
