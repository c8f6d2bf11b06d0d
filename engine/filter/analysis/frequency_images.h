#pragma once
// Frequency images of the editing window: per channel of the profile's
// colour space, the band images the spatial filter works on, computed tile by
// tile on the engine's worker threads (FilterEngine::computeFrequencyImages,
// mode 4 computeFrequencyBandTiles), and the black and white display levels
// that stretch them to a visible contrast (FilterEngine::computeDisplayLevels).
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileGrid;

// Tile border and smallest tile source of the band tiles.
inline constexpr int64_t kFrequencyTileBorder = 64;
inline constexpr int64_t kFrequencyMinTile = 48;
// Scratch of one band tile (the converted planes and the band buffer).
inline constexpr uint32_t kFrequencyTileScratchCode = 0x4F1EB0D4u;

// The body of EngineWorkerThread mode 4, also run by the calling thread:
// until the grid has no tile left (true) or the engine's cancelled flag is
// set (false), takes the next processor tile, converts its three planes with
// the border to floats and into the profile's colour space, and writes the
// core rectangle of each given band image's planes (1 plane for bandMode 1,
// 3 for bandMode 0) from extractFrequencyBand of that channel. Adds the
// core's share of the source to the engine's progress and asks the cancel
// callback after each tile. The band images must be float images of the
// source's size with the plane count of bandMode.
bool computeFrequencyBandTiles(FilterEngine* engine, const Image* source, Image* band0, Image* band1,
                               Image* band2, uint8_t bandMode, uint8_t normalize, TileGrid* grid,
                               GrowingMemoryStack* stack);

// Step 3 of computeDisplayLevels: each plane's pair stretched around its
// middle t = (low + high) / 2 by k = 8 (plane 0, and planes 1 and 2 unless
// mode is 1) or 16 (planes 1 and 2 with mode 1); a pair closer than 0.01
// collapses to t.
void stretchDisplayLevels(float low[3], float high[3], uint8_t mode);
