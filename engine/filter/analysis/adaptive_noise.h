#pragma once
// Free helpers of the adaptive noise measurement: the noise of a frame is
// measured on 32 x 32 blocks, each block's noise model is compared with the
// profile's (blockScore), and the measurements are merged into the profile's
// equalizer records or turned into per-channel gains (FilterEngine members in
// adaptive_noise.cpp).
#include <cstdint>

struct AFT_NoiseParams;
struct BlockSampleList;
struct NoiseLevelRecord;
struct NoiseParameters;

inline constexpr int64_t kNoiseBlockEdge = 32;
inline constexpr uint32_t kFineTuneScratchCode = 0x57B01D86u;
inline constexpr uint32_t kNoiseBlockScratchCode = 0x1ADFF81Cu;

// Index 0..8 of the nearest brightness point 0, 32, ..., 256 of a mean on the
// 0..255 scale.
int brightnessPointIndex(float mean);

// How well a block's noise model p fits the profile's model q with the
// channel's analysis correction v and the tolerances A (levels) and B
// (shape): 1 for a perfect fit, towards 0 for structure or other noise.
float blockScore(const NoiseParameters& p, const NoiseParameters& q, const AFT_NoiseParams& v, float a, float b);

// Merges a new level measurement x with factors f into record r: mode 0 keeps
// the larger value, 1 the smaller, 2 averages, 3 replaces; other modes change
// nothing. A flagged measurement never overrides a measured record.
void mergeEqualizerLevel(NoiseLevelRecord& r, const float* f, uint8_t flagged, int32_t mode, float x);

// Merges the nine sample lists of one channel into its nine records (mode 0
// needs 4 samples at a point, mode 1 needs 8); points without enough samples
// that held a value are scaled by the mean change of the re-measured points.
void mergeChannelLevels(NoiseLevelRecord* records, const BlockSampleList* lists, int32_t mode);
