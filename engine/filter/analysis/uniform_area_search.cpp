// The uniform-area search (FilterEngine::findUniformArea) and its
// brightness-noise curve (FilterEngine::measureBrightnessNoiseCurve,
// accumulateBrightnessNoise).
#include "engine/filter/analysis/uniform_area_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/filter/analysis/area_uniformity.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_calibration.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/filter/analysis/uniform_area_measurements.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/linear_interpolator.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/statistics.h"

namespace {

constexpr uint32_t kSearchMapsCode = 0x2E6A91C4u;
constexpr uint32_t kSearchPlanesCode = 0x2E6A91C5u;
constexpr uint32_t kCurveTileCode = 0x2E6A91C6u;

// Coarse brightness map: cells of M x M samples, at most 262,144 cells.
constexpr int64_t kStartCellSize = 8;
constexpr int64_t kMaxCells = 262144;
constexpr int64_t kMinCellsPerSide = 4;
// The curve's tiles.
constexpr int64_t kCurveTile = 96;
// Border samples take part in the filtering of a tile but are not counted there: the sums run only
// over the tile's inner rectangle.
constexpr int64_t kCurveBorder = 12;
constexpr int64_t kCurveMinTile = 48;
constexpr int64_t kSamplesPerCurveCount = 1024;  // a bin needs frame samples / 1024 counts
constexpr float kBrightnessRange = 256.0f;
constexpr float kCurveWeightLimit = 0.5f;
// Clipping.
constexpr int64_t kClipBlock = 16;
// Compared with the fractions from clippedFractions in two places: for the 16 x 16 blocks of the
// curve's tiles and for whole candidate areas.
constexpr float kClippedLimit = 0.33f;
// Above this share in any channel a candidate stays in the race, but its score doubles.
constexpr float kSoftClipLimit = 0.1f;
// Candidates.
constexpr int64_t kDetailBins = 16;
constexpr int64_t kPerBin = 4;
constexpr int64_t kCandidates = kDetailBins * kPerBin;
// Start value of the best score. A candidate must score below it to be taken at all, so a search
// whose candidates all reach 10000 or more ends with uarNoArea.
constexpr float kNoScore = 10000.0f;
// Lower bound for the divisor curveValue in uniformAreaScore; candidates below it are skipped
// before the division.
constexpr float kMinCurveValue = 1e-6f;
constexpr float kUniformLimit = 2.0f;
constexpr int64_t kMinLargeSide = 128;
constexpr int64_t kWalkLevels = 5;
// Blur radius in frame samples. The search divides it by the cell size, since the detail map works
// on cells: 16 / 8 gives a radius of 2 cells.
constexpr int64_t kBlurSpan = 16;

// Area sizes by the frame's pixel count: a row applies up to its bound.
struct AreaSizeRow {
  int64_t upperBound;
  int64_t count;
  int64_t sizes[8];
  float weights[7];
};
// Weights multiply a score where lower is better, so they rise as areas shrink. In the first row a
// 48-sample area carries 6.0 against 1.0 for 320: all else equal, its raw score must be below a
// sixth of the larger one's to win. Bounds must ascend, because the plan takes the first row whose
// bound is not exceeded.
constexpr AreaSizeRow kAreaSizeRows[3] = {
    {2621440, 6, {320, 192, 128, 96, 64, 48, 0}, {1.0f, 1.15f, 1.33f, 2.0f, 4.0f, 6.0f}},
    {10485760, 7, {512, 320, 192, 128, 96, 64, 48, 0}, {1.0f, 1.15f, 1.25f, 2.0f, 4.0f, 6.0f, 8.0f}},
    {INT64_MAX, 7, {512, 320, 192, 128, 96, 64, 48, 0}, {1.15f, 1.33f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f}},
};

// Engine-allocator blocks freed however the call ends.
struct Blocks {
  std::vector<void*> list;
  // Takes a count of floats, not bytes. The block belongs to this object, so callers must not free
  // the pointer or use it after the object is gone.
  float* take(int64_t floats, uint32_t code) {
    list.push_back(Malloc(floats * static_cast<int64_t>(sizeof(float)), code));
    return static_cast<float*>(list.back());
  }
  ~Blocks() {
    for (auto it = list.rbegin(); it != list.rend(); ++it) freeMemory(*it);
  }
};

// Means of M x M cells on the 0..255 scale; a partial last column or row of
// cells is not used.
template <class T>
void cellMeans(const T* plane, int64_t width, int64_t cell, int64_t columns, int64_t rows, double scale, float* out) {
  const double norm = scale / static_cast<double>(cell * cell);
  for (int64_t j = 0; j < rows; ++j) {
    for (int64_t i = 0; i < columns; ++i) {
      double sum = 0.0;
      const T* start = plane + j * cell * width + i * cell;
      for (int64_t r = 0; r < cell; ++r) {
        const T* row = start + r * width;
        for (int64_t c = 0; c < cell; ++c) sum += static_cast<double>(row[c]);
      }
      out[j * columns + i] = static_cast<float>(sum * norm);
    }
  }
}

void planeCellMeans(const Image& frame, int k, int64_t cell, int64_t columns, int64_t rows, float* out) {
  switch (frame.sampleType) {
    case stUInt8:
      cellMeans(static_cast<const uint8_t*>(frame.planes[k]), frame.width, cell, columns, rows, 1.0, out);
      break;
    case stUInt16:
      // No scale or cell counts are passed here, yet the result is read as columns x rows means
      // like those of the other branches, so blockMeansU16 has to produce that same layout and the
      // 0..255 scale.
      blockMeansU16(static_cast<const uint16_t*>(frame.planes[k]), out, frame.width, frame.height, cell);
      break;
    default:
      cellMeans(static_cast<const float*>(frame.planes[k]), frame.width, cell, columns, rows, 1.0, out);
      break;
  }
}

// Value at k of the line fitted through count valid points starting at first.
double lineValue(const double* xs, const double* ys, int64_t first, int64_t count, double k) {
  double c[2] = {0.0, 0.0};
  fitPolynomialD(xs + first, ys + first, count, c, 2);
  return evalPolynomial(c, 2, k);
}

}  // namespace

int32_t uniformAreaResultCode(int32_t code) {
  switch (code) {
    case uarNoArea: return 4;
    case uarSmallArea: return 8;
    case uarNotUniform: return 16;
    case uarClipped: return 32;
    case uarCancelled: return 2;
    default: return 1;
  }
}

// Picks the cell size first, then the size row by pixel count, then drops leading sizes that do
// not fit. The plan is cleared before the checks, so a false return leaves it at its defaults with
// null pointers.
bool planUniformAreaSearch(int64_t width, int64_t height, UniformAreaPlan* plan) {
  if (!plan) throw std::invalid_argument("planUniformAreaSearch: missing output");
  *plan = UniformAreaPlan{};
  if (width < 1 || height < 1) return false;
  int64_t M = kStartCellSize;
  int64_t K = width / M, L = height / M;
  // A 6000 x 4000 frame starts with 750 x 500 = 375,000 cells, has 666 x 444 = 295,704 at cell
  // size 9 and stops at 10 with 600 x 400 = 240,000. A long, thin frame may stop earlier, with
  // more than kMaxCells, once one side is down to 4 cells.
  while (K * L > kMaxCells && K > kMinCellsPerSide && L > kMinCellsPerSide) {
    ++M;
    K = width / M;
    L = height / M;
  }
  if (K == 0 || L == 0) return false;
  const int64_t P = width * height;
  int32_t r = 0;
  while (r < 2 && P > kAreaSizeRows[r].upperBound) ++r;
  const AreaSizeRow& row = kAreaSizeRows[r];
  int64_t start = 0;
  while (start < row.count && (row.sizes[start] > width || row.sizes[start] > height)) ++start;
  if (start == row.count) return false;
  plan->cellSize = M;
  plan->columns = K;
  plan->rows = L;
  plan->sizeRow = r;
  // For a 400 x 300 frame the first row applies, 320 does not fit in the height, and the plan
  // starts at 192 with five sizes and the weight 1.15. Sizes and weights must be shifted by the
  // same start.
  plan->sizeCount = row.count - start;
  plan->sizes = row.sizes + start;
  plan->sizeWeights = row.weights + start;
  return true;
}

float uniformAreaScore(const NoiseParameters models[3], const float nonUniformity[3], float curveValue, float level,
                       float sizeWeight, int nClipped, bool softClip) {
  // Level walk: the levels all three models hold, finest first.
  float previous = 0.0f, total = 0.0f, ratioSum = 0.0f;
  int64_t walked = 0;
  for (int64_t lv = 0; lv < kWalkLevels; ++lv) {
    // The first level missing in any model ends the walk, even if a coarser one is set, because
    // the ratios below need neighbouring levels.
    if (models[0].bandMean(lv) == NoiseParameters::kNotSet || models[1].bandMean(lv) == NoiseParameters::kNotSet ||
        models[2].bandMean(lv) == NoiseParameters::kNotSet) {
      break;
    }
    const float X =
        std::fabs(models[0].bandMean(lv)) + std::fabs(models[1].bandMean(lv)) + std::fabs(models[2].bandMean(lv));
    // Each level counts twice as much as the one before, so band means that halve from level to
    // level contribute equally. Means of 8, 4 and 2 give 8 + 2 * 4 + 4 * 2 = 24.
    total += std::ldexp(1.0f, static_cast<int>(lv)) * X;
    // The finest level has no predecessor, so n levels give n - 1 ratios, which is why the mean
    // below divides by n - 1.
    if (lv > 0) ratioSum += previous / X;
    previous = X;
    ++walked;
  }
  // The level terms divide by n - 1.
  if (walked < 2) return -1.0f;
  const float levels1 = static_cast<float>(walked - 1);
  // Penalises a spectrum that falls by less than half per level. With 8, 4, 2 the mean ratio is 2
  // and cX is 0; with equal means it is 1, cX is 1 and the last factor of the score becomes 3.
  const float cX = std::max(0.0f, 2.0f - ratioSum / levels1);
  // A product, so each factor scales the whole score. One clipped channel multiplies it by 5; a
  // mean level of 96 is neutral, and 224 gives 128 / 512 + 1 = 1.25. Dividing by the curve value
  // measures the candidate against the noise expected at its brightness, so dark and bright areas
  // can be compared.
  return sizeWeight * (4.0f * static_cast<float>(nClipped) + 1.0f) * (std::fabs(level - 96.0f) / 512.0f + 1.0f) *
         (nonUniformity[0] * nonUniformity[1] * nonUniformity[2] * total / levels1 / curveValue) *
         ((softClip ? 1.0f : 0.0f) + 1.0f) * (1.0f + 2.0f * cX);
}

// Fills from the inside out: gaps between valid bins come from a least-squares polynomial through
// all of them, and the two ends are then extended separately. Valid bins keep their values. Zero
// and negative values both count as gaps.
void completeBrightnessBins(double* bins, int64_t binCount) {
  const int64_t B = binCount;
  std::vector<double> xs, ys;
  for (int64_t k = 0; k < B; ++k) {
    if (bins[k] > 0.0) {
      xs.push_back(static_cast<double>(k));
      ys.push_back(bins[k]);
    }
  }
  const auto m = static_cast<int64_t>(xs.size());
  if (m < 2) {
    const double v = m == 1 ? ys[0] : 1.0;
    for (int64_t k = 0; k < B; ++k) bins[k] = v;
    return;
  }
  if (m >= B) return;
  const auto F = static_cast<int64_t>(xs.front());
  const auto V = static_cast<int64_t>(xs.back());

  double c[3] = {0.0, 0.0, 0.0};
  // A parabola needs three points; with two valid bins a line is used instead.
  const int terms = m >= 3 ? 3 : 2;
  fitPolynomialD(xs.data(), ys.data(), m, c, terms);
  for (int64_t k = F + 1; k < V; ++k) {
    if (!(bins[k] > 0.0)) bins[k] = evalPolynomial(c, terms, static_cast<double>(k));
  }

  const int64_t endPoints = std::min<int64_t>(3, m);
  if (F >= 1) {
    // At the low end a line is extended only over a short gap; a longer one repeats the first
    // valid value. With 8 bins, F = 2 gives 6 < 8 and a line, F = 3 gives 9 and a constant.
    const bool line = 3 * F < B;
    for (int64_t k = F - 1; k >= 0; --k) {
      const double v = line ? lineValue(xs.data(), ys.data(), 0, endPoints, static_cast<double>(k)) : ys.front();
      // A line can drop to zero or below, which is no usable noise value. The inner neighbour is
      // taken then; the loop runs outward from the valid bin, so that neighbour is already filled.
      bins[k] = v > 0.0 ? v : bins[k + 1];
    }
  }
  if (V + 1 < B) {
    // The mirrored rule for the bright end: with 8 bins, V = 5 gives 15 < 16 and a constant, V = 6
    // gives 18 and a line through the last valid points.
    const bool constant = 3 * V < 2 * B;
    for (int64_t k = V + 1; k < B; ++k) {
      const double v =
          constant ? ys.back() : lineValue(xs.data(), ys.data(), m - endPoints, endPoints, static_cast<double>(k));
      bins[k] = v > 0.0 ? v : bins[k - 1];
    }
  }
}

// Pulls tiles from the shared grid until none is left. For each it masks clipped blocks, lets
// measureAreaPyramidStats lower the mask at structure, and adds the residual noise of the
// remaining samples to the bin of their low-pass brightness. Grid, sums and counts are shared
// between workers; the stack must be the caller's own.
bool accumulateBrightnessNoise(FilterEngine* engine, const Image* frame, double* sums, int64_t* counts,
                               int64_t binCount, TileGrid* grid, GrowingMemoryStack* stack) {
  if (!engine || !frame || !sums || !counts || !grid || !stack || binCount < 1) {
    throw std::invalid_argument("accumulateBrightnessNoise: missing input");
  }
  if (!frame->hasBuffers || !frame->planes[0]) throw std::invalid_argument("accumulateBrightnessNoise: no frame");
  ensureSyntheticNoiseCalibration();
  const NoiseParameters& model = syntheticNoiseModel();
  const int64_t W = frame->width, H = frame->height;
  const int64_t bytes = frame->bytesPerSample;
  const float frameShare = 1.0f / (static_cast<float>(W) * static_cast<float>(H));
  const float binScale = static_cast<float>(binCount) / kBrightnessRange;

  for (;;) {
    if (engine->isCancelled()) return false;
    TileDescriptor* tile = grid->nextTile(0, 0, nullptr);
    if (!tile) return true;
    // Each tile sums into its own bins: the totals are then added in tile
    // order, the same whichever worker took which tile.
    const int64_t tileIndex = tile - grid->finestLevel().first;
    // The tile's slice of the shared arrays: with 8 bins, tile 5 writes entries 40 to 47 and no
    // other tile touches them, so no lock is needed.
    double* tileSums = sums + tileIndex * binCount;
    int64_t* tileCounts = counts + tileIndex * binCount;
    const int64_t x = tile->sourceX, y = tile->sourceY, w = tile->sourceWidth, h = tile->sourceHeight;
    const int64_t n = w * h;
    const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
    const int64_t blockBytes = kClipBlock * kClipBlock * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(stack);
    float *c0 = nullptr, *c1 = nullptr, *c2 = nullptr, *mask = nullptr, *luma = nullptr, *lowPass = nullptr,
          *residual = nullptr, *b0 = nullptr, *b1 = nullptr, *b2 = nullptr;
    scope.take(kCurveTileCode, &c0, planeBytes, &c1, planeBytes, &c2, planeBytes, &mask, planeBytes, &luma,
               planeBytes, &lowPass, planeBytes, &residual, planeBytes, &b0, blockBytes, &b1, blockBytes, &b2,
               blockBytes, nullptr);
    float* C[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
      const auto* start = static_cast<const uint8_t*>(frame->planes[c]) + (y * W + x) * bytes;
      convertSampleRect(start, frame->sampleType, W * bytes, C[c], stFloat, w * static_cast<int64_t>(sizeof(float)),
                        w, h);
    }
    std::fill(mask, mask + n, 1.0f);

    // Blocks with a clipped channel carry no weight; the last block of a row
    // or column ends at the tile's edge.
    const int64_t bw = std::min(kClipBlock, w), bh = std::min(kClipBlock, h);
    float* B[3] = {b0, b1, b2};
    Image block;
    block.attach(b0, b1, b2, nullptr, bw, bh, stFloat, false);
    for (int64_t by = 0; by < h; by += bh) {
      // In a tile 100 samples wide the last block starts at 84 instead of 96 and overlaps its
      // neighbour. That does no harm, since blocks only ever set the mask to zero.
      const int64_t top = std::min(by, h - bh);
      for (int64_t bx = 0; bx < w; bx += bw) {
        const int64_t left = std::min(bx, w - bw);
        for (int c = 0; c < 3; ++c) {
          for (int64_t r = 0; r < bh; ++r) {
            std::memcpy(B[c] + r * bw, C[c] + (top + r) * w + left, static_cast<size_t>(bw) * sizeof(float));
          }
        }
        float f[3] = {0.0f, 0.0f, 0.0f};
        block.clippedFractions(&f[0], &f[1], &f[2]);
        if (f[0] > kClippedLimit || f[1] > kClippedLimit || f[2] > kClippedLimit) {
          for (int64_t r = 0; r < bh; ++r) std::fill_n(mask + (top + r) * w + left, bw, 0.0f);
        }
      }
    }

    extractLumaPlane(c0, c1, c2, luma, n);
    // The mask is multiplied in place, so blocks zeroed above stay at zero whatever weight the
    // structure test gives them.
    measureAreaPyramidStats(luma, mask, lowPass, residual, w, h, &model, stack);

    const int64_t ix = tile->leftBorder, iy = tile->topBorder, iw = tile->destWidth, ih = tile->destHeight;
    for (int64_t r = iy; r < iy + ih; ++r) {
      for (int64_t c = ix; c < ix + iw; ++c) {
        const int64_t i = r * w + c;
        // Written as a negated comparison so that a NaN weight is skipped too.
        if (!(mask[i] >= kCurveWeightLimit)) continue;
        // With 8 bins the scale is 1/32, so a brightness of 100 falls into bin 3. The clamp keeps
        // low-pass values below 0 or from 256 up inside the tile's slice.
        const auto bin = std::clamp<int64_t>(static_cast<int64_t>(lowPass[i] * binScale), 0, binCount - 1);
        tileSums[bin] += residual[i];
        tileCounts[bin] += 1;
      }
    }
    scope.releaseAll();
    // Adds the tile's inner share of the frame times passWeight, which the caller must set before
    // the pass.
    engine->addProgress(static_cast<float>(ih) * engine->passWeight * static_cast<float>(iw) * frameShare);
  }
}

// The body lives in this source file, so each curve type needs its own explicit instantiation
// below.
template <class Curve>
bool FilterEngine::measureBrightnessNoiseCurve(const Image& frame, Curve* curve) {
  if (!curve || !frame.hasBuffers) throw std::invalid_argument("measureBrightnessNoiseCurve: missing input");
  constexpr int64_t B = kBrightnessNoiseBins;
  const int64_t W = frame.width, H = frame.height;
  const int64_t R = passWorkerCount();
  // One stack per worker: each tile's scratch is taken and released on it without locking.
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[R]);
  int64_t binCount = B;
  ensureSyntheticNoiseCalibration();

  SpatialTileGrid grid;
  if (!grid.layout(W, H, kCurveTile, kCurveTile, kCurveBorder, kCurveMinTile, 0, 0, W, H, 1)) {
    throw std::invalid_argument("measureBrightnessNoiseCurve: no tile layout for this frame");
  }
  grid.resetForPass();
  const int64_t tiles = grid.finestLevel().count;
  std::vector<double> sums(static_cast<size_t>(tiles * B), 0.0);
  std::vector<int64_t> counts(static_cast<size_t>(tiles * B), 0);

  const bool ok = runWorkerPass(
      *this, R,
      [&](EngineWorkerThread* worker, int64_t k) {
        worker->mode = EngineWorkerThread::ewmBrightnessNoise;
        worker->engine = this;
        worker->sourceImage = &frame;
        worker->areaSearchArgs[0] = sums.data();
        worker->areaSearchArgs[1] = counts.data();
        worker->areaSearchArgs[2] = &binCount;
        worker->grid = &grid;
        worker->stack = &stacks[k];
        worker->result = 0;
        worker->start();
      },
      [&] { return accumulateBrightnessNoise(this, &frame, sums.data(), counts.data(), B, &grid, &stacks[0]); });
  if (!ok) return false;

  double bins[B];
  // A 1920 x 1080 frame asks for 2025 samples per bin. Below 1024 samples in total this is 0, so
  // the separate test for an empty bin is what prevents a division by zero.
  const int64_t minimumCount = W * H / kSamplesPerCurveCount;
  for (int64_t b = 0; b < B; ++b) {
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t t = 0; t < tiles; ++t) {
      sum += sums[t * B + b];
      count += counts[t * B + b];
    }
    // -1 marks the bin as a gap for completeBrightnessBins, which treats only positive values as
    // measured.
    bins[b] = count < minimumCount || count == 0 ? -1.0 : sum / static_cast<double>(count);
  }
  completeBrightnessBins(bins, B);

  double xs[B], ys[B];
  for (int64_t k = 0; k < B; ++k) {
    // Curve points sit at bin centres: 16, 48, 80 and so on up to 240 for 8 bins.
    xs[k] = (static_cast<double>(k) + 0.5) * 256.0 / static_cast<double>(B);
    // Smooths with weights 1-2-1, reading the unsmoothed bins; the end bins have one neighbour
    // only and stay as they are.
    ys[k] = k == 0 || k == B - 1 ? bins[k] : 0.25 * bins[k - 1] + 0.5 * bins[k] + 0.25 * bins[k + 1];
  }
  curve->setPoints(xs, ys, static_cast<int32_t>(B));
  return true;
}

template bool FilterEngine::measureBrightnessNoiseCurve(const Image& frame, LinearInterpolator<double>* curve);

// Measures the brightness-noise curve, builds a coarse luma map, and for each area size measures
// the best candidates at full resolution, keeping the lowest score. The outputs are written
// whenever a candidate takes the lead, so they are also set for the not uniform, clipped and small
// results, and untouched if none does.
int32_t FilterEngine::findUniformArea(const Image& frame, int64_t* outX, int64_t* outY, int64_t* outWidth,
                                      int64_t* outHeight) {
  if (!outX || !outY || !outWidth || !outHeight) throw std::invalid_argument("findUniformArea: missing output");
  if (!profile) throw std::invalid_argument("findUniformArea: no noise profile");
  if (!frame.hasBuffers || !frame.planes[0]) throw std::invalid_argument("findUniformArea: frame without buffers");
  const int32_t colorSpace = profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("findUniformArea: unknown colour space");
  }
  resetProgress();
  // A cancel request made before this call is dropped here.
  clearCancelled();

  UniformAreaPlan plan;
  if (!planUniformAreaSearch(frame.width, frame.height, &plan)) {
    progressValue.store(1.0f);
    return uarNoArea;
  }
  const int64_t W = frame.width, H = frame.height;
  const int64_t M = plan.cellSize, K = plan.columns, L = plan.rows;
  // Sizes are listed largest first, so planes allocated for the first one hold every later area as
  // well.
  const int64_t firstSize = plan.sizes[0];

  Blocks blocks;
  float* maps[4];
  for (float*& map : maps) map = blocks.take(K * L, kSearchMapsCode);
  float* planes[3];
  for (float*& plane : planes) plane = blocks.take(firstSize * firstSize, kSearchPlanesCode);

  // The curve pass adds up to 0.8 of the progress through this weight; the size loop later shares
  // the last 0.1.
  passWeight = 0.8f;
  LinearInterpolator<double> curve;
  if (!measureBrightnessNoiseCurve(frame, &curve)) return uarCancelled;
  progressValue.store(0.83f);

  for (int k = 0; k < 3; ++k) planeCellMeans(frame, k, M, K, L, maps[k]);
  progressValue.store(0.87f);
  extractLumaPlane(maps[0], maps[1], maps[2], maps[3], K * L);
  progressValue.store(0.9f);
  passWeight = 0.1f;

  NoiseParameters models[3];
  for (NoiseParameters& m : models) m.reset();
  float best = kNoScore;
  bool found = false, uniform = false, clipped = false;
  SpinSemaphore semaphore;
  semaphore.init(passWorkerCount());

  int64_t columns[kCandidates], rows[kCandidates];
  float means[kCandidates], scores[kCandidates];
  Image region;
  for (int64_t s = 0; s < plan.sizeCount; ++s) {
    if (isCancelled()) return uarCancelled;
    const int64_t N = plan.sizes[s];
    const float weight = plan.sizeWeights[s];
    // Converts the area side to a window half-width in cells, rounded down. N = 320 with 8-sample
    // cells gives 19, a window of 39 cells or 312 samples; the minimum of 1 keeps at least 3 x 3
    // cells.
    const auto half = std::max<int64_t>(
        1, static_cast<int64_t>((static_cast<double>(N) / static_cast<double>(M) - 1.0) * 0.5));
    const int64_t blur = std::max<int64_t>(1, kBlurSpan / M);
    computeLocalDetailMap(maps[3], K, L, half, half, blur, kDetailBins, kPerBin, columns, rows, means, scores);

    for (int64_t i = 0; i < kCandidates; ++i) {
      // Candidates come best first and unused entries hold -1, so the first negative score ends
      // the list.
      if (scores[i] < 0.0f) break;
      // Without expected noise at its brightness a candidate has no score:
      // skipped before it is extracted and measured.
      const float level = means[i];
      const auto cS = static_cast<float>(curve.value(static_cast<double>(level)));
      if (cS < kMinCurveValue) continue;
      // Cell position times M gives frame samples. An area reaching past the right edge is moved
      // back inside: with W = 1000, N = 320 and column 115, 920 - 160 = 760 becomes 680.
      int64_t x0 = std::max<int64_t>(0, M * columns[i] - N / 2);
      if (x0 + N - 1 >= W && W >= N) x0 = W - N;
      int64_t y0 = std::max<int64_t>(0, M * rows[i] - N / 2);
      if (y0 + N - 1 >= H && H >= N) y0 = H - N;
      frame.extractRegion(x0, y0, N, N, region, frame.sampleType);
      if (!region.hasBuffers) continue;
      float f[3] = {0.0f, 0.0f, 0.0f};
      region.clippedFractions(&f[0], &f[1], &f[2]);
      const int nClipped = (f[0] > kClippedLimit) + (f[1] > kClippedLimit) + (f[2] > kClippedLimit);
      // So at most one clipped channel reaches the score, where it costs a factor of 5.
      if (nClipped >= 2) continue;

      region.toFloatPlanes(planes[0], planes[1], planes[2]);
      colorSpaceTable.forward[colorSpace](planes[0], planes[1], planes[2], planes[0], planes[1], planes[2], N * N);
      {
        // The inner scope ends LimitedWorkers before the models are read below. The three workers
        // write to separate models and planes.
        LimitedWorkers levels(workers, semaphore);
        for (int k = 0; k < 3; ++k) {
          EngineWorkerThread* worker = levels.add();
          worker->mode = EngineWorkerThread::ewmPlaneLevels;
          worker->engine = this;
          worker->plane = planes[k];
          worker->planeWidth = N;
          worker->planeHeight = N;
          worker->analysisModel = &models[k];
          worker->doneSemaphore = &semaphore;
          worker->result = 0;
          LimitedWorkers::start(worker);
        }
      }

      float u[3];
      for (int c = 0; c < 3; ++c) u[c] = areaNonUniformity(models[c], luminanceChannelFlags[colorSpace][c]);
      const bool softClip = f[0] > kSoftClipLimit || f[1] > kSoftClipLimit || f[2] > kSoftClipLimit;
      const float score = uniformAreaScore(models, u, cS, level, weight, nClipped, softClip);
      // A candidate without two levels has no score.
      if (score < 0.0f) continue;
      // A strict comparison: on a tie the earlier candidate stays, which is the larger area or,
      // within one size, the one with less detail.
      if (score < best) {
        best = score;
        *outX = x0;
        *outY = y0;
        *outWidth = N;
        *outHeight = N;
        found = true;
        // Both flags describe the current best candidate only, so they must change together with
        // the score and the rectangle.
        uniform = u[0] < kUniformLimit && u[1] < kUniformLimit && u[2] < kUniformLimit;
        clipped = nClipped > 0;
      }
    }
    addProgress(passWeight / static_cast<float>(plan.sizeCount));
  }
  semaphore.checkReleased();
  progressValue.store(1.0f);

  if (!found) return uarNoArea;
  // The order sets which result is reported when several apply: an area that is not uniform,
  // clipped and small gives uarNotUniform.
  if (!uniform) return uarNotUniform;
  if (clipped) return uarClipped;
  if (*outWidth < kMinLargeSide || *outHeight < kMinLargeSide) return uarSmallArea;
  return uarFound;
}
