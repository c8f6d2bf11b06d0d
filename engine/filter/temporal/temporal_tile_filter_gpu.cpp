// The temporal pass on a graphics device: the steps of
// filterTemporalTilesCpu as device kernels. It takes tiles as large as the
// device memory budget allows and filters each leaf of a tile with the
// leaf's own source rectangle, as the processor does; on an OpenCL device
// several leaves of a tile run side by side (DeviceLanes). Accumulators and
// weight sums cover the whole source rectangle; only the destination
// rectangle is downloaded. With two streams
// the next neighbour's planes are uploaded on the second stream while the
// current one is computed.
#include <algorithm>
#include <cmath>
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
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_plane_transfer.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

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

// The call's streams and the pending upload events; destroyed with any
// error ignored.
struct Streams {
  GPUApi* api = nullptr;
  GPUStream stream[2] = {};
  GPUEvent pending[2] = {};
  bool two = false;
  void destroy() {
    for (GPUEvent& e : pending) {
      if (!e) continue;
      try {
        api->destroyEvent(&e);
      } catch (const GPUError&) {
      }
      e = nullptr;
    }
    if (!two) return;
    try {
      api->setCurrentStream(nullptr);
    } catch (const GPUError&) {
    }
    for (GPUStream& s : stream) {
      if (!s) continue;
      try {
        api->destroyStream(s);
      } catch (const GPUError&) {
      }
      s = nullptr;
    }
  }
  ~Streams() { destroy(); }
};

// The leaf buffers of one lane: the planes of one leaf in flight.
struct TemporalLane {
  GPUBufferRef C[3], A[3], T[3], P, D, Wt, S1, S2, R, transfer, slotPlanes;
  GPUBufferRef NB[kEngineMaxNeighbours][3], raw[2][3];
  GPUMemoryStack* stack = nullptr;
  GPUStream stream = nullptr;  // none: the context's own queue
};

}  // namespace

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
  if (W * H > INT32_MAX) return;

  // Tile limits of this call.
  const int64_t leaf = largestLeafArea(*grid);
  if (leaf == 0) return;
  int64_t t = deviceTileArea(kTemporalBytesPerSample[qualityMode], leaf, W * H);
  t = (t + 3) & ~int64_t{3};
  const int64_t minimumArea = currentGPUSettings.useOnlyGPU ? 0 : processorInfo.cpuWorkerCount * leaf;

  GPUApi* api = currentGpuApi(gpuManager);
  const GPUDeviceLimits* limits = currentDeviceLimits();
  const bool twoStreams = limits && limits->tilePassMode == 2;
  const int streamCount = twoStreams ? 2 : 1;
  // Tiles are filtered leaf by leaf: the buffers hold one leaf.
  const int64_t bufferArea = (leaf + 3) & ~int64_t{3};
  const int64_t tBytes = (bufferArea + 16) * 4;
  const int64_t bps = centre->bytesPerSample;

  const bool rawStaging = twoStreams && format != stFloat;
  // Lanes: on OpenCL, as many leaves in flight as the tile budget holds (up
  // to kMaxDeviceLanes), each lane with a neighbour set per slot; one with
  // two streams (CUDA).
  const int64_t laneBytesPerSample = kTemporalBytesPerSample[qualityMode] + 12 * slots;
  const int64_t laneCount =
      gpuManager->isCurrentDeviceOpenCL() == gakOpenCL && !twoStreams
          ? std::clamp<int64_t>(t * kTemporalBytesPerSample[qualityMode] / (bufferArea * laneBytesPerSample), 1,
                                kMaxDeviceLanes)
          : 1;
  const int64_t neighbourSets = laneCount > 1 ? slots : streamCount;
  auto takeLane = [&](GpuMemoryStackScope& scope, TemporalLane& l) {
    for (int c = 0; c < 3; ++c) l.C[c] = l.A[c] = l.T[c] = floatView();
    l.P = l.D = l.Wt = l.S1 = l.S2 = l.R = l.transfer = l.slotPlanes = floatView();
    for (auto& set : l.NB)
      for (GPUBufferRef& ref : set) ref = floatView();
    for (auto& set : l.raw)
      for (GPUBufferRef& ref : set) ref = byteView();
    scope.take(0, &l.C[0], tBytes, &l.C[1], tBytes, &l.C[2], tBytes, &l.A[0], tBytes, &l.A[1], tBytes, &l.A[2],
               tBytes, &l.T[0], tBytes, &l.T[1], tBytes, &l.T[2], tBytes, &l.P, (2 * bufferArea + 132) * 4, &l.D,
               dust ? tBytes : 0, &l.Wt, tBytes, &l.S1, tBytes, &l.S2, tBytes, &l.R, tBytes, &l.transfer, tBytes,
               &l.slotPlanes, 5 * u * tBytes, nullptr);
    for (int64_t set = 0; set < neighbourSets; ++set) {
      // The raw staging of the stream sets; the sets past them (one per slot) have none.
      const bool streamSet = set < streamCount;
      GPUBufferRef* raw0 = streamSet ? &l.raw[set][0] : nullptr;
      GPUBufferRef* raw1 = streamSet ? &l.raw[set][1] : nullptr;
      GPUBufferRef* raw2 = streamSet ? &l.raw[set][2] : nullptr;
      scope.take(0, &l.NB[set][0], tBytes, &l.NB[set][1], tBytes, &l.NB[set][2], tBytes, raw0, rawStaging ? tBytes : 0,
                 raw1, rawStaging ? tBytes : 0, raw2, rawStaging ? tBytes : 0, nullptr);
    }
  };
  TemporalLane lanes[kMaxDeviceLanes];
  GpuMemoryStackScope scope(gpuStack);
  takeLane(scope, lanes[0]);
  lanes[0].stack = gpuStack;
  const int64_t tFloats = tBytes / 4;

  const bool hostStaged = !api->canUploadRect() || !api->canDownloadRect();
  HostStaging staging(hostStaged ? tBytes : 0, kTemporalTilesGpuStagingCode);
  void* const hosts[3] = {staging.data(), staging.data(), staging.data()};

  Streams streams;
  streams.api = api;
  streams.two = twoStreams;
  if (twoStreams) {
    streams.stream[0] = api->createStream();
    streams.stream[1] = api->createStream();
    api->setCurrentStream(streams.stream[0]);
  }
  if (twoStreams) lanes[0].stream = streams.stream[0];
  DeviceLanes extra(api);
  for (int64_t k = 1; k < laneCount; ++k) {
    takeLane(extra.scope(k), lanes[k]);
    lanes[k].stack = extra.stack(k);
    lanes[k].stream = extra.createStream(k);
  }
  std::vector<LeafShape> shapesRun;  // leaf shapes run in this call (with more than one lane)
  GPUMathAPI* math = gpuMathAPIs[gpuManager->isCurrentDeviceOpenCL()];
  for (int c = 0; c < 3; ++c) math->uploadConstants(engine->noiseCurves[c], c, kMathConstantTableBytes);

  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));
  for (;;) {
    if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
    TileDescriptor* tile = grid->nextTile(t, minimumArea, nullptr);
    if (!tile) break;
    // The tile's leaves one by one, each with its own source rectangle: the
    // weights near a cut depend on where the tile was cut, and the processor
    // cuts every tile at the leaves.
    float added = 0.0f;  // progress of the leaves done
    try {
      std::vector<const TileDescriptor*> leaves;
      forEachLeaf(*tile, [&](const TileDescriptor& leaf) { leaves.push_back(&leaf); });
      // Uploads a leaf and queues its steps on its lane.
      auto queueLeaf = [&](const TileDescriptor& leaf, TemporalLane& lane) {
        if (laneCount > 1) api->setCurrentStream(lane.stream);
        const GPUBufferRef* const C = lane.C;
        const GPUBufferRef* const A = lane.A;
        const GPUBufferRef* const T = lane.T;
        const GPUBufferRef &P = lane.P, &D = lane.D, &Wt = lane.Wt, &S1 = lane.S1, &S2 = lane.S2, &R = lane.R;
        const GPUBufferRef& transfer = lane.transfer;
        GPUBufferRef(&NB)[kEngineMaxNeighbours][3] = lane.NB;
        GPUBufferRef(&raw)[2][3] = lane.raw;
        GPUMemoryStack* const gpuStack = lane.stack;
        auto slotPlane = [&](int64_t s, int64_t j) {
          return deviceAt(lane.slotPlanes, (5 * usedSlot[s] + j) * tFloats);
        };
        const int64_t x = leaf.sourceX, y = leaf.sourceY, w = leaf.sourceWidth, h = leaf.sourceHeight;
        const int64_t a = w * h;
        const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
        const int64_t offset = (y * W + x) * bps;
        auto sources = [&](const Image* image, const void* out[3]) {
          for (int c = 0; c < 3; ++c) out[c] = image->planes[c];
        };
        // Planes of a frame's source rectangle onto the current stream.
        auto upload = [&](const Image* image, const GPUBufferRef planes[3]) {
          const void* src[3];
          sources(image, src);
          uploadPlanes3(src, offset, format, W * bps, hosts, transfer, planes, w32, h32);
        };

        bool onDevice[kEngineMaxNeighbours] = {};
        bool similarityDone[kEngineMaxNeighbours] = {};
        bool dustMapSet[kEngineMaxNeighbours] = {};
        bool dustSet = false;
        bool weightsStarted = false;
        const float ones[3] = {1.0f, 1.0f, 1.0f};
        auto gains = [&](int64_t s, float k[3]) {
          for (int c = 0; c < 3; ++c) k[c] = inverseGain(engine->neighbourRecords[s], c);
        };
        auto dustPlanes = [&](int64_t s, GPUBufferRef planes[3]) {
          for (int j = 0; j < 3; ++j) planes[j] = slotPlane(s, j);
          if (!onDevice[s]) {
            upload(engine->compensated[s], planes);
            onDevice[s] = true;
          }
        };

        // 3. The centre; 4. its noise-level pyramid and the accumulators.
        upload(centre, C);
        if (laneCount > 1) {
          // With several lanes every frame the leaf needs goes up before its
          // first launch, each neighbour into its slot's set: an upload
          // behind the lane's queued launches would wait for them and hold
          // the other lanes up.
          GPUBufferRef planes[3];
          for (int64_t i = 0; i < pairCount; ++i) {
            dustPlanes(pairs[i].a, planes);
            dustPlanes(pairs[i].b, planes);
          }
          for (int64_t s = 0; s < slots; ++s)
            if (!engine->skipFlags[s] && !onDevice[s]) upload(engine->compensated[s], NB[s]);
        }
        buildNoiseLevelPyramidGpu(*engine, C[0], C[1], C[2], w, h, GPUBufferRef{}, P, GPUBufferRef{}, GPUBufferRef{},
                                  0, kNoiseLevels, gpuStack);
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
          for (int c = 0; c < 3; ++c) runMathKernel37(C[c], D, A[c], A[c], -1.0f, a);
          runMathKernel34(D, D, -1.0f, 1.0f, a);
          api->copyBuffer(D, S1, deviceBytes(4 * a));
          gpuSquare(D, S2, a);
          runMathKernel38(S2, S2, 1.0f, a);
          weightsStarted = true;
        }

        // 7. Neighbour stage. Slots not on the device go through the stream
        // sets: with two streams the next one is uploaded on the second stream
        // while the current one is computed.
        int64_t order[kEngineMaxNeighbours];
        int64_t orderCount = 0;
        for (int64_t s = 0; s < slots; ++s)
          if (!engine->skipFlags[s] && !onDevice[s]) order[orderCount++] = s;
        int64_t setOfSlot[kEngineMaxNeighbours];
        std::fill(setOfSlot, setOfSlot + kEngineMaxNeighbours, int64_t{-1});
        int64_t nextToUpload = 0;
        auto prefetch = [&]() {
          if (nextToUpload >= orderCount) return;
          const int64_t s = order[nextToUpload];
          if (laneCount > 1) {  // uploaded before the first launch
            setOfSlot[s] = s;
            ++nextToUpload;
            return;
          }
          const int set = static_cast<int>(nextToUpload % streamCount);
          if (!twoStreams) {
            upload(engine->compensated[s], NB[set]);
          } else {
            // The second stream refills the set only after the first is done with it.
            GPUEvent free = api->createEvent(true);
            api->setCurrentStream(streams.stream[1]);
            api->waitAndDestroyEvent(&free);
            const void* src[3];
            sources(engine->compensated[s], src);
            if (format == stFloat) {
              uploadPlanes3(src, offset, format, W * bps, hosts, transfer, NB[set], w32, h32);
            } else {
              uploadPlanes3Raw(src, offset, format, W * bps, hosts, raw[set], w32, h32);
              convertPlanes3ToFloat(raw[set], format, NB[set], a);
            }
            streams.pending[set] = api->createEvent(true);
            api->setCurrentStream(streams.stream[0]);
          }
          setOfSlot[s] = set;
          ++nextToUpload;
        };
        prefetch();
        for (int64_t s = 0; s < slots; ++s) {
          if (engine->skipFlags[s]) continue;
          GPUBufferRef planes[3];
          if (onDevice[s]) {
            for (int j = 0; j < 3; ++j) planes[j] = slotPlane(s, j);
          } else {
            const int set = static_cast<int>(setOfSlot[s]);
            if (twoStreams && streams.pending[set]) api->waitAndDestroyEvent(&streams.pending[set]);
            for (int j = 0; j < 3; ++j) planes[j] = NB[set][j];
            if (twoStreams) prefetch();
          }
          float k[3];
          gains(s, k);
          centreMinusConverted(colorSpace, C, planes, k, T, a);
          filterPlanePyramidGpu(T[0], P, Wt, w, h, noiseLevel, model0, quality, gpuStack);
          computeCoarseWeightMapGpu(T[1], T[0], w, h, model1, noiseLevel, gpuStack);
          gpuMultiply(Wt, T[0], Wt, a);
          computeCoarseWeightMapGpu(T[2], T[0], w, h, model2, noiseLevel, gpuStack);
          gpuMultiply(Wt, T[0], Wt, a);
          if (strength != 1.0f) runMathKernel38(Wt, Wt, strength, a);
          if (usedSlot[s] >= 0 && dustMapSet[s]) runMathKernel36(Wt, slotPlane(s, 4), Wt, a);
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
          if (!twoStreams) prefetch();
        }

        // 8, 9. Normalisation and the residual map.
        if (!weightsStarted) {
          gpuClearBuffer(S1, 4 * a);
          gpuClearBuffer(S2, 4 * a);
        }
        const float K = dust ? 0.0f : 1.0f;
        for (int c = 0; c < 3; ++c) gpuDivideOffset(A[c], S1, A[c], K, a);
        if (!dust) runMathKernel34(S2, S2, 1.0f, 1.0f, a);
        gpuSqrtAbs(S2, S2, a);
        gpuDivideOffset(S2, S1, R, K, a);

      };
      // Downloads a queued leaf's destination rectangle.
      auto finishLeaf = [&](const TileDescriptor& leaf, TemporalLane& lane) {
        if (laneCount > 1) api->setCurrentStream(lane.stream);
        const GPUBufferRef* const A = lane.A;
        const GPUBufferRef& R = lane.R;
        const GPUBufferRef& transfer = lane.transfer;
        const int64_t w = leaf.sourceWidth, h = leaf.sourceHeight;
        const int64_t dx = leaf.destX, dy = leaf.destY, dw = leaf.destWidth, dh = leaf.destHeight;
        const int64_t bx = leaf.leftBorder, by = leaf.topBorder;
        const int32_t w32 = static_cast<int32_t>(w), h32 = static_cast<int32_t>(h);
        // 10. The destination rectangle of the output and of the residual map.
        void* destinations[3];
        for (int c = 0; c < 3; ++c)
          destinations[c] = static_cast<float*>(output->planes[c]) + dy * W + dx;
        downloadPlanes3(A, static_cast<int32_t>(bx), static_cast<int32_t>(by), w32, h32, hosts, transfer,
                        destinations, stFloat, W * 4, static_cast<int32_t>(dw), static_cast<int32_t>(dh),
                        GPUBufferRef{}, false, true);
        downloadPlane(R, static_cast<int32_t>(bx), static_cast<int32_t>(by), w32, h32, staging.data(), transfer,
                      residualMap + dy * W + dx, stFloat, W * 4, static_cast<int32_t>(dw), static_cast<int32_t>(dh),
                      GPUBufferRef{}, false);
        api->ensureSynchronized();
        // 11.
        const float share = static_cast<float>(dw * dh) * pixelShare;
        engine->addProgress(share);
        added += share;
      };
      runLeavesOnLanes(leaves, lanes, laneCount, shapesRun, queueLeaf, finishLeaf);
      if (laneCount > 1) api->setCurrentStream(nullptr);
      deviceTileCounters.temporalTiles.fetch_add(1);
    } catch (...) {
      // The whole tile goes back to the processor, the progress of its leaves with it.
      grid->releaseTile(tile);
      if (added > 0.0f) engine->addProgress(-added);
      deviceTileCounters.failedTiles.fetch_add(1);
      streams.destroy();
      throw;
    }
  }
}
