#pragma once
// The automatic search for a uniform (noise-only) area of a frame
// (FilterEngine::findUniformArea and FilterEngine::measureBrightnessNoiseCurve
// in uniform_area_search.cpp).
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileGrid;
struct NoiseParameters;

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

// What a search over a frame looks at: the coarse brightness map of
// columns x rows cells of cellSize samples (the cell grows from 8 until at
// most 262,144 cells remain or a side is down to 4 cells), and the area
// sizes tried, largest first, from the row of the size table that the
// frame's pixel count selects, starting at the first size that fits.
struct UniformAreaPlan {
  int64_t cellSize = 0;
  int64_t columns = 0;
  int64_t rows = 0;
  int32_t sizeRow = 0;
  int64_t sizeCount = 0;               // sizes from sizes[0] on
  const int64_t* sizes = nullptr;      // sides, largest first
  const float* sizeWeights = nullptr;  // weight of each size, same order
};
// False when the frame has no whole cell or no size fits it (result 1).
bool planUniformAreaSearch(int64_t width, int64_t height, UniformAreaPlan* plan);

// Score of a candidate (lower is better) from its three channel models
// (level statistics), their non-uniformity scores, the brightness-noise
// curve's value at its mean luma level, its size weight, the number of its
// clipped channels and whether any channel is at least softly clipped.
// Negative when the models hold fewer than two levels: such a candidate has
// no level shape and is skipped.
float uniformAreaScore(const NoiseParameters models[3], const float nonUniformity[3], float curveValue, float level,
                       float sizeWeight, int nClipped, bool softClip);

// Sums of local residual noise per brightness bin over the tiles of grid:
// the body of the brightness-noise worker mode. sums and counts hold
// binCount entries for each finest-level tile of grid, in layout order; the
// workers share them, each tile writing its own. False when cancelled.
bool accumulateBrightnessNoise(FilterEngine* engine, const Image* frame, double* sums, int64_t* counts,
                               int64_t binCount, TileGrid* grid, GrowingMemoryStack* stack);

// The bit code the processing tasks report for a search result:
// 1 -> 4, 2 -> 8, 3 -> 16, 4 -> 32, 5 -> 2, anything else 1.
int32_t uniformAreaResultCode(int32_t code);

// Fills the gaps of a brightness-noise curve in place: bins without a
// positive mean get values from a fit through the valid bins, flat ends or
// the one valid value (1.0 when no bin is valid).
void completeBrightnessBins(double* bins, int64_t binCount);
