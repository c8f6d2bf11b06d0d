// The temporal pass on a graphics device: the steps of
// filterTemporalTilesCpu as device kernels. It takes tiles as large as the
// device memory budget allows and filters each leaf of a tile with the
// leaf's own source rectangle, as the processor does, all leaves of a batch
// in one launch per step (GPULeafBatch). Accumulators and weight sums cover
// each leaf's whole source rectangle; the tile's frames are uploaded once and
// its destination rectangles downloaded once.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/temporal/coarse_weight_map.h"
#include "engine/filter/temporal/temporal_pyramid_weights.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_leaf_batch.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

// These constants, offsetOfSlot and inverseGain repeat what temporal_tile_filter.cpp keeps in its
// own unnamed namespace. Tiles of one frame can be filtered on either side, so a change to one
// copy has to be made in the other, or results would differ between tiles.
constexpr float kSquaredWeightFactor = 0.64000005f;
constexpr int64_t kNoiseLevels = 5;
// Device bytes per tile sample by temporal quality mode.
constexpr int64_t kTemporalBytesPerSample[kTemporalQualityModes] = {400, 500};

int64_t offsetOfSlot(int64_t s) { return (s & 1) ? -(s / 2 + 1) : s / 2 + 1; }

float inverseGain(const NeighbourMotionRecord& record, int c) {
  const float gain = record.channels[c].gain;
  if (!(gain > 0.0f) || !std::isfinite(gain)) return 1.0f;
  return 1.0f / gain;
}

// centre x 1 minus neighbour x 1 / gain, converted forward, into T0..T2.
void centreMinusConverted(int32_t colorSpace, const GPUBufferRef C[3], const GPUBufferRef N[3], const float k[3],
                          const GPUBufferRef T[3], int64_t n) {
  switch (colorSpace) {
    case csRGB:
      runMathKernel13(C[0], C[1], C[2], 1.0f, 1.0f, 1.0f, N[0], N[1], N[2], k[0], k[1], k[2], T[0], T[1], T[2], n);
      break;
    case csLumaChroma:
      runMathKernel16(C[0], C[1], C[2], 1.0f, 1.0f, 1.0f, N[0], N[1], N[2], k[0], k[1], k[2], T[0], T[1], T[2], n);
      break;
    default:
      runMathKernel21(C[0], C[1], C[2], 1.0f, 1.0f, 1.0f, N[0], N[1], N[2], k[0], k[1], k[2], T[0], T[1], T[2], n);
      break;
  }
}

// The brightness plane of fa x a - fb x b.
void differenceBrightness(int32_t colorSpace, const GPUBufferRef A[3], const float fa[3], const GPUBufferRef B[3],
                          const float fb[3], const GPUBufferRef& dst, int64_t n) {
  switch (colorSpace) {
    case csRGB: runMathKernel14(A[1], fa[1], B[1], fb[1], dst, n); break;
    case csLumaChroma:
      runMathKernel18(A[0], A[1], A[2], fa[0], fa[1], fa[2], B[0], B[1], B[2], fb[0], fb[1], fb[2], dst, n);
      break;
    default:
      runMathKernel23(A[0], A[1], A[2], fa[0], fa[1], fa[2], B[0], B[1], B[2], fb[0], fb[1], fb[2], dst, n);
      break;
  }
}

}  // namespace

// Input errors and early returns come before the first nextTile, so they leave the grid as it was.
// After that, recordLeaf filters leaves from the uploaded tile planes and gathers their results in
// TA and TR, leavesRan reports progress, and a failure inside the try block gives the tile back.
void filterTemporalTilesGpu(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                            TemporalTileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* gpuStack) {
  if (!engine || !centre || !output || !residualMap || !grid || !stack || !gpuStack || !engine->settings ||
      !engine->profile)
    throw std::invalid_argument("filterTemporalTilesGpu: missing input");
  const int64_t W = centre->width, H = centre->height;
  if (!centre->hasBuffers || !output->hasBuffers || output->sampleType != stFloat || output->width != W ||
      output->height != H || W <= 0 || H <= 0)
    throw std::invalid_argument("filterTemporalTilesGpu: output not a float image of the centre's size");
  const int32_t format = centre->sampleType;
  if (format != stUInt8 && format != stUInt16 && format != stFloat)
    throw std::invalid_argument("filterTemporalTilesGpu: unknown sample type");
  const FilterSettings& settings = *engine->settings;
  const NoiseProfile& profile = *engine->profile;
  const int32_t colorSpace = profile.colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount)
    throw std::invalid_argument("filterTemporalTilesGpu: unknown colour space");
  requireDeviceKernelSets(false);

  // Settings as read from stored records are clamped before they index anything.
  const int64_t qualityMode = clampedTemporalQualityMode(settings);
  const int64_t r = clampedTemporalRadius(settings);
  const int64_t slots = 2 * r;
  const int64_t e = distinctFrameStep(r, engine->adaptive.referenceDistance);
  const float kSquared = kSquaredWeightFactor * engine->adaptive.referenceDistance;
  const int64_t quality = temporalQualityTable[qualityMode][1];
  const float noiseLevel = settings.temporalNoiseLevel;
  const float strength = effectiveTemporalStrength(settings);
  const float dustAmount = settings.dustAndScratchesAmount;
  const NoiseParameters& model0 = profile.models[3];
  const NoiseParameters& model1 = profile.models[4];
  const NoiseParameters& model2 = profile.models[5];

  const DustPairs chosen = chooseDustPairs(settings, r, e, engine->skipFlags);
  const DustPairs::Pair* pairs = chosen.pairs;
  const int64_t pairCount = chosen.count;
  const int64_t* usedSlot = chosen.usedSlot;  // plane index in the dust planes, -1 unused
  const int64_t u = chosen.usedCount;
  const bool dust = pairCount > 0;
  for (int64_t s = 0; s < slots; ++s) {
    if (engine->skipFlags[s] && usedSlot[s] < 0) continue;
    const Image* n = engine->compensated[s];
    if (!n || !n->hasBuffers || n->width != W || n->height != H)
      throw std::invalid_argument("filterTemporalTilesGpu: neighbour missing or of another size");
    // Neighbours in another sample type than the centre stay with the processor.
    if (n->sampleType != format) return;
  }
  // Coordinates and sizes below are cast to int32_t. This return, like the one for sample types,
  // is taken before a tile is requested, so the work stays in the grid for the processor.
  if (W * H > INT32_MAX) return;

  // Tile limits of this call, and the leaves that run together: as many as
  // the worker's device budget holds (their recorded scratch).
  const int64_t leaf = largestLeafArea(*grid);
  if (leaf == 0) return;
  int64_t t = deviceTileArea(kTemporalBytesPerSample[qualityMode], leaf, W * H);
  // Rounds up to a multiple of four: 1001 becomes 1004, and 1004 stays.
  t = (t + 3) & ~int64_t{3};
  // Keeps work for the processor: with 8 workers and a largest leaf of 10000 samples the limit is
  // 80000.
  const int64_t minimumArea = currentGPUSettings.useOnlyGPU ? 0 : processorInfo.cpuWorkerCount * leaf;
  const size_t maxBatch = 65535;  // a launch's leaves are its groups in z

  GPUApi* api = currentGpuApi(gpuManager);
  const int64_t tBytes = (t + 16) * 4;
  const int64_t bps = centre->bytesPerSample;

  // The tile's planes: the centre and every neighbour a leaf reads (each
  // uploaded once per tile), the output and the residual map's destination
  // rectangles (downloaded once per tile).
  bool neighbourUsed[kEngineMaxNeighbours] = {};
  // A skipped neighbour that is in no pair is not uploaded and gets no device planes.
  for (int64_t s = 0; s < slots; ++s) neighbourUsed[s] = !engine->skipFlags[s] || usedSlot[s] >= 0;
  GPUBufferRef TC[3], TA[3], TR = floatView(), transfer = floatView();
  GPUBufferRef TN[kEngineMaxNeighbours][3];
  for (int c = 0; c < 3; ++c) TC[c] = TA[c] = floatView();
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &TC[0], tBytes, &TC[1], tBytes, &TC[2], tBytes, &TA[0], tBytes, &TA[1], tBytes, &TA[2], tBytes, &TR,
             tBytes, &transfer, tBytes, nullptr);
  for (int64_t s = 0; s < slots; ++s) {
    for (GPUBufferRef& ref : TN[s]) ref = floatView();
    if (neighbourUsed[s]) scope.take(0, &TN[s][0], tBytes, &TN[s][1], tBytes, &TN[s][2], tBytes, nullptr);
  }
  // One staging buffer of a plane's size is shared by the three planes of an upload and by the
  // downloads at the end of a tile, which is why hosts holds the same pointer three times.
  HostStaging staging(tBytes, kTemporalTilesGpuStagingCode);
  void* const hosts[3] = {staging.data(), staging.data(), staging.data()};
  GPUMathAPI* math = gpuMathAPIs[gpuManager->isCurrentDeviceOpenCL()];
  // The curves do not change between tiles, so they are uploaded once, ahead of the loop.
  for (int c = 0; c < 3; ++c) math->uploadConstants(engine->noiseCurves[c], c, kMathConstantTableBytes);

  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));
  for (;;) {
    if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
    TileDescriptor* tile = grid->nextTile(t, minimumArea, nullptr);
    if (!tile) break;
    // The tile's leaves, each with its own source rectangle as the processor
    // filters it (the weights near a cut depend on where the tile was cut),
    // in batches that run each step in one launch.
    float added = 0.0f;  // progress of the leaves done
    try {
      std::vector<const TileDescriptor*> leaves;
      forEachLeaf(*tile, [&](const TileDescriptor& l) { leaves.push_back(&l); });
      const int64_t tx = tile->sourceX, ty = tile->sourceY, tw = tile->sourceWidth, th = tile->sourceHeight;
      const int32_t tw32 = static_cast<int32_t>(tw), th32 = static_cast<int32_t>(th);
      const int64_t dx0 = tile->destX, dy0 = tile->destY, dw = tile->destWidth, dh = tile->destHeight;
      const int32_t dw32 = static_cast<int32_t>(dw);
      // 3. The tile's frames, once.
      auto uploadTile = [&](const Image* image, const GPUBufferRef planes[3]) {
        const void* src[3];
        for (int c = 0; c < 3; ++c) src[c] = image->planes[c];
        // The first source sample is at byte (ty x W + tx) x bps: with W = 1920, ty = 2, tx = 10
        // and two bytes a sample that is 3850 x 2 = 7700.
        uploadPlanes3(src, (ty * W + tx) * bps, format, W * bps, hosts, transfer, planes, tw32, th32);
      };
      uploadTile(centre, TC);
      for (int64_t s = 0; s < slots; ++s)
        if (neighbourUsed[s]) uploadTile(engine->compensated[s], TN[s]);

      // The gpuStack parameter hides the function's own, so a leaf's scratch comes from the stack
      // that runLeafBatches passes in.
      auto recordLeaf = [&](const TileDescriptor& l, GPUMemoryStack* gpuStack) {
        {
          const int64_t w = l.sourceWidth, h = l.sourceHeight, a = w * h;
          const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
          // Leaf corner within the tile's planes: a leaf at source column 300 in a tile that
          // starts at 200 reads from column 100.
          const int32_t lx = static_cast<int32_t>(l.sourceX - tx), ly = static_cast<int32_t>(l.sourceY - ty);
          const int64_t planeArea = (a + 3) & ~int64_t{3};
          // lFloats is also the distance between planes in slotPlanes, so the size taken for that
          // buffer and the offsets in slotPlane must come from the same value.
          const int64_t lBytes = (planeArea + 16) * 4, lFloats = lBytes / 4;
          GPUBufferRef C[3], A[3], T[3], P = floatView(), D = floatView(), Wt = floatView(), S1 = floatView(),
                                         S2 = floatView(), R = floatView(), slotPlanes = floatView();
          GPUBufferRef NB[kEngineMaxNeighbours][3];
          for (int c = 0; c < 3; ++c) C[c] = A[c] = T[c] = floatView();
          GpuMemoryStackScope leafScope(gpuStack);
          leafScope.take(0, &C[0], lBytes, &C[1], lBytes, &C[2], lBytes, &A[0], lBytes, &A[1], lBytes, &A[2], lBytes,
                         &T[0], lBytes, &T[1], lBytes, &T[2], lBytes, &P, (2 * planeArea + 132) * 4, &D,
                         dust ? lBytes : 0, &Wt, lBytes, &S1, lBytes, &S2, lBytes, &R, lBytes, &slotPlanes,
                         5 * u * lBytes, nullptr);
          for (int64_t s = 0; s < slots; ++s) {
            for (GPUBufferRef& ref : NB[s]) ref = floatView();
            if (!engine->skipFlags[s])
              leafScope.take(0, &NB[s][0], lBytes, &NB[s][1], lBytes, &NB[s][2], lBytes, nullptr);
          }
          // Five planes per slot in a pair: 0 to 2 its frame, 3 its similarity to the centre, 4
          // its dust map. A slot with plane index 2 has its similarity at 5 x 2 + 3 = 13 planes
          // into the buffer. Not to be called for a slot whose usedSlot is -1.
          auto slotPlane = [&](int64_t s, int64_t j) { return deviceAt(slotPlanes, (5 * usedSlot[s] + j) * lFloats); };
          // A frame's leaf rectangle out of the tile's.
          auto take = [&](const GPUBufferRef from[3], const GPUBufferRef to[3]) {
            for (int c = 0; c < 3; ++c) copyRectOnGPU(from[c], lx, ly, 4 * tw32, to[c], 0, 0, 4 * w32, w32, h32);
          };

          // The flags belong to one leaf's scratch: until a flag is set, the planes behind it hold
          // nothing usable, so the first write copies and later ones combine.
          bool onDevice[kEngineMaxNeighbours] = {};
          bool similarityDone[kEngineMaxNeighbours] = {};
          bool dustMapSet[kEngineMaxNeighbours] = {};
          bool dustSet = false;
          bool weightsStarted = false;
          const float ones[3] = {1.0f, 1.0f, 1.0f};
          auto gains = [&](int64_t s, float k[3]) {
            for (int c = 0; c < 3; ++c) k[c] = inverseGain(engine->neighbourRecords[s], c);
          };
          // Copies a slot's leaf rectangle into its planes 0 to 2 on first use and just hands out
          // the views afterwards. onDevice also tells the neighbour stage that the copy exists.
          auto dustPlanes = [&](int64_t s, GPUBufferRef planes[3]) {
            for (int j = 0; j < 3; ++j) planes[j] = slotPlane(s, j);
            if (!onDevice[s]) {
              take(TN[s], planes);
              onDevice[s] = true;
            }
          };

          // 3. The centre; 4. its noise-level pyramid and the accumulators.
          take(TC, C);
          buildNoiseLevelPyramidGpu(*engine, C[0], C[1], C[2], w, h, GPUBufferRef{}, P, GPUBufferRef{}, GPUBufferRef{},
                                    0, kNoiseLevels, gpuStack);
          // The centre enters the sums with weight 1. It is copied because C must stay intact:
          // both later stages still subtract from it.
          for (int c = 0; c < 3; ++c) api->copyBuffer(C[c], A[c], deviceBytes(4 * a));

          // 5. Dust stage.
          for (int64_t i = 0; i < pairCount; ++i) {
            const int64_t sa = pairs[i].a, sb = pairs[i].b;
            GPUBufferRef pa[3], pb[3];
            dustPlanes(sa, pa);
            dustPlanes(sb, pb);
            float ka[3], kb[3];
            gains(sa, ka);
            gains(sb, kb);
            // T[0] receives the difference of the pair's two frames, each divided by its gain. Its
            // weights go to Wt, which must last until the dust value is formed below, so the
            // similarities to the centre are written elsewhere.
            differenceBrightness(colorSpace, pa, ka, pb, kb, T[0], a);
            filterPlanePyramidGpu(T[0], P, Wt, w, h, settings.dustAndScratchesThreshold, model0, quality, gpuStack);
            for (int64_t s : {sa, sb}) {
              if (similarityDone[s]) continue;
              GPUBufferRef ps[3];
              dustPlanes(s, ps);
              float ks[3];
              gains(s, ks);
              differenceBrightness(colorSpace, C, ones, ps, ks, T[0], a);
              filterPlanePyramidGpu(T[0], P, slotPlane(s, 3), w, h, noiseLevel, model0, quality, gpuStack);
              similarityDone[s] = true;
            }
            const GPUBufferRef ua = slotPlane(sa, 3), ub = slotPlane(sb, 3);
            // Kernel 36 stands where the processor version calls maxArrays; with the subtraction
            // it gives max(0, Wt - ua). Pair similarity 0.8 against centre similarities 0.3 and
            // 0.2 gives 0.5 x 0.6 = 0.30, while a centre that matches one of the frames that well
            // gives 0.
            runMathKernel36(Wt, ua, T[1], a);
            gpuSubtract(T[1], ua, T[1], a);
            runMathKernel36(Wt, ub, T[2], a);
            gpuSubtract(T[2], ub, T[2], a);
            gpuMultiply(T[1], T[2], T[1], a);
            if (dustAmount != 1.0f) runMathKernel38(T[1], T[1], dustAmount, a);
            for (int64_t s : {sa, sb}) {
              const GPUBufferRef v = slotPlane(s, 4);
              if (dustMapSet[s]) {
                runMathKernel36(v, T[1], v, a);
              } else {
                api->copyBuffer(T[1], v, deviceBytes(4 * a));
                dustMapSet[s] = true;
              }
            }
            if (dustSet) {
              runMathKernel36(D, T[1], D, a);
            } else {
              api->copyBuffer(T[1], D, deviceBytes(4 * a));
              dustSet = true;
            }
          }
          // 6. The centre keeps weight 1 - D.
          if (dust) {
            // Adds -1 x D x centre to A, which must happen before the next step turns D into 1 -
            // D. From there on D is the centre's weight, also for the neighbour stage.
            for (int c = 0; c < 3; ++c) runMathKernel37(C[c], D, A[c], A[c], -1.0f, a);
            runMathKernel34(D, D, -1.0f, 1.0f, a);
            api->copyBuffer(D, S1, deviceBytes(4 * a));
            gpuSquare(D, S2, a);
            runMathKernel38(S2, S2, 1.0f, a);
            weightsStarted = true;
          }

          // 7. Neighbour stage.
          for (int64_t s = 0; s < slots; ++s) {
            if (engine->skipFlags[s]) continue;
            GPUBufferRef planes[3];
            // Frames copied for the dust stage are read from their slot planes; the others are cut
            // out of the tile here.
            if (onDevice[s]) {
              for (int j = 0; j < 3; ++j) planes[j] = slotPlane(s, j);
            } else {
              take(TN[s], NB[s]);
              for (int j = 0; j < 3; ++j) planes[j] = NB[s][j];
            }
            float k[3];
            gains(s, k);
            centreMinusConverted(colorSpace, C, planes, k, T, a);
            // T[0] is used up first and then serves as the target for the two coarse maps; in
            // another order it would be overwritten before its own weights were found.
            filterPlanePyramidGpu(T[0], P, Wt, w, h, noiseLevel, model0, quality, gpuStack);
            computeCoarseWeightMapGpu(T[1], T[0], w, h, model1, noiseLevel, gpuStack);
            gpuMultiply(Wt, T[0], Wt, a);
            computeCoarseWeightMapGpu(T[2], T[0], w, h, model2, noiseLevel, gpuStack);
            gpuMultiply(Wt, T[0], Wt, a);
            if (strength != 1.0f) runMathKernel38(Wt, Wt, strength, a);
            // Comes after the strength scaling, so a neighbour weighs at least its dust value
            // whatever the Amount. Where one pair gives dust 0.3, the centre keeps 0.7 and both
            // frames of the pair weigh 0.3 or more.
            if (usedSlot[s] >= 0 && dustMapSet[s]) runMathKernel36(Wt, slotPlane(s, 4), Wt, a);
            // Pairs sit at multiples of e, so nearer frames are in none and lose weight together
            // with the centre. For e = 3 these are the offsets from -2 to 2.
            if (dust && e > 1 && std::abs(offsetOfSlot(s)) < e) gpuMultiply(Wt, D, Wt, a);
            for (int c = 0; c < 3; ++c) runMathKernel37(planes[c], Wt, A[c], A[c], k[c], a);
            if (weightsStarted) {
              gpuAdd(S1, Wt, S1, a);
              gpuAddSquaredPic(S2, Wt, S2, kSquared, a);
            } else {
              api->copyBuffer(Wt, S1, deviceBytes(4 * a));
              gpuSquare(Wt, S2, a);
              runMathKernel38(S2, S2, kSquared, a);
              weightsStarted = true;
            }
          }

          // 8, 9. Normalisation and the residual map.
          if (!weightsStarted) {
            // No dust pair and no usable neighbour: zero sums make the output equal the centre and
            // the residual map 1.
            gpuClearBuffer(S1, 4 * a);
            gpuClearBuffer(S2, 4 * a);
          }
          // Without dust the centre's weight is missing from S1 and joins the divisor as K. With
          // dust S1 already holds 1 - D, and adding 1 would count the centre twice.
          const float K = dust ? 0.0f : 1.0f;
          for (int c = 0; c < 3; ++c) gpuDivideOffset(A[c], S1, A[c], K, a);
          // The centre's squared weight, 1, joins the sum. One neighbour of weight 0.5 at
          // reference distance 1 gives sqrt(1 + 0.64 x 0.25) / 1.5, about 0.72.
          if (!dust) runMathKernel34(S2, S2, 1.0f, 1.0f, a);
          gpuSqrtAbs(S2, S2, a);
          gpuDivideOffset(S2, S1, R, K, a);

          // 10. The destination rectangle of the output and of the residual map into the tile's.
          const int32_t bx = static_cast<int32_t>(l.leftBorder), by = static_cast<int32_t>(l.topBorder);
          // The copies read from (bx, by), which leaves the borders out, and write at (ox, oy): a
          // leaf with destination column 512 in a tile whose destination starts at 256 lands at
          // column 256.
          const int32_t ox = static_cast<int32_t>(l.destX - dx0), oy = static_cast<int32_t>(l.destY - dy0);
          const int32_t iw = static_cast<int32_t>(l.destWidth), ih = static_cast<int32_t>(l.destHeight);
          for (int c = 0; c < 3; ++c) copyRectOnGPU(A[c], bx, by, 4 * w32, TA[c], ox, oy, 4 * dw32, iw, ih);
          copyRectOnGPU(R, bx, by, 4 * w32, TR, ox, oy, 4 * dw32, iw, ih);
        }
      };
      // The leaves [first, last) ran.
      auto leavesRan = [&](size_t first, size_t last) {
        float batchShare = 0.0f;
        for (size_t n = first; n < last; ++n)
          batchShare += static_cast<float>(leaves[n]->destWidth * leaves[n]->destHeight) * pixelShare;
        // Cancel is tested before progress is reported, so added holds what the engine has been
        // told for this tile and no more.
        if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
        // 11.
        engine->addProgress(batchShare);
        added += batchShare;
      };
      runLeafBatches(leaves, leafBatchBytes(kTemporalBytesPerSample[qualityMode], t, *gpuStack), maxBatch, gpuStack,
                     recordLeaf, leavesRan);
      // The host planes are written from here on, after the last batch; a failure during filtering
      // leaves this tile's part of them as it was. Host rows are W floats apart, device rows dw.
      for (int c = 0; c < 3; ++c)
        downloadRectToHost(api, TA[c], dw, dh, 4, staging.data(),
                           reinterpret_cast<uint8_t*>(static_cast<float*>(output->planes[c]) + dy0 * W + dx0), W * 4);
      downloadRectToHost(api, TR, dw, dh, 4, staging.data(), reinterpret_cast<uint8_t*>(residualMap + dy0 * W + dx0),
                         W * 4);
      // Still inside the try block, so an error raised here also gives the tile back, and the tile
      // is counted as done just after it.
      api->ensureSynchronized();
      deviceTileCounters.temporalTiles.fetch_add(1);
    } catch (...) {
      // The whole tile goes back to the processor, the progress of its leaves with it.
      grid->releaseTile(tile);
      // If three of four equal batches had run, three quarters of the tile's share are subtracted;
      // the share can then be reported anew when the tile is filtered again.
      if (added > 0.0f) engine->addProgress(-added);
      deviceTileCounters.failedTiles.fetch_add(1);
      // The rethrow ends this call, so it takes no further tile after a failure.
      throw;
    }
  }
}
