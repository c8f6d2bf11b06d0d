#pragma once
// The noise model of one image plane: 2005 32-bit floats with no header, copied
// and stored as raw little-endian bytes (8020 bytes). Per pyramid level p
// (0..4, 0 finest), quality index q (0..4), direction d (0..15) and scale step
// s (0..7) it holds local noise statistics, and in its last 700 floats the
// block-matching record.
//
// Values of floats 0..1304: -1e6 not set (tested by equality); > 0 measured
// (1e-6 is added to every measured value); < 0 extrapolated from the next
// finer level (readers use the magnitude).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/filter/blockmatch/sad_filter_params.h"

struct NoiseParameters {
  static constexpr int64_t kFloatCount = 2005;
  static constexpr int64_t kByteSize = 4 * kFloatCount;  // 8020
  static constexpr float kNotSet = -1e6f;

  static constexpr int64_t kLevelCount = 5;
  static constexpr int64_t kQualityCount = 5;
  static constexpr int64_t kDirectionCount = 16;
  static constexpr int64_t kScaleStepCount = 8;

  // First float of each block.
  static constexpr int64_t kBandMean = 0;             // [p]
  static constexpr int64_t kBandHigh = 5;             // [p]
  static constexpr int64_t kBandMedian = 10;          // [p]
  static constexpr int64_t kBandVariation = 15;       // [p][s]
  static constexpr int64_t kWideResidual = 55;        // [q][p]
  static constexpr int64_t kFineDirectional = 80;     // [q][p][d]
  static constexpr int64_t kBestResidual = 480;       // [q][p]
  static constexpr int64_t kMidDirectional = 505;     // [q][p][d]
  static constexpr int64_t kCoarseDirectional = 905;  // [q][p][d]
  static constexpr int64_t kSADFilterParams = 1305;   // the block-matching record
  static constexpr int64_t kModelFloatCount = 1305;   // floats 0..1304, the -1e6 part

  // Float index of one value of each block.
  static constexpr int64_t bandMeanIndex(int64_t p) { return kBandMean + p; }
  static constexpr int64_t bandHighIndex(int64_t p) { return kBandHigh + p; }
  static constexpr int64_t bandMedianIndex(int64_t p) { return kBandMedian + p; }
  static constexpr int64_t bandVariationIndex(int64_t p, int64_t s) { return kBandVariation + 8 * p + s; }
  static constexpr int64_t wideResidualIndex(int64_t q, int64_t p) { return kWideResidual + 5 * q + p; }
  static constexpr int64_t fineDirectionalIndex(int64_t q, int64_t p, int64_t d) {
    return kFineDirectional + 80 * q + 16 * p + d;
  }
  static constexpr int64_t bestResidualIndex(int64_t q, int64_t p) { return kBestResidual + 5 * q + p; }
  static constexpr int64_t midDirectionalIndex(int64_t q, int64_t p, int64_t d) {
    return kMidDirectional + 80 * q + 16 * p + d;
  }
  static constexpr int64_t coarseDirectionalIndex(int64_t q, int64_t p, int64_t d) {
    return kCoarseDirectional + 80 * q + 16 * p + d;
  }

  // Floats 0..1304 by index.
  float values[kModelFloatCount];
  // Floats 1305..2004.
  SADFilterParams sadFilterParams;

  float& bandMean(int64_t p) { return values[bandMeanIndex(p)]; }
  float& bandHigh(int64_t p) { return values[bandHighIndex(p)]; }
  float& bandMedian(int64_t p) { return values[bandMedianIndex(p)]; }
  float& bandVariation(int64_t p, int64_t s) { return values[bandVariationIndex(p, s)]; }
  float& wideResidual(int64_t q, int64_t p) { return values[wideResidualIndex(q, p)]; }
  float& fineDirectional(int64_t q, int64_t p, int64_t d) { return values[fineDirectionalIndex(q, p, d)]; }
  float& bestResidual(int64_t q, int64_t p) { return values[bestResidualIndex(q, p)]; }
  float& midDirectional(int64_t q, int64_t p, int64_t d) { return values[midDirectionalIndex(q, p, d)]; }
  float& coarseDirectional(int64_t q, int64_t p, int64_t d) {
    return values[coarseDirectionalIndex(q, p, d)];
  }
  float bandMean(int64_t p) const { return values[bandMeanIndex(p)]; }
  float bandHigh(int64_t p) const { return values[bandHighIndex(p)]; }
  float bandMedian(int64_t p) const { return values[bandMedianIndex(p)]; }
  float bandVariation(int64_t p, int64_t s) const { return values[bandVariationIndex(p, s)]; }
  float wideResidual(int64_t q, int64_t p) const { return values[wideResidualIndex(q, p)]; }
  float fineDirectional(int64_t q, int64_t p, int64_t d) const { return values[fineDirectionalIndex(q, p, d)]; }
  float bestResidual(int64_t q, int64_t p) const { return values[bestResidualIndex(q, p)]; }
  float midDirectional(int64_t q, int64_t p, int64_t d) const { return values[midDirectionalIndex(q, p, d)]; }
  float coarseDirectional(int64_t q, int64_t p, int64_t d) const {
    return values[coarseDirectionalIndex(q, p, d)];
  }

  // Floats 0..1304 become -1e6, then the block-matching record is reset.
  void reset();
  // Reverses the byte order of floats 0..1304 and of the block-matching
  // record's 60 weights; its signed-byte offset pairs are left as they are.
  // For a record read from, or put back for, a machine of the other byte order.
  void swapBytes();
  // For a record read from a file: in floats 0..1304 an exact -1.0 and every
  // non-finite value become -1e6; non-finite block-matching weights become -1.0.
  void sanitize();
};

static_assert(std::is_trivially_copyable_v<NoiseParameters> && std::is_standard_layout_v<NoiseParameters>);
static_assert(sizeof(NoiseParameters) == NoiseParameters::kByteSize);
static_assert(offsetof(NoiseParameters, sadFilterParams) == 4 * NoiseParameters::kSADFilterParams);
static_assert(NoiseParameters::bandVariationIndex(4, 7) == 54);
static_assert(NoiseParameters::wideResidualIndex(4, 4) == 79);
static_assert(NoiseParameters::fineDirectionalIndex(4, 4, 15) == 479);
static_assert(NoiseParameters::bestResidualIndex(4, 4) == 504);
static_assert(NoiseParameters::midDirectionalIndex(4, 4, 15) == 904);
static_assert(NoiseParameters::coarseDirectionalIndex(4, 4, 15) == 1304);
