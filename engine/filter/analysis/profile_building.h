#pragma once
// Building a noise profile from an image area (FilterEngine::buildProfile and
// FilterEngine::rebuildProfileFromSample in profile_building.cpp), the
// analysis correction of one plane, and the measurement step of the
// profile's equalizer shared with fine-tuning.
#include <cstdint>

class GrowingMemoryStack;
struct AFT_NoiseParams;
struct NoiseParameters;
struct NoiseProfile;

// Largest side of the part of an area that a profile is built from (and
// whose sample it stores): larger areas give their centred 512 x 512 part.
inline constexpr int64_t kProfileAreaMaxSide = 512;
// Largest coded sample plane a profile keeps; a plane that codes longer
// leaves the profile without a sample.
inline constexpr int64_t kProfileSamplePlaneMaxBytes = 262144;
// Sides below this get no block correction, only the floor.
inline constexpr int64_t kCorrectionBlockSide = 32;

// The analysis correction of a plane (w x h floats, 0..255 scale) whose whole
// area measured `whole`: the RMS relative deviation of 32 x 32 block
// statistics (2 levels, quality index 2) from the whole area's, on blocks at
// a 16-sample step. With applyFloor 1 every written value is raised to at
// least the synthetic-noise floor (calibrating first when needed). A plane
// below 32 samples on a side gets zeros, then the floor.
void computeAnalysisCorrection(const float* plane, int64_t width, int64_t height, const NoiseParameters& whole,
                               AFT_NoiseParams* out, uint8_t applyFloor, GrowingMemoryStack* stack);

// Merges one measurement per channel into the profile's equalizer: channel c
// into its record at the brightness point nearest brightness[c] (0..255
// scale), by the profile's merge mode. factors[c] holds five band factors.
void storeEqualizerMeasurement(NoiseProfile* profile, const float* const factors[3], const float value[3],
                               const float brightness[3], const uint8_t flagged[3]);

// Count of 16, 32, 64, 128, 256 that are at most the smaller side (0..5).
int32_t profileAreaSizeClass(int64_t width, int64_t height);
