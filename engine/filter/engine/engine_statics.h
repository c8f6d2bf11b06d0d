#pragma once
// Process-wide objects of the filter engine.
#include <cstdint>

#include "engine/profiles/filter_settings.h"

// The spatial settings that replace a record's own while a temporal tuning
// assist is on: the factory record with stronger luminance and chrominance
// reduction and the two lowest bands reduced fully. Constant, so it is
// complete before any code runs and is only ever read.
extern const FilterSettings tuningAssistSettings;
// The temporal amount used while the noise-level tuning assist is on.
extern const float noiseAssistTemporalAmount;
// The temporal amount used while the slow-shutter tuning assist is on.
extern const float slowShutterAssistTemporalAmount;

// Means of n x n blocks of a 16-bit plane on the 0..255 scale (divided by
// 257), rows of blocks from the top: rowCount / n rows of rowLength / n
// blocks; samples of a partial last block column or row are not used.
void blockMeansU16(const uint16_t* plane, float* out, int64_t rowLength, int64_t rowCount, int64_t n);

// Position of the frame at time offset o in the engine's window order
// (centre, +1, -1, +2, -2, ...), and back.
constexpr int64_t windowIndexOfOffset(int64_t o) { return o <= 0 ? -2 * o : 2 * o - 1; }
constexpr int64_t offsetOfWindowIndex(int64_t p) { return (p & 1) ? (p + 1) / 2 : -p / 2; }
