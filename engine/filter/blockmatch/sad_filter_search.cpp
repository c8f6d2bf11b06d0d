// Block SADs, candidate selection, the directional search and the candidate
// blends of the block-matching filter.
#include <cstring>

#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/runtime/statistics.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/window_kernels.h"

namespace sad_filter_detail {

namespace {

// Largest table the selections see (tables A and B reserve 896 entries).
constexpr int64_t kMaxSads = 2048;
// Most direction sectors of a round table.
constexpr int64_t kMaxSectors = 16;

// The index counts pairs, not bytes. Both components must fit a signed byte, as the casts drop
// anything beyond.
inline void putPair(int8_t* list, int64_t index, int32_t dx, int32_t dy) {
  list[2 * index] = static_cast<int8_t>(dx);
  list[2 * index + 1] = static_cast<int8_t>(dy);
}

// Number and OR of the valid SADs (all but kInvalidSad); when some are
// invalid the valid ones are also packed into `out`.
int64_t packValid(const uint32_t* sads, int64_t n, uint32_t* out, uint32_t* bits) {
  // Without an invalid entry `out` stays unwritten, so the caller must compare the returned count
  // with n before choosing which array to read.
  uint32_t orBits = 0;
  int64_t invalid = 0;
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t v = sads[k];
    invalid += v == kInvalidSad;
    // The invalid marker has all bits set; letting it into the OR would hide which bits the valid
    // SADs use, and the radix selections receive this mask.
    orBits |= v == kInvalidSad ? 0u : v;
  }
  *bits = orBits;
  if (invalid == 0) return n;
  int64_t valid = 0;
  for (int64_t k = 0; k < n; ++k)
    if (sads[k] != kInvalidSad) out[valid++] = sads[k];
  return valid;
}

// Sum of the M largest valid SADs, in table order with ties by position.
uint32_t sumOfWorst(const uint32_t* sads, int64_t n, int64_t M, const uint32_t* valid, int64_t validCount,
                    uint32_t validBits) {
  if (validCount <= 0 || M <= 0) return 0;
  // f is the M-th largest valid SAD. Values above it number fewer than M, so the first loop needs
  // no cap, while the second takes only as many copies of f as are still missing. With SADs 9, 7,
  // 5, 7 and M = 2, f is 7, the loops add 9 and one 7, and the sum is 16.
  const uint32_t f = radixSelectLargest(valid, validCount, static_cast<int32_t>(M - 1), validBits);
  uint32_t sum = 0;
  int64_t counted = 0;
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t v = sads[k];
    if (v != kInvalidSad && v > f) {
      sum += v;
      ++counted;
    }
  }
  for (int64_t k = 0; k < n && counted < M; ++k)
    if (sads[k] == f) {
      sum += f;
      ++counted;
    }
  return sum;
}

}  // namespace

void blockSads(uint32_t (*blockSad)(const uint8_t*, const uint8_t*, int64_t), int64_t B, const PaddedPlane& plane,
               int64_t x0, int64_t y0, const int32_t* dx, const int32_t* dy, int64_t n, int64_t margin,
               uint32_t* sads) {
  // A displaced block may reach B/4 samples past the plane on each side. For B = 16 and width 64
  // the start runs from -4 to 52, and a block at 52 ends at sample 67, the last mirrored column.
  const int64_t lo = -(B / 4);
  const int64_t hiX = plane.width + B / 4 - B;
  const int64_t hiY = plane.height + B / 4 - B;
  const int64_t stride = plane.stride;
  const uint8_t* ref = plane.sampleAddress(x0, y0);
  // The shortcut holds only while no offset component exceeds `margin` in magnitude; a longer
  // offset in the table would read outside the bounds without being noticed.
  if (x0 - margin >= lo && x0 + margin <= hiX && y0 - margin >= lo && y0 + margin <= hiY) {
    for (int64_t k = 0; k < n; ++k) sads[k] = blockSad(ref + dy[k] * stride + dx[k], ref, stride);
    return;
  }
  for (int64_t k = 0; k < n; ++k) {
    const int64_t x = x0 + dx[k], y = y0 + dy[k];
    sads[k] = (x < lo || x > hiX || y < lo || y > hiY) ? kInvalidSad
                                                        : blockSad(ref + dy[k] * stride + dx[k], ref, stride);
  }
}

namespace {

// Quarter kernel of a block size, null when blocks are computed whole.
uint32_t (*quarterSad(const SADRoundConfig& config))(const uint8_t*, const uint8_t*, int64_t) {
  return config.blockSize == 32 ? &sad16x16 : nullptr;
}

}  // namespace

// Two quarter rows are kept, each with n SADs for nx + 1 columns. For nx = 4 and n = 100 that is 2
// * 5 * 100 * 4 = 4000 bytes.
int64_t RoundSads::cacheBytes(const SADRoundConfig& config, const RoundGrid& grid, int64_t n) {
  if (!quarterSad(config) || !grid.fits) return 0;
  return 2 * (grid.nx + 1) * n * int64_t(sizeof(uint32_t));
}

// Only references and pointers are stored, so configuration, grid, plane, offsets and cache must
// outlive the object. The cache may start uninitialised, because `topRow` makes the first cached
// block fill both rows.
RoundSads::RoundSads(const SADRoundConfig& config, const RoundGrid& grid, const PaddedPlane& plane, const int32_t* dx,
                     const int32_t* dy, int64_t n, int64_t margin, uint32_t* cache)
    : config(config), grid(grid), plane(plane), dx(dx), dy(dy), n(n), margin(margin) {
  if (cache && quarterSad(config)) {
    // Quarter columns used by the blocks on the grid: one more than the
    // blocks when the last block is on the grid too.
    columns = grid.width % grid.s == 0 ? grid.nx + 1 : grid.nx;
    top = cache;
    // The split uses nx + 1 columns even when one fewer is filled, which matches the size given by
    // cacheBytes.
    bottom = cache + (grid.nx + 1) * n;
  }
}

// SADs of the quarters of row r (quarter (c, r) starts at (c s - m, r s - m))
// for every offset whose displaced quarter stays inside the mirrored border.
void RoundSads::fillRow(int64_t r, uint32_t* row) const {
  auto* sad = quarterSad(config);
  const int64_t s = grid.s, m = grid.m;
  // A quarter is s = B / 2 wide, so its upper bounds lie s beyond those of a whole block. Each
  // quarter of a valid displaced block is therefore valid too, and block() never adds kInvalidSad
  // into a sum it keeps.
  const int64_t lo = -m, hiX = plane.width + m - s, hiY = plane.height + m - s;
  const int64_t stride = plane.stride;
  const int64_t y = r * s - m;
  for (int64_t c = 0; c < columns; ++c) {
    const int64_t x = c * s - m;
    const uint8_t* ref = plane.sampleAddress(x, y);
    // All n SADs of one quarter lie together, so block() can add four quarters offset by offset.
    uint32_t* out = row + c * n;
    if (x - margin >= lo && x + margin <= hiX && y - margin >= lo && y + margin <= hiY) {
      for (int64_t k = 0; k < n; ++k) out[k] = sad(ref + dy[k] * stride + dx[k], ref, stride);
      continue;
    }
    for (int64_t k = 0; k < n; ++k) {
      const int64_t xx = x + dx[k], yy = y + dy[k];
      out[k] = (xx < lo || xx > hiX || yy < lo || yy > hiY) ? kInvalidSad
                                                             : sad(ref + dy[k] * stride + dx[k], ref, stride);
    }
  }
}

void RoundSads::block(int64_t i, int64_t j, uint32_t* sads) {
  const int64_t x0 = grid.startX(i), y0 = grid.startY(j);
  // The last column or row is clamped to size - s and may fall between the quarter positions; such
  // a block cannot be put together from cached quarters.
  const bool onGrid = x0 == i * grid.s - grid.m && y0 == j * grid.s - grid.m;
  if (!top || !onGrid) {
    blockSads(config.blockSad, grid.B, plane, x0, y0, dx, dy, n, margin, sads);
    return;
  }
  // Going down one row turns the old bottom quarters into the new top ones, so swapping the
  // pointers saves half the work. Any other jump refills both rows. `topRow` starts at -2 because
  // -1 would make row 0 look like the successor of a filled row and use unset data.
  if (topRow != j) {
    if (topRow + 1 == j) {
      uint32_t* t = top;
      top = bottom;
      bottom = t;
    } else {
      fillRow(j, top);
    }
    fillRow(j + 1, bottom);
    topRow = j;
  }
  // The four quarters are top left, top right, bottom left and bottom right. With s = 16 and m =
  // 8, block 1 starts at x = 8 and uses columns 1 and 2 (x = 8 and 24); block 2 then reuses column
  // 2.
  const uint32_t* a = top + i * n;
  const uint32_t* b = top + (i + 1) * n;
  const uint32_t* c = bottom + i * n;
  const uint32_t* d = bottom + (i + 1) * n;
  const int64_t lo = -grid.m, hiX = plane.width + grid.m - grid.B, hiY = plane.height + grid.m - grid.B;
  if (x0 - margin >= lo && x0 + margin <= hiX && y0 - margin >= lo && y0 + margin <= hiY) {
    for (int64_t k = 0; k < n; ++k) sads[k] = (a[k] + b[k]) + (c[k] + d[k]);
    return;
  }
  for (int64_t k = 0; k < n; ++k) {
    const int64_t x = x0 + dx[k], y = y0 + dy[k];
    // The block's own bounds must be tested here: when it is out of range some quarters may hold
    // kInvalidSad, and the sum would wrap to a small, attractive value.
    sads[k] = (x < lo || x > hiX || y < lo || y > hiY) ? kInvalidSad : (a[k] + b[k]) + (c[k] + d[k]);
  }
}

CandidateSums sadSelectCandidates(const uint32_t* sads, const int32_t* dx, const int32_t* dy, int64_t n,
                                  int64_t K, int64_t M, int64_t mode, int64_t a, int8_t* list, uint8_t* grid) {
  CandidateSums sums;
  // The packed copy lives on the stack with a fixed size, so table entries past kMaxSads are
  // ignored.
  if (n > kMaxSads) n = kMaxSads;
  uint32_t packed[kMaxSads];
  uint32_t validBits = 0;
  const int64_t validCount = packValid(sads, n, packed, &validBits);
  const uint32_t* valid = validCount == n ? sads : packed;  // the same values when none is invalid
  int64_t listed = 0;

  if (mode < 2) {
    // The K smallest valid SADs; fewer valid ones than K leave (0, 0) pairs.
    if (validCount > 0 && K > 0) {
      // With fewer valid SADs than K there is no K-th smallest to select, and each valid offset is
      // listed.
      const bool all = validCount < K;
      const uint32_t g =
          all ? kInvalidSad : radixSelectSmallest(valid, validCount, static_cast<int32_t>(K - 1), validBits);
      // Offsets strictly below the K-th smallest value g come first, then ties at g until the list
      // is full, so the list is not sorted by SAD. For SADs 5, 3, 9, 3 and K = 3, g is 5: entries
      // 1 and 3 are listed, then entry 0, and sumBest is 11.
      for (int64_t k = 0; k < n; ++k) {
        const uint32_t v = sads[k];
        if (all ? v != kInvalidSad : v < g) {
          sums.sumBest += v;
          putPair(list, listed++, dx[k], dy[k]);
        }
      }
      if (!all)
        for (int64_t k = 0; k < n && listed < K; ++k)
          if (sads[k] == g) {
            sums.sumBest += g;
            putPair(list, listed++, dx[k], dy[k]);
          }
    }
  } else {
    // Spread: no two listed offsets closer than `mode` in both components.
    const int64_t b = mode;
    // The grid has b - 1 spare cells on each side, so marking around an offset at the limit stays
    // inside. For a = 4 and b = 2 the side is 11 and the centre 5: offset -4 marks from cell 0,
    // offset 4 up to cell 10.
    const int64_t side = 2 * a + 2 * b - 1;
    const int64_t centre = a + b - 1;
    std::memset(grid, 0, static_cast<size_t>(side * side));
    auto inGrid = [&](int64_t k) { return dx[k] >= -a && dx[k] <= a && dy[k] >= -a && dy[k] <= a; };
    for (int64_t round = 0; round < K && n > 0; ++round) {
      int64_t best = -1;
      uint32_t bestSad = kInvalidSad;
      for (int64_t k = 0; k < n; ++k) {
        const uint32_t v = sads[k];
        if (v == kInvalidSad || !inGrid(k) || grid[(dy[k] + centre) * side + dx[k] + centre]) continue;
        // The strict comparison keeps the earlier table entry when SADs are equal.
        if (best < 0 || v < bestSad) {
          best = k;
          bestSad = v;
        }
      }
      // The first entry can be listed repeatedly this way, and its SAD, if valid, is added each
      // time. It may also lie outside the grid, hence the inGrid test before marking.
      if (best < 0) best = 0;  // no free offset with a valid SAD
      putPair(list, listed++, dx[best], dy[best]);
      if (sads[best] != kInvalidSad) sums.sumBest += sads[best];
      if (inGrid(best))
        for (int64_t v = -(b - 1); v <= b - 1; ++v)
          for (int64_t u = -(b - 1); u <= b - 1; ++u)
            grid[(dy[best] + centre + v) * side + dx[best] + centre + u] = 1;
    }
  }
  // Padding pairs add nothing to sumBest.
  for (; listed < K; ++listed) putPair(list, listed, 0, 0);
  sums.sumWorst = sumOfWorst(sads, n, M, valid, validCount, validBits);
  return sums;
}

void sadDirectionalSearch(const SADRoundConfig& config, const RoundGrid& grid, PaddedPlane* Q, int8_t* lists,
                          int32_t* directions, uint32_t* sads, uint32_t* cache) {
  const SADSearchPattern& table = roundTable(config);
  // The SADs read up to B/4 samples outside the plane, so the border has to be mirrored before the
  // first block is evaluated.
  Q->mirrorBorders(grid.m);
  RoundSads source(config, grid, *Q, table.firstDx(), table.firstDy(), table.firstCount, config.firstMargin, cache);
  const int64_t need = config.firstCandidates - 1;  // offsets taken from the best sector
  const int64_t sectorCount = config.sectorCount < kMaxSectors ? config.sectorCount : kMaxSectors;
  uint32_t sectorValues[kMaxSectors][SADSearchPattern::kSectorListCapacity];
  int64_t validCounts[kMaxSectors];
  uint32_t sectorBits[kMaxSectors];
  uint32_t sectorMin[kMaxSectors];
  for (int64_t j = 0; j < grid.ny; ++j)
    for (int64_t i = 0; i < grid.nx; ++i) {
      const int64_t b = j * grid.nx + i;
      source.block(i, j, sads);
      // Sector values; sectors with small minima are costed first, so that
      // sectors whose lower bound (K1 - 1) x minimum cannot beat the best cost
      // so far (ties going to the lower sector) need no selection.
      int64_t order[kMaxSectors];
      for (int64_t s = 0; s < sectorCount; ++s) {
        const int64_t L = table.sectorCounts[s];
        const int32_t* entries = table.sectorList(s);
        uint32_t* values = sectorValues[s];
        int64_t valid = 0;
        uint32_t bits = 0, least = kInvalidSad;
        for (int64_t e = 0; e < L; ++e) {
          // Sector lists hold indices into the table's first offset list, so one set of SADs per
          // block serves all sectors.
          const uint32_t v = sads[entries[e]];
          if (v == kInvalidSad) continue;
          values[valid++] = v;
          bits |= v;
          least = v < least ? v : least;
        }
        validCounts[s] = valid;
        sectorBits[s] = bits;
        sectorMin[s] = least;
        // Insertion sort by ascending minimum; the strict comparison leaves sectors with equal
        // minima in index order.
        int64_t at = s;
        for (; at > 0 && sectorMin[order[at - 1]] > least; --at) order[at] = order[at - 1];
        order[at] = s;
      }
      uint32_t best = 0xFFFFFFFFu;
      int32_t bestSector = -1;
      uint32_t bestTheta = 0;
      for (int64_t o = 0; o < sectorCount; ++o) {
        const int64_t s = order[o];
        const int64_t valid = validCounts[s];
        if (valid / 2 < need) continue;  // (L - invalid) / 2 must reach K1 - 1
        // The product is formed in 64 bits so that it cannot wrap and make a poor sector look
        // promising.
        const uint64_t bound = static_cast<uint64_t>(need) * sectorMin[s];
        if (bound > best || (bound == best && s > bestSector)) continue;
        const uint32_t* values = sectorValues[s];
        // Invalid SADs are the largest, so the rank among the valid ones is the same.
        const uint32_t theta = radixSelectSmallest(values, valid, static_cast<int32_t>(need - 1), sectorBits[s]);
        uint32_t sum = 0, count = 0;
        for (int64_t e = 0; e < valid; ++e)
          if (values[e] <= theta) {
            sum += values[e];
            ++count;
          }
        // Ties at theta can bring in more than `need` values, and the surplus is taken off again.
        // For values 3, 5, 5, 8 and need = 2, theta is 5, sum 13 and count 3, so the cost is 13 -
        // 5 = 8, which is 3 + 5.
        const uint32_t cost = sum - theta * (count - static_cast<uint32_t>(need));
        // Sectors are visited by minimum rather than by index, so the tie rule for the lower
        // sector has to be tested explicitly.
        if (cost < best || (cost == best && s < bestSector)) {
          best = cost;
          bestSector = static_cast<int32_t>(s);
          bestTheta = theta;
        }
      }
      int8_t* list = lists + b * kListBytes;
      int64_t written = 0;
      if (bestSector >= 0) {
        const int64_t L = table.sectorCounts[bestSector];
        const int32_t* entries = table.sectorList(bestSector);
        // Same two-step order as in the selection: below theta first, then ties until `need` pairs
        // are written. A chosen sector always supplies that many, leaving exactly one closing (0,
        // 0).
        for (int64_t e = 0; e < L && written < need; ++e)
          if (sads[entries[e]] < bestTheta)
            putPair(list, written++, table.firstDx()[entries[e]], table.firstDy()[entries[e]]);
        for (int64_t e = 0; e < L && written < need; ++e)
          if (sads[entries[e]] == bestTheta)
            putPair(list, written++, table.firstDx()[entries[e]], table.firstDy()[entries[e]]);
      }
      // No sector with enough valid offsets: the block keeps itself.
      for (; written < config.firstCandidates; ++written) putPair(list, written, 0, 0);
      directions[b] = bestSector;
    }
}

void blendCandidates(const SADRoundConfig& config, const RoundGrid& grid, const PaddedPlane& src, PaddedPlane* dst,
                     const int8_t* lists, int64_t K, const float* weights, const PaddedPlane& normaliser) {
  const float* window = roundTable(config).window;
  // Blocks start up to B/4 outside the plane and add into the border as well, so the border is
  // cleared with the rest.
  std::memset(dst->base, 0, static_cast<size_t>(dst->totalBytes));
  for (int64_t j = 0; j < grid.ny; ++j)
    for (int64_t i = 0; i < grid.nx; ++i) {
      const int64_t b = j * grid.nx + i;
      const float w = weights ? weights[b] : 1.0f;
      if (w == 0.0f) continue;
      const int64_t x0 = grid.startX(i), y0 = grid.startY(j);
      float* target = reinterpret_cast<float*>(dst->sampleAddress(x0, y0));
      const int8_t* list = lists + b * kListBytes;
      for (int64_t k = 0; k < K; ++k) {
        // The offset moves only the source; all candidates are added at the block's own position.
        // Pairs padded with (0, 0) add the block itself, so each blended block contributes K
        // windows however few matches were found.
        const float* source = reinterpret_cast<const float*>(src.sampleAddress(x0 + list[2 * k], y0 + list[2 * k + 1]));
        config.blendBlock(source, src.stride, target, dst->stride, window, w);
      }
    }
  // Neighbouring blocks overlap, so a row may be normalised only after all blocks are added.
  // Border samples keep their raw sums.
  for (int64_t y = 0; y < dst->height; ++y)
    multiplyArrays(dst->row<float>(y), normaliser.row<float>(y), dst->row<float>(y), dst->width);
}

void sadWeightedBlend(const SADFilterContext* context, int64_t round, const RoundGrid& grid, const PaddedPlane& src,
                      PaddedPlane* dst, const int8_t* lists, const float* weights) {
  const SADRoundConfig& config = sadRoundConfigs[round];
  // secondCandidates includes the closing (0, 0) pair that scoreBlocks appends.
  blendCandidates(config, grid, src, dst, lists, config.secondCandidates, weights, context->planeWeightB[round]);
}

void scoreBlocks(const SADRoundConfig& config, const PaddedPlane& S, int64_t step, int64_t nx, int64_t ny,
                 int8_t* lists, int64_t listStride, float* scores, float divisor, uint32_t* sads, uint32_t* cache) {
  const SADSearchPattern& table = roundTable(config);
  const int64_t B = config.blockSize, s = B / 2, m = B / 4;
  const RoundGrid grid = roundGrid(config, S.width, S.height);
  // Cached quarters sit on multiples of s, so the cache is dropped for any other step.
  RoundSads source(config, grid, S, table.secondDx(), table.secondDy(), table.secondCount, config.secondMargin,
                   step == s ? cache : nullptr);
  const int64_t K = config.secondCandidates - 1;
  const int64_t M = config.worstCount;
  for (int64_t j = 0; j < ny; ++j)
    for (int64_t i = 0; i < nx; ++i) {
      const int64_t b = j * nx + i;
      if (step == s) {
        source.block(i, j, sads);
      } else {
        // Same clamping as RoundGrid::startX, with a free step. For width 70, B = 32 and step 8,
        // block 7 is anchored at 54 instead of 56 and starts at 46, ending exactly at the edge of
        // the 8-sample border.
        const int64_t x0 = (i * step < S.width - s ? i * step : S.width - s) - m;
        const int64_t y0 = (j * step < S.height - s ? j * step : S.height - s) - m;
        blockSads(config.blockSad, B, S, x0, y0, table.secondDx(), table.secondDy(), table.secondCount,
                  config.secondMargin, sads);
      }
      int8_t* list = lists + b * listStride;
      // Mode 1 uses neither the occupancy grid nor the largest component, so a null grid is fine
      // here.
      const CandidateSums sums = sadSelectCandidates(sads, table.secondDx(), table.secondDy(), table.secondCount, K,
                                                     M, 1, config.secondMargin, list, nullptr);
      // The block itself follows the K selected pairs and is not part of sumBest.
      putPair(list, K, 0, 0);
      // This is the mean of the worst SADs over the mean of the best. With K = 15, M = 10, sumBest
      // = 1500, sumWorst = 3000 and divisor 1 the means are 300 and 100 and the score is about 3.
      // The small constant avoids a division by zero when the listed SADs are all 0.
      scores[b] = static_cast<float>(K) * static_cast<float>(sums.sumWorst) /
                  (static_cast<float>(sums.sumBest) + 1e-5f) / static_cast<float>(M) / divisor;
    }
}

}  // namespace sad_filter_detail
