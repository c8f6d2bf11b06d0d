#pragma once
// The processor body of the temporal pass. Takes tiles of a temporal grid
// until none is left and replaces every centre sample by a weighted mean of
// itself and the co-located samples of the motion-compensated neighbours; a
// neighbour's weight falls from 1 towards 0 as its difference to the centre
// exceeds what the profile's noise model explains. With "Dust and
// Scratches" on, centre samples that differ from pairs of neighbours which
// agree with each other lose their own weight in favour of those neighbours.
//
// Besides the filtered frame the pass writes a residual-noise map: per sample
// the standard deviation of the noise left after the mean, relative to the
// noise of one frame, which the spatial pass uses to filter less.
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TemporalTileGrid;
struct FilterSettings;

// Scratch group tag of one call.
inline constexpr uint32_t kTemporalTilesScratchCode = 0xF12148A5u;

// Candidate neighbour pairs of the dust detector, as frame-offset multipliers
// of the distinct-frame step: word 0 the maximum number of pairs to use, word
// 1 the candidate count n, word 2 unused here, words 3.. the n first-frame
// multipliers and words 19.. the n second-frame multipliers.
struct DustPairTable {
  int64_t words[35];

  int64_t maximumPairs() const { return words[0]; }
  int64_t candidateCount() const { return words[1]; }
  int64_t firstMultiplier(int64_t i) const { return words[3 + i]; }
  int64_t secondMultiplier(int64_t i) const { return words[19 + i]; }
};
extern const DustPairTable dustPairsNormal;
extern const DustPairTable dustPairsAggressive;

// The neighbour pairs whose agreement, against a differing centre, marks
// dust, and per neighbour slot the plane index its dust planes take (-1: the
// slot is in no pair). Slots count +1, -1, +2, -2, ... frames.
struct DustPairs {
  struct Pair {
    int64_t a, b;  // slots
  };
  Pair pairs[16] = {};
  int64_t count = 0;
  int64_t usedSlot[10];
  int64_t usedCount = 0;
};
// The pairs of the settings' dust mode for radius r and distinct-frame step e,
// leaving out pairs with a skipped neighbour (skipFlags, one per slot); none
// while "Dust and Scratches" is off.
DustPairs chooseDustPairs(const FilterSettings& settings, int64_t r, int64_t e, const uint8_t* skipFlags);

// By temporal quality mode (0 Normal, 1 High): the tile border of the grid
// layout, and the quality index of the pyramid weights.
inline constexpr int64_t kTemporalQualityModes = 2;
extern const int64_t temporalQualityTable[kTemporalQualityModes][2];

// The settings' temporal quality mode, clamped to 0..1 (stored records may
// carry anything).
int64_t clampedTemporalQualityMode(const FilterSettings& settings);
// The settings' temporal radius, clamped to 1..5.
int64_t clampedTemporalRadius(const FilterSettings& settings);
// Radius of the window the host render job filters with: 0 with the temporal
// filter off, else the settings' radius clamped to 0..5.
int64_t temporalWindowRadius(const FilterSettings& settings);
// Distinct-frame step: min(radius, trunc(distance + 0.95)), at least 1 (a
// distance below 0.05 or not a number still names the nearest neighbours).
int64_t distinctFrameStep(int64_t radius, float referenceDistance);

// The temporal "Amount", or the fixed tuning-assist amounts while the
// noise-level assist (temporal filter on) or the slow-shutter assist (slow
// shutter on) is set.
float effectiveTemporalStrength(const FilterSettings& settings);

// centre: the frame to filter (any sample type, three planes; a grey image
// shares one buffer). output: a float image of the centre's size. residualMap:
// a float plane of the centre's size (stride = width). Reads the engine's
// settings, profile, reference distance, compensated neighbours, skip flags,
// neighbour records, noise curves, pass weight and cancel state. Returns when
// the grid has no tile left; throws ProcessingError (code 2) when the engine
// is cancelled (tested before each tile); std::invalid_argument for missing
// inputs, mismatched sizes or a missing neighbour image of a used slot.
void filterTemporalTilesCpu(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                            TemporalTileGrid* grid, GrowingMemoryStack* stack);

// Row kernels over the w x h rectangle at (x0, y0) of an image plane whose
// rows hold planeWidth samples of sampleType (0 8-bit, 1 16-bit, 2 float).
// 16-bit samples are scaled by 1/257 so that all values are on the 0..255
// scale. Rectangle buffers are packed rows of w floats.

// destination = k x sample.
void loadScaledRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0, int64_t w,
                    int64_t h, float k, float* destination);
// destination = minuend - k x sample (minuend and destination may be one buffer).
void subtractScaledRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0,
                        int64_t w, int64_t h, float k, const float* minuend, float* destination);
// accumulator += k x sample x weight, the weight read at (weightX + column,
// weightY + row) of a buffer weightStride floats a row.
void accumulateWeightedRect(const void* plane, int32_t sampleType, int64_t planeWidth, int64_t x0, int64_t y0,
                            int64_t w, int64_t h, float k, const float* weights, int64_t weightStride,
                            int64_t weightX, int64_t weightY, float* accumulator);
// destination (a float plane planeWidth samples a row) over the rectangle =
// accumulator / (sums + k).
void normalizeWeightedRect(const float* accumulator, float* destination, int64_t planeWidth, int64_t x0,
                           int64_t y0, int64_t w, int64_t h, float k, const float* sums);
// sums = the w x h window at (weightX, weightY) of the weights; squaredSums =
// k x sums^2 (both packed at width w).
void initWeightSums(const float* weights, int64_t weightStride, int64_t weightX, int64_t weightY, float k,
                    float* sums, float* squaredSums, int64_t w, int64_t h);

// The device body of the temporal pass, on the device the calling thread's
// slot holds: takes tiles of the grid up to what the device memory budget
// allows (not below the processor workers' share of leaves unless "Use only
// GPU for processing" is set), filters them as filterTemporalTilesCpu does
// with device kernels and writes their destination rectangles of the output
// and the residual-noise map. A tile that fails is given back to the grid
// before the exception leaves: GPUError from the device, ProcessingError 2
// on cancel. Returns when the grid gives it no further tile.
class GPUMemoryStack;
inline constexpr uint32_t kTemporalTilesGpuStagingCode = 0xCD611999u;
void filterTemporalTilesGpu(FilterEngine* engine, const Image* centre, Image* output, float* residualMap,
                            TemporalTileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* gpuStack);
