/*
 * Computes the pyramid weights on the device, following the CPU functions step by step so that
 * both paths judge a difference plane by the same thresholds. The pyramid function separates the
 * bands, then works from the remainder to the finest band, calling the level function for each and
 * multiplying its weights into a running map. Buffer references stand in for pointers, and packed
 * levels are reached by offsets into one buffer. Some kernels join several CPU steps in one call,
 * which changes how the scratch planes are used.
 */
#include <cmath>
#include <stdexcept>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/temporal/temporal_pyramid_weights.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

constexpr int64_t kBandLevels = 3;
// These values and the two below have to match the CPU path, or the weights would depend on where
// a tile is processed.
constexpr float kLevelFactor[5] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kThresholdScale = 1.1525623690678148;
constexpr float kRemainderStrength = 1.3f;

// Multiplies in float and widens to double only for the last factor, in the same order as the CPU
// path, so both round alike. Factor 1.05 at level 0 with strength 1 gives about 1.283.
float levelThresholdFactor(float factor, int64_t level, float strength) {
  const float base = factor * kLevelFactor[level] * strength;
  return static_cast<float>(static_cast<double>(base) * kThresholdScale);
}

// Averages along one angle. Radius 0 leaves a single sample, so the plane is simply copied, and
// dst is filled either way for the step that reads it next.
void angled(const GPUBufferRef& src, const GPUBufferRef& dst, int64_t w, int64_t h, int64_t r, float angle) {
  if (r == 0) {
    currentGpuApi(gpuManager)->copyBuffer(src, dst, deviceBytes(4 * w * h));
    return;
  }
  boxFilterAngledGpuPlain(src, dst, w, h, r, angle);
}

}  // namespace

// Changes band in place and writes weights. The energy weights are complete before the directional
// test begins, so the early return leaves a valid result.
void filterPlanePyramidLevelGpu(const GPUBufferRef& band, const GPUBufferRef& weights,
                                const GPUBufferRef& levelReference, const GPUBufferRef& scratchA,
                                const GPUBufferRef& scratchB, float strength, int64_t width, int64_t height,
                                int64_t level, const NoiseParameters& model, int64_t quality,
                                GPUMemoryStack* gpuStack) {
  if (level < 0 || level >= NoiseParameters::kLevelCount || quality < 0 || quality >= kQualityIndexCount)
    throw std::invalid_argument("filterPlanePyramidLevelGpu: level or quality index out of range");
  if (width <= 0 || height <= 0) throw std::invalid_argument("filterPlanePyramidLevelGpu: empty level");
  const int64_t n = width * height;
  // Four spare floats are added to each plane: 64 x 64 samples take (4096 + 4) * 4 = 16400 bytes.
  const int64_t planeBytes = (n + 4) * 4;
  const DirectionalQualityRecord& rec = directionalQualityTable[quality];
  const int64_t r1 = rec.scales[0].radius;
  const bool directional = r1 > 0 && rec.directionCount > 0 &&
                           model.fineDirectional(quality, level, 0) != NoiseParameters::kNotSet &&
                           2 * r1 < width && 2 * r1 < height;

  GPUBufferRef ownA = floatView(), ownB = floatView(), maps = floatView(), spare = floatView();
  GpuMemoryStackScope scope(gpuStack);
  // A reference with a null buffer asks for its own plane; one supplied by the caller requests 0
  // bytes and is used as it is.
  scope.take(0, &ownA, scratchA.buffer ? 0 : planeBytes, &ownB, scratchB.buffer ? 0 : planeBytes, &maps,
             directional ? planeBytes : 0, &spare, directional ? planeBytes : 0, nullptr);
  const GPUBufferRef R = scratchA.buffer ? scratchA : ownA;
  const GPUBufferRef work = scratchB.buffer ? scratchB : ownB;

  gpuDivideOffset(band, levelReference, band, 1e-4f, n);
  // One call covers the squaring, 3 x 3 averaging and square root; work is overwritten as its
  // spare plane.
  localRmsGpu(band, R, work, width, height, 1);
  const float k1 = levelThresholdFactor(1.1f, level, strength);
  const float T = static_cast<float>(static_cast<double>(k1) * std::fabs(static_cast<double>(model.bandHigh(level))));
  gpuRemapRangeClampPair(R, weights, n, T, 2.0f * T, 1.0f, 0.0f);
  if (!directional) return;

  const int64_t D = rec.directionCount;
  // Takes the reciprocal of T, where the CPU routine takes T itself. R must still hold the RMS
  // here, before the loop reuses it as largest.
  runMathKernel50(band, R, band, 1.0f / T, n);
  const int64_t energyRadius = rec.scales[0].energyRadius;
  const GPUBufferRef largest = R;
  for (int64_t d = 0; d < D; ++d) {
    const int64_t parent = rec.parentDirection[d];
    if (parent >= 0 && parent < D) {
      // The first pass goes to spare because the parent's pass needs it as input; maps then holds
      // the band averaged along both directions.
      angled(band, spare, width, height, r1, rec.angles[d]);
      angled(spare, maps, width, height, rec.parentRadius[d], rec.angles[parent]);
    } else {
      angled(band, maps, width, height, r1, rec.angles[d]);
    }
    gpuSquare(maps, maps, n);
    const float reference = std::fabs(model.fineDirectional(quality, level, d));
    // Averages the squares, takes the root and scales by the direction's reference in one call.
    // Direction 0 initialises largest, and later ones go through maps and are merged by the
    // maximum below.
    runFilterKernel9WithMath41(maps, d == 0 ? largest : maps, spare, width, height, energyRadius, 1.0f / reference);
    if (d > 0) runMathKernel36(largest, maps, largest, n);
  }
  const float k2 = levelThresholdFactor(1.05f, level, strength);
  gpuRemapRangeClampPair(largest, work, n, k2, 2.0f * k2, 1.0f, 0.0f);
  // The product lets either test lower a weight: 0.5 for energy and 0.4 for direction leave 0.2.
  gpuMultiply(weights, work, weights, n);
}

// Needs at least one sample at level 3. Neither plane nor reference is written: the level
// function, which changes its band, is given only scratch planes.
void filterPlanePyramidGpu(const GPUBufferRef& plane, const GPUBufferRef& reference, const GPUBufferRef& weights,
                           int64_t width, int64_t height, float strength, const NoiseParameters& model,
                           int64_t quality, GPUMemoryStack* gpuStack) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("filterPlanePyramidGpu: empty plane");
  if (quality < 0 || quality >= kQualityIndexCount)
    throw std::invalid_argument("filterPlanePyramidGpu: quality index out of range");
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  if (g.size[kBandLevels] == 0)
    throw std::invalid_argument("filterPlanePyramidGpu: plane too small for three bands (needs 8 x 8)");
  const int64_t planeBytes = (width * height + 4) * 4;
  const int64_t bandBytes = (pyramidBufferFloats(g, kBandLevels) + 4) * 4;
  GPUBufferRef bands = floatView(), w1 = floatView(), w2 = floatView(), w3 = floatView(), sA = floatView();
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &bands, bandBytes, &w1, planeBytes, &w2, planeBytes, &w3, planeBytes, &sA, planeBytes, nullptr);

  GPUBufferRef level = plane;
  // Source and target alternate between w2 and w3, so the current level survives until its band
  // has been subtracted.
  const GPUBufferRef next[kBandLevels] = {w2, w3, w2};
  for (int64_t p = 0; p < kBandLevels; ++p) {
    runFilterKernel10(level, w1, g.width[p], g.height[p]);
    runMathKernel52(w1, next[p], static_cast<int32_t>(g.width[p]), static_cast<int32_t>(g.height[p]));
    const GPUBufferRef band = deviceAt(bands, g.offset[p]);
    runMathKernel53(next[p], band, g.width[p + 1], static_cast<int32_t>(g.height[p + 1]), g.widthOdd[p] != 0,
                    g.heightOdd[p] != 0);
    // At this point band holds the enlarged coarser level, so the difference keeps just the detail
    // lost by blurring and halving.
    gpuSubtract(level, band, band, g.size[p]);
    level = next[p];
  }

  // The remainder in w2 is used up by this call, and w3 is free as soon as it returns, ready for
  // the first running map.
  filterPlanePyramidLevelGpu(w2, w1, deviceAt(reference, g.offset[3]), sA, w3, strength * kRemainderStrength,
                             g.width[3], g.height[3], 3, model, 0, gpuStack);
  runMathKernel53(w1, w3, g.width[3], static_cast<int32_t>(g.height[3]), g.widthOdd[2] != 0, g.heightOdd[2] != 0);

  GPUBufferRef running = w3;
  for (int64_t p = kBandLevels - 1; p >= 0; --p) {
    // Scratch planes may share one buffer, so the index is compared as well. The answer is taken
    // before running moves on and also picks the target of the enlargement below.
    const bool inW3 = running.index == w3.index && running.buffer == w3.buffer;
    filterPlanePyramidLevelGpu(deviceAt(bands, g.offset[p]), w1, deviceAt(reference, g.offset[p]), sA,
                               inW3 ? w2 : w3, strength, g.width[p], g.height[p], p, model, quality, gpuStack);
    if (p == 0) {
      // The finest band has no larger size to go to, so its product is written straight to the
      // caller's weights.
      gpuMultiply(running, w1, weights, g.size[0]);
      break;
    }
    gpuMultiply(running, w1, running, g.size[p]);
    const GPUBufferRef finer = inW3 ? w2 : w3;
    runMathKernel53(running, finer, g.width[p], static_cast<int32_t>(g.height[p]), g.widthOdd[p - 1] != 0,
                    g.heightOdd[p - 1] != 0);
    running = finer;
  }
}
