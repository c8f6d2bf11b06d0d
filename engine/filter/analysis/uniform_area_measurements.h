#pragma once
// The two measurements of the uniform-area search: candidate windows with the
// least local detail, spread over the brightness range, and a weight map that
// falls from 1 to 0 wherever a candidate area shows directional structure or
// uneven noise in the two finest pyramid levels.
//
// Planes are width x height floats without row padding, brightness on the
// 0..255 scale. Both run on the calling thread and report no errors; invalid
// arguments throw std::invalid_argument before any output is written.
#include <cstdint>

class GrowingMemoryStack;
struct NoiseParameters;

// Fills up to bins x perBin candidates, best (least detail) first, into four
// parallel arrays of bins x perBin entries: window centre column and row, the
// window's mean brightness and its detail score; entries without a candidate
// hold -1. Detail is the plane minus its box blur of blurRadius, smoothed 3 x 3
// and measured as RMS over windows of (2 halfWidth + 1) x (2 halfHeight + 1)
// samples. Candidate windows do not overlap, and a brightness bin (256 / bins
// wide) takes at most perBin of them. Only window centres whose window lies
// inside the plane are candidates. Scratch comes from the engine allocator.
void computeLocalDetailMap(const float* plane, int64_t width, int64_t height, int64_t halfWidth,
                           int64_t halfHeight, int64_t blurRadius, int64_t bins, int64_t perBin,
                           int64_t* columns, int64_t* rows, float* means, float* scores);

// Judges a candidate area of at least 4 x 4 samples. `weights` (full size,
// filled by the caller, normally with 1) is multiplied in place by the
// structure and uniformity weights of levels 0 and 1; `lowPass` receives the
// plane's level-1 approximation at full size and `residualRms` the 3 x 3 local
// RMS of the level-0 residual left after directional smoothing. The directional
// energies are normalised by the quality-3 fine directional values of `model`.
// All scratch planes come from `stack` in one group.
void measureAreaPyramidStats(const float* plane, float* weights, float* lowPass, float* residualRms,
                             int64_t width, int64_t height, const NoiseParameters* model,
                             GrowingMemoryStack* stack);
