#pragma once
// The synthetic-noise reference of the engine: a noise model and an analysis
// correction measured once per process on generated noise. Profile building
// uses the correction as the floor of its own corrections, the uniform-area
// search uses the model as its noise reference.
#include <cstdint>

struct AFT_NoiseParams;
struct NoiseParameters;

inline constexpr int64_t kSyntheticNoiseSide = 256;

// Fills 256 x 256 floats, row by row, with the generated noise: sample k is
// the sum of the low five bits of ten consecutive states of the engine's
// mixing chain started at 0x12345678 (0..310, mean about 155).
void generateSyntheticNoisePlane(float* out);

// Makes sure the synthetic-noise model and correction hold their values: the
// first caller measures them, concurrent first callers wait for it, later
// callers return at once.
void ensureSyntheticNoiseCalibration();

// The two records; filled only after ensureSyntheticNoiseCalibration.
const NoiseParameters& syntheticNoiseModel();
const AFT_NoiseParams& syntheticNoiseFloor();

// How often the calibration has run in this process (0 or 1).
int64_t syntheticNoiseCalibrationRuns();
