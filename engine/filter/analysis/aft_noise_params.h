#pragma once
// The analysis-correction record of one colour channel of a noise profile:
// 51 little-endian floats (204 bytes, no padding), stored whole in profile
// files and in the project's profile area. Each value is the root-mean-square
// relative deviation between a statistic measured on the 32 x 32 blocks of the
// profiled area and the same statistic on the whole area: how far a local
// noise estimate may stray from the global one for this footage.
#include <cstddef>
#include <cstdint>

struct AFT_NoiseParams {
  static constexpr int64_t kFloatCount = 51;
  static constexpr int64_t kDirectionCount = 16;  // directions of quality index 2 (8) are written

  // 0: block bandHigh[1] / bandHigh[0] against the same ratio on the whole area.
  float highBandRatio;
  // 1 + d: block fineDirectional[q 2, p 0, d] / whole, against the same ratio
  // of bestResidual[2, 0]; directions 8..15 stay 0.
  float fineDirectionalLevel0[kDirectionCount];
  // 17 + d: the same for pyramid level 1.
  float fineDirectionalLevel1[kDirectionCount];
  // 33 + 8p + s: block bandVariation[p, s] against the whole area's, p < 2.
  float bandVariation[2][8];
  // 49 + p: block bandMean[p] / bandHigh[p] against the same ratio on the whole area.
  float meanToHighRatio[2];
};

static_assert(sizeof(AFT_NoiseParams) == 4 * AFT_NoiseParams::kFloatCount);
static_assert(alignof(AFT_NoiseParams) == 4);
static_assert(offsetof(AFT_NoiseParams, highBandRatio) == 0);
static_assert(offsetof(AFT_NoiseParams, fineDirectionalLevel0) == 4 * 1);
static_assert(offsetof(AFT_NoiseParams, fineDirectionalLevel1) == 4 * 17);
static_assert(offsetof(AFT_NoiseParams, bandVariation) == 4 * 33);
static_assert(offsetof(AFT_NoiseParams, meanToHighRatio) == 4 * 49);
