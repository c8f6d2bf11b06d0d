/*
 * Divides a band by its noise sigma, separates noise from structure and writes minus the noise as
 * the correction. The noise estimate Nz starts at scale 0 from the best of several directional
 * averages; up to two wider scales, block matching and a wide residual test then refine it through
 * shared scratch planes. Without usable directional data a test of the local RMS replaces all of
 * this. Levels have to run from coarse to fine, since the carries are overwritten in place. Planes
 * are reused under several names, so steps cannot be reordered freely.
 */
#include "engine/filter/spatial/spatial_level_denoiser.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr uint32_t kLevelScratchCode = 0x5A7D1E03u;
constexpr float kHalfPi = 1.5707964f;
constexpr int64_t kPlaneCount = 13;

// The filters of one call: one per direction of the quality record and the
// two axis filters. Every pass here pads with zeros.
struct LevelFilters {
  DirectionalBoxFilter direction[kMaxDirections];
  DirectionalBoxFilter rows;
  DirectionalBoxFilter columns;
  const DirectionalQualityRecord* record = nullptr;

  // box_r: along rows, then along columns.
  void box(const float* src, float* spare, float* dst, int64_t radius) const {
    rows.apply(src, spare, radius, true);
    columns.apply(spare, dst, radius, true);
  }
  // The pass of direction d, followed by its parent's pass when it has one.
  void chain(int64_t d, const float* src, float* spare, float* dst, int64_t radius) const {
    // The second pass takes its radius from the record, so radius affects only the first; a caller
    // that halves it leaves the parent's length alone. src survives if spare and dst are other
    // planes.
    const int64_t parent = record->parentDirection[d];
    if (parent < 0) {
      direction[d].apply(src, dst, radius, true);
      return;
    }
    direction[d].apply(src, spare, radius, true);
    direction[parent].apply(spare, dst, record->parentRadius[d], true);
  }
};

// The structure weight of one scale given back to the noise where it is thin
// and isolated: Ws *= ramp(box_R(|Ws|); t -> 0, 2t -> 1), t = 0.5 c15 density.
void thinStructureToNoise(const LevelFilters& filters, float* ws, float* spareA, float* spareB, int64_t n,
                          float linesThreshold, const DirectionalQualityRecord::Scale& scale) {
  // Zero or less turns the rule off and leaves ws unchanged. With linesThreshold 0.8 and
  // densityFactor 0.5, t is 0.2: a mean weight of 0.2 clears ws, 0.3 halves it and 0.4 keeps it.
  // ws keeps its sign, as only its magnitude is averaged.
  if (!(linesThreshold > 0.0f)) return;
  absArray(ws, spareA, n);
  filters.box(spareA, spareB, spareA, scale.densityRadius);
  rampArray(spareA, spareA, n, 0.5f * linesThreshold * scale.densityFactor, 2.0f, 0.0f, 1.0f);
  multiplyArrays(ws, spareA, ws, n);
}

// sqrt(box_r applied `passes` times to E^2) / |reference| into energy.
void directionalEnergy(const LevelFilters& filters, const float* estimate, float* energy, float* spareA,
                       float* spareB, int64_t n, int64_t radius, int passes, float reference) {
  // Dividing by the direction's own reference puts all directions on one scale, so that their
  // energies can be compared and the winner tested against multiples of S.
  squareArray(estimate, spareA, n);
  for (int pass = 0; pass < passes; ++pass) filters.box(spareA, spareB, spareA, radius);
  scaledSqrtAbsArray(spareA, energy, n, 1.0f / std::fabs(reference));
}

}  // namespace

void gatherByIndex(const uint8_t* index, const float* planes, float* destination, int64_t planeStride,
                   int64_t count) {
  for (int64_t i = 0; i < count; ++i) destination[i] = planes[int64_t(index[i]) * planeStride + i];
}

void continueDirections(uint8_t* candidates, const float* weights, uint8_t* indices, float* maxima,
                        const float* planes, float gain, int64_t planeStride, int64_t count, bool storeOwnIndex) {
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t candidate = candidates[i];
    // The candidate has been read, so the carry can take this level's own choice before the
    // coarser direction may replace it below.
    if (storeOwnIndex) candidates[i] = indices[i];
    // Weight 0.5, gain 0.4 and a candidate energy of 2.0 give 1.2 x 2.0 = 2.4, which beats a
    // maximum of 2.3; a tie keeps the element's own index. With weight 0 there is no bonus, and a
    // candidate cannot beat a true maximum.
    const float continued = (weights[i] * gain + 1.0f) * planes[int64_t(candidate) * planeStride + i];
    if (continued > maxima[i]) {
      maxima[i] = continued;
      indices[i] = candidate;
    }
  }
}

void denoisePyramidLevelCpu(TerminateNotifier* cancel, const float* band, float* output, const float* noiseSigma,
                            int64_t width, int64_t height, int64_t level, const ChannelFilterParams& params,
                            const NoiseParameters& model, float* weakStructureCarry, float* blockMatchCarry,
                            float* structureWeightCarry, uint8_t* directionIndexCarry,
                            GrowingMemoryStack* stack) {
  if (width < 0 || height < 0) throw std::invalid_argument("denoisePyramidLevelCpu: negative plane size");
  if (level < 0 || level >= kChannelFilterLevels)
    throw std::invalid_argument("denoisePyramidLevelCpu: level outside 0..4");
  if (params.qualityIndex < 0 || params.qualityIndex >= kQualityIndexCount)
    throw std::invalid_argument("denoisePyramidLevelCpu: quality index outside 0..4");
  const int64_t n = width * height;
  if (n == 0) return;
  if (!band || !output || !noiseSigma || !stack)
    throw std::invalid_argument("denoisePyramidLevelCpu: missing plane or stack");

  const int64_t q = params.qualityIndex;
  const int64_t k = level;
  const DirectionalQualityRecord& record = directionalQualityTable[q];
  const int64_t directions = record.directionCount;
  const float S = params.noiseLevel[k] + 1e-6f;
  const float sigma = std::fabs(model.bandHigh(k));
  const float c5 = params.reductionAmount[k];
  const float c10 = params.dotsThreshold[k];
  const float c15 = params.linesThreshold[k];
  const float c20 = params.blockMatchAmount[k];
  const float c25 = params.blockMatchStrength[k];
  const float c30 = params.edgeSmoothing[k];
  const float c36 = params.sharpening[k];
  const float noiseFloor = params.residualNoiseFloor;
  constexpr float kNotSet = NoiseParameters::kNotSet;

  const auto& scale0 = record.scales[0];
  const auto& scale1 = record.scales[1];
  const auto& scale2 = record.scales[2];
  // The window of 2 x radius + 1 samples has to fit both ways: radius 4 needs at least 9 rows and
  // 9 columns.
  auto fits = [&](int64_t radius) { return 2 * radius < width && 2 * radius < height; };
  const bool directional =
      directions > 0 && model.fineDirectional(q, k, 0) != kNotSet && fits(scale0.radius);
  const bool runScale1 =
      directional && scale1.radius > 0 && model.midDirectional(q, k, 0) != kNotSet && fits(scale1.radius);
  // The coarse reference must be positive, a different test from the other two. Scale 1 is not
  // required: without it, scale 2 works on the Y and Nz that scale 0 left.
  const bool runScale2 =
      directional && scale2.radius > 0 && model.coarseDirectional(q, k, 0) > 0.0f && fits(scale2.radius);
  // Block matching works on the plane Z of the coarse scale, so it needs that scale to have run.
  const bool runBlockMatching = runScale2 && blockMatchingEnabled[q] && c20 > 0.0f;
  // Zeros keep the next finer level from adding a stale result to its block-matching guide.
  if (!runScale2 && blockMatchCarry) std::memset(blockMatchCarry, 0, size_t(n) * sizeof(float));

  // Scratch: thirteen planes, the stacks of directional estimates and
  // energies, the direction indices. The stride keeps every plane 16-byte aligned.
  const int64_t stride = (n + 3) & ~int64_t{3};
  const int64_t planeBytes = stride * int64_t(sizeof(float));
  const int64_t stackBytes = directional ? directions * planeBytes : 0;
  MemoryStackScope scope(stack);
  float* planes = nullptr;
  float* estimates = nullptr;
  float* energies = nullptr;
  uint8_t* indices = nullptr;
  scope.take(kLevelScratchCode, &planes, kPlaneCount * planeBytes, &estimates, stackBytes, &energies, stackBytes,
             &indices, directional ? n : int64_t{0}, nullptr);
  float* plane[kPlaneCount];
  for (int64_t i = 0; i < kPlaneCount; ++i) plane[i] = planes + i * stride;
  float* const N = plane[0];    // normalised coefficients
  float* const L = plane[1];    // their local RMS
  float* const O = plane[2];    // clipped coefficients; later the filtered Z, then Nz before the BM difference
  float* const t1 = plane[3];   // spare
  float* const t2 = plane[4];   // spare
  float* const t3 = plane[5];   // spare (X_d, Wn)
  float* const M = plane[6];    // best directional energy; later the block-matching difference
  float* const R0res = plane[7];
  float* const Ws = plane[8];
  float* const Nz = plane[9];   // noise estimate
  float* const Ex = plane[10];  // what the dots rule adds back
  float* const Y = plane[11];   // input of the next directional scale
  float* const Qc = plane[12];  // weak structure handed to the middle scale; later Z

  LevelFilters filters;
  filters.record = &record;
  filters.rows.init(width, height, 0.0f);
  filters.columns.init(width, height, kHalfPi);

  // 1. Normalised coefficients and their local RMS.
  divideOffsetArrays(band, noiseSigma, N, n, 1e-4f);
  squareArray(N, t1, n);
  filters.box(t1, t2, L, 1);
  sqrtAbsArray(L, L, n);

  bool blockMatchingRan = false;
  float* const bmDifference = M;
  if (directional) {
    // All filters are set up before the first chain call, because a direction's parent may have a
    // higher index than the direction itself.
    for (int64_t d = 0; d < directions; ++d) filters.direction[d].init(width, height, record.angles[d]);
    auto estimate = [&](int64_t d) { return estimates + d * stride; };
    auto energy = [&](int64_t d) { return energies + d * stride; };

    // 3. Scale 0: strong coefficients clipped.
    limitByMagnitude(N, L, O, n, 4.95f * S * sigma);
    const int64_t R0 = scale0.radius;
    const float fitFactor = record.doubleSmoothing ? 0.75f : 1.0f;
    const int energyPasses0 = record.doubleSmoothing ? 2 : 1;
    // 4. Per direction: suppress what does not fit it, smooth along it, measure the energy.
    for (int64_t d = 0; d < directions; ++d) {
      float* X = t3;
      filters.direction[d].apply(O, t1, R0, true);
      // t1 becomes the misfit, the part of O that smoothing along d does not reproduce. X is O
      // held back where the misfit is large, so structure that crosses d adds little to its
      // estimate.
      subtractArrays(O, t1, t1, n);
      if (record.doubleSmoothing) {
        squareArray(t1, t1, n);
        filters.box(t1, t2, t1, 1);
        sqrtAbsArray(t1, t1, n);
      }
      limitByMagnitudeSquared(O, t1, X, n, fitFactor * 1.1f * S * sigma);
      filters.chain(d, X, t1, estimate(d), R0);
      directionalEnergy(filters, estimate(d), energy(d), t1, t2, n, scale0.energyRadius, energyPasses0,
                        model.fineDirectional(q, k, d));
      // Smoothing what the first round missed and adding it back restores detail: a component
      // passed at 0.8 ends at 0.8 + 0.8 x 0.2 = 0.96.
      if (record.doubleSmoothing) {
        subtractArrays(X, estimate(d), t1, n);
        filters.chain(d, t1, X, t2, R0);  // X is not needed any more
        addArrays(estimate(d), t2, estimate(d), n);
      }
    }
    // 5. Best direction per sample.
    argMaxAcrossPlanes(energies, indices, M, n, stride, int32_t(directions));
    // 6. Direction continuity with the next coarser level.
    const float gain = record.continuityGain;
    // W is 1 where this level's own energy is weak and 0 from 2.1 S up, so the coarser direction
    // gets its bonus only where the choice here is uncertain.
    if (gain > 0.0f && structureWeightCarry && directionIndexCarry) {
      float* const W = t1;
      float* const C = t2;
      rampArray(M, W, n, 1.05f * S, 2.0f, 1.0f, 0.0f);
      multiplyArrays(structureWeightCarry, W, C, n);
      const bool writeCarries = k > 0;
      // C already holds the product, so the carry can now take this level's structure strength.
      // Level 0 has no finer level to feed and leaves both carries alone.
      if (writeCarries) scaleOffsetArray(W, structureWeightCarry, n, -1.0f, 1.0f);  // 1 - W
      continueDirections(directionIndexCarry, C, indices, M, energies, gain, stride, n, writeCarries);
    }
    // 7. The estimate of the chosen direction (in the first energy plane, free now).
    float* const Edir = energies;
    gatherByIndex(indices, estimates, Edir, stride, n);
    subtractArrays(O, Edir, R0res, n);

    // 8, 9. Structure weight; its threshold rises with every further scale that runs.
    const float raise = 1.0f + 0.25f * c30;
    // With c30 = 0.4, raise is 1.1: when both further scales run, scale 0 tests against 1.21 x
    // 1.05 S, scale 1 against 1.1 x 1.05 S and scale 2 against 1.05 S.
    float e = 1.0f;
    if (runScale1) e *= raise;
    if (runScale2) e *= raise;
    const float m2 = runScale2 ? raise : 1.0f;
    // Ws runs from 0 for noise to -1 for certain structure, so adding Ws x Edir to O takes the
    // structure out. Later steps rely on the sign, for example where 1 + Ws weights what is not
    // structure.
    rampArray(M, Ws, n, e * 1.05f * S, 2.0f, 0.0f, -1.0f);
    // 10. Lines.
    thinStructureToNoise(filters, Ws, t1, t2, n, c15, scale0);
    // 11. Noise estimate.
    multiplyScaleAddArrays(Ws, Edir, O, Nz, n, 1.0f);
    // 12. Local test of the noise estimate, and dots.
    squareArray(Nz, t1, n);
    filters.box(t1, t2, t1, 1);
    filters.box(t1, t2, t1, 1);
    sqrtAbsArray(t1, t1, n);
    if (c30 > 0.0f) {
      scaleOffsetArray(Ws, t2, n, c30, 1.0f);
      multiplyArrays(t1, t2, t1, n);
    }
    float* const Wn = t3;
    rampArray(t1, Wn, n, 1.1f * std::fabs(model.bestResidual(q, k)) * S, 2.0f, 1.0f, 0.0f);
    // A sample that fails the local test among samples that pass it is treated as an isolated dot.
    // With c10 = 2 the 11 x 11 mean of Wn is mapped from 0.8..0.9 onto 0..1, so a mean of 0.85
    // gives back half the sample where Ws and Wn are 0.
    if (c10 > 0.0f) {
      filters.box(Wn, t1, t2, 5);
      remapRangeClampArray(t2, t2, n, 1.0f - 0.1f * c10, 1.0f - 0.05f * c10, 0.0f, 1.0f);
      scaleOffsetArray(Ws, t1, n, 1.0f, 1.0f);
      multiplyArrays(t2, t1, t2, n);
      maxArrays(t2, Wn, t2, n);
      multiplyArrays(t2, Nz, Ex, n);
    }
    multiplyArrays(Wn, Nz, Nz, n);
    // Subtracting the reduced Nz leaves in Ex only the share above Wn, so step 22 does not count
    // accepted noise twice.
    if (c10 > 0.0f) subtractArrays(Ex, Nz, Ex, n);
    // 13. Weak structure.
    float* const Ew = t1;
    // This limit is 1.75 times the unraised one of Ws. With S = 1, c30 = 0 and M = 1.8, Ws is
    // about -0.71 before the lines rule and most of Edir leaves Nz, while the ramp for Qw is still
    // 0 and keeps it for the wider scales.
    limitByMagnitudeSquared(Edir, M, Ew, n, 1.8375f * S);
    float* const Qw = t2;
    rampArray(M, Qw, n, 1.8375f * S, 2.0f, 0.0f, -1.0f);
    multiplyScaleAddArrays(Qw, Edir, O, Qw, n, 1.0f);
    multiplyArrays(Wn, Qw, Qw, n);
    if (record.doubleSmoothing) {
      if (weakStructureCarry) {
        // The coarser level's plane is added and saved in Qc before Ew overwrites it for the next
        // finer level.
        addArrays(Qw, weakStructureCarry, Y, n);
        std::memcpy(Qc, weakStructureCarry, size_t(n) * sizeof(float));
        std::memcpy(weakStructureCarry, Ew, size_t(n) * sizeof(float));
      } else {
        std::memcpy(Y, Qw, size_t(n) * sizeof(float));
        std::memset(Qc, 0, size_t(n) * sizeof(float));
      }
    } else {
      std::memcpy(Y, Ew, size_t(n) * sizeof(float));
      std::memcpy(Qc, Qw, size_t(n) * sizeof(float));
    }
    if (isCancelRequested(cancel)) return;

    // The level-0 smoothing of a further scale's input: Y = (Y + box3(Y)) / 2.
    auto smoothInput = [&]() {
      if (k != 0) return;
      filters.box(Y, t1, t2, 1);
      addArrays(Y, t2, Y, n);
      scaleArray(Y, Y, n, 0.5f);
    };

    // 14-16. Scale 1.
    if (runScale1) {
      const int64_t R1 = scale1.radius;
      smoothInput();
      for (int64_t d = 0; d < directions; ++d) {
        // The energy has to be measured before the second chain call reuses estimate(d): the
        // direction is judged on Y, which still has the weak structure, but the gathered estimate
        // is that of Nz.
        filters.chain(d, Y, t1, estimate(d), R1);
        directionalEnergy(filters, estimate(d), energy(d), t1, t2, n, scale1.energyRadius, 2,
                          model.midDirectional(q, k, d));
        filters.chain(d, Nz, t1, estimate(d), R1);
        subtractArrays(Nz, estimate(d), t3, n);
        filters.chain(d, t3, t1, t2, R1 / 2);
        addArrays(estimate(d), t2, estimate(d), n);
      }
      argMaxAcrossPlanes(energies, indices, M, n, stride, int32_t(directions));
      float* const Edir1 = energies;
      gatherByIndex(indices, estimates, Edir1, stride, n);
      rampArray(M, t1, n, 1.8375f * S, 2.0f, 0.0f, -1.0f);
      // Y for scale 2 needs Nz from before this scale's structure is removed, and it has to be
      // finished before thinStructureToNoise overwrites t1 and t2.
      addArrays(Qc, Nz, t2, n);
      multiplyScaleAddArrays(t1, Edir1, t2, Y, n, 1.0f);
      rampArray(M, Ws, n, m2 * 1.05f * S, 2.0f, 0.0f, -1.0f);
      thinStructureToNoise(filters, Ws, t1, t2, n, c15, scale1);
      multiplyScaleAddArrays(Ws, Edir1, Nz, Nz, n, 1.0f);
      if (isCancelRequested(cancel)) return;
    }

    // 17-19. Scale 2.
    float* const Z = Qc;
    if (runScale2) {
      const int64_t R2 = scale2.radius;
      smoothInput();
      for (int64_t d = 0; d < directions; ++d) {
        filters.chain(d, Y, t1, estimate(d), R2);
        directionalEnergy(filters, estimate(d), energy(d), t1, t2, n, scale2.energyRadius, 2,
                          model.coarseDirectional(q, k, d));
        filters.chain(d, Nz, t1, estimate(d), R2 / 2);
      }
      argMaxAcrossPlanes(energies, indices, M, n, stride, int32_t(directions));
      float* const Edir2 = energies;
      gatherByIndex(indices, estimates, Edir2, stride, n);
      limitByMagnitude(Edir2, M, t1, n, 1.05f * S);
      // Z also needs Nz from before the update below. It may overwrite Qc, whose last reader was
      // scale 1.
      addArrays(Nz, t1, Z, n);
      rampArray(M, Ws, n, 1.05f * S, 2.0f, 0.0f, -1.0f);
      thinStructureToNoise(filters, Ws, t1, t2, n, c15, scale2);
      multiplyScaleAddArrays(Ws, Edir2, Nz, Nz, n, 1.0f);
    }

    // 20. Block matching of the noise estimate, guided by Z and the coarser level's result.
    if (runBlockMatching) {
      float* const Zf = O;
      float* const Nf = Y;
      float* const A = M;
      float* const passScratch = t1;
      float* const guide = t2;
      SADFilterContext context;
      sadFilterPrepare(&context, width, height, stack);
      SADContextRelease release{&context};
      context.cancel = cancel;
      const SADFilterParams* sad = &model.sadFilterParams;
      sadFilterApplyPassesCPU(&context, Z, Zf, k, nullptr, passScratch, sad);
      sadFilterApplyPassesCPU(&context, Nz, Nf, k, A, passScratch, sad);
      if (blockMatchCarry) {
        addArrays(Zf, blockMatchCarry, guide, n);
        // The carry gets this level's Zf alone, not the sum in guide, so contributions do not pile
        // up from level to level.
        std::memcpy(blockMatchCarry, Zf, size_t(n) * sizeof(float));
      } else {
        std::memcpy(guide, Zf, size_t(n) * sizeof(float));
      }
      sadFilterDenoiseCPU(&context, Nf, guide, Nf, k, sad, c25, c20);
      if (isCancelRequested(cancel)) return;
      addArrays(A, Nf, A, n);
      // Keeping the difference lets steps 21 and 22 work on the unmatched Nz. With a wide residual
      // weight of 0.5, Nz = 4, A = 3 and no dots, step 24 gives 4 x 0.5 - 1 = 1.
      subtractArrays(Nz, A, bmDifference, n);
      blockMatchingRan = true;
    }
    if (runScale2 && isCancelRequested(cancel)) return;

    // 21. Wide residual.
    const int64_t rw = wideRadius[q];
    // R0res is what the chosen direction left unexplained at scale 0. Where its RMS is above the
    // expected level Nz fades: 1.25 times the threshold gives weight 0.5, 1.5 times gives 0.
    if (rw > 0 && model.wideResidual(q, k) != kNotSet && fits(rw)) {
      limitByMagnitudeSquared(R0res, L, t1, n, 1.375f * S * sigma);
      squareArray(t1, t1, n);
      filters.box(t1, t2, t1, rw);
      if (wideRepeat[q]) filters.box(t1, t2, t1, rw);
      sqrtAbsArray(t1, t1, n);
      rampArray(t1, t1, n, std::fabs(model.wideResidual(q, k)) * S, 1.5f, 1.0f, 0.0f);
      multiplyArrays(t1, Nz, Nz, n);
    }
    // 22. Dots given back.
    if (c10 > 0.0f) addArrays(Nz, Ex, Nz, n);
  } else {
    // 23. Simple path.
    rampArray(L, t1, n, 1.1f * S * sigma, 2.0f, 1.0f, 0.0f);
    multiplyArrays(N, t1, Nz, n);
  }

  // 24. The noise estimate before the block-matching difference is the sharpening's reference.
  const bool sharpen = c36 != 0.0f;
  float* const Nz0 = O;
  if (sharpen) std::memcpy(Nz0, Nz, size_t(n) * sizeof(float));
  if (blockMatchingRan) subtractArrays(Nz, bmDifference, Nz, n);

  // 25. Amount, with the noise left after the temporal filter as a floor.
  if (noiseFloor > 0.0f && c5 != 1.0f) {
    // a = clamp(1 - (1 - c5) floor / G, c5, 1).
    reciprocalArray(noiseSigma, t1, n);
    // The bounds swap for c5 above 1 to keep lo <= hi. With c5 = 0.6 and floor 1, sigma 4 gives 1
    // - 0.4 / 4 = 0.9, while sigma 0.8 gives 0.5, which is raised to 0.6.
    const float lo = c5 < 1.0f ? c5 : 1.0f;
    const float hi = c5 < 1.0f ? 1.0f : c5;
    scaleOffsetClampArray(t1, t1, n, -((1.0f - c5) * noiseFloor), 1.0f, lo, hi);
    multiplyArrays(t1, Nz, output, n);
    scaleArray(output, output, n, -1.0f);
  } else {
    scaleArray(Nz, output, n, -c5);
  }
  if (isCancelRequested(cancel)) return;

  // 26. Sharpening of textured areas, optionally limited to the local level.
  if (sharpen) {
    float* const Sg = t1;
    float* const Sm = t2;
    float* const spare = t3;
    float* const H = Ws;
    float* const texture = R0res;
    subtractArrays(N, Nz0, Sg, n);
    filters.box(Sg, spare, Sm, 1);
    filters.box(Sm, spare, Sm, 1);
    subtractArrays(Sg, Sm, H, n);
    absArray(Sg, texture, n);
    filters.box(texture, spare, texture, 1);
    filters.box(texture, spare, texture, 1);
    absArray(Sm, Sm, n);
    // The mean magnitude over the magnitude of the mean is about 1 in a smooth area, where the
    // weight is 0, and grows where signs alternate, reaching full weight at 2. The offset keeps
    // the divisor above zero.
    divideOffsetArrays(texture, Sm, texture, n, 0.001f);
    rampArray(texture, texture, n, 1.0f, 2.0f, 0.0f, 1.0f);
    multiplyArrays(H, texture, H, n);
    if (params.haloFreeSharpening) {
      divideOffsetArrays(H, L, spare, n, 1e-4f);
      // The limit falls as the amount rises: c36 = 0.33 gives 1.0 and c36 = 1 gives 0.665,
      // measured against the local RMS.
      limitByMagnitude(H, spare, H, n, 1.33f / (1.0f + c36));
    }
    addScaledArray(output, H, output, n, c36);
  }

  // 27. Back to sample units.
  multiplyArrays(output, noiseSigma, output, n);
}
