/*
 * Splits a plane into three detail bands and a remainder, turns each level into weights between 0
 * and 1, and multiplies these together from the coarsest level to the finest. The pyramid function
 * builds all bands first, then calls the level function once per level and enlarges the running
 * product between calls. The level function tests local energy and, where the quality record, the
 * model and the level size allow it, energy along directions. A few planes are reused throughout,
 * so the order of the steps decides which plane is free at each point.
 */
#include "engine/filter/temporal/temporal_pyramid_weights.h"

#include <cmath>
#include <stdexcept>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr int64_t kBandLevels = 3;          // detail bands 0..2; level 3 is the remainder
// Indexed by level; only the finest level gets a raised threshold.
constexpr float kLevelFactor[5] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr double kThresholdScale = 1.1525623690678148;
constexpr float kRemainderStrength = 1.3f;

// Rows then columns box passes over one plane size.
struct BoxPasses {
  DirectionalBoxFilter rows, columns;
  void init(int64_t width, int64_t height) {
    rows.init(width, height, 0.0f);
    columns.init(width, height, kHalfPi);
  }
  // The row result waits in spare, so src and dst may be the same plane, but spare must be a
  // different one.
  void apply(const float* src, float* spare, float* dst, int64_t radius, bool zeroPad) const {
    rows.apply(src, spare, radius, zeroPad);
    columns.apply(spare, dst, radius, zeroPad);
  }
};

// (factor x levelFactor x strength in float) x the threshold scale, in double, rounded to float.
float levelThresholdFactor(float factor, int64_t level, float strength) {
  // For factor 1.1, level 0 and strength 1 the base is 1.166 and the result about 1.344; at level
  // 1 it is about 1.268.
  const float base = factor * kLevelFactor[level] * strength;
  return static_cast<float>(static_cast<double>(base) * kThresholdScale);
}

}  // namespace

// Writes energy weights first, then multiplies the directional weights into them if that test
// applies. The directional test builds on what the energy test leaves behind: the normalised band,
// its local RMS in R and the threshold T.
void filterPlanePyramidLevelCpu(float* band, float* weights, const float* levelReference, float* scratchA,
                                float* scratchB, float strength, int64_t width, int64_t height, int64_t level,
                                const NoiseParameters& model, int64_t quality, GrowingMemoryStack* stack) {
  if (!band || !weights || !levelReference || !stack) {
    throw std::invalid_argument("filterPlanePyramidLevelCpu: missing buffer");
  }
  if (level < 0 || level >= NoiseParameters::kLevelCount || quality < 0 || quality >= kQualityIndexCount) {
    throw std::invalid_argument("filterPlanePyramidLevelCpu: level or quality index out of range");
  }
  if (width <= 0 || height <= 0) throw std::invalid_argument("filterPlanePyramidLevelCpu: empty level");
  const int64_t n = width * height;
  const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));

  const DirectionalQualityRecord& rec = directionalQualityTable[quality];
  const int64_t r1 = rec.scales[0].radius;
  // The size test keeps the averaging line shorter than either side: a radius of 4 needs sides of
  // at least 9. If a condition fails, energy alone sets the weights.
  const bool directional = r1 > 0 && rec.directionCount > 0 &&
                           model.fineDirectional(quality, level, 0) != NoiseParameters::kNotSet &&
                           2 * r1 < width && 2 * r1 < height;

  MemoryStackScope scope(stack);
  float *ownA = nullptr, *ownB = nullptr, *maps = nullptr, *spare = nullptr;
  // A size of 0 is requested for planes the caller supplies and for those the energy test does not
  // need; maps and spare are used only after the directional check.
  scope.take(kPlanePyramidLevelScratchCode, &ownA, scratchA ? 0 : planeBytes, &ownB, scratchB ? 0 : planeBytes,
             &maps, directional ? planeBytes : 0, &spare, directional ? planeBytes : 0, nullptr);
  float* R = scratchA ? scratchA : ownA;
  float* work = scratchB ? scratchB : ownB;

  BoxPasses box;
  box.init(width, height);

  // Energy: the local RMS of the normalised band against the model's level noise.
  divideOffsetArrays(band, levelReference, band, n, 1e-4f);
  squareArray(band, R, n);
  box.apply(R, work, R, 1, true);
  sqrtAbsArray(R, R, n);
  const float k1 = levelThresholdFactor(1.1f, level, strength);
  const float T = static_cast<float>(static_cast<double>(k1) * std::fabs(static_cast<double>(model.bandHigh(level))));
  // Level 1 with strength 1 and bandHigh 0.5 gives T of about 0.634: full weight up to there, none
  // from about 1.268.
  remapRangeClampArray(R, weights, n, T, 2.0f * T, 1.0f, 0.0f);
  if (!directional) return;

  // Directional structure: the signal-limited band averaged along each
  // direction; the strongest normalised directional energy decides.
  // Kept per thread: their line tables grow to the largest level seen and are
  // then reused, so tiles after the first allocate nothing.
  thread_local DirectionalBoxFilter filters[kMaxDirections];
  const int64_t D = rec.directionCount;
  // All directions are set up before the loop below because a direction may also run the filter of
  // its parent, whose index can be higher than its own.
  for (int64_t d = 0; d < D; ++d) filters[d].init(width, height, rec.angles[d]);
  // Needs the RMS still held in R, so it must come before R is reused for the largest energy.
  limitByMagnitudeSquared(band, R, band, n, T);
  const int64_t energyRadius = rec.scales[0].energyRadius;
  float* largest = R;  // R is not needed any more
  for (int64_t d = 0; d < D; ++d) {
    const int64_t parent = rec.parentDirection[d];
    // With a parent, the band is averaged along its own direction into spare and then along the
    // parent's into maps. After that spare is free again for the box passes.
    if (parent >= 0 && parent < D) {
      filters[d].apply(band, spare, r1, true);
      filters[parent].apply(spare, maps, rec.parentRadius[d], true);
    } else {
      filters[d].apply(band, maps, r1, true);
    }
    squareArray(maps, maps, n);
    box.apply(maps, spare, maps, energyRadius, true);
    const float reference = std::fabs(model.fineDirectional(quality, level, d));
    // Dividing by the model's value for this direction puts all directions on one scale before the
    // maximum is taken. Direction 0 writes straight into largest, which overwrites the old RMS and
    // makes a clearing step unnecessary.
    scaledSqrtAbsArray(maps, d == 0 ? largest : maps, n, 1.0f / reference);
    if (d > 0) maxArrays(largest, maps, largest, n);
  }
  const float k2 = levelThresholdFactor(1.05f, level, strength);
  // No model value enters k2, since the energies are already divided by it. At level 0 with
  // strength 1 the ramp runs from about 1.283 to 2.566.
  remapRangeClampArray(largest, work, n, k2, 2.0f * k2, 1.0f, 0.0f);
  multiplyArrays(weights, work, weights, n);
}

void filterPlanePyramidCpu(const float* plane, const float* reference, float* weights, int64_t width,
                           int64_t height, float strength, const NoiseParameters& model, int64_t quality,
                           GrowingMemoryStack* stack) {
  if (!plane || !reference || !weights || !stack) throw std::invalid_argument("filterPlanePyramidCpu: missing buffer");
  if (width <= 0 || height <= 0) throw std::invalid_argument("filterPlanePyramidCpu: empty plane");
  if (quality < 0 || quality >= kQualityIndexCount) {
    throw std::invalid_argument("filterPlanePyramidCpu: quality index out of range");
  }
  PyramidGeometry g;
  computePyramidLevels(g, width, height);
  if (g.size[kBandLevels] == 0) {
    throw std::invalid_argument("filterPlanePyramidCpu: plane too small for three bands (needs 8 x 8)");
  }
  const int64_t n = width * height;
  const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
  const int64_t bandBytes = pyramidBufferFloats(g, kBandLevels) * static_cast<int64_t>(sizeof(float));

  MemoryStackScope scope(stack);
  float *bands = nullptr, *w1 = nullptr, *w2 = nullptr, *w3 = nullptr, *sA = nullptr;
  scope.take(kPlanePyramidScratchCode, &bands, bandBytes, &w1, planeBytes, &w2, planeBytes, &w3, planeBytes, &sA,
             planeBytes, nullptr);

  // Bands 0..2: each level minus the upsampled next level of its 3 x 3 blur.
  BoxPasses blur;
  const float* level = plane;
  // Level 1 goes to w2, level 2 to w3 and level 3 to w2 again, so a level is never written over
  // the one it is made from. Level 1 may be overwritten because band 1 is finished by then.
  float* next[kBandLevels] = {w2, w3, w2};
  for (int64_t p = 0; p < kBandLevels; ++p) {
    blur.init(g.width[p], g.height[p]);
    // The blur goes to w1 and leaves level intact, which the subtraction below still needs.
    blur.apply(level, sA, w1, 1, false);
    downsamplePlane2x(w1, next[p], g.width[p], g.height[p]);
    float* band = bands + g.offset[p];
    // The band's own storage first holds the enlarged coarser level and is then replaced by the
    // difference, which saves a plane.
    upsamplePlane2x(next[p], band, g.width[p + 1], g.height[p + 1], g.widthOdd[p], g.heightOdd[p]);
    subtractArrays(level, band, band, g.size[p]);
    level = next[p];
  }

  // The remainder (level 3, in w2), judged by energy alone.
  filterPlanePyramidLevelCpu(w2, w1, reference + g.offset[3], sA, w3, strength * kRemainderStrength, g.width[3],
                             g.height[3], 3, model, 0, stack);
  upsamplePlane2x(w1, w3, g.width[3], g.height[3], g.widthOdd[2], g.heightOdd[2]);

  // Bands 2..0, each weight multiplied into the running map, which moves to
  // the next finer size between w3 and w2 and ends in weights.
  float* running = w3;
  for (int64_t p = kBandLevels - 1; p >= 0; --p) {
    // Whichever of w2 and w3 does not hold the running map serves as scratch and then receives the
    // enlarged map. Weights of 0.5 from the remainder, 0.8 from band 2 and 1 from the others
    // combine to about 0.4.
    filterPlanePyramidLevelCpu(bands + g.offset[p], w1, reference + g.offset[p], sA,
                               running == w3 ? w2 : w3, strength, g.width[p], g.height[p], p, model, quality,
                               stack);
    if (p == 0) {
      multiplyArrays(running, w1, weights, g.size[0]);
      break;
    }
    multiplyArrays(running, w1, running, g.size[p]);
    float* finer = running == w3 ? w2 : w3;
    upsamplePlane2x(running, finer, g.width[p], g.height[p], g.widthOdd[p - 1], g.heightOdd[p - 1]);
    running = finer;
  }
}
