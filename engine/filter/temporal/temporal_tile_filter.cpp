/*
 * Averages a frame with its motion-compensated neighbours, tile by tile. Helpers clamp stored
 * settings and pick the dust pairs once per call; the tile loop then derives weights over a tile's
 * bordered source rectangle and averages over its destination rectangle. Within a tile the order
 * is fixed: noise pyramid, dust stage, neighbour stage, normalisation, because later stages read
 * the weights that earlier ones leave in shared scratch planes. The row kernels hide the three
 * sample types, so the loop works in floats on a 0..255 scale.
 */
#include "engine/filter/temporal/temporal_tile_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/filter/temporal/coarse_weight_map.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/spatial/noise_level_pyramid.h"
#include "engine/filter/engine/processing_error.h"
#include "engine/filter/temporal/temporal_pyramid_weights.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/image.h"
#include "engine/runtime/image_conversions.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/vector_kernels.h"

// Words: maximum pairs, candidate count, a word not read here, then the
// first-frame multipliers at 3 and the second-frame multipliers at 19.
const DustPairTable dustPairsNormal = {{1, 3, 1,
                                        -1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        1, -2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
// Pairs around the centre come first, pairs on one side of it follow as fallbacks. With step 1 and
// radius 2 the first four, (-1,1), (-1,2), (-2,1) and (-2,2), fill the limit of four; if frames 1
// and 2 are skipped, those drop out and (-1,-2) is used.
const DustPairTable dustPairsAggressive = {{4, 10, 2,
                                            -1, -1, -2, -2, -1, -1, -2, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                            1, 2, 1, 2, -2, -3, -3, 2, 3, 3, 0, 0, 0, 0, 0, 0}};

const int64_t temporalQualityTable[kTemporalQualityModes][2] = {{8, 0}, {16, 2}};

namespace {

constexpr float kWordScale = 0.0038910506f;  // 1 / 257: 16-bit samples onto the 0..255 scale
constexpr float kStepRounding = 0.95f;
constexpr float kSquaredWeightFactor = 0.64000005f;
constexpr int64_t kNoiseLevels = 5;

// The kernels' k with the 16-bit scale folded in.
float sampleScale(int32_t sampleType, float k) { return sampleType == stUInt16 ? k * kWordScale : k; }

const uint8_t* rowAddress(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x, int64_t y) {
  return static_cast<const uint8_t*>(plane) + (y * planeWidth + x) * sampleTypeBytes(sampleType);
}

// The row kernels that read image samples call this first, because their switches treat anything
// but the two integer types as float and would misread the buffer.
void requireSampleType(int32_t sampleType) {
  if (sampleType != stUInt8 && sampleType != stUInt16 && sampleType != stFloat) {
    throw std::invalid_argument("temporal row kernel: unknown sample type");
  }
}

// d = a + k x sample over one row.
void addScaledRow(const uint8_t* row, int32_t sampleType, const float* a, float* d, int64_t n, float k) {
  switch (sampleType) {
    case stUInt8: addScaledBytes(row, a, d, n, k); break;
    case stUInt16: addScaledWords(reinterpret_cast<const uint16_t*>(row), a, d, n, k); break;
    default: addScaledArray(a, reinterpret_cast<const float*>(row), d, n, k); break;
  }
}

// Offsets 1, -1, 2, -2 map to slots 0, 1, 2, 3. Offset 0, the centre, would give -1, so it must be
// dropped before the result is used as an index.
int64_t slotOfOffset(int64_t o) { return o > 0 ? 2 * o - 2 : -2 * o - 1; }
int64_t offsetOfSlot(int64_t s) { return (s & 1) ? -(s / 2 + 1) : s / 2 + 1; }

// Factor that brings a neighbour's channel to the centre's brightness: a gain of 1.25 gives 0.8.
// The negated comparison also catches a gain that is not a number, and an infinite gain would
// otherwise turn the neighbour black.
float inverseGain(const NeighbourMotionRecord& record, int c) {
  const float gain = record.channels[c].gain;
  // A record the motion stage never filled in leaves the brightness as it is.
  if (!(gain > 0.0f) || !std::isfinite(gain)) return 1.0f;
  return 1.0f / gain;
}

}  // namespace

// The header gives this array's length as a plain number, while the fill and the slot loop below
// run to kEngineMaxNeighbours, so the two must stay equal.
static_assert(sizeof(DustPairs::usedSlot) / sizeof(int64_t) == kEngineMaxNeighbours);

// Takes candidates in table order until the table's maximum is reached, so a table's order is its
// preference. Nothing here depends on a tile, which lets the caller size its dust planes once.
DustPairs chooseDustPairs(const FilterSettings& settings, int64_t r, int64_t e, const uint8_t* skipFlags) {
  DustPairs chosen;
  std::fill(chosen.usedSlot, chosen.usedSlot + kEngineMaxNeighbours, int64_t{-1});
  if (settings.dustAndScratchesOn == 0) return chosen;
  // With r below 2 x e, multipliers of 2 and 3 fall outside the window, and the aggressive table
  // could offer no more than the pair at -e and e, which the normal table lists first as well.
  const DustPairTable& table = settings.dustAndScratchesMode == 1 && r >= 2 * e ? dustPairsAggressive : dustPairsNormal;
  for (int64_t i = 0; i < table.candidateCount() && chosen.count < table.maximumPairs(); ++i) {
    const int64_t oa = e * table.firstMultiplier(i), ob = e * table.secondMultiplier(i);
    // The window test must come before the slots are formed: with offsets of at most r, which the
    // callers clamp to 5, slots stay within 0..9 and can index skipFlags.
    if (oa == 0 || ob == 0 || std::abs(oa) > r || std::abs(ob) > r) continue;
    const int64_t sa = slotOfOffset(oa), sb = slotOfOffset(ob);
    if (skipFlags[sa] || skipFlags[sb]) continue;
    chosen.pairs[chosen.count++] = {sa, sb};
  }
  // Numbers the used slots densely in slot order; the break gives a slot one plane even if several
  // pairs name it. Aggressive pairs at step 1 and radius 2 name slots 0 to 3 twice each and need
  // four planes, not eight.
  for (int64_t s = 0; s < kEngineMaxNeighbours; ++s)
    for (int64_t i = 0; i < chosen.count; ++i)
      if (chosen.pairs[i].a == s || chosen.pairs[i].b == s) {
        chosen.usedSlot[s] = chosen.usedCount++;
        break;
      }
  return chosen;
}

int64_t clampedTemporalQualityMode(const FilterSettings& settings) {
  return settings.temporalQualityMode >= kTemporalQualityModes ? kTemporalQualityModes - 1
                                                               : static_cast<int64_t>(settings.temporalQualityMode);
}

int64_t clampedTemporalRadius(const FilterSettings& settings) {
  return std::clamp<int64_t>(settings.temporalRadius, 1, kEngineMaxNeighbours / 2);
}

int64_t temporalWindowRadius(const FilterSettings& settings) {
  if (!settings.temporalFilterOn) return 0;
  return std::clamp<int64_t>(settings.temporalRadius, 0, kEngineMaxNeighbours / 2);
}

int64_t distinctFrameStep(int64_t radius, float referenceDistance) {
  const float rounded = referenceDistance + kStepRounding;
  int64_t e = 1;
  // The comparison with radius comes before the cast, since converting a float too large for
  // int64_t is undefined. For radius 3 a distance of 1.04 gives 1, 1.1 gives 2 and 7 gives 3;
  // not-a-number fails the outer test and leaves 1.
  if (rounded >= 1.0f) e = rounded >= static_cast<float>(radius) ? radius : static_cast<int64_t>(rounded);
  return std::max<int64_t>(1, std::min(radius, e));
}

float effectiveTemporalStrength(const FilterSettings& settings) {
  if (settings.temporalFilterOn) {
    // The noise-level assist is tested first and wins if both assists are on.
    if (settings.noiseLevelTuningAssistOn) return noiseAssistTemporalAmount;
    if (settings.slowShutterOn && settings.slowShutterTuningAssistOn) return slowShutterAssistTemporalAmount;
  }
  return settings.temporalAmount;
}

void loadScaledRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0, int64_t w,
                    int64_t h, float k, float* destination) {
  requireSampleType(sampleType);
  const float ks = sampleScale(sampleType, k);
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* row = rowAddress(plane, sampleType, planeWidth, x0, y0 + r);
    float* d = destination + r * w;
    switch (sampleType) {
      case stUInt8:
        bytesToFloats(row, d, w);
        scaleArray(d, d, w, ks);
        break;
      case stUInt16:
        // addScaledWords adds onto an array, so the row is cleared first and then serves as input
        // and output. With k = 1 a full-scale 65535 arrives as 255.
        std::memset(d, 0, static_cast<size_t>(w) * sizeof(float));
        addScaledWords(reinterpret_cast<const uint16_t*>(row), d, d, w, ks);
        break;
      default: scaleArray(reinterpret_cast<const float*>(row), d, w, ks); break;
    }
  }
}

void subtractScaledRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0,
                        int64_t w, int64_t h, float k, const float* minuend, float* destination) {
  requireSampleType(sampleType);
  const float ks = sampleScale(sampleType, k);
  for (int64_t r = 0; r < h; ++r) {
    addScaledRow(rowAddress(plane, sampleType, planeWidth, x0, y0 + r), sampleType, minuend + r * w,
                 destination + r * w, w, -ks);
  }
}

void accumulateWeightedRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0,
                            int64_t w, int64_t h, float k, const float* weights, int64_t weightStride,
                            int64_t weightX, int64_t weightY, float* accumulator) {
  requireSampleType(sampleType);
  const float ks = sampleScale(sampleType, k);
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* row = rowAddress(plane, sampleType, planeWidth, x0, y0 + r);
    // Image and weights have different origins: the image is addressed in frame coordinates, the
    // weights within the bordered source rectangle. With a stride of 100 and borders of 8, row 0
    // starts at 8 x 100 + 8 = 808.
    const float* wt = weights + (weightY + r) * weightStride + weightX;
    float* acc = accumulator + r * w;
    switch (sampleType) {
      case stUInt8: accumulateScaledBytesProduct(row, wt, acc, w, ks); break;
      case stUInt16: accumulateScaledWordsProduct(reinterpret_cast<const uint16_t*>(row), wt, acc, w, ks); break;
      default: multiplyScaleAddArrays(reinterpret_cast<const float*>(row), wt, acc, acc, w, ks); break;
    }
  }
}

void normalizeWeightedRect(const float* accumulator, float* destination, int64_t planeWidth, int64_t x0,
                           int64_t y0, int64_t w, int64_t h, float k, const float* sums) {
  for (int64_t r = 0; r < h; ++r) {
    // k stands for a centre weight that sums does not contain. Accumulator and sums are packed at
    // w, while the destination is the full frame plane.
    divideOffsetArrays(accumulator + r * w, sums + r * w, destination + (y0 + r) * planeWidth + x0, w, k);
  }
}

void initWeightSums(const float* weights, int64_t weightStride, int64_t weightX, int64_t weightY, float k,
                    float* sums, float* squaredSums, int64_t w, int64_t h) {
  for (int64_t r = 0; r < h; ++r) {
    const float* wt = weights + (weightY + r) * weightStride + weightX;
    // Overwrites both sums, so the first contributor to a tile needs no clearing pass. The factor
    // k goes to the squares alone.
    std::memcpy(sums + r * w, wt, static_cast<size_t>(w) * sizeof(float));
    squareArray(wt, squaredSums + r * w, w);
    scaleArray(squaredSums + r * w, squaredSums + r * w, w, k);
  }
}

void filterTemporalTilesCpu(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                            TemporalTileGrid* grid, GrowingMemoryStack* stack) {
  if (!engine || !centre || !output || !residualMap || !grid || !stack || !engine->settings || !engine->profile) {
    throw std::invalid_argument("filterTemporalTilesCpu: missing input");
  }
  const int64_t W = centre->width, H = centre->height;
  if (!centre->hasBuffers || !output->hasBuffers || output->sampleType != stFloat || output->width != W ||
      output->height != H || W <= 0 || H <= 0) {
    throw std::invalid_argument("filterTemporalTilesCpu: output not a float image of the centre's size");
  }
  requireSampleType(centre->sampleType);
  const FilterSettings& settings = *engine->settings;
  const NoiseProfile& profile = *engine->profile;
  const int32_t colorSpace = profile.colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("filterTemporalTilesCpu: unknown colour space");
  }

  // Settings as read from stored records are clamped before they index anything.
  const int64_t r = clampedTemporalRadius(settings);
  const int64_t slots = 2 * r;
  const int64_t e = distinctFrameStep(r, engine->adaptive.referenceDistance);
  const float kSquared = kSquaredWeightFactor * engine->adaptive.referenceDistance;
  const int64_t quality = temporalQualityTable[clampedTemporalQualityMode(settings)][1];
  const float noiseLevel = settings.temporalNoiseLevel;
  const float strength = effectiveTemporalStrength(settings);
  const float dustAmount = settings.dustAndScratchesAmount;
  // The models go with the planes of the converted difference: model0 with the first, which the
  // dust stage also uses, model1 and model2 with the other two.
  const NoiseParameters& model0 = profile.models[3];
  const NoiseParameters& model1 = profile.models[4];
  const NoiseParameters& model2 = profile.models[5];

  const DustPairs chosen = chooseDustPairs(settings, r, e, engine->skipFlags);
  const DustPairs::Pair* pairs = chosen.pairs;
  const int64_t pairCount = chosen.count;
  const int64_t* usedSlot = chosen.usedSlot;  // plane index in the dust planes, -1 unused
  const int64_t u = chosen.usedCount;
  const bool dust = pairCount > 0;

  // Every neighbour the pass reads must be there and match the centre.
  for (int64_t s = 0; s < slots; ++s) {
    // Checked before a tile is taken, so a bad neighbour throws while the grid is untouched.
    if (engine->skipFlags[s] && usedSlot[s] < 0) continue;
    const Image* n = engine->compensated[s];
    if (!n || !n->hasBuffers || n->width != W || n->height != H) {
      throw std::invalid_argument("filterTemporalTilesCpu: neighbour missing or of another size");
    }
    requireSampleType(n->sampleType);
  }

  const int64_t g = grid->tileBufferSamples;
  if (g <= 0) return;
  const int64_t gb = g * static_cast<int64_t>(sizeof(float));
  // Room for five pyramid levels of any tile up to g samples (alignment included).
  const int64_t pyramidBytes = (2 * g + 128) * static_cast<int64_t>(sizeof(float));

  MemoryStackScope scope(stack);
  // C holds the centre over the source rectangle, A the weighted sums over the destination, T work
  // planes, P the centre's noise pyramid, Wt the weights in progress. D is the dust map, later
  // turned into the centre's weight; S1 and S2 sum weights and squared weights. U and V hold, per
  // slot in a pair, its similarity to the centre and its dust map.
  float *C[3] = {}, *A[3] = {}, *T[3] = {}, *P = nullptr, *Wt = nullptr, *D = nullptr, *S1 = nullptr,
        *S2 = nullptr, *U = nullptr, *V = nullptr;
  scope.take(kTemporalTilesScratchCode, &C[0], gb, &C[1], gb, &C[2], gb, &A[0], gb, &A[1], gb, &A[2], gb, &T[0],
             gb, &T[1], gb, &T[2], gb, &P, pyramidBytes, &Wt, gb, &D, dust ? gb : 0, &S1, gb, &S2, gb, &U, u * gb,
             &V, u * gb, nullptr);

  const float pixelShare = engine->passWeight / (static_cast<float>(W) * static_cast<float>(H));
  const auto neighbour = [&](int64_t s) { return engine->compensated[s]; };
  const auto plane = [](const Image* image, int c) -> const void* { return image->planes[c]; };

  for (;;) {
    if (engine->isCancelled()) throw ProcessingError{kProcessingCancelled};
    TileDescriptor* tile = grid->nextTile(0, 0, nullptr);
    if (!tile) break;
    const int64_t x = tile->sourceX, y = tile->sourceY, w = tile->sourceWidth, h = tile->sourceHeight;
    const int64_t dx = tile->destX, dy = tile->destY, dw = tile->destWidth, dh = tile->destHeight;
    const int64_t bx = tile->leftBorder, by = tile->topBorder;
    const int64_t a = w * h, da = dw * dh;
    // The scratch planes hold g floats and are reused from tile to tile, so a larger tile would
    // write past them.
    if (a > g) throw std::invalid_argument("filterTemporalTilesCpu: tile larger than the grid's buffer size");

    for (int c = 0; c < 3; ++c) {
      loadScaledRect(plane(centre, c), centre->sampleType, W, x, y, w, h, 1.0f, C[c]);
      loadScaledRect(plane(centre, c), centre->sampleType, W, dx, dy, dw, dh, 1.0f, A[c]);
    }
    buildNoiseLevelPyramid(*engine, C[0], C[1], C[2], w, h, nullptr, P, nullptr, nullptr, 0, kNoiseLevels, stack);

    // The scratch planes still hold the previous tile's values; these flags decide whether a step
    // overwrites a plane or combines with it.
    bool similarityDone[kEngineMaxNeighbours] = {};
    bool dustMapSet[kEngineMaxNeighbours] = {};
    bool dustSet = false;
    bool weightsStarted = false;

    // centre - neighbour s of every channel into T.
    const auto centreMinus = [&](int64_t s) {
      const Image* n = neighbour(s);
      const NeighbourMotionRecord& rec = engine->neighbourRecords[s];
      for (int c = 0; c < 3; ++c) {
        subtractScaledRect(plane(n, c), n->sampleType, W, x, y, w, h, inverseGain(rec, c), C[c], T[c]);
      }
    };

    for (int64_t i = 0; i < pairCount; ++i) {
      const int64_t sa = pairs[i].a, sb = pairs[i].b;
      const Image* na = neighbour(sa);
      const Image* nb = neighbour(sb);
      for (int c = 0; c < 3; ++c) {
        loadScaledRect(plane(na, c), na->sampleType, W, x, y, w, h, inverseGain(engine->neighbourRecords[sa], c),
                       T[c]);
        subtractScaledRect(plane(nb, c), nb->sampleType, W, x, y, w, h,
                           inverseGain(engine->neighbourRecords[sb], c), T[c], T[c]);
      }
      colorSpaceTable.brightnessPlane[colorSpace](T[0], T[1], T[2], T[0], a);
      filterPlanePyramidCpu(T[0], P, Wt, w, h, settings.dustAndScratchesThreshold, model0, quality, stack);
      for (int64_t s : {sa, sb}) {
        // A slot can occur in several pairs, but its similarity to the centre does not depend on
        // the pair, so it is found once and kept in U. Wt still holds the pair's own similarity
        // and must survive this loop.
        if (similarityDone[s]) continue;
        centreMinus(s);
        colorSpaceTable.brightnessPlane[colorSpace](T[0], T[1], T[2], T[0], a);
        filterPlanePyramidCpu(T[0], P, U + usedSlot[s] * g, w, h, noiseLevel, model0, quality, stack);
        similarityDone[s] = true;
      }
      // d: how much more the pair agrees than each of its frames agrees with the centre.
      const float* ua = U + usedSlot[sa] * g;
      const float* ub = U + usedSlot[sb] * g;
      // max(x, y) - y is the excess of x over y, cut off at 0. With pair similarity 0.9 and centre
      // similarities 0.1 and 0.2 the excesses are 0.8 and 0.7, and their product 0.56 marks dust;
      // if the centre agrees with either frame as well as the pair does, the product is 0.
      maxArrays(Wt, ua, T[1], a);
      subtractArrays(T[1], ua, T[1], a);
      maxArrays(Wt, ub, T[2], a);
      subtractArrays(T[2], ub, T[2], a);
      multiplyArrays(T[1], T[2], T[1], a);
      if (dustAmount != 1.0f) scaleArray(T[1], T[1], a, dustAmount);
      for (int64_t s : {sa, sb}) {
        float* v = V + usedSlot[s] * g;
        if (dustMapSet[s]) {
          maxArrays(v, T[1], v, a);
        } else {
          std::memcpy(v, T[1], static_cast<size_t>(a) * sizeof(float));
          dustMapSet[s] = true;
        }
      }
      if (dustSet) {
        maxArrays(D, T[1], D, a);
      } else {
        std::memcpy(D, T[1], static_cast<size_t>(a) * sizeof(float));
        dustSet = true;
      }
    }

    if (dust) {
      // The centre keeps weight 1 - D.
      for (int c = 0; c < 3; ++c) {
        // Factor -1 turns the sum into centre x (1 - D). This needs D itself and so must come
        // before the inversion below, after which D holds the centre's weight.
        accumulateWeightedRect(plane(centre, c), centre->sampleType, W, dx, dy, dw, dh, -1.0f, D, w, bx, by, A[c]);
      }
      scaleOffsetArray(D, D, a, -1.0f, 1.0f);
      initWeightSums(D, w, bx, by, 1.0f, S1, S2, dw, dh);
      weightsStarted = true;
    }

    for (int64_t s = 0; s < slots; ++s) {
      // A skipped slot contributes nothing; its dust map cannot exist, since
      // pairs never name a skipped slot.
      if (engine->skipFlags[s]) continue;
      const Image* n = neighbour(s);
      const NeighbourMotionRecord& rec = engine->neighbourRecords[s];
      centreMinus(s);
      colorSpaceTable.forward[colorSpace](T[0], T[1], T[2], T[0], T[1], T[2], a);
      // T[1] is reduced to a map in Wt first, which frees it to take the map of T[2] and then the
      // weights of the first plane. The weight is the product of the three, so a large difference
      // in one plane is enough to lower it.
      computeCoarseWeightMapCpu(T[1], Wt, w, h, model1, noiseLevel, stack);
      computeCoarseWeightMapCpu(T[2], T[1], w, h, model2, noiseLevel, stack);
      multiplyArrays(Wt, T[1], Wt, a);
      filterPlanePyramidCpu(T[0], P, T[1], w, h, noiseLevel, model0, quality, stack);
      multiplyArrays(Wt, T[1], Wt, a);
      if (strength != 1.0f) scaleArray(Wt, Wt, a, strength);
      // Applied after strength, so the Amount does not reduce a neighbour's dust weight. Where one
      // pair gives dust 0.56, both its frames weigh at least 0.56 and the centre 0.44, which keeps
      // the sum of weights away from 0.
      if (usedSlot[s] >= 0 && dustMapSet[s]) maxArrays(Wt, V + usedSlot[s] * g, Wt, a);
      // Pair offsets are multiples of e, so frames nearer than e are in no pair. D is the centre's
      // weight by now, and these frames fade with the centre where dust is found; with e = 2 they
      // are offsets 1 and -1.
      if (dust && e > 1 && std::abs(offsetOfSlot(s)) < e) multiplyArrays(Wt, D, Wt, a);
      for (int c = 0; c < 3; ++c) {
        accumulateWeightedRect(plane(n, c), n->sampleType, W, dx, dy, dw, dh, inverseGain(rec, c), Wt, w, bx, by,
                               A[c]);
      }
      if (weightsStarted) {
        for (int64_t row = 0; row < dh; ++row) {
          const float* wt = Wt + (by + row) * w + bx;
          addArrays(S1 + row * dw, wt, S1 + row * dw, dw);
          addScaledSquareArray(S2 + row * dw, wt, S2 + row * dw, dw, kSquared);
        }
      } else {
        initWeightSums(Wt, w, bx, by, kSquared, S1, S2, dw, dh);
        weightsStarted = true;
      }
    }

    if (!weightsStarted) {
      // Reached without dust and with no usable neighbour: zero sums make the output the centre
      // divided by 1, and the residual map 1.
      std::memset(S1, 0, static_cast<size_t>(da) * sizeof(float));
      std::memset(S2, 0, static_cast<size_t>(da) * sizeof(float));
    }
    // Without dust the centre's weight 1 is not part of S1; with dust it is, as 1 - D.
    const float K = dust ? 0.0f : 1.0f;
    for (int c = 0; c < 3; ++c) {
      normalizeWeightedRect(A[c], static_cast<float*>(output->planes[c]), W, dx, dy, dw, dh, K, S1);
    }
    // Adds the centre's own squared weight of 1. At reference distance 1, two neighbours of weight
    // 1 give 1 + 2 x 0.64 = 2.28, and the map gets sqrt(2.28) / 3, about 0.50.
    if (!dust) scaleOffsetArray(S2, S2, da, 1.0f, 1.0f);
    sqrtAbsArray(S2, S2, da);
    normalizeWeightedRect(S2, residualMap, W, dx, dy, dw, dh, K, S1);

    engine->addProgress(static_cast<float>(da) * pixelShare);
  }
}
