#pragma once
// The automatic search for a uniform (noise-only) area of a frame
// (FilterEngine::findUniformArea and FilterEngine::measureBrightnessNoiseCurve
// in uniform_area_search.cpp).
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileGrid;

// Results of FilterEngine::findUniformArea.
enum UniformAreaResult : int32_t {
  uarFound = 0,        // uniform, both sides at least 128, nothing clipped
  uarNoArea = 1,       // frame too small, or no candidate could be measured
  uarSmallArea = 2,    // uniform, but a side is below 128
  uarNotUniform = 3,   // the best area is not uniform
  uarClipped = 4,      // uniform, but a channel of it is clipped
  uarCancelled = 5,
};

// Brightness bins of the brightness-noise curve.
inline constexpr int64_t kBrightnessNoiseBins = 8;

// Sums of local residual noise per brightness bin over the tiles of grid:
// the body of the brightness-noise worker mode. False when cancelled.
bool accumulateBrightnessNoise(FilterEngine* engine, const Image* frame, double* sums, int64_t* counts,
                               int64_t binCount, TileGrid* grid, GrowingMemoryStack* stack);

// The bit code the processing tasks report for a search result:
// 1 -> 4, 2 -> 8, 3 -> 16, 4 -> 32, 5 -> 2, anything else 1.
int32_t uniformAreaResultCode(int32_t code);

// Fills the gaps of a brightness-noise curve in place: bins without a
// positive mean get values from a fit through the valid bins, flat ends or
// the one valid value (1.0 when no bin is valid).
void completeBrightnessBins(double* bins, int64_t binCount);
