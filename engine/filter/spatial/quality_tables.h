#pragma once
// Constant configuration by quality index (0..4): tile sides and borders, the
// filter directions and their radii, and the regions of the measurements;
// with three small routines shared by the noise analysis and the spatial
// filter. Compiled-in and read-only, shared by all threads.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"

class TerminateNotifier;

inline constexpr int64_t kQualityIndexCount = 5;
inline constexpr int64_t kMaxDirections = 16;
inline constexpr int64_t kDirectionalScaleCount = 3;

// Tile side and tile border in samples, by quality index and level count 1..5
// (column = level count - 1).
inline constexpr int64_t tileSizeTable[5][5] = {
    {96, 96, 96, 96, 96},     {96, 96, 96, 96, 96},     {96, 96, 96, 96, 128},
    {96, 96, 96, 96, 128},    {96, 128, 160, 160, 160},
};
inline constexpr int64_t tileBorderTable[5][5] = {
    {1, 2, 4, 8, 16},   {2, 4, 8, 16, 32},       {4, 8, 16, 32, 64},
    {6, 12, 24, 48, 96}, {32, 64, 128, 128, 128},
};

// Samples the spatial filter adds on each side of a tile's rectangle at every level.
inline constexpr int64_t levelRegionMargin[5] = {2, 4, 4, 8, 32};
// Box radius of the wide residual (0: not measured).
inline constexpr int64_t wideRadius[5] = {0, 0, 4, 4, 4};
// The wide residual's box passes are done twice.
inline constexpr bool wideRepeat[5] = {false, false, false, true, true};
// Quantile block of the wide residual; its region needs 8 x block samples.
inline constexpr int64_t wideBlock[5] = {0, 0, 16, 36, 36};
// Region margin of the wide residual.
inline constexpr int64_t wideMargin[5] = {0, 0, 4, 6, 6};
// The level uses the block-matching analysis and filter.
inline constexpr bool blockMatchingEnabled[5] = {false, false, false, false, true};

struct DirectionalQualityRecord {
  struct Scale {
    int64_t radius;         // the directional pass; 0 = scale off
    int64_t energyRadius;   // box passes of the directional energies
    int64_t densityRadius;
    float densityFactor;
  };
  struct Region {
    int64_t block;   // quantile block; the region needs 8 x block samples
    int64_t margin;
  };

  bool doubleSmoothing;
  float continuityGain;
  float angles[kMaxDirections];            // radians; 0 along rows, pi/2 down columns
  int64_t parentDirection[kMaxDirections];  // direction of the pass that follows, -1 none
  int64_t parentRadius[kMaxDirections];     // radius of that second pass
  Scale scales[kDirectionalScaleCount];     // fine, middle, coarse
  Region regions[kDirectionalScaleCount];   // measurement regions of the three scales
  int64_t directionCount;
};

// One record per quality index, then a record of zeros (no directions, every radius 0).
extern const DirectionalQualityRecord directionalQualityTable[kQualityIndexCount + 1];

struct InnerRegion {
  int64_t row;     // row offset
  int64_t column;  // column offset
  int64_t width;
  int64_t height;
  int64_t count;    // width x height
  bool wholePlane;  // both margins reached 0 and the count is still short
  bool reduced;     // the margin used is smaller than the one asked
};

// The inner rectangle of a width x height map used for a measurement: the
// margin, cut to fit the map and then narrowed (columns first) until at
// least 8 x block samples remain.
void selectInnerRegion(InnerRegion* region, int64_t width, int64_t height, int64_t margin, int64_t block);

// True when slot holds a notifier that answers yes; false for null.
bool isCancelRequested(TerminateNotifier* slot);

// dst = src mapped from threshold .. threshold x factor onto valueAtThreshold ..
// valueAtMultiple, clamped to that range.
void rampArray(const float* src, float* dst, int64_t n, float threshold, float factor, float valueAtThreshold,
               float valueAtMultiple);
// The same on the calling thread's device (float views); throws GPUError.
void rampArrayGpu(const GPUBufferRef& src, const GPUBufferRef& dst, int64_t n, float threshold, float factor,
                  float valueAtThreshold, float valueAtMultiple);
