// The block-matching filter's context, its normalisation planes, the shared
// plane helpers and the pattern passes.
#include "engine/filter/blockmatch/sad_filter.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/blockmatch/sad_filter_internal.h"
#include "engine/filter/engine/terminate_notifier.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"
#include "engine/runtime/window_kernels.h"

using namespace sad_filter_detail;

// Sets up and tears down a context's normalisation planes, turns float planes into guides and
// 8-bit planes for the SAD search, and subtracts patterns that repeat at given offsets.
// sadFilterPrepare opens the memory scope and has sadSetPlaneSize build the planes, which must
// happen before a pass runs because passes take their size and stack from the context. Each pass
// averages shifted copies of its input, keeps that mean where it looks like a pattern and
// subtracts it. The table here drives grid sizes and score ranges; its factors are 0 at levels 3
// and 4, which leaves an empty score range there.
const SADRoundConfig sadRoundConfigs[kSADRoundCount] = {
    {1, 16, 16, 64, 8, 8, 16, &sad16x16, &blendBlock16Floats, &copyBlock8x32Bytes, 8, 0.5f, 0.85f,
     {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, {5.0f, 3.5f, 3.5f, 0.0f, 0.0f}, 3, 2.0f, 4.0f, 8.0f, 0.4f, 0},
    {1, 32, 32, 128, 16, 16, 32, &sad32x32, &blendBlock32Floats, &copyBlock16x64Bytes, 16, 0.5f, 0.85f,
     {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, {5.0f, 3.5f, 3.5f, 0.0f, 0.0f}, 3, 2.0f, 4.0f, 8.0f, 0.4f, 1},
};

namespace {

// Largest offset component a pattern pass may use: the mean's region split
// reads rows and columns that far beyond the sample without tests.
constexpr int64_t kPassReach = kSADMaxOffset;
constexpr float kColumnAngle = std::numbers::pi_v<float> / 2.0f;
// Relative spread below which a plane quantises as flat.
constexpr float kFlatSpread = 1e-5f;

// Mean of src at the offsets, by regions: inner rows and columns sum whole row
// segments, the first and last rows test only the rows of the offsets, the
// first and last columns test every sample.
void meanAtOffsets(const float* src, float* dst, int64_t width, int64_t height, const int8_t* offsets,
                   int64_t count) {
  // Clamped so that a low plane has no inner rows: with a reach of 24 and a height of 30 this
  // gives 24, and every row takes a tested path.
  const int64_t lastRowsBegin = height - kPassReach > kPassReach ? height - kPassReach : kPassReach;
  const int64_t leftEnd = width < kPassReach ? width : kPassReach;
  // The left columns, the segment and the right columns never overlap. With a reach of 24, width
  // 100 gives 0..23, 24..75 and 76..99; width 30 gives 0..23, no segment, and 24..29; width 10 has
  // left columns only.
  const int64_t rightBegin = width - kPassReach > kPassReach ? width - kPassReach : kPassReach;
  const int64_t segment = rightBegin - kPassReach;  // inner columns kPassReach .. rightBegin - 1
  const float allScale = 1.0f / static_cast<float>(count);

  for (int64_t y = 0; y < height; ++y) {
    float* out = dst + y * width;
    if (segment > 0) {
      float* seg = out + kPassReach;
      if (y >= kPassReach && y < lastRowsBegin) {
        for (int64_t k = 0; k < count; ++k) {
          const int64_t dx = offsets[2 * k], dy = offsets[2 * k + 1];
          // Accumulates into dst itself, so the caller must have cleared it. No bounds test is
          // needed, as neither row nor column can leave the plane by more than the reach.
          addArrays(seg, src + (y + dy) * width + kPassReach + dx, seg, segment);
        }
        scaleArray(seg, seg, segment, allScale);
      } else {
        // From row kPassReach on, y + dy cannot be negative, so only the first rows test the low
        // side. The high side is tested for all of them because a low plane can fail both ways.
        const bool testLow = y < kPassReach;
        int64_t used = 0;
        for (int64_t k = 0; k < count; ++k) {
          const int64_t dx = offsets[2 * k], dy = offsets[2 * k + 1];
          const int64_t yy = y + dy;
          if ((testLow && yy < 0) || yy >= height) continue;
          addArrays(seg, src + yy * width + kPassReach + dx, seg, segment);
          ++used;
        }
        // Divides by the offsets that landed inside, not by count, so the mean does not darken
        // towards the edge. With none inside the cleared zeros remain and the pass subtracts
        // nothing there.
        if (used > 0) scaleArray(seg, seg, segment, 1.0f / static_cast<float>(used));
      }
    }
    auto edgeSample = [&](int64_t x, bool testLeft) {
      float sum = 0.0f;
      int64_t used = 0;
      for (int64_t k = 0; k < count; ++k) {
        const int64_t xx = x + offsets[2 * k], yy = y + offsets[2 * k + 1];
        if (yy < 0 || yy >= height || (testLeft && xx < 0) || xx >= width) continue;
        sum += src[yy * width + xx];
        ++used;
      }
      if (used > 0) out[x] = sum / static_cast<float>(used);
    };
    for (int64_t x = 0; x < leftEnd; ++x) edgeSample(x, true);
    for (int64_t x = rightBegin; x < width; ++x) edgeSample(x, false);
  }
}

}  // namespace

namespace sad_filter_detail {

void checkLevel(int64_t level) {
  if (level < 0 || level >= kSADLevelCount) throw std::invalid_argument("block-matching level outside 0..4");
}

// Cells of B / 2 are counted rounding up, so a partial last cell still gets a block: width 100
// with B = 16 gives s = 8, m = 4 and nx = 107 / 8 = 13. When fits is false nx and ny are not
// computed, so callers test fits first.
RoundGrid roundGrid(const SADRoundConfig& config, int64_t width, int64_t height) {
  RoundGrid grid;
  grid.B = config.blockSize;
  grid.s = grid.B / 2;
  grid.m = grid.B / 4;
  grid.width = width;
  grid.height = height;
  grid.fits = width >= grid.s && height >= grid.s;
  if (grid.fits) {
    grid.nx = (width + grid.s - 1) / grid.s;
    grid.ny = (height + grid.s - 1) / grid.s;
  }
  return grid;
}

const SADSearchPattern& roundTable(const SADRoundConfig& config) {
  return *sadFilterStatics().roundTables[config.searchTable];
}

bool cancelRequested(const SADFilterContext* context) {
  return context->cancel != nullptr && context->cancel->isTerminated();
}

// Computes g = q + box(q), with the box run along rows into temp and then along columns. q is read
// again in the last step, so neither g nor temp may share its buffer.
void guidePlane(const float* q, float* g, float* temp, int64_t width, int64_t height) {
  DirectionalBoxFilter rows, columns;
  rows.init(width, height, 0.0f);
  columns.init(width, height, kColumnAngle);
  rows.apply(q, temp, 1, true);
  columns.apply(temp, g, 1, true);
  addArrays(q, g, g, width * height);
}

// Maps the plane's own minimum to 0 and maximum to 255. sourceStride is in bytes. Only the inner
// rows are written in the normal case, so callers that read the margins mirror them afterwards; a
// flat plane fills the margins too.
void quantizePlane(const float* source, int64_t sourceStride, PaddedPlane* plane) {
  const int64_t width = plane->width, height = plane->height;
  auto rowOf = [&](int64_t y) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(source) + y * sourceStride);
  };
  float lo = 0.0f, hi = 0.0f;
  for (int64_t y = 0; y < height; ++y) {
    float rowLo = 0.0f, rowHi = 0.0f;
    minMaxArray(rowOf(y), &rowLo, &rowHi, width);
    if (y == 0 || rowLo < lo) lo = rowLo;
    if (y == 0 || rowHi > hi) hi = rowHi;
  }
  // A plane whose spread is within single-precision rounding of its values
  // (a blend of a constant plane, say) counts as flat: scaling its rounding
  // errors up to 255 levels would make structure out of nothing.
  const float magnitude = std::fmax(std::fabs(lo), std::fabs(hi));
  // The negated comparison also sends a NaN or infinite range to the flat branch. Values from 1000
  // to 1000.005 are flat, since 0.005 is below 1e-5 * 1000.005.
  if (!(hi - lo > kFlatSpread * magnitude) || !(hi > lo)) {
    std::memset(plane->base, 128, static_cast<size_t>(plane->totalBytes));
    return;
  }
  // For lo = -2 and hi = 3, k is 51 and o is 102, so -2 maps to 0, 0 to 102 and 3 to 255.
  const float k = 255.0f / (hi - lo);
  const float o = -lo * k;
  for (int64_t y = 0; y < height; ++y) floatsToBytesScaled(rowOf(y), plane->row<uint8_t>(y), width, k, o);
}

bool passOffsetsValid(const int8_t* offsets, int64_t count) {
  for (int64_t k = 0; k < 2 * count; ++k)
    if (offsets[k] < -kPassReach || offsets[k] > kPassReach) return false;
  return true;
}

}  // namespace sad_filter_detail

void sadFilterPrepare(SADFilterContext* context, int64_t width, int64_t height, GrowingMemoryStack* stack) {
  context->cancel = nullptr;
  // A size no caller can request, so the equal-size shortcut in sadSetPlaneSize cannot skip the
  // first build.
  context->width = -1;
  context->height = -1;
  context->stack = stack;
  context->scope = new MemoryStackScope(stack);
  for (int64_t r = 0; r < kSADRoundCount; ++r) {
    context->planeWeightA[r].clear();
    context->planeWeightB[r].clear();
  }
  sadSetPlaneSize(context, width, height);
}

// The plane descriptors are cleared before their memory goes back to the stack. A second call does
// nothing more, because scope is null by then.
void sadFilterRelease(SADFilterContext* context) {
  for (int64_t r = 0; r < kSADRoundCount; ++r) {
    context->planeWeightA[r].clear();
    context->planeWeightB[r].clear();
  }
  if (context->scope) {
    context->scope->releaseAll();
    delete context->scope;
    context->scope = nullptr;
  }
}

void sadSetPlaneSize(SADFilterContext* context, int64_t width, int64_t height) {
  if (width == context->width && height == context->height) return;
  if (width < 0 || height < 0) throw std::invalid_argument("block-matching plane size below 0");
  if (!context->scope) throw std::logic_error("block-matching context used without sadFilterPrepare");
  // The planes are given back by popping the stack: groups taken after them
  // and still open would be popped in their place.
  if (context->scope->takes > 0 && context->stack->groupCount != context->scopeTop)
    throw std::logic_error("block-matching planes resized under open scratch groups");
  for (int64_t r = 0; r < kSADRoundCount; ++r) {
    context->planeWeightA[r].clear();
    context->planeWeightB[r].clear();
  }
  context->scope->releaseAll();
  delete context->scope;
  // Nulled before the allocation: if new throws, a later sadFilterRelease must not delete the old
  // scope again.
  context->scope = nullptr;
  context->scope = new MemoryStackScope(context->stack);
  context->width = width;
  context->height = height;

  for (int64_t r = 0; r < kSADRoundCount; ++r) {
    const SADRoundConfig& config = sadRoundConfigs[r];
    const RoundGrid grid = roundGrid(config, width, height);
    // The round's planes stay cleared, and the matching code recognises a skipped round by their
    // missing origin.
    if (!grid.fits) continue;  // the round is skipped at this size
    const SADSearchPattern& table = roundTable(config);
    PaddedPlane& a = context->planeWeightA[r];
    PaddedPlane& b = context->planeWeightB[r];
    a.init(width, height, grid.m, 4, kWorkAlignment);
    b.copyGeometry(a);
    void* bufferA = nullptr;
    void* bufferB = nullptr;
    context->scope->take(kNormalisationCode, &bufferA, a.totalBytes, &bufferB, b.totalBytes, nullptr);
    a.attach(bufferA);
    b.attach(bufferB);
    // blendBlock adds to its target, so the sums must start at zero. Plane b needs no clearing, as
    // its inner rows are overwritten below.
    std::memset(a.base, 0, static_cast<size_t>(a.totalBytes));

    // Sum of K1 windows over all blocks. Away from the edges every cell holds
    // the same values, so with enough blocks only those next to the edges are
    // added and the interior cells copy one computed interior cell.
    const bool periodic = grid.nx >= 6 && grid.ny >= 6;
    const int64_t constantPitch = grid.B * static_cast<int64_t>(sizeof(float));
    for (int64_t j = 0; j < grid.ny; ++j)
      for (int64_t i = 0; i < grid.nx; ++i) {
        // With nx = 13 and ny = 13, blocks 2..7 in both directions are skipped. Blocks from nx - 5
        // = 8 on are all added, which completes cell 9, the one copied below over cells 1..8.
        if (periodic && i >= 2 && i < grid.nx - 5 && j >= 2 && j < grid.ny - 5) continue;
        config.blendBlock(table.constant, constantPitch,
                          reinterpret_cast<float*>(a.sampleAddress(grid.startX(i), grid.startY(j))), a.stride,
                          table.window, 1.0f);
      }
    if (periodic) {
      const uint8_t* cell = a.sampleAddress((grid.nx - 4) * grid.s, (grid.ny - 4) * grid.s);
      for (int64_t cj = 1; cj <= grid.ny - 5; ++cj)
        for (int64_t ci = 1; ci <= grid.nx - 5; ++ci)
          config.copyCell(cell, a.stride, a.sampleAddress(ci * grid.s, cj * grid.s), a.stride);
    }
    // Turns 1 / (K1 * sum) into 1 / (K2 * sum) without summing the windows again. The casts come
    // first to keep the fraction.
    const float ratio =
        static_cast<float>(config.firstCandidates) / static_cast<float>(config.secondCandidates);
    for (int64_t y = 0; y < height; ++y) {
      float* rowA = a.row<float>(y);
      // rowA must be inverted before it is scaled into b, since b is derived from the reciprocal
      // and not from the sum.
      reciprocalArray(rowA, rowA, width);
      scaleArray(rowA, b.row<float>(y), width, ratio);
    }
  }
  // Recorded after the last take, so the next size change can tell whether other groups were
  // opened above the planes.
  context->scopeTop = context->stack->groupCount;
}

// Estimates the repeating part as the mean of src at the offsets, fades it out where it behaves
// like noise, and writes src minus the rest to dst. dst is cleared before src is read, so the two
// must be distinct whenever the offsets are usable.
void sadPatternPass(SADFilterContext* context, const float* src, float* dst, float* accumulator,
                    const int8_t* offsets, int64_t count) {
  const int64_t width = context->width, height = context->height;
  const int64_t n = width * height;
  if (n <= 0) return;
  // Offsets from outside (profile files) beyond the region split's reach, or
  // no offsets at all: the pass removes nothing.
  if (count <= 0 || !passOffsetsValid(offsets, count)) {
    // The accumulator is left as it is, because nothing was removed.
    if (dst != src) copyMemory(dst, src, n * static_cast<int64_t>(sizeof(float)), false);
    return;
  }
  MemoryStackScope scope(context->stack);
  float* localRms = nullptr;
  float* meanRms = nullptr;
  float* temp = nullptr;
  const int64_t bytes = n * static_cast<int64_t>(sizeof(float));
  scope.take(kPassCode, &localRms, bytes, &meanRms, bytes, &temp, bytes, nullptr);

  std::memset(dst, 0, static_cast<size_t>(bytes));
  meanAtOffsets(src, dst, width, height, offsets, count);

  DirectionalBoxFilter rows, columns;
  rows.init(width, height, 0.0f);
  columns.init(width, height, kColumnAngle);
  // Local RMS of the input: square, average along rows and columns, take the root. The same is
  // done for the mean below with a smaller box setting, so its strength is judged more locally.
  squareArray(src, localRms, n);
  rows.apply(localRms, temp, 16, true);
  columns.apply(temp, localRms, 16, true);
  sqrtAbsArray(localRms, localRms, n);
  squareArray(dst, meanRms, n);
  rows.apply(meanRms, temp, 2, true);
  columns.apply(temp, meanRms, 2, true);
  sqrtAbsArray(meanRms, meanRms, n);

  // Ratio about sqrt(count) for independent noise, about 1 for a pattern.
  divideOffsetArrays(localRms, meanRms, temp, n, 1e-6f);
  // For 24 offsets t is about 3.14 and 1.5 t about 4.70. A ratio up to 3.14 removes the mean fully
  // and one from 4.70 on removes nothing, which spares independent noise with its ratio near 4.90.
  const float t = static_cast<float>(std::sqrt(static_cast<double>(count)) * 0.64);
  remapRangeClampArray(temp, temp, n, t, 1.5f * t, 1.0f, 0.0f);
  multiplyArrays(dst, temp, dst, n);
  // dst holds the removed part only until the next line overwrites it with the result, so it has
  // to be accumulated first.
  if (accumulator) addArrays(accumulator, dst, accumulator, n);
  subtractArrays(src, dst, dst, n);
}

// Chains the level's passes by alternating between scratch and dst, so each pass reads what the
// previous one wrote and no third buffer is needed.
void sadFilterApplyPassesCPU(SADFilterContext* context, const float* src, float* dst, int64_t level,
                             float* accumulator, float* scratch, const SADFilterParams* params) {
  checkLevel(level);
  const int64_t n = context->width * context->height;
  if (n <= 0) return;
  const int64_t bytes = n * static_cast<int64_t>(sizeof(float));
  if (accumulator) std::memset(accumulator, 0, static_cast<size_t>(bytes));
  const float* last = src;
  // The first weight not above 0 ends the chain, even if later entries are positive. The index is
  // tested before the weight is read.
  for (int64_t i = 0; i < kSADPassCount && params->passWeight[level][i] > 0.0f; ++i) {
    float* out = (i % 2 == 0) ? scratch : dst;
    sadPatternPass(context, last, out, accumulator, &params->passOffsets[level][i][0][0], kSADUsedPairCount);
    last = out;
  }
  // An odd number of passes ends in scratch and no pass at all leaves last at src; both need the
  // copy. After two passes the result is already in dst.
  if (last != dst) copyMemory(dst, last, bytes, false);
}
