/*
 * Finds the windows of a plane with the least local detail, spread over brightness bins, and rates
 * how far each sample of an area looks like even noise without structure. The two entry points do
 * not call each other; they share the box passes built here from two directional filters. The
 * window search scores the samples, then repeatedly takes the smallest score and strikes out its
 * surroundings and full bins. The rating works on two pyramid levels: it splits each band into a
 * directional estimate and a residual, and multiplies weights from their local strengths into the
 * caller's map.
 */
#include "engine/filter/analysis/uniform_area_measurements.h"

#include <cmath>
#include <stdexcept>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/pyramid_geometry.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr uint32_t kDetailPlanesCode = 0x6C1F84D2u;
constexpr uint32_t kBinCountersCode = 0x19B7E64Au;
constexpr uint32_t kAreaPlanesCode = 0xD3405A9Eu;

// Detail value of samples that are no longer candidates; only values below
// it are picked.
constexpr float kTaken = 10000.0f;
constexpr float kBrightnessRange = 256.0f;

// The area measurement: quality index 3 of the directional tables, two levels.
constexpr int32_t kAreaQuality = 3;
constexpr int64_t kAreaLevels = 2;
constexpr int64_t kAreaWorkPlanes = 5;
constexpr float kRatioOffset = 1e-4f;
// Structure: best-direction estimate over residual, weight 1 at 0.8, 0 at 1.2.
constexpr float kStructureLow = 0.8f, kStructureHigh = 1.2f;
// Radius 2 is a 5 x 5 window and radius 10 below a 21 x 21 one, in samples of the current level.
constexpr int64_t kStructureRadius = 2;
// Uniformity: local residual over wide residual, weight 1 at 1.1, 0 at 1.5.
constexpr float kUniformityLow = 1.1f, kUniformityHigh = 1.5f;
constexpr int64_t kUniformityRadius = 10;
constexpr float kColumnAngle = 1.5707964f;

// Engine-allocator blocks freed at scope end, also when an exception passes.
class AllocatedBlocks {
 public:
  void* take(int64_t bytes, uint32_t code) { return blocks[count++] = Malloc(bytes, code); }
  ~AllocatedBlocks() {
    for (int i = count - 1; i >= 0; --i) freeMemory(blocks[i]);
  }

 private:
  void* blocks[4] = {};
  int count = 0;
};

// Rows then columns box passes over one plane size.
struct BoxPasses {
  DirectionalBoxFilter rows, columns;
  void init(int64_t width, int64_t height) {
    rows.init(width, height, 0.0f);
    columns.init(width, height, kColumnAngle);
  }
  void apply(const float* src, float* dst, float* temp, int64_t rowRadius, int64_t columnRadius,
             bool zeroPad) const {
    // src is fully read before dst is written, so dst may be src; temp must be a different plane
    // from both.
    rows.apply(src, temp, rowRadius, zeroPad);
    columns.apply(temp, dst, columnRadius, zeroPad);
  }
  void apply(const float* src, float* dst, float* temp, int64_t radius, bool zeroPad) const {
    apply(src, dst, temp, radius, radius, zeroPad);
  }
};

int64_t brightnessBin(float mean, int64_t bins) {
  // With 8 bins a mean of 100 gives 3.125, so bin 3; 256 and above go to bin 7.
  const float position = static_cast<float>(bins) * mean / kBrightnessRange;
  if (!(position >= 0.0f)) return 0;  // negative or not a number
  if (position >= static_cast<float>(bins)) return bins - 1;
  return static_cast<int64_t>(position);
}

}  // namespace

void computeLocalDetailMap(const float* plane, int64_t width, int64_t height, int64_t halfWidth,
                           int64_t halfHeight, int64_t blurRadius, int64_t bins, int64_t perBin,
                           int64_t* columns, int64_t* rows, float* means, float* scores) {
  if (width < 0 || height < 0 || halfWidth < 0 || halfHeight < 0 || blurRadius < 0 || bins < 0 || perBin < 0)
    throw std::invalid_argument("computeLocalDetailMap: negative size, radius or count");
  const int64_t total = bins * perBin;
  if (total > 0 && (!columns || !rows || !means || !scores))
    throw std::invalid_argument("computeLocalDetailMap: no candidate arrays");
  const int64_t n = width * height;
  if (n > 0 && !plane) throw std::invalid_argument("computeLocalDetailMap: no plane");

  int64_t found = 0;
  // At least one whole window must fit; otherwise nothing is searched and all output entries
  // become -1.
  const bool hasInterior = n > 0 && width >= 2 * halfWidth + 1 && height >= 2 * halfHeight + 1;
  if (hasInterior && total > 0) {
    AllocatedBlocks blocks;
    const int64_t bytes = n * int64_t(sizeof(float));
    auto* detail = static_cast<float*>(blocks.take(bytes, kDetailPlanesCode));
    auto* temp = static_cast<float*>(blocks.take(bytes, kDetailPlanesCode));
    auto* mean = static_cast<float*>(blocks.take(bytes, kDetailPlanesCode));
    auto* binCounts = static_cast<int64_t*>(blocks.take(bins * int64_t(sizeof(int64_t)), kBinCountersCode));

    BoxPasses box;
    box.init(width, height);
    // detail = plane - blur; D = RMS over the window of its 3 x 3 mean.
    box.apply(plane, detail, temp, blurRadius, false);
    // Each step overwrites a plane the previous one has consumed: detail holds the blur, then the
    // difference, then the window energy, and mean carries the 3 x 3 means until it is refilled
    // with window brightness.
    subtractArrays(plane, detail, detail, n);
    box.apply(detail, mean, temp, 1, true);
    squareArray(mean, mean, n);
    box.apply(mean, detail, temp, halfWidth, halfHeight, true);
    sqrtAbsArray(detail, detail, n);
    float* score = detail;
    box.apply(plane, mean, temp, halfWidth, halfHeight, false);

    for (int64_t b = 0; b < bins; ++b) binCounts[b] = 0;
    const int64_t firstRow = halfHeight, lastRow = height - 1 - halfHeight;
    const int64_t firstColumn = halfWidth, lastColumn = width - 1 - halfWidth;
    // Each round rescans the whole interior. Scores are only ever raised to kTaken, so the results
    // come out in non-descending score order.
    for (; found < total; ++found) {
      // Smallest score, scanning up from the last interior row and leftwards
      // within a row: on ties the lower row, then the further right, wins.
      float best = kTaken;
      int64_t bestRow = -1, bestColumn = -1;
      for (int64_t y = lastRow; y >= firstRow; --y) {
        const float* row = score + y * width;
        for (int64_t x = lastColumn; x >= firstColumn; --x) {
          if (row[x] < best) {
            best = row[x];
            bestRow = y;
            bestColumn = x;
          }
        }
      }
      if (bestRow < 0) break;
      const float windowMean = mean[bestRow * width + bestColumn];
      columns[found] = bestColumn;
      rows[found] = bestRow;
      means[found] = windowMean;
      scores[found] = best;

      // No later candidate overlaps this window.
      const int64_t y0 = bestRow - halfHeight > 0 ? bestRow - halfHeight : 0;
      const int64_t y1 = bestRow + halfHeight < height - 1 ? bestRow + halfHeight : height - 1;
      const int64_t x0 = bestColumn - halfWidth > 0 ? bestColumn - halfWidth : 0;
      const int64_t x1 = bestColumn + halfWidth < width - 1 ? bestColumn + halfWidth : width - 1;
      // Strikes out centres up to halfWidth columns and halfHeight rows away: with halfWidth 8 the
      // next pick in the same row is at least 9 columns off.
      for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) score[y * width + x] = kTaken;

      // A full brightness bin takes no more candidates.
      const int64_t bin = brightnessBin(windowMean, bins);
      if (++binCounts[bin] == perBin) {
        // With 8 bins, filling bin 3 strikes out the samples with a window mean in 96..128, both
        // ends included. The end bins are open outwards because brightnessBin clamps values beyond
        // the range into them.
        const float lo = static_cast<float>(bin) * kBrightnessRange / static_cast<float>(bins);
        const float hi = static_cast<float>(bin + 1) * kBrightnessRange / static_cast<float>(bins);
        const bool openBelow = bin == 0, openAbove = bin == bins - 1;
        for (int64_t i = 0; i < n; ++i) {
          const float m = mean[i];
          if ((openBelow || m >= lo) && (openAbove || m <= hi)) score[i] = kTaken;
        }
      }
    }
  }
  for (int64_t g = found; g < total; ++g) {
    columns[g] = -1;
    rows[g] = -1;
    means[g] = -1.0f;
    scores[g] = -1.0f;
  }
}

// weights is read and multiplied, so the caller must fill it first; lowPass gets the upsampled
// next level and residualRms the 3 x 3 residual RMS, both from the full-size level only. All three
// hold width * height floats.
void measureAreaPyramidStats(const float* plane, float* weights, float* lowPass, float* residualRms,
                             int64_t width, int64_t height, const NoiseParameters* model,
                             GrowingMemoryStack* stack) {
  // Two halvings are needed, 4 to 2 to 1, because band 1 is taken against level 2.
  if (width < 4 || height < 4) throw std::invalid_argument("measureAreaPyramidStats: area under 4 x 4 samples");
  if (!plane || !weights || !lowPass || !residualRms || !model || !stack)
    throw std::invalid_argument("measureAreaPyramidStats: missing plane, record or stack");

  const DirectionalQualityRecord& rec = directionalQualityTable[kAreaQuality];
  const int64_t D = rec.directionCount;
  const int64_t radius = rec.scales[0].radius;
  const int64_t energyRadius = rec.scales[0].energyRadius;
  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);
  // Rounded up to a multiple of 4 floats: 5 x 5 = 25 samples take 28. The same spacing separates
  // the directional planes.
  const int64_t slot = (width * height + 3) & ~int64_t{3};
  const int64_t bytes = slot * int64_t(sizeof(float));

  MemoryStackScope scope(stack);
  float *work = nullptr, *kPlanes = nullptr, *iPlanes = nullptr, *selected = nullptr, *largest = nullptr,
        *residual = nullptr;
  uint8_t* indices = nullptr;
  scope.take(kAreaPlanesCode, &work, kAreaWorkPlanes * bytes, &kPlanes, D * bytes, &iPlanes, D * bytes, &selected,
             bytes, &largest, bytes, &residual, bytes, &indices, slot, nullptr);
  float* level1 = work;
  float* band = work + slot;
  float* t0 = work + 2 * slot;
  float* t1 = work + 3 * slot;
  float* t2 = work + 4 * slot;

  BoxPasses box;
  DirectionalBoxFilter directions[kMaxDirections];
  auto directionalMean = [&](int64_t d, const float* src, float* dst, float* temp) {
    // A direction without a valid parent gets one pass; the others are smoothed along their own
    // line and then along the parent's, through temp.
    const int64_t parent = rec.parentDirection[d];
    if (parent < 0 || parent >= D) {
      directions[d].apply(src, dst, radius, true);
      return;
    }
    directions[d].apply(src, temp, radius, true);
    directions[parent].apply(temp, dst, rec.parentRadius[d], true);
  };
  // A level-p plane in t1 brought to full size and multiplied into weights.
  auto applyWeight = [&](int64_t p, float* map) {
    // Overwrites both map and t2 when p is above 0, so map must have full-size room and must not
    // be t2.
    for (int64_t s = p; s > 0; --s) {
      upsamplePlane2x(map, t2, geometry.width[s], geometry.height[s], geometry.widthOdd[s - 1],
                      geometry.heightOdd[s - 1]);
      copyMemory(map, t2, geometry.size[s - 1] * int64_t(sizeof(float)), false);
    }
    multiplyArrays(weights, map, weights, width * height);
  };

  for (int64_t p = 0; p < kAreaLevels; ++p) {
    const int64_t w = geometry.width[p], h = geometry.height[p], n = geometry.size[p];
    const float* level = p == 0 ? plane : level1;
    box.init(w, h);
    for (int64_t d = 0; d < D; ++d) directions[d].init(w, h, rec.angles[d]);

    // Band p; the next level comes from the 3 x 3 blurred level.
    box.apply(level, t1, t0, 1, false);
    // Level 1 is still needed for the subtraction at p = 1, so its successor goes to t2, and the
    // upsampled form goes to t0 so that lowPass keeps the result of level 0.
    float* next = p == 0 ? level1 : t2;
    downsamplePlane2x(t1, next, w, h);
    float* upsampled = p == 0 ? lowPass : t0;
    upsamplePlane2x(next, upsampled, geometry.width[p + 1], geometry.height[p + 1], geometry.widthOdd[p],
                    geometry.heightOdd[p]);
    subtractArrays(level, upsampled, band, n);

    // Directional estimates and their normalised energies.
    for (int64_t d = 0; d < D; ++d) {
      float* k = kPlanes + d * slot;
      float* energy = iPlanes + d * slot;
      directionalMean(d, band, k, t0);
      squareArray(k, t1, n);
      box.apply(t1, t1, t0, energyRadius, true);
      sqrtAbsArray(t1, energy, n);
      // Dividing by the model's noise makes directions comparable: RMS 3 against a noise of 1.5
      // gives 2 and beats RMS 4 against 4, which gives 1. The magnitude is used since extrapolated
      // values are negative.
      scaleArray(energy, energy, n, 1.0f / std::fabs(model->fineDirectional(kAreaQuality, p, d)));
      if (rec.doubleSmoothing) {
        // Smooths what the first pass left out and adds it back; the energy above comes from the
        // first pass alone.
        subtractArrays(band, k, t1, n);
        directionalMean(d, t1, t2, t0);
        addArrays(k, t2, k, n);
      }
    }
    argMaxAcrossPlanes(iPlanes, indices, largest, n, slot, static_cast<int32_t>(D));
    for (int64_t i = 0; i < n; ++i) selected[i] = kPlanes[int64_t(indices[i]) * slot + i];
    subtractArrays(band, selected, residual, n);

    if (p == 0) {
      squareArray(residual, t0, n);
      box.apply(t0, t0, t1, 1, true);
      sqrtAbsArray(t0, residualRms, n);
    }

    // Structure weight from B / A, A the residual's and B the estimate's RMS.
    squareArray(residual, t0, n);
    box.apply(t0, t0, t1, kStructureRadius, true);
    sqrtAbsArray(t0, t0, n);  // A
    squareArray(selected, t1, n);
    box.apply(t1, t1, t2, kStructureRadius, true);
    sqrtAbsArray(t1, t1, n);  // B
    // A ratio B / A of 1.0 gives weight 0.5; a directional estimate much stronger than the
    // residual means structure and gives 0.
    divideOffsetArrays(t1, t0, t1, n, kRatioOffset);
    remapRangeClampArray(t1, t1, n, kStructureLow, kStructureHigh, 1.0f, 0.0f);
    // t1 and t2 are used up here, but t0 keeps A for the uniformity ratio.
    applyWeight(p, t1);

    // Uniformity weight from A / C, C the residual's RMS over a wide window.
    squareArray(residual, t1, n);
    box.apply(t1, t1, t2, kUniformityRadius, false);
    sqrtAbsArray(t1, t1, n);  // C
    // A ratio A / C of 1.3 gives 0.5. A residual far stronger than its 21 x 21 surroundings gives
    // 0, and since the weights multiply, a zero from either test or level is final.
    divideOffsetArrays(t0, t1, t1, n, kRatioOffset);
    remapRangeClampArray(t1, t1, n, kUniformityLow, kUniformityHigh, 1.0f, 0.0f);
    applyWeight(p, t1);
  }
}
