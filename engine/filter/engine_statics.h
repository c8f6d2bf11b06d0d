#pragma once
// Process-wide objects of the filter engine.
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
