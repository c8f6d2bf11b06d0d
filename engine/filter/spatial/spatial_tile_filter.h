#pragma once
// The processor body of the spatial pass: takes finest-level tiles of a grid
// until none is left and, for each, converts the tile into the profile's
// colour space, denoises the three channels, mixes with the original frame
// when "Mix with Original" asks for it, converts back and writes the tile's
// inner rectangle in the destination's sample type (8-bit and 16-bit
// dithered). Tiles are read with a border and only their inner rectangles are
// written, so tiles never blend and several workers can share one grid.
#include <cstdint>

class FilterEngine;
class GrowingMemoryStack;
class Image;
class TileGrid;
struct FilterSettings;

// Scratch group tags: one group per call, one per tile.
inline constexpr uint32_t kSpatialTilesCallScratchCode = 0x2B20F913u;
inline constexpr uint32_t kSpatialTilesTileScratchCode = 0x93FA0C13u;

// source: the frame to filter (any sample type); original: the unfiltered
// frame mixed back (the source itself when there is none); destination: same
// size, written over the inner rectangles of the tiles this call takes.
// residualMap: a float plane of the frame size scaling the noise levels, or
// null. band0..band2: float images receiving the filtered frequency bands of
// converted channels 0..2 (3 planes each, or 1 summed plane with bandMode 1),
// or null. Returns when the grid has no tile left; throws ProcessingError
// (code 2) when the engine is cancelled, the tile then left unwritten.
// Throws std::invalid_argument for missing inputs or mismatched sizes.
void filterSpatialTilesCpu(FilterEngine* engine, const Image* source, const Image* original, Image* destination,
                           const float* residualMap, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                           TileGrid* grid, GrowingMemoryStack* stack);

// Pyramid levels of the spatial filter: 5 when forced; while a temporal
// tuning assist is active, the count of the tuning-assist record; else one
// more than the highest band 0..4 with a reduction amount above 0, at least 3.
int64_t pyramidLevelCount(const FilterSettings& settings, uint8_t forced);

// The width x height rectangle at (x, y) of a plane (planeWidth samples a row)
// as floats into destination at (destinationX, destinationY), row stride
// destinationStride floats.
void convertPlaneRect(FilterEngine* engine, const void* plane, int32_t sampleType, float* destination,
                      int64_t planeWidth, int64_t destinationStride, int64_t x, int64_t y, int64_t destinationX,
                      int64_t destinationY, int64_t width, int64_t height);

// The Spatial Quality Mode the filter runs with: the tuning-assist record's
// while a temporal tuning assist is active, else the settings' own; clamped
// to 0..2 (stored records may carry anything).
int32_t effectiveQualityMode(const FilterSettings& settings);

// "Mix with Original" is on and some mix value differs from 1.0 (NaN does).
bool spatialMixingActive(const FilterSettings& settings);

// The device worker of the spatial pass, on the device the calling thread's
// slot holds: takes tiles as large as the device memory budget allows (any
// undone tile, also single leaves), filters them as filterSpatialTilesCpu
// does with device kernels and writes their inner rectangles. A tile that
// fails is given back to the grid (its progress share taken back) before the
// exception leaves: GPUError from the device, ProcessingError 2 on cancel.
// Returns when the grid gives it no further tile.
class GPUMemoryStack;
inline constexpr uint32_t kSpatialTilesGpuStagingCode = 0x590C30E1u;
void filterSpatialTilesGpu(FilterEngine* engine, const Image* source, const Image* original, Image* destination,
                           const float* residualMap, Image* band0, Image* band1, Image* band2, uint8_t bandMode,
                           TileGrid* grid, GrowingMemoryStack* stack, GPUMemoryStack* gpuStack);
