#pragma once
// The automatic search for a uniform (noise-only) area of a frame.
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileGrid;

// Sums of local residual noise per brightness bin over the tiles of grid:
// the body of the brightness-noise worker mode. False when cancelled.
bool accumulateBrightnessNoise(FilterEngine* engine, const Image* frame, double* sums, int64_t* counts,
                               int64_t binCount, TileGrid* grid, GrowingMemoryStack* stack);
