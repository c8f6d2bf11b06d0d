// Measurement of the block-matching statistics of one level from a plane of
// pure noise: the pattern passes (offsets at which the noise repeats itself)
// and the spread of the block match scores that noise alone produces.
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/window_kernels.h"

using namespace sad_filter_detail;

namespace {

constexpr int64_t kPatternBlock = 32;      // side of the compared blocks
constexpr int64_t kPatternPicks = 12;      // offsets picked per position (then negated)
constexpr int64_t kPatternSpread = 2;      // picked offsets differ by at least 2 in dx or dy
constexpr int64_t kPatternPasses = 5;      // passes measured per level
constexpr int64_t kTileBelow = 89;         // planes narrower or lower than this are tiled 3 x 3
constexpr int64_t kMinimumSide = 28;       // below this nothing is measured
constexpr int64_t kScoreStep = 8;          // grid of the score positions

// Sample positions along one side: ((size - 81) / 24) | 3 positions from 24 on.
void samplePositions(int64_t size, int64_t* count, int64_t* step) {
  *count = ((size - 81) / 24) | 3;
  *step = (size - 81) / (*count - 1);
}

// Copy of a w x h plane repeated three times across and three times down.
void tilePlane(const float* src, float* dst, int64_t w, int64_t h) {
  const int64_t W = 3 * w;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t t = 0; t < 3; ++t) copyMemory(dst + y * W + t * w, src + y * w, w * int64_t(sizeof(float)), false);
  for (int64_t t = 1; t < 3; ++t)
    copyMemory(dst + t * h * W, dst, h * W * int64_t(sizeof(float)), false);
}

// Pattern score of the 24 offsets at (x, y): 0 for 24 unrelated noise blocks
// of G, 1 for 24 identical ones; below 0 (no score) when G has no spread there.
double patternScore(const float* G, int64_t W, int64_t x, int64_t y, const int8_t* pairs, float* T) {
  const int64_t pitch = W * int64_t(sizeof(float));
  auto blockAt = [&](int64_t k) { return G + (y + pairs[2 * k + 1]) * W + x + pairs[2 * k]; };
  float sumSquares = 0.0f;
  for (int64_t k = 0; k < kSADUsedPairCount; ++k) {
    const float* block = blockAt(k);
    const float mean = sumBlock32x32Floats(block, pitch) * (1.0f / 1024.0f);
    const float rho = rmsDeviationBlock32(block, pitch, mean);
    sumSquares += rho * rho;
  }
  const float sigma = std::sqrt(sumSquares) / static_cast<float>(kSADUsedPairCount);
  if (!(sigma >= 0.001f)) return -1.0;
  std::memset(T, 0, kPatternBlock * kPatternBlock * sizeof(float));
  for (int64_t k = 0; k < kSADUsedPairCount; ++k) {
    const float* block = blockAt(k);
    for (int64_t row = 0; row < kPatternBlock; ++row)
      addArrays(T + row * kPatternBlock, block + row * W, T + row * kPatternBlock, kPatternBlock);
  }
  scaleArray(T, T, kPatternBlock * kPatternBlock, 1.0f / static_cast<float>(kSADUsedPairCount));
  const int64_t tPitch = kPatternBlock * int64_t(sizeof(float));
  const float meanT = sumBlock32x32Floats(T, tPitch) * (1.0f / 1024.0f);
  const float rhoT = rmsDeviationBlock32(T, tPitch, meanT);
  return (static_cast<double>(rhoT) / static_cast<double>(sigma) - 1.0) /
         (std::sqrt(static_cast<double>(kSADUsedPairCount)) - 1.0);
}

}  // namespace

void sadFilterAnalyseCPU(SADFilterContext* context, const float* p, const float* q, int64_t width,
                         int64_t height, int64_t level, SADFilterParams* params) {
  checkLevel(level);
  const int64_t side = width < height ? width : height;
  if (side < kMinimumSide) return;  // (3 m - 35) / 2 < 24: nothing measured

  const bool tiled = width < kTileBelow || height < kTileBelow;
  const int64_t W = tiled ? 3 * width : width;
  const int64_t H = tiled ? 3 * height : height;
  const int64_t n = W * H;
  const int64_t planeBytes = n * int64_t(sizeof(float));
  sadSetPlaneSize(context, W, H);
  const double threshold = tiled ? 0.15 : 0.1;
  const SADSearchPattern& tableC = sadFilterStatics().tableC;
  const int64_t gridSide = 2 * kSADMaxOffset + 2 * kPatternSpread - 1;

  MemoryStackScope scope(context->stack);
  PaddedPlane Q;
  Q.init(W, H, kWorkBorder, 1, kWorkAlignment);
  void* bufQ = nullptr;
  float *tiledP = nullptr, *tiledQ = nullptr, *G = nullptr, *passed = nullptr, *spare = nullptr, *T = nullptr;
  uint32_t* sads = nullptr;
  int8_t* pairs = nullptr;
  uint8_t* occupancy = nullptr;
  scope.take(kAnalyseCode, &bufQ, Q.totalBytes, &G, planeBytes, &passed, planeBytes, &spare, planeBytes, &T,
             kPatternBlock * kPatternBlock * int64_t(sizeof(float)), &sads,
             tableC.firstCount * int64_t(sizeof(uint32_t)), &pairs, kSADUsedPairCount * 2, &occupancy,
             gridSide * gridSide, &tiledP, tiled ? planeBytes : 0, &tiledQ, tiled ? planeBytes : 0, nullptr);
  Q.attach(bufQ);
  if (tiled) {
    tilePlane(p, tiledP, width, height);
    tilePlane(q, tiledQ, width, height);
    p = tiledP;
    q = tiledQ;
  }
  guidePlane(q, G, spare, W, H);

  int64_t nxs = 0, stepx = 0, nys = 0, stepy = 0;
  samplePositions(W, &nxs, &stepx);
  samplePositions(H, &nys, &stepy);

  // Pattern passes: the best set of 24 offsets of each pass is removed from G
  // before the next pass looks for another.
  float* g = G;
  for (int64_t pass = 0; pass < kPatternPasses; ++pass) {
    quantizePlane(g, W * int64_t(sizeof(float)), &Q);
    Q.mirrorBorders(kWorkBorder);
    float& weight = params->passWeight[level][pass];
    weight = 0.0f;
    for (int64_t iy = 0; iy < nys; ++iy)
      for (int64_t ix = 0; ix < nxs; ++ix) {
        const int64_t x = 24 + ix * stepx, y = 24 + iy * stepy;
        blockSads(&sad32x32, kPatternBlock, Q, x, y, tableC.firstDx(), tableC.firstDy(), tableC.firstCount,
                  kSADMaxOffset, sads);
        sadSelectCandidates(sads, tableC.firstDx(), tableC.firstDy(), tableC.firstCount, kPatternPicks,
                            kPatternPicks, kPatternSpread, kSADMaxOffset, pairs, occupancy);
        for (int64_t k = 0; k < kPatternPicks; ++k) {
          pairs[2 * (kPatternPicks + k)] = static_cast<int8_t>(-pairs[2 * k]);
          pairs[2 * (kPatternPicks + k) + 1] = static_cast<int8_t>(-pairs[2 * k + 1]);
        }
        const double score = patternScore(g, W, x, y, pairs, T);
        if (score > static_cast<double>(weight)) {
          weight = static_cast<float>(score);
          std::memcpy(&params->passOffsets[level][pass][0][0], pairs, kSADUsedPairCount * 2);
        }
      }
    if (weight < threshold || (pass > 0 && weight > params->passWeight[level][pass - 1])) {
      weight = 0.0f;
      break;
    }
    sadPatternPass(context, g, spare, nullptr, &params->passOffsets[level][pass][0][0], kSADUsedPairCount);
    std::swap(g, spare);
  }

  const float* cleaned = p;
  if (params->passWeight[level][0] > 0.0f) {
    sadFilterApplyPassesCPU(context, p, passed, level, nullptr, spare, params);
    cleaned = passed;
  }

  // Match scores of pure noise, per round, on an 8-sample grid.
  const int64_t scoreColumns = (W + kScoreStep - 1) / kScoreStep;
  const int64_t scoreRows = (H + kScoreStep - 1) / kScoreStep;
  const int64_t blocks = scoreColumns * scoreRows;
  for (int64_t round = 0; round < kSADRoundCount; ++round) {
    const SADRoundConfig& config = sadRoundConfigs[round];
    const RoundGrid grid = roundGrid(config, W, H);
    if (!grid.fits || !context->planeWeightA[round].origin) continue;
    const SADSearchPattern& table = roundTable(config);
    MemoryStackScope roundScope(context->stack);
    PaddedPlane Qr, F1, F2;
    Qr.init(W, H, grid.m, 1, kWorkAlignment);
    F1.init(W, H, grid.m, 4, kWorkAlignment);
    F2.copyGeometry(F1);
    void *bufQr = nullptr, *buf1 = nullptr, *buf2 = nullptr;
    int8_t* lists = nullptr;
    int8_t* secondList = nullptr;
    int32_t* directions = nullptr;
    float* scores = nullptr;
    uint32_t* roundSads = nullptr;
    uint32_t* cache = nullptr;
    const int64_t sadCount = table.firstCount > table.secondCount ? table.firstCount : table.secondCount;
    roundScope.take(kAnalyseRoundCode, &bufQr, Qr.totalBytes, &buf1, F1.totalBytes, &buf2, F2.totalBytes, &lists,
                    blocks * kListBytes, &directions, blocks * int64_t(sizeof(int32_t)), &scores,
                    blocks * int64_t(sizeof(float)), &roundSads, sadCount * int64_t(sizeof(uint32_t)), &secondList,
                    kListBytes, &cache, RoundSads::cacheBytes(config, grid, table.firstCount), nullptr);
    Qr.attach(bufQr);
    F1.attach(buf1);
    F2.attach(buf2);

    quantizePlane(g, W * int64_t(sizeof(float)), &Qr);
    sadDirectionalSearch(config, grid, &Qr, lists, directions, roundSads, cache);
    F1.copyRowsIn(cleaned);
    F1.mirrorBorders(grid.m);
    blendCandidates(config, grid, F1, &F2, lists, config.firstCandidates, nullptr, context->planeWeightA[round]);
    quantizePlane(F2.row<float>(0), F2.stride, &Qr);
    Qr.mirrorBorders(grid.m);
    scoreBlocks(config, Qr, kScoreStep, scoreColumns, scoreRows, secondList, 0, scores, 1.0f, roundSads, nullptr);
    params->scoreLow[round][level] = estimateQuantile(scores, false, 1, blocks, config.quantileLow);
    params->scoreHigh[round][level] = estimateQuantile(scores, false, 1, blocks, config.quantileHigh);
  }
}
