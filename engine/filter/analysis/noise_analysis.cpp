#include "engine/filter/analysis/noise_analysis.h"

#include <cmath>
#include <stdexcept>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/statistics.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr uint32_t kAnalysisPlanesCode = 0x4E8A31C7u;
constexpr uint32_t kLevelPlanesCode = 0x27D95B03u;

constexpr int64_t kMaxAnalysisLevels = 5;
constexpr int64_t kWorkPlanes = 4;
// Level statistics: region margin (analysis / level-only analysis) and the
// quantile block, whose region needs 8 x block samples.
constexpr int64_t kLevelMargin = 4;
constexpr int64_t kLevelOnlyMargin = 2;
constexpr int64_t kLevelBlock = 4;
constexpr float kHighFraction = 0.99f;
constexpr float kMedianFraction = 0.5f;
// Added to every measured value, so that a measured value is never 0.
constexpr float kMeasuredOffset = 1e-6f;
constexpr float kInitialLevelRatio = 0.5f;
// Signal limits relative to the level's reference noise magnitude.
constexpr float kLevelFactor[kMaxAnalysisLevels] = {1.06f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kFineLimit = 1.1f;
constexpr float kWideLimit = 1.25f;
constexpr float kColumnAngle = 1.5707964f;
constexpr int64_t kScaleSteps = NoiseParameters::kScaleStepCount;

int64_t roundUp4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// 0.99-quantile (or `fraction`) of a map's inner region plus the measured
// offset; the region's samples are packed into `packed` first.
float measureRegion(const float* map, int64_t mapWidth, const InnerRegion& region, float* packed, int64_t block,
                    float fraction = kHighFraction) {
  const LevelRegion rect{region.row, region.column, region.width, region.height, 0};
  copyRegionOut(map, mapWidth, rect, packed, 4);
  return estimateQuantile(packed, true, block, region.count, fraction) + kMeasuredOffset;
}

void initFilter(DirectionalBoxFilter& filter, int64_t width, int64_t height, float angle) {
  if (filter.width != width || filter.height != height || filter.angle != angle)
    filter.init(width, height, angle);
}

// The fine, best-direction, wide and middle stages of quality b give the same
// values as those of quality a when their settings agree.
bool sameFineAndMiddleStages(int32_t a, int32_t b) {
  const DirectionalQualityRecord& x = directionalQualityTable[a];
  const DirectionalQualityRecord& y = directionalQualityTable[b];
  if (x.doubleSmoothing != y.doubleSmoothing || x.directionCount != y.directionCount) return false;
  for (int64_t d = 0; d < x.directionCount; ++d)
    if (x.angles[d] != y.angles[d] || x.parentDirection[d] != y.parentDirection[d] ||
        x.parentRadius[d] != y.parentRadius[d])
      return false;
  for (int s = 0; s < 2; ++s)
    if (x.scales[s].radius != y.scales[s].radius || x.scales[s].energyRadius != y.scales[s].energyRadius ||
        x.regions[s].block != y.regions[s].block || x.regions[s].margin != y.regions[s].margin)
      return false;
  return wideRadius[a] == wideRadius[b] && wideRepeat[a] == wideRepeat[b] && wideBlock[a] == wideBlock[b] &&
         wideMargin[a] == wideMargin[b];
}

void checkArguments(const float* plane, int64_t width, int64_t height, const NoiseParameters* model) {
  if (width < 0 || height < 0) throw std::invalid_argument("noise analysis: negative plane size");
  if (!model) throw std::invalid_argument("noise analysis: no noise model");
  if (!plane && width * height > 0) throw std::invalid_argument("noise analysis: no plane");
}

// One analysis of one plane: the band pyramid, its scratch planes and the
// filters set up for the current level.
class PlaneAnalysis {
 public:
  PlaneAnalysis(const float* plane, int64_t width, int64_t height, NoiseParameters& model, int64_t levelCount,
                GrowingMemoryStack* stack = nullptr)
      : plane(plane), model(model), levelCount(levelCount), stack(stack) {
    computePyramidLevels(geometry, width, height);
    slot = roundUp4(width * height);
  }

  // Scratch planes (directionPlanes K and I planes each) from the stack.
  void takePlanes(MemoryStackScope& scope, uint32_t code, int64_t directionPlanes) {
    const int64_t bytes = slot * int64_t(sizeof(float));
    float* workBase = nullptr;
    scope.take(code, &bands, levelCount * bytes, &localRms, bytes, &workBase, kWorkPlanes * bytes, &kPlanes,
               directionPlanes * bytes, &iPlanes, directionPlanes * bytes, &selected,
               directionPlanes > 0 ? bytes : 0, &residual, directionPlanes > 0 ? bytes : 0, &indices,
               directionPlanes > 0 ? slot : 0, nullptr);
    for (int64_t i = 0; i < kWorkPlanes; ++i) work[i] = workBase + i * slot;
  }

  // Bands 0 .. levelCount - 1. The input plane is only read.
  void buildBands() {
    const float* level = plane;
    float* levelBuffers[2] = {work[0], work[1]};
    for (int64_t p = 0; p < levelCount; ++p) {
      const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
      if (n == 0) break;
      float* band = bandOf(p);
      const int64_t nw = geometry.width[p + 1], nh = geometry.height[p + 1];
      if (nw == 0 || nh == 0) {
        // No coarser level: the band is the level itself (never measured).
        copyMemory(band, level, n * int64_t(sizeof(float)), false);
        break;
      }
      float* next = levelBuffers[p & 1];
      setLevel(p);
      box(level, work[3], work[2], 1, false);
      downsamplePlane2x(work[3], next, w, h);
      upsamplePlane2x(next, work[2], nw, nh, geometry.widthOdd[p], geometry.heightOdd[p]);
      subtractArrays(level, work[2], band, n);
      level = next;
    }
  }

  // Level statistics of level p over the region of `margin`; false (nothing
  // written) when the region's margin had to shrink.
  bool measureLevel(int64_t p, int64_t margin, InnerRegion* region) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    selectInnerRegion(region, w, h, margin, kLevelBlock);
    if (n == 0 || region->reduced) return false;
    setLevel(p);
    squareArray(bandOf(p), work[0], n);
    box(work[0], work[0], work[1], 1, true);
    sqrtAbsArray(work[0], localRms, n);

    float* packed = work[0];
    const LevelRegion rect{region->row, region->column, region->width, region->height, 0};
    copyRegionOut(localRms, w, rect, packed, 4);
    const int64_t count = region->count;
    float mean = 0.0f;
    meanArray(packed, &mean, count);
    model.bandMean(p) = mean + kMeasuredOffset;
    model.bandHigh(p) = estimateQuantile(packed, true, kLevelBlock, count, kHighFraction) + kMeasuredOffset;
    model.bandMedian(p) = estimateQuantile(packed, true, kLevelBlock, count, kMedianFraction) + kMeasuredOffset;
    computeScaleVariation(packed, work[1], &model.bandVariation(p, 0), region->width, region->height);
    return true;
  }

  // Level statistics of analyzePlaneNoise for level p, with extrapolation and
  // the level ratio.
  bool levelStatistics(int64_t p, InnerRegion* region) {
    if (measureLevel(p, kLevelMargin, region)) {
      if (p > 0) {
        const float ratio = std::fabs(model.bandHigh(p) / model.bandHigh(p - 1));
        levelRatio = ratio > 1.0f ? 1.0f : (ratio >= 0.5f ? ratio : 0.5f);
      }
      return true;
    }
    if (p > 0) {
      extrapolate(NoiseParameters::bandMeanIndex(p), NoiseParameters::bandMeanIndex(p - 1));
      extrapolate(NoiseParameters::bandHighIndex(p), NoiseParameters::bandHighIndex(p - 1));
      extrapolate(NoiseParameters::bandMedianIndex(p), NoiseParameters::bandMedianIndex(p - 1));
      for (int64_t s = 0; s < kScaleSteps; ++s) model.bandVariation(p, s) = model.bandVariation(p - 1, s);
    }
    return false;
  }

  // Directional statistics of quality q at level p. With `copyFrom` >= 0 the
  // fine, best, wide and middle values are those of quality copyFrom at this
  // level (same settings, already measured), and only the coarse stage runs.
  void directionalStatistics(int64_t p, int32_t q, const InnerRegion& levelRegion, bool levelMeasured,
                             int32_t copyFrom) {
    const DirectionalQualityRecord& rec = directionalQualityTable[q];
    const int64_t D = rec.directionCount;
    const int64_t w = geometry.width[p], h = geometry.height[p];

    if (copyFrom >= 0) {
      for (int64_t d = 0; d < D; ++d) {
        model.fineDirectional(q, p, d) = model.fineDirectional(copyFrom, p, d);
        model.midDirectional(q, p, d) = model.midDirectional(copyFrom, p, d);
      }
      model.bestResidual(q, p) = model.bestResidual(copyFrom, p);
      model.wideResidual(q, p) = model.wideResidual(copyFrom, p);
    } else {
      InnerRegion fineRegion;
      const int64_t r1 = rec.scales[0].radius;
      selectInnerRegion(&fineRegion, w, h, rec.regions[0].margin, rec.regions[0].block);
      const bool fineRuns = levelMeasured && r1 > 0 && 2 * r1 < w && 2 * r1 < h && !fineRegion.reduced;
      if (fineRuns) {
        prepareDirections(rec, p);
        fineStage(p, q, rec, fineRegion);
        bestDirectionStage(p, q, D, levelRegion);
        wideStage(p, q);
      } else if (p > 0) {
        for (int64_t d = 0; d < D; ++d)
          extrapolate(NoiseParameters::fineDirectionalIndex(q, p, d),
                      NoiseParameters::fineDirectionalIndex(q, p - 1, d));
        extrapolate(NoiseParameters::bestResidualIndex(q, p), NoiseParameters::bestResidualIndex(q, p - 1));
        extrapolate(NoiseParameters::wideResidualIndex(q, p), NoiseParameters::wideResidualIndex(q, p - 1));
      }
    }

    const bool midRuns = copyFrom < 0 && scaleRuns(rec, 1, p);
    const bool coarseRuns = scaleRuns(rec, 2, p);
    if (midRuns || coarseRuns) {
      prepareDirections(rec, p);
      buildTwoBandSignal(p);
    }
    if (copyFrom < 0) {
      if (midRuns)
        middleStage(p, q, rec);
      else if (p > 0)
        extrapolateDirections(NoiseParameters::kMidDirectional, q, p, D);
    }
    if (coarseRuns)
      coarseStage(p, q, rec);
    else if (p > 0)
      extrapolateDirections(NoiseParameters::kCoarseDirectional, q, p, D);

    if (coarseRuns && blockMatchingEnabled[q]) blockMatchingStage(p);
  }

  // The block-matching statistics of level p, from band p guided by
  // U = twice band p + band p + 1 upsampled + the coarse stage's selected
  // estimate. U is work[0] (the two-band signal), which the level no longer needs.
  void blockMatchingStage(int64_t p) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    float* u = work[0];
    addArrays(u, bandOf(p), u, n);
    addArrays(u, selected, u, n);
    SADFilterContext context;
    sadFilterPrepare(&context, w, h, stack);
    SADContextRelease release{&context};
    sadFilterAnalyseCPU(&context, bandOf(p), u, w, h, p, &model.sadFilterParams);
  }

  float levelRatio = kInitialLevelRatio;

 private:
  float* bandOf(int64_t p) const { return bands + p * slot; }

  void extrapolate(int64_t target, int64_t source) {
    model.values[target] = extrapolateLevelValue(model.values[source], levelRatio);
  }
  void extrapolateDirections(int64_t block, int32_t q, int64_t p, int64_t D) {
    for (int64_t d = 0; d < D; ++d) extrapolate(block + 80 * q + 16 * p + d, block + 80 * q + 16 * (p - 1) + d);
  }

  void setLevel(int64_t p) {
    initFilter(rows, geometry.width[p], geometry.height[p], 0.0f);
    initFilter(columns, geometry.width[p], geometry.height[p], kColumnAngle);
  }
  void prepareDirections(const DirectionalQualityRecord& rec, int64_t p) {
    setLevel(p);
    for (int64_t d = 0; d < rec.directionCount; ++d)
      initFilter(directions[d], geometry.width[p], geometry.height[p], rec.angles[d]);
  }

  // Box mean of (2r + 1) x (2r + 1) samples of the current level: rows into
  // temp, then columns into dst (which may be src).
  void box(const float* src, float* dst, float* temp, int64_t radius, bool zeroPad) const {
    rows.apply(src, temp, radius, zeroPad);
    columns.apply(temp, dst, radius, zeroPad);
  }

  // Mean along direction d, followed by the pass along its parent direction.
  void directionalMean(const DirectionalQualityRecord& rec, int64_t d, const float* src, float* dst, float* temp,
                       int64_t radius) const {
    const int64_t parent = rec.parentDirection[d];
    if (parent < 0 || parent >= rec.directionCount) {
      directions[d].apply(src, dst, radius, true);
      return;
    }
    directions[d].apply(src, temp, radius, true);
    directions[parent].apply(temp, dst, rec.parentRadius[d], true);
  }

  bool scaleRuns(const DirectionalQualityRecord& rec, int scale, int64_t p) const {
    const int64_t r = rec.scales[scale].radius;
    const int64_t w = geometry.width[p], h = geometry.height[p];
    if (r <= 0 || 2 * r >= w || 2 * r >= h) return false;
    InnerRegion region;
    selectInnerRegion(&region, w, h, rec.regions[scale].margin, rec.regions[scale].block);
    return !region.reduced;
  }

  // Per direction: the band smoothed along d with signal limited (K_d) and
  // its local energy (I_d), measured and then normalised.
  void fineStage(int64_t p, int32_t q, const DirectionalQualityRecord& rec, const InnerRegion& region) {
    const int64_t w = geometry.width[p], n = geometry.size[p];
    const int64_t r1 = rec.scales[0].radius, rL = rec.scales[0].energyRadius;
    const bool twice = rec.doubleSmoothing;
    const float hFactor = twice ? 0.75f : 1.0f;
    const float limit = std::fabs(model.bandHigh(p)) * kFineLimit * kLevelFactor[p] * hFactor;
    const float* band = bandOf(p);
    float* x = work[0];
    float* temp = work[1];
    float* limited = work[2];
    for (int64_t d = 0; d < rec.directionCount; ++d) {
      float* k = kPlanes + d * slot;
      float* energy = iPlanes + d * slot;
      directions[d].apply(band, x, r1, true);
      subtractArrays(band, x, x, n);
      if (twice) {
        squareArray(x, x, n);
        box(x, x, temp, 1, true);
        sqrtAbsArray(x, x, n);
      }
      limitByMagnitudeSquared(band, x, limited, n, limit);
      directionalMean(rec, d, limited, k, temp, r1);
      squareArray(k, x, n);
      box(x, x, temp, rL, true);
      if (twice) box(x, x, temp, rL, true);
      sqrtAbsArray(x, energy, n);
      if (twice) {
        subtractArrays(limited, k, x, n);
        directionalMean(rec, d, x, work[3], temp, r1);
        addArrays(k, work[3], k, n);
      }
      const float value = measureRegion(energy, w, region, x, rec.regions[0].block);
      model.fineDirectional(q, p, d) = value;
      scaleArray(energy, energy, n, 1.0f / value);
    }
  }

  // `selected` = the K plane of the largest I plane per sample (later
  // direction wins ties).
  void selectBestDirection(int64_t n, int64_t D) {
    argMaxAcrossPlanes(iPlanes, indices, work[1], n, slot, static_cast<int32_t>(D));
    for (int64_t i = 0; i < n; ++i) selected[i] = kPlanes[int64_t(indices[i]) * slot + i];
  }

  void bestDirectionStage(int64_t p, int32_t q, int64_t D, const InnerRegion& levelRegion) {
    const int64_t w = geometry.width[p], n = geometry.size[p];
    selectBestDirection(n, D);
    subtractArrays(bandOf(p), selected, residual, n);
    squareArray(residual, work[0], n);
    box(work[0], work[0], work[1], 1, true);
    box(work[0], work[0], work[1], 1, true);
    sqrtAbsArray(work[0], work[0], n);
    model.bestResidual(q, p) = measureRegion(work[0], w, levelRegion, work[1], kLevelBlock);
  }

  // RMS of the residual over a wide box, where the band's own local RMS does
  // not show signal.
  void wideStage(int64_t p, int32_t q) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    const int64_t rW = wideRadius[q];
    InnerRegion region;
    selectInnerRegion(&region, w, h, wideMargin[q], wideBlock[q]);
    if (rW > 0 && !region.reduced && 2 * rW < w && 2 * rW < h) {
      const float limit = std::fabs(model.bandHigh(p)) * kWideLimit * kLevelFactor[p];
      float* m = work[0];
      limitByMagnitudeSquared(residual, localRms, m, n, limit);
      squareArray(m, m, n);
      box(m, m, work[1], rW, true);
      if (wideRepeat[q]) box(m, m, work[1], rW, true);
      sqrtAbsArray(m, m, n);
      model.wideResidual(q, p) = measureRegion(m, w, region, work[1], wideBlock[q]);
    } else if (p > 0) {
      extrapolate(NoiseParameters::wideResidualIndex(q, p), NoiseParameters::wideResidualIndex(q, p - 1));
    }
  }

  // U (work[0]) = band p + band p + 1 upsampled (band p alone at the last
  // analysed level); V = (U + its 3 x 3 mean) / 2 at level 0 (work[1]), else U.
  void buildTwoBandSignal(int64_t p) {
    const int64_t n = geometry.size[p];
    float* u = work[0];
    const bool haveNext = p + 1 < levelCount && geometry.size[p + 1] > 0;
    if (haveNext) {
      upsamplePlane2x(bandOf(p + 1), work[2], geometry.width[p + 1], geometry.height[p + 1],
                      geometry.widthOdd[p], geometry.heightOdd[p]);
      addArrays(bandOf(p), work[2], u, n);
    } else {
      copyMemory(u, bandOf(p), n * int64_t(sizeof(float)), false);
    }
    twoBand = u;
    if (p == 0) {
      box(u, work[3], work[2], 1, true);
      linearCombineArrays(u, work[3], work[1], n, 0.5f, 0.5f);
      twoBandMean = work[1];
    } else {
      twoBandMean = u;
    }
  }

  // Energy of V along direction d with the scale's radius: the square root
  // of two successive box means of the squared directional mean, into out.
  // Uses work[2] and work[3].
  void scaleEnergy(const DirectionalQualityRecord& rec, int64_t d, int scale, float* out, int64_t n) const {
    float* t1 = work[2];
    float* t2 = work[3];
    const int64_t er = rec.scales[scale].energyRadius;
    directionalMean(rec, d, twoBandMean, t2, t1, rec.scales[scale].radius);
    squareArray(t2, t2, n);
    box(t2, t2, t1, er, true);
    box(t2, t2, t1, er, true);
    sqrtAbsArray(t2, out, n);
  }

  void middleStage(int64_t p, int32_t q, const DirectionalQualityRecord& rec) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    InnerRegion region;
    selectInnerRegion(&region, w, h, rec.regions[1].margin, rec.regions[1].block);
    for (int64_t d = 0; d < rec.directionCount; ++d) {
      scaleEnergy(rec, d, 1, work[3], n);
      model.midDirectional(q, p, d) = measureRegion(work[3], w, region, work[2], rec.regions[1].block);
    }
  }

  // As the middle stage with the coarse radius; each K_d becomes U smoothed
  // along d with half that radius, and the largest energy selects it.
  void coarseStage(int64_t p, int32_t q, const DirectionalQualityRecord& rec) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    InnerRegion region;
    selectInnerRegion(&region, w, h, rec.regions[2].margin, rec.regions[2].block);
    const int64_t halfRadius = rec.scales[2].radius / 2;
    for (int64_t d = 0; d < rec.directionCount; ++d) {
      float* energy = iPlanes + d * slot;
      scaleEnergy(rec, d, 2, energy, n);
      model.coarseDirectional(q, p, d) = measureRegion(energy, w, region, work[2], rec.regions[2].block);
      directionalMean(rec, d, twoBand, kPlanes + d * slot, work[2], halfRadius);
    }
    selectBestDirection(n, rec.directionCount);
  }

  const float* plane;
  NoiseParameters& model;
  int64_t levelCount;
  GrowingMemoryStack* stack;  // the caller's, for the block-matching stage
  PyramidGeometry geometry{};
  int64_t slot = 0;

  float* bands = nullptr;
  float* localRms = nullptr;
  float* work[kWorkPlanes] = {};
  float* kPlanes = nullptr;
  float* iPlanes = nullptr;
  float* selected = nullptr;
  float* residual = nullptr;
  uint8_t* indices = nullptr;
  const float* twoBand = nullptr;
  const float* twoBandMean = nullptr;

  DirectionalBoxFilter rows, columns;
  DirectionalBoxFilter directions[kMaxDirections];
};

}  // namespace

void analyzePlaneNoise(const float* plane, int64_t width, int64_t height, NoiseParameters* model,
                       int64_t levelCount, int32_t quality, GrowingMemoryStack* stack) {
  checkArguments(plane, width, height, model);
  if (levelCount < 1 || levelCount > kMaxAnalysisLevels)
    throw std::invalid_argument("analyzePlaneNoise: level count outside 1..5");
  if (quality < -1 || quality >= kQualityIndexCount)
    throw std::invalid_argument("analyzePlaneNoise: quality index outside -1..4");
  if (!stack) throw std::invalid_argument("analyzePlaneNoise: no scratch stack");
  model->reset();
  if (width == 0 || height == 0) return;

  const int32_t firstQuality = quality < 0 ? 0 : quality;
  const int32_t lastQuality = quality < 0 ? int32_t(kQualityIndexCount - 1) : quality;
  int64_t directionPlanes = 0;
  for (int32_t q = firstQuality; q <= lastQuality; ++q)
    if (directionalQualityTable[q].directionCount > directionPlanes)
      directionPlanes = directionalQualityTable[q].directionCount;

  MemoryStackScope scope(stack);
  PlaneAnalysis analysis(plane, width, height, *model, levelCount, stack);
  analysis.takePlanes(scope, kAnalysisPlanesCode, directionPlanes);
  analysis.buildBands();
  for (int64_t p = 0; p < levelCount; ++p) {
    InnerRegion levelRegion;
    const bool measured = analysis.levelStatistics(p, &levelRegion);
    for (int32_t q = firstQuality; q <= lastQuality; ++q) {
      const int32_t copyFrom = q > firstQuality && sameFineAndMiddleStages(q - 1, q) ? q - 1 : -1;
      analysis.directionalStatistics(p, q, levelRegion, measured, copyFrom);
    }
  }
}

void analyzePlaneLevels(const float* plane, int64_t width, int64_t height, NoiseParameters* model) {
  checkArguments(plane, width, height, model);
  model->reset();
  if (width == 0 || height == 0) return;

  GrowingMemoryStack stack;
  MemoryStackScope scope(&stack);
  PlaneAnalysis analysis(plane, width, height, *model, kMaxAnalysisLevels);
  analysis.takePlanes(scope, kLevelPlanesCode, 0);
  analysis.buildBands();
  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);
  for (int64_t p = 0; p < kMaxAnalysisLevels; ++p) {
    if (geometry.width[p] < 3 || geometry.height[p] < 3) break;
    InnerRegion region;
    if (!analysis.measureLevel(p, kLevelOnlyMargin, &region)) break;
  }
}

void computeScaleVariation(const float* map, float* scratch, float* out, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return;
  float mean = 0.0f;
  meanArray(map, &mean, width * height);
  const float* current = map;
  float* free = scratch;
  int64_t w = width, h = height;
  for (int64_t s = 0; w * h >= 4 && mean != 0.0f; ++s) {
    float rms = 0.0f;
    rmsDeviation(current, &rms, w * h, mean);
    out[s] = static_cast<float>(static_cast<double>(rms) / static_cast<double>(mean));
    if (s + 1 == kScaleSteps || (w / 2) * (h / 2) < 4) break;
    downsamplePlane2x(current, free, w, h);
    current = free;
    w /= 2;
    h /= 2;
    free += w * h;
  }
}
