#pragma once
// Area inspection: is a selected profiling area free of structure in every
// channel, and how strong is its noise. areaNonUniformity is the measure
// behind the check (also used by the uniform-area search and shown as
// 100 / score, the "Uniformity" percentage of the profile viewer);
// FilterEngine::inspectArea (area_uniformity.cpp) does the measuring.
#include <cstdint>

struct NoiseParameters;

// Non-uniformity score of a model measured by the level statistics: 1.0 or
// more for measured data, below 2 counts as uniform. brightnessChannel is the
// channel kind of the model's channel in its colour space (1 brightness, 0
// chroma; luminanceChannelFlags of noise_profile.h); any value other than 0
// counts as 1. Per level L from 1 (brightness) or 2 (chroma) up to 4, until
// the first level whose bandHigh is below 1e-5 (not-set values included):
// the larger of the spread across scales against an allowed spread that
// shrinks by 0.6 per averaging step (0.3 or 0.6 at the first), and the tail
// ratio bandHigh / bandMedian against 1.8 or 2.6999998. The mean of the
// level scores; 1.0 when no level was scored.
float areaNonUniformity(const NoiseParameters& model, uint8_t brightnessChannel);

// The smaller side below which inspectArea measures nothing.
inline constexpr int64_t kInspectAreaMinSide = 16;
// Allocation code of inspectArea's three float planes.
inline constexpr uint32_t kInspectAreaPlanesCode = 0x3A11E117u;
