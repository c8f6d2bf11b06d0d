#pragma once
// Multiscale noise analysis of one float plane into a NoiseParameters record.
//
// The plane (width x height floats, no row padding, 0..255 scale) is split into
// a band pyramid: level p + 1 is the 2 x 2 average of level p after a 3 x 3 box
// blur with edge replication, band p is level p minus level p + 1 upsampled.
// Every measured value is a 0.99 (or 0.5) quantile of a local noise map over
// an inner region of the level, plus 1e-6; a level too small for a
// measurement takes the finer level's value times the level ratio, negated.
//
// Re-entrant: all state lives in the call, the caller's record and the
// caller's stack. Invalid arguments (negative sizes, a null plane or record,
// a level count outside 1..5, a quality outside -1..4) throw
// std::invalid_argument before the record is touched.
#include <cstdint>

class GrowingMemoryStack;
struct NoiseParameters;

// Resets `model` and measures it: per-level statistics of levels
// 0 .. levelCount - 1 (1..5), and the directional statistics of quality index
// `quality` (0..4), or of all five for -1. All scratch planes come from
// `stack` in one group and go back at the end, also when an exception passes.
// At quality index 4 the levels whose coarse stage ran also get their
// block-matching statistics (the model's block-matching record).
void analyzePlaneNoise(const float* plane, int64_t width, int64_t height, NoiseParameters* model,
                       int64_t levelCount, int32_t quality, GrowingMemoryStack* stack);

// Resets `model` and measures only the per-level statistics (floats 0..54)
// of up to five levels, with region margin 2. At the first level that is too
// small (a margin that would have to shrink, or a side below 3) it stops: that
// level and all coarser ones stay not set. Uses a scratch stack of its own.
void analyzePlaneLevels(const float* plane, int64_t width, int64_t height, NoiseParameters* model);

// Spread of a map across scales: out[s] = RMS deviation of the map from m over
// m, m being the mean of the original map, then the map is replaced by its
// 2 x 2 averages (odd last row and column dropped). Stops after 8 values, when
// fewer than 4 samples remain or when m is 0. `scratch` holds the halved maps
// one after another and needs width x height floats (rounded up to 4); the
// map itself is not changed.
void computeScaleVariation(const float* map, float* scratch, float* out, int64_t width, int64_t height);
