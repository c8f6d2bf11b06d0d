#pragma once
// Fine-tuning a noise profile on another area of the footage
// (FilterEngine::fineTuneProfile in profile_fine_tune.cpp): the area's noise
// against the profile's, per channel and frequency level, merged into the
// profile's equalizer at the area's brightness.
#include <cstdint>

// Smaller side below which an area supports no pyramid level: fine-tuning
// leaves the profile as it is and reports false.
inline constexpr int64_t kFineTuneMinSide = 16;
// Allocation code of the three float planes of a fine-tune.
inline constexpr uint32_t kFineTunePlanesCode = 0x57B01D87u;
