/*
 * Splits a float plane into bands held in one packed buffer, then walks the levels from coarsest
 * to finest, asking denoisePyramidLevelCpu for a correction at each one. The running sum of
 * corrections and the optional carry planes are enlarged after each level for the next finer one,
 * and the finished sum is added to the source. Three work planes and the destination are reused
 * throughout, so the order of steps decides which contents are still alive. The argument check has
 * to run before the other helpers, which index arrays with the values it bounds.
 */
#include "engine/filter/spatial/spatial_tile_denoiser.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/filter/engine/channel_filter_params.h"
#include "engine/filter/spatial/directional_box_filter.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/filter/spatial/spatial_level_denoiser.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

namespace {

constexpr uint32_t kTileScratchCode = 0x5A7D1E02u;
constexpr float kHalfPi = 1.5707964f;

// A width x height byte plane to the next finer level of (2 width + oddWidth)
// x (2 height + oddHeight): every byte fills a 2 x 2 block, the odd last
// column and row repeat their neighbours.
void replicateIndices2x(const uint8_t* source, uint8_t* destination, int64_t width, int64_t height,
                        bool oddWidth, bool oddHeight) {
  // With width 3 and oddWidth set, a row grows from 3 to 7 bytes: three pairs, then one repeated
  // byte at index 6.
  const int64_t outWidth = 2 * width + (oddWidth ? 1 : 0);
  const int64_t outHeight = 2 * height + (oddHeight ? 1 : 0);
  if (outWidth <= 0 || outHeight <= 0) return;
  // A finer level one sample wide has a coarser width of 0, so there is nothing to repeat and the
  // output is filled with zeros.
  if (width <= 0 || height <= 0) {
    std::memset(destination, 0, size_t(outWidth * outHeight));
    return;
  }
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* in = source + y * width;
    uint8_t* out = destination + 2 * y * outWidth;
    for (int64_t x = 0; x < width; ++x) out[2 * x] = out[2 * x + 1] = in[x];
    if (oddWidth) out[outWidth - 1] = in[width - 1];
    std::memcpy(out + outWidth, out, size_t(outWidth));
  }
  // Row outHeight - 2 is already complete here: for height 2 the output has 5 rows, and row 4
  // copies row 3.
  if (oddHeight)
    std::memcpy(destination + (outHeight - 1) * outWidth, destination + (outHeight - 2) * outWidth,
                size_t(outWidth));
}

}  // namespace

bool spatialDenoiserHasWork(const ChannelFilterParams& params, bool bandOutput) {
  if (bandOutput || params.residualNoiseFloor > 0.0f) return true;
  for (int64_t k = 0; k < params.levelCount; ++k)
    if (params.reductionAmount[k] != 0.0f || params.sharpening[k] != 0.0f) return true;
  return false;
}

// Indexes the quality table directly, so qualityIndex must already have passed
// checkSpatialDenoiserArguments.
bool spatialBlockMatchingUsed(const ChannelFilterParams& params) {
  if (!blockMatchingEnabled[params.qualityIndex]) return false;
  for (int64_t k = 0; k < params.levelCount; ++k)
    if (params.blockMatchAmount[k] > 0.0f) return true;
  return false;
}

void checkSpatialDenoiserArguments(const char* caller, int64_t width, int64_t height,
                                   const ChannelFilterParams& params) {
  const std::string name(caller);
  if (width < 0 || height < 0) throw std::invalid_argument(name + ": negative plane size");
  if (params.levelCount < 1 || params.levelCount > kChannelFilterLevels)
    throw std::invalid_argument(name + ": level count outside 1..5");
  if (params.qualityIndex < 0 || params.qualityIndex >= kQualityIndexCount)
    throw std::invalid_argument(name + ": quality index outside 0..4");
}

void denoisePlanesSpatialCpu(TerminateNotifier* cancel, const float* source, float* destination,
                             const float* noiseSigma, int64_t width, int64_t height, const TileRect& inner,
                             const ChannelFilterParams& params, const NoiseParameters& model, float* bandOutput,
                             int32_t bandMode, GrowingMemoryStack* stack) {
  checkSpatialDenoiserArguments("denoisePlanesSpatialCpu", width, height, params);
  const int64_t n = width * height;
  // An empty plane returns before the pointer checks, so its pointers may be null.
  if (n == 0) return;
  if (!source || !destination) throw std::invalid_argument("denoisePlanesSpatialCpu: missing plane");
  // The decomposition writes low-pass levels into the destination, while the closing sum still
  // reads the source.
  if (source == destination)
    throw std::invalid_argument("denoisePlanesSpatialCpu: source and destination must be distinct planes");
  if (inner.firstRow < 0 || inner.firstColumn < 0 || inner.width < 1 || inner.height < 1 ||
      inner.firstRow + inner.height > height || inner.firstColumn + inner.width > width)
    throw std::invalid_argument("denoisePlanesSpatialCpu: inner rectangle outside the plane");

  const int64_t planeBytes = n * int64_t(sizeof(float));
  // The plain copy needs neither noiseSigma nor stack; both are required only past this point.
  if (!spatialDenoiserHasWork(params, bandOutput != nullptr)) {
    copyMemory(destination, source, planeBytes, false);
    return;
  }
  if (!noiseSigma || !stack) throw std::invalid_argument("denoisePlanesSpatialCpu: missing noise sigma or stack");

  const int64_t levels = params.levelCount;
  const int64_t q = params.qualityIndex;
  const DirectionalQualityRecord& record = directionalQualityTable[q];
  PyramidGeometry geometry;
  computePyramidLevels(geometry, width, height);

  // Carry planes of the channel's quality.
  const bool blockMatchUsed = spatialBlockMatchingUsed(params);
  // A carry that is off asks for zero bytes, and the later steps skip it by testing its pointer
  // for null.
  const bool weakUsed = record.doubleSmoothing;
  const bool continuityUsed = record.continuityGain > 0.0f;

  MemoryStackScope scope(stack);
  float* work[3] = {};
  float* laplacian = nullptr;
  float* accumulator = nullptr;
  float* weakCarry = nullptr;
  float* blockMatchCarry = nullptr;
  float* structureCarry = nullptr;
  uint8_t* indexCarry = nullptr;
  uint8_t* indexSpare = nullptr;
  const int64_t byteCount = continuityUsed ? n : 0;
  scope.take(kTileScratchCode, &work[0], planeBytes, &work[1], planeBytes, &work[2], planeBytes, &laplacian,
             pyramidBufferFloats(geometry, levels) * int64_t(sizeof(float)), &accumulator, planeBytes, &weakCarry,
             weakUsed ? planeBytes : 0, &blockMatchCarry, blockMatchUsed ? planeBytes : 0, &structureCarry,
             continuityUsed ? planeBytes : 0, &indexCarry, byteCount, &indexSpare, byteCount, nullptr);

  // Decomposition: level j + 1 is the 2 x 2 mean of level j smoothed by a
  // 3 x 3 box with edge replication; band j is level j minus level j + 1
  // brought back up. The destination holds every other low-pass level.
  DirectionalBoxFilter rows, columns;
  const float* current = source;
  // Step j writes plane j % 2 and reads the other one (or the source), so current stays intact for
  // the subtraction: step 1 reads the destination and writes work[0], step 2 the reverse.
  float* const lowPass[2] = {destination, work[0]};
  for (int64_t j = 0; j < levels; ++j) {
    const int64_t w = geometry.width[j], h = geometry.height[j];
    rows.reinit(w, h, 0.0f);
    columns.reinit(w, h, kHalfPi);
    // work[1] only hands the row pass to the column pass; after that it is free to take the
    // enlarged low-pass level.
    rows.apply(current, work[1], 1, false);
    columns.apply(work[1], work[2], 1, false);
    float* next = lowPass[j % 2];
    downsamplePlane2x(work[2], next, w, h);
    upsamplePlane2x(next, work[1], geometry.width[j + 1], geometry.height[j + 1], geometry.widthOdd[j] != 0,
                    geometry.heightOdd[j] != 0);
    subtractArrays(current, work[1], laplacian + geometry.offset[j], geometry.size[j]);
    current = next;
  }

  const int64_t coarsest = levels - 1;
  const int64_t coarsestBytes = geometry.size[coarsest] * int64_t(sizeof(float));
  // Clearing the coarsest level's extent is enough, because each finer extent is filled by
  // enlarging the level before it.
  std::memset(accumulator, 0, size_t(coarsestBytes));
  if (weakCarry) std::memset(weakCarry, 0, size_t(coarsestBytes));
  if (blockMatchCarry) std::memset(blockMatchCarry, 0, size_t(coarsestBytes));
  if (structureCarry) std::memset(structureCarry, 0, size_t(coarsestBytes));
  if (indexCarry) std::memset(indexCarry, 0, size_t(geometry.size[coarsest]));

  LevelRegion regions[kLevelRegionCount];
  computeLevelRegions(regions, geometry, inner, levelRegionMargin[q]);
  // Holds copies of the pointers, so it has to be built after scope.take has set them.
  float* const floatCarries[3] = {weakCarry, blockMatchCarry, structureCarry};

  for (int64_t k = coarsest; k >= 0; --k) {
    const int64_t w = geometry.width[k], h = geometry.height[k], size = geometry.size[k];
    const LevelRegion& region = regions[k];
    const bool partial = region.partial != 0;
    const float* band = laplacian + geometry.offset[k];
    const float* sigma = noiseSigma + geometry.offset[k];
    int64_t stepWidth = w, stepHeight = h;
    if (partial) {
      copyRegionOut(band, w, region, work[1], sizeof(float));
      copyRegionOut(sigma, w, region, work[2], sizeof(float));
      band = work[1];
      sigma = work[2];
      // Packs in place, which works front to back because a packed row never starts past its place
      // in the plane: with w 8, first row 1, first column 2 and 4 columns, rows move from 10 to 0
      // and from 18 to 4.
      for (float* carry : floatCarries)
        if (carry) copyRegionOut(carry, w, region, carry, sizeof(float));
      if (indexCarry) copyRegionOut(indexCarry, w, region, indexCarry, 1);
      stepWidth = region.columnCount;
      stepHeight = region.rowCount;
    }

    // The low-pass level in work[0] is no longer needed once the bands are stored, and work[1] and
    // work[2] may hold the packed band and sigma.
    float* correction = work[0];
    denoisePyramidLevelCpu(cancel, band, correction, sigma, stepWidth, stepHeight, k, params, model, weakCarry,
                           blockMatchCarry, structureCarry, indexCarry, stack);
    // On cancellation the destination still holds a low-pass level from the decomposition, not a
    // partial result.
    if (isCancelRequested(cancel)) return;
    if (partial) {
      // The packed band in work[1] has served its purpose, so the full-size correction can replace
      // it.
      copyRegionIn(correction, work[1], w, h, region, sizeof(float));
      correction = work[1];
    }

    if (k > 0) {
      const bool oddWidth = geometry.widthOdd[k - 1] != 0, oddHeight = geometry.heightOdd[k - 1] != 0;
      float* spare = work[2];
      // Summing at level k and then enlarging leaves the accumulator at the size of level k - 1.
      // With three levels, the last pass finds the corrections of levels 2 and 1 there at full
      // size.
      addArrays(accumulator, correction, spare, size);
      upsamplePlane2x(spare, accumulator, w, h, oddWidth, oddHeight);
      for (float* carry : floatCarries) {
        if (!carry) continue;
        if (partial)
          copyRegionIn(carry, spare, w, h, region, sizeof(float));
        else
          std::memcpy(spare, carry, size_t(size) * sizeof(float));
        upsamplePlane2x(spare, carry, w, h, oddWidth, oddHeight);
      }
      if (indexCarry) {
        if (partial)
          copyRegionIn(indexCarry, indexSpare, w, h, region, 1);
        else
          std::memcpy(indexSpare, indexCarry, size_t(size));
        replicateIndices2x(indexSpare, indexCarry, w, h, oddWidth, oddHeight);
      }
    } else {
      addArrays(accumulator, correction, accumulator, n);
    }

    if (bandOutput) {
      // The filtered band, brought to full size through the finer levels.
      float* from = work[0];
      // Reads the band from the pyramid because band may point to work[1], now overwritten by the
      // correction. work[0] may be the correction itself, so this must follow its addition to the
      // accumulator.
      addArrays(laplacian + geometry.offset[k], correction, from, size);
      const bool sum = bandMode == kSpatialBandModeSum;
      // In sum mode the coarsest band is written straight to the output, which initialises it;
      // finer bands have no target and are added afterwards.
      float* target = sum ? (k == coarsest ? bandOutput : nullptr) : bandOutput + k * n;
      for (int64_t j = k - 1; j >= 0; --j) {
        // Alternates between two work planes and ends in the target: for k = 3 the band goes
        // work[0], work[1], work[2], target.
        float* to = j == 0 && target ? target : from == work[1] ? work[2] : work[1];
        upsamplePlane2x(from, to, geometry.width[j + 1], geometry.height[j + 1], geometry.widthOdd[j] != 0,
                        geometry.heightOdd[j] != 0);
        from = to;
      }
      // At k = 0 the loop above does not run, so a band with a target still has to be copied out
      // of work[0].
      if (target && from != target)
        std::memcpy(target, from, size_t(planeBytes));
      else if (!target)
        addArrays(bandOutput, from, bandOutput, n);
    }
  }

  addArrays(source, accumulator, destination, n);
}
