// The per-level shrinkage on the calling thread's device: the steps of
// denoisePyramidLevelCpu, one device operation per processor step, on whole
// planes. Thresholds that the processor divides by are passed to the
// limiting kernels as their reciprocals.
#include <cmath>
#include <stdexcept>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/engine/device_buffers.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/spatial/spatial_level_denoiser.h"
#include "engine/runtime/memory_stack_scope.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_progress.h"
#include "gpu/filterkernels/filter_front_ends.h"
#include "gpu/filterkernels/sad_filter_gpu.h"
#include "gpu/mathkernels/math_front_ends.h"

namespace {

constexpr int64_t kPlaneCount = 13;

// Gives the block-matching context's device memory back on every way out.
struct SadContextGuard {
  // Only GPUError is swallowed here, because an exception leaving a destructor would end the
  // program. After the explicit release that closes block matching this call is the second one, so
  // sadGpuContextRelease has to accept a context already released.
  SADGpuContext* context;
  ~SadContextGuard() {
    try {
      sadGpuContextRelease(context);
    } catch (const GPUError&) {
    }
  }
};

// Device counterparts of the processor's small filter helpers, set up once per call. n has to
// equal w x h; record and api are borrowed, not owned.
struct LevelOps {
  int64_t w, h, n;
  const DirectionalQualityRecord* record;
  GPUApi* api;

  void copy(const GPUBufferRef& src, const GPUBufferRef& dst) const { api->copyBuffer(src, dst, deviceBytes(4 * n)); }
  // box_r along rows, then columns (zero padding); dst may be src.
  void box(const GPUBufferRef& src, const GPUBufferRef& spare, const GPUBufferRef& dst, int64_t r) const {
    // The chain kernel takes dst before spare, the reverse of this method's own order.
    runFilterKernel7Chain(src, dst, spare, w, h, r);
  }
  void angled(const GPUBufferRef& src, const GPUBufferRef& dst, int64_t r, int64_t d) const {
    // Radius 0 arises when scale 1 or 2 halves a radius of 1. There is nothing to average then,
    // but dst must still be filled for the parent's pass or the caller.
    if (r == 0) {
      copy(src, dst);
      return;
    }
    boxFilterAngledGpuPlain(src, dst, w, h, r, record->angles[d]);
  }
  // The pass of direction d, then its parent's pass when it has one.
  void chain(int64_t d, const GPUBufferRef& src, const GPUBufferRef& spare, const GPUBufferRef& dst,
             int64_t r) const {
    const int64_t parent = record->parentDirection[d];
    if (parent < 0) {
      angled(src, dst, r, d);
      return;
    }
    angled(src, spare, r, d);
    angled(spare, dst, record->parentRadius[d], parent);
  }
  void thinStructureToNoise(const GPUBufferRef& ws, const GPUBufferRef& a, const GPUBufferRef& b,
                            float linesThreshold, const DirectionalQualityRecord::Scale& scale) const {
    if (!(linesThreshold > 0.0f)) return;
    runMathKernel26(ws, a, n);
    box(a, b, a, scale.densityRadius);
    rampArrayGpu(a, a, n, 0.5f * linesThreshold * scale.densityFactor, 2.0f, 0.0f, 1.0f);
    gpuMultiply(ws, a, ws, n);
  }
  void energy(const GPUBufferRef& estimate, const GPUBufferRef& out, const GPUBufferRef& a, const GPUBufferRef& b,
              int64_t radius, int passes, float reference) const {
    gpuSquare(estimate, a, n);
    // The last box pass and the scaled root share one kernel, so only the first of two passes runs
    // on its own: passes = 1 skips this line, passes = 2 gives two boxes of the same radius.
    if (passes > 1) box(a, b, a, radius);
    runFilterKernel9WithMath41(a, out, b, w, h, radius, 1.0f / std::fabs(reference));
  }
};

}  // namespace

void denoisePyramidLevelGpu(TerminateNotifier* cancel, const GPUBufferRef& band, const GPUBufferRef& output,
                            const GPUBufferRef& noiseSigma, int64_t width, int64_t height, int32_t channel,
                            int64_t level, const ChannelFilterParams& params, const NoiseParameters& model,
                            const GPUBufferRef& weakStructureCarry, const GPUBufferRef& blockMatchCarry,
                            const GPUBufferRef& structureWeightCarry, const GPUBufferRef& directionIndexCarry,
                            const SADGpuTables* sadTables, GPUProgress* progress, GPUMemoryStack* gpuStack) {
  if (width < 0 || height < 0) throw std::invalid_argument("denoisePyramidLevelGpu: negative plane size");
  if (level < 0 || level >= kChannelFilterLevels)
    throw std::invalid_argument("denoisePyramidLevelGpu: level outside 0..4");
  if (params.qualityIndex < 0 || params.qualityIndex >= kQualityIndexCount)
    throw std::invalid_argument("denoisePyramidLevelGpu: quality index outside 0..4");
  const int64_t n = width * height;
  if (n == 0) return;

  const GPUDeviceLimits* limits = currentDeviceLimits();
  // Without device limits the 32-bit form is used. The caller's directionIndexCarry has to have
  // the same width, since one kernel reads it together with indices.
  const bool byteIndices = limits && limits->byteIndexKernels;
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
  // Each kind is reported after the work of its stage has been issued; a skipped stage reports
  // nothing.
  auto item = [&](int32_t kind) {
    if (progress) progress->addWorkItem(kind, q, width, height, true);
  };

  const auto& scale0 = record.scales[0];
  const auto& scale1 = record.scales[1];
  const auto& scale2 = record.scales[2];
  auto fits = [&](int64_t radius) { return 2 * radius < width && 2 * radius < height; };
  const bool directional = directions > 0 && model.fineDirectional(q, k, 0) != kNotSet && fits(scale0.radius);
  const bool runScale1 =
      directional && scale1.radius > 0 && model.midDirectional(q, k, 0) != kNotSet && fits(scale1.radius);
  const bool runScale2 =
      directional && scale2.radius > 0 && model.coarseDirectional(q, k, 0) > 0.0f && fits(scale2.radius);
  // Without search tables only this stage is dropped; the rest of the level goes on with Nz as
  // scale 2 left it.
  const bool runBlockMatching = runScale2 && blockMatchingEnabled[q] && c20 > 0.0f && sadTables;
  if (!runScale2 && blockMatchCarry.buffer) gpuClearBuffer(blockMatchCarry, 4 * n);

  const int64_t stride = (n + 3) & ~int64_t{3};
  const int64_t planeBytes = stride * 4;
  const int64_t stackBytes = directional ? directions * planeBytes : 0;
  GPUBufferRef planes = floatView();
  GPUBufferRef estimates = floatView(), energies = floatView();
  GPUBufferRef indices = byteIndices ? byteView() : wordView();
  GpuMemoryStackScope scope(gpuStack);
  scope.take(0, &planes, kPlaneCount * planeBytes, nullptr);
  // A second scope on top of the first lets the direction stacks go back early while the thirteen
  // planes stay until the end. The order of the two takes matters, because memory returns to a
  // stack from its top.
  GpuMemoryStackScope stacks(gpuStack);
  stacks.take(0, &estimates, stackBytes, &energies, stackBytes, &indices,
              directional ? (n + 4) * (byteIndices ? 1 : 4) : int64_t{0}, nullptr);
  auto plane = [&](int64_t i) { return deviceAt(planes, i * stride); };
  const GPUBufferRef N = plane(0), L = plane(1), O = plane(2), t1 = plane(3), t2 = plane(4), t3 = plane(5),
                     M = plane(6), R0res = plane(7), Ws = plane(8), Nz = plane(9), Ex = plane(10), Y = plane(11),
                     Qc = plane(12);

  LevelOps ops{width, height, n, &record, currentGpuApi(gpuManager)};

  // 1. Normalised coefficients and their local RMS.
  gpuDivideOffset(band, noiseSigma, N, 1e-4f, n);
  localRmsGpu(N, L, t1, width, height, 1);
  item(0);

  bool blockMatchingRan = false;
  const GPUBufferRef bmDifference = M;
  if (directional) {
    auto estimate = [&](int64_t d) { return deviceAt(estimates, d * stride); };
    auto energy = [&](int64_t d) { return deviceAt(energies, d * stride); };
    // The index width has to agree in argmax, gather and the continuity step, as all three work on
    // the indices buffer.
    auto argmax = [&]() {
      if (byteIndices)
        runFilterKernel31(energies, indices, M, n, stride, int32_t(directions));
      else
        runFilterKernel32(energies, indices, M, n, stride, int32_t(directions));
    };
    auto gather = [&](const GPUBufferRef& dst) {
      if (byteIndices)
        runFilterKernel33(indices, estimates, dst, stride, n);
      else
        runFilterKernel34(indices, estimates, dst, stride, n);
    };

    // 3. Scale 0: strong coefficients clipped.
    runMathKernel49(N, L, O, 1.0f / (4.95f * S * sigma), n);
    const int64_t R0 = scale0.radius;
    const float fitFactor = record.doubleSmoothing ? 0.75f : 1.0f;
    const int energyPasses0 = record.doubleSmoothing ? 2 : 1;
    // This is the reciprocal of the processor's limit: S = 1 and sigma = 1 give 1 / 1.1 = 0.909,
    // or 1 / 0.825 = 1.212 with double smoothing.
    const float fitK = 1.0f / (fitFactor * 1.1f * S * sigma);
    // 4. Per direction.
    for (int64_t d = 0; d < directions; ++d) {
      const GPUBufferRef X = t3;
      ops.angled(O, t1, R0, d);
      if (record.doubleSmoothing) {
        gpuSubtract(O, t1, t1, n);
        localRmsGpu(t1, t1, t2, width, height, 1);
        runMathKernel50(O, t1, X, fitK, n);
      } else {
        // Here t1 is still the smoothed plane, not its difference from O, so this kernel cannot be
        // exchanged for the one above, which is given the RMS of the misfit.
        runMathKernel51(O, t1, X, fitK, n);
      }
      ops.chain(d, X, t1, estimate(d), R0);
      ops.energy(estimate(d), energy(d), t1, t2, scale0.energyRadius, energyPasses0, model.fineDirectional(q, k, d));
      if (record.doubleSmoothing) {
        gpuSubtract(X, estimate(d), t1, n);
        ops.chain(d, t1, X, t2, R0);
        gpuAdd(estimate(d), t2, estimate(d), n);
      }
    }
    // 5. Best direction per sample.
    argmax();
    // 6. Direction continuity with the next coarser level.
    const float gain = record.continuityGain;
    if (gain > 0.0f && structureWeightCarry.buffer && directionIndexCarry.buffer) {
      const GPUBufferRef W = t1, C = t2;
      rampArrayGpu(M, W, n, 1.05f * S, 2.0f, 1.0f, 0.0f);
      // The product is taken before the carry is overwritten with 1 - W, this level's structure
      // strength, which the next finer level reads.
      gpuMultiply(structureWeightCarry, W, C, n);
      if (k > 0) runMathKernel34(W, structureWeightCarry, -1.0f, 1.0f, n);
      if (byteIndices)
        runFilterKernel35(directionIndexCarry, C, indices, M, energies, stride, gain, n);
      else
        runFilterKernel36(directionIndexCarry, C, indices, M, energies, stride, gain, n);
    }
    // 7. The estimate of the chosen direction.
    const GPUBufferRef Edir = energies;
    gather(Edir);
    gpuSubtract(O, Edir, R0res, n);

    // 8, 9. Structure weight.
    const float raise = 1.0f + 0.25f * c30;
    float e = 1.0f;
    // Every further scale that will run raises the threshold here, so that scale 0 leaves more
    // structure in Nz for it to judge. c30 = 0.8 gives raise 1.2 and, with both scales on, e =
    // 1.44.
    if (runScale1) e *= raise;
    if (runScale2) e *= raise;
    const float m2 = runScale2 ? raise : 1.0f;
    rampArrayGpu(M, Ws, n, e * 1.05f * S, 2.0f, 0.0f, -1.0f);
    // 10. Lines. 11. Noise estimate.
    ops.thinStructureToNoise(Ws, t1, t2, c15, scale0);
    runMathKernel37(Ws, Edir, O, Nz, 1.0f, n);
    // 12. Local test of the noise estimate, and dots.
    gpuSquare(Nz, t1, n);
    ops.box(t1, t2, t1, 1);
    ops.box(t1, t2, t1, 1);
    gpuSqrtAbs(t1, t1, n);
    // Ws lies between -1 and 0, so 1 + c30 Ws lowers the measured level at structure: c30 = 0.5
    // and Ws = -1 halve the RMS, and more of the sample still passes as noise.
    if (c30 > 0.0f) {
      runMathKernel34(Ws, t2, c30, 1.0f, n);
      gpuMultiply(t1, t2, t1, n);
    }
    const GPUBufferRef Wn = t3;
    rampArrayGpu(t1, Wn, n, 1.1f * std::fabs(model.bestResidual(q, k)) * S, 2.0f, 1.0f, 0.0f);
    // Ex ends as (max(t2, Wn) - Wn) x Nz, with Nz from before the local test. With c10 = 1 the
    // mean of Wn is mapped from 0.9..0.95, so 0.925 gives 0.5 before the structure weight is
    // applied.
    if (c10 > 0.0f) {
      ops.box(Wn, t1, t2, 5);
      gpuRemapRangeClampPair(t2, t2, n, 1.0f - 0.1f * c10, 1.0f - 0.05f * c10, 0.0f, 1.0f);
      runMathKernel34(Ws, t1, 1.0f, 1.0f, n);
      gpuMultiply(t2, t1, t2, n);
      runMathKernel36(t2, Wn, t2, n);
      gpuMultiply(t2, Nz, Ex, n);
    }
    gpuMultiply(Wn, Nz, Nz, n);
    if (c10 > 0.0f) gpuSubtract(Ex, Nz, Ex, n);
    // 13. Weak structure.
    const GPUBufferRef Ew = t1, Qw = t2;
    runMathKernel50(Edir, M, Ew, 1.0f / (1.8375f * S), n);
    // Qw loses only structure that is clear at this higher limit, so fainter structure already
    // taken from Nz stays visible to the wider scales.
    rampArrayGpu(M, Qw, n, 1.8375f * S, 2.0f, 0.0f, -1.0f);
    runMathKernel37(Qw, Edir, O, Qw, 1.0f, n);
    gpuMultiply(Wn, Qw, Qw, n);
    if (record.doubleSmoothing) {
      if (weakStructureCarry.buffer) {
        gpuAdd(Qw, weakStructureCarry, Y, n);
        // The old carry goes to Qc before Ew replaces it; in the reverse order scale 1 would add
        // this level's own structure in place of the coarser level's.
        ops.copy(weakStructureCarry, Qc);
        ops.copy(Ew, weakStructureCarry);
      } else {
        ops.copy(Qw, Y);
        gpuClearBuffer(Qc, 4 * n);
      }
    } else {
      ops.copy(Ew, Y);
      ops.copy(Qw, Qc);
    }
    item(1);

    auto smoothInput = [&]() {
      // Only the finest level averages Y with its own 3 x 3 mean, and each further scale that runs
      // does so again on the Y of that moment.
      if (k != 0) return;
      runFilterKernel7(Y, t2, width, height);
      gpuAdd(Y, t2, Y, n);
      runMathKernel38(Y, Y, 0.5f, n);
    };

    // 14-16. Scale 1.
    if (runScale1) {
      const int64_t R1 = scale1.radius;
      smoothInput();
      for (int64_t d = 0; d < directions; ++d) {
        ops.chain(d, Y, t1, estimate(d), R1);
        // Has to come after the chain on Y and before the one on Nz, which reuses estimate(d): Y
        // decides the direction, Nz supplies the value.
        ops.energy(estimate(d), energy(d), t1, t2, scale1.energyRadius, 2, model.midDirectional(q, k, d));
        ops.chain(d, Nz, t1, estimate(d), R1);
        gpuSubtract(Nz, estimate(d), t3, n);
        ops.chain(d, t3, t1, t2, R1 / 2);
        gpuAdd(estimate(d), t2, estimate(d), n);
      }
      argmax();
      const GPUBufferRef Edir1 = energies;
      gather(Edir1);
      rampArrayGpu(M, t1, n, 1.8375f * S, 2.0f, 0.0f, -1.0f);
      gpuAdd(Qc, Nz, t2, n);
      // Reads Nz before this scale's structure leaves it, and may overwrite Y because the loop
      // over the directions has finished with it.
      runMathKernel37(t1, Edir1, t2, Y, 1.0f, n);
      rampArrayGpu(M, Ws, n, m2 * 1.05f * S, 2.0f, 0.0f, -1.0f);
      ops.thinStructureToNoise(Ws, t1, t2, c15, scale1);
      runMathKernel37(Ws, Edir1, Nz, Nz, 1.0f, n);
      item(2);
    }

    // 17-19. Scale 2.
    const GPUBufferRef Z = Qc;
    if (runScale2) {
      const int64_t R2 = scale2.radius;
      smoothInput();
      for (int64_t d = 0; d < directions; ++d) {
        ops.chain(d, Y, t1, estimate(d), R2);
        ops.energy(estimate(d), energy(d), t1, t2, scale2.energyRadius, 2, model.coarseDirectional(q, k, d));
        ops.chain(d, Nz, t1, estimate(d), R2 / 2);
      }
      argmax();
      const GPUBufferRef Edir2 = energies;
      gather(Edir2);
      runMathKernel49(Edir2, M, t1, 1.0f / (1.05f * S), n);
      gpuAdd(Nz, t1, Z, n);
      rampArrayGpu(M, Ws, n, 1.05f * S, 2.0f, 0.0f, -1.0f);
      ops.thinStructureToNoise(Ws, t1, t2, c15, scale2);
      runMathKernel37(Ws, Edir2, Nz, Nz, 1.0f, n);
      item(3);
    }

    // 20. Block matching of the noise estimate, guided by Z and the coarser level's result.
    if (runBlockMatching) {
      // The direction stacks are done with; the context takes its memory where they were.
      stacks.releaseAll();
      // Nothing may use estimates, energies, indices or Edir2 from here on. O, Y and M can be
      // renamed because their last readers have run.
      const GPUBufferRef Zf = O, Nf = Y, A = M, passScratch = t1, guide = t2;
      const SADFilterParams* sad = &model.sadFilterParams;
      SADGpuContext context;
      sadGpuContextInit(&context, width, height, sadTables, gpuStack);
      // Declared after both scopes, so a later exit releases the context's memory before the
      // planes below it on the stack.
      SadContextGuard guard{&context};
      context.cancel = cancel;
      sadFilterApplyPassesGPU(&context, Z, Zf, k, GPUBufferRef{}, passScratch, sad, channel);
      sadFilterApplyPassesGPU(&context, Nz, Nf, k, A, passScratch, sad, channel);
      if (blockMatchCarry.buffer) {
        gpuAdd(Zf, blockMatchCarry, guide, n);
        ops.copy(Zf, blockMatchCarry);
      } else {
        ops.copy(Zf, guide);
      }
      sadFilterDenoiseGPU(&context, Nf, guide, Nf, k, sad, c25, c20);
      // On a yes output has not been written yet; the guard and the scopes give the memory back.
      if (sadIsCancelled(&context)) return;
      gpuAdd(A, Nf, A, n);
      gpuSubtract(Nz, A, bmDifference, n);
      sadGpuContextRelease(&context);
      blockMatchingRan = true;
      item(4);
    }

    // 21. Wide residual.
    const int64_t rw = wideRadius[q];
    if (rw > 0 && model.wideResidual(q, k) != kNotSet && fits(rw)) {
      runMathKernel50(R0res, L, t1, 1.0f / (1.375f * S * sigma), n);
      if (wideRepeat[q]) {
        // The squared row box, the column box, the row box and the column box with the root.
        boxFilterRowsGpuAlt(t1, t2, width, height, rw);
        boxFilterColumnsGpuPlain(t2, t1, width, height, rw);
        boxFilterRowsGpuPlain(t1, t2, width, height, rw);
        boxFilterColumnsGpuScaled(t2, t1, width, height, rw, 1.0f);
      } else {
        // Quality index 2 takes this single pass and indices 3 and 4 the repeated form; 0 and 1 do
        // not get here, as their radius is 0.
        localRmsGpu(t1, t1, t2, width, height, rw);
      }
      rampArrayGpu(t1, t1, n, std::fabs(model.wideResidual(q, k)) * S, 1.5f, 1.0f, 0.0f);
      gpuMultiply(t1, Nz, Nz, n);
      item(5);
    }
    // 22. Dots given back.
    if (c10 > 0.0f) gpuAdd(Nz, Ex, Nz, n);
  } else {
    // 23. Simple path.
    rampArrayGpu(L, t1, n, 1.1f * S * sigma, 2.0f, 1.0f, 0.0f);
    // The weight comes from the local RMS alone: up to 1.1 S sigma the sample counts wholly as
    // noise, from 2.2 S sigma not at all.
    gpuMultiply(N, t1, Nz, n);
  }

  // 24. The noise estimate before the block-matching difference is the sharpening's reference.
  const bool sharpen = c36 != 0.0f;
  const GPUBufferRef Nz0 = O;
  // Copied before the difference comes off, so that sharpening works on N minus the estimate
  // without block matching.
  if (sharpen) ops.copy(Nz, Nz0);
  if (blockMatchingRan) gpuSubtract(Nz, bmDifference, Nz, n);

  // 25. Amount, with the noise left after the temporal filter as a floor.
  if (noiseFloor > 0.0f && c5 != 1.0f) {
    runMathKernel42(noiseSigma, t1, n);
    const float lo = c5 < 1.0f ? c5 : 1.0f;
    const float hi = c5 < 1.0f ? 1.0f : c5;
    // The amount nears 1 where sigma is large against the floor: c5 = 1.4, floor 1 and sigma 4
    // give 1 + 0.4 / 4 = 1.1, inside the bounds 1..1.4.
    gpuRemapRangeClamp(t1, t1, -((1.0f - c5) * noiseFloor), 1.0f, lo, hi, n);
    gpuMultiply(t1, Nz, output, n);
    runMathKernel38(output, output, -1.0f, n);
  } else {
    // The minus sign makes the correction one to be added to the band; c5 = 0 gives a correction
    // of zero before sharpening.
    runMathKernel38(Nz, output, -c5, n);
  }
  item(6);

  // 26. Sharpening of textured areas, optionally limited to the local level.
  if (sharpen) {
    // These planes have had their last read. N, L and Nz0 are still inputs below and must not be
    // reused.
    const GPUBufferRef Sg = t1, Sm = t2, spare = t3, H = Ws, texture = R0res;
    gpuSubtract(N, Nz0, Sg, n);
    ops.box(Sg, spare, Sm, 1);
    ops.box(Sm, spare, Sm, 1);
    gpuSubtract(Sg, Sm, H, n);
    runMathKernel26(Sg, texture, n);
    ops.box(texture, spare, texture, 1);
    ops.box(texture, spare, texture, 1);
    runMathKernel26(Sm, Sm, n);
    gpuDivideOffset(texture, Sm, texture, 0.001f, n);
    rampArrayGpu(texture, texture, n, 1.0f, 2.0f, 0.0f, 1.0f);
    gpuMultiply(H, texture, H, n);
    if (params.haloFreeSharpening) {
      gpuDivideOffset(H, L, spare, 1e-4f, n);
      // The reciprocal of the processor's limit 1.33 / (1 + c36): c36 = 1 gives about 1.504.
      runMathKernel49(H, spare, H, (1.0f + c36) / 1.33f, n);
    }
    // Added while output is still in units of sigma, so the last multiplication scales the
    // correction and the sharpening together.
    runMathKernel28(output, H, output, c36, n);
    item(7);
  }

  // 27. Back to sample units.
  gpuMultiply(output, noiseSigma, output, n);
}
