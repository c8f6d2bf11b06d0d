// Block matching of one level plane: two rounds that find similar blocks,
// weigh them by how far their match scores lie above those of pure noise, and
// subtract the block-matched estimate of what they find.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/filter/blockmatch/sad_filter.h"
#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

using namespace sad_filter_detail;

namespace {

// Block weight from the match score: 0 at t0, 1 at t1. An empty or undefined
// score range (t1 not above t0, as at the coarse levels or with unset
// statistics) gives 0; a score that is not a number counts as t0.
void scoreFractions(float* scores, float* weights, int64_t count, float t0, float t1) {
  if (!(t1 > t0)) {
    for (int64_t b = 0; b < count; ++b) scores[b] = weights[b] = 0.0f;
    return;
  }
  const float range = t1 - t0;
  for (int64_t b = 0; b < count; ++b) {
    const float clamped = std::fmin(std::fmax(scores[b], t0), t1);
    scores[b] = weights[b] = (clamped - t0) / range;
  }
}

// Neighbourhood agreement: a block keeps its weight where its neighbours
// found structure too (A) or found it in similar directions (D).
void agreement(const SADRoundConfig& config, const RoundGrid& grid, const float* F, const int32_t* directions,
               float* weights, float* A, float* D) {
  const float c = config.consistencyThreshold;
  if (!(c > 0.0f)) return;
  const int64_t R = config.consistencyRadius;
  const int64_t nx = grid.nx, ny = grid.ny, count = grid.count();
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) {
      const int64_t b = j * nx + i;
      float sumF = F[b];
      float sumD = 0.0f;
      int64_t n = 0;
      for (int64_t v = -R; v <= R; ++v) {
        const int64_t jj = j + v;
        if (jj < 0 || jj >= ny) continue;
        for (int64_t u = -R; u <= R; ++u) {
          const int64_t ii = i + u;
          if (ii < 0 || ii >= nx || (u == 0 && v == 0)) continue;
          const int64_t nb = jj * nx + ii;
          sumF += F[nb];
          const float distance =
              static_cast<float>(std::abs(directions[b] - directions[nb])) / config.sectorDistanceScale;
          sumD += (1.0f - std::fmin(1.0f, distance)) * F[nb];
          ++n;
        }
      }
      A[b] = sumF / static_cast<float>(n + 1);
      D[b] = n > 0 ? sumD / static_cast<float>(n) : 0.0f;  // a lone block has no neighbours to agree
    }
  const float neighbours = static_cast<float>((2 * R + 1) * (2 * R + 1) - 1);
  remapRangeClampArray(A, A, count, 0.5f * c, c, 0.0f, 1.0f);
  remapRangeClampArray(D, D, count, config.agreementLow / neighbours, config.agreementHigh / neighbours, 0.0f,
                       1.0f);
  for (int64_t b = 0; b < count; ++b) weights[b] *= std::fmax(A[b], D[b]);
}

void subtractInner(PaddedPlane* a, const PaddedPlane& b) {
  for (int64_t y = 0; y < a->height; ++y) subtractArrays(a->row<float>(y), b.row<float>(y), a->row<float>(y), a->width);
}

}  // namespace

void sadFilterDenoiseCPU(SADFilterContext* context, const float* p, const float* q, float* r, int64_t level,
                         const SADFilterParams* params, float strengthDivisor, float mix) {
  checkLevel(level);
  const int64_t width = context->width, height = context->height;
  const int64_t n = width * height;
  if (n <= 0) return;
  if (params->passWeight[level][0] < 0.0f) {
    if (r != p) copyMemory(r, p, n * static_cast<int64_t>(sizeof(float)), false);
    return;
  }

  MemoryStackScope scope(context->stack);
  PaddedPlane Q, S, c0, c1, c2;
  Q.init(width, height, kWorkBorder, 1, kWorkAlignment);
  S.copyGeometry(Q);
  c0.init(width, height, kWorkBorder, 4, kWorkAlignment);
  c1.copyGeometry(c0);
  c2.copyGeometry(c0);
  const int64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
  void *bufQ = nullptr, *bufS = nullptr, *buf0 = nullptr, *buf1 = nullptr, *buf2 = nullptr;
  int8_t* firstLists = nullptr;
  int8_t* secondLists = nullptr;
  float* weights = nullptr;
  int32_t* directions = nullptr;
  scope.take(kDenoiseCode, &bufQ, Q.totalBytes, &bufS, S.totalBytes, &buf0, c0.totalBytes, &buf1, c1.totalBytes,
             &buf2, c2.totalBytes, &firstLists, blocks * kListBytes, &secondLists, blocks * kListBytes, &weights,
             blocks * int64_t(sizeof(float)), &directions, blocks * int64_t(sizeof(int32_t)), nullptr);
  Q.attach(bufQ);
  S.attach(bufS);
  c0.attach(buf0);
  c1.attach(buf1);
  c2.attach(buf2);

  // The guide G = q + box1(q) in c1's and c2's buffers (packed), its 8-bit version in Q.
  guidePlane(q, reinterpret_cast<float*>(c1.base), reinterpret_cast<float*>(c2.base), width, height);
  quantizePlane(reinterpret_cast<const float*>(c1.base), width * int64_t(sizeof(float)), &Q);
  c0.copyRowsIn(p);
  if (strengthDivisor < 1.0f) strengthDivisor = (strengthDivisor - 1.0f) * 0.5f + 1.0f;

  for (int64_t round = 0; round < kSADRoundCount; ++round) {
    const SADRoundConfig& config = sadRoundConfigs[round];
    if (!config.enabled) continue;
    const RoundGrid grid = roundGrid(config, width, height);
    if (!grid.fits || !context->planeWeightA[round].origin) continue;  // the plane is too small for the round
    const SADSearchPattern& table = roundTable(config);
    const int64_t count = grid.count();
    MemoryStackScope roundScope(context->stack);
    uint32_t* sads = nullptr;
    uint32_t* cache = nullptr;
    float *F = nullptr, *A = nullptr, *D = nullptr;
    const int64_t sadCount = table.firstCount > table.secondCount ? table.firstCount : table.secondCount;
    roundScope.take(kDenoiseRoundCode, &sads, sadCount * int64_t(sizeof(uint32_t)), &cache,
                    RoundSads::cacheBytes(config, grid, sadCount), &F, count * int64_t(sizeof(float)), &A,
                    count * int64_t(sizeof(float)), &D, count * int64_t(sizeof(float)), nullptr);

    sadDirectionalSearch(config, grid, &Q, firstLists, directions, sads, cache);
    if (cancelRequested(context)) return;

    // First estimate E1 in c1, its 8-bit version in S.
    c0.mirrorBorders(grid.m);
    blendCandidates(config, grid, c0, &c1, firstLists, config.firstCandidates, nullptr,
                    context->planeWeightA[round]);
    quantizePlane(c1.row<float>(0), c1.stride, &S);
    S.mirrorBorders(grid.m);

    const float lo = params->scoreLow[round][level];
    const float hi = params->scoreHigh[round][level];
    const float t0 = lo + config.lowFactor[level] * (hi - lo);
    const float t1 = lo + config.highFactor[level] * (hi - lo);
    scoreBlocks(config, S, grid.s, grid.nx, grid.ny, secondLists, kListBytes, F, strengthDivisor, sads, cache);
    scoreFractions(F, weights, count, t0, t1);
    agreement(config, grid, F, directions, weights, A, D);

    if (cancelRequested(context)) return;
    c1.mirrorBorders(grid.m);
    sadWeightedBlend(context, round, grid, c1, &c2, secondLists, weights);
    if (cancelRequested(context)) return;
    subtractInner(&c0, c2);

    // What is left: its first estimate, then its weighted second estimate.
    c0.mirrorBorders(grid.m);
    blendCandidates(config, grid, c0, &c1, firstLists, config.firstCandidates, nullptr,
                    context->planeWeightA[round]);
    if (cancelRequested(context)) return;
    c1.mirrorBorders(grid.m);
    sadWeightedBlend(context, round, grid, c1, &c2, secondLists, weights);
    if (cancelRequested(context)) return;
    subtractInner(&c0, c2);
  }

  for (int64_t y = 0; y < height; ++y)
    linearCombineArrays(p + y * width, c0.row<float>(y), r + y * width, width, 1.0f - mix, mix);
}
