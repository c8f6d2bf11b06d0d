#pragma once
// Work estimates of the engine operations (progress units of 1024 samples),
// the distinct-frame rules, the check of a window of frames and the warm-up
// runs of the speed benchmark.
#include <cstdint>

class Image;
struct FilterSettings;

// width x height x radius x 0.2; at least 1.
int64_t estimateTemporalPreviewWork(int64_t width, int64_t height, const FilterSettings& settings);
// width x height x level factor x (spatial quality mode + 1); at least 1.
int64_t estimateFilterWork(int64_t width, int64_t height, uint8_t grey, const FilterSettings& settings);
// width x height x 0.2 / analysis workers x 0.5; may be 0.
int64_t estimateAutoFineTuneWork(int64_t width, int64_t height);

// How many frames apart distinct frames are (1..5) for these settings and a
// measured frame-rate fraction; fractionUsed (when given) receives the
// fraction the rule used (1 with slow shutter off).
int distinctFrameDistance(const FilterSettings& settings, float measuredFraction, float* fractionUsed = nullptr);
// The same without the dust-and-scratches rule.
int distinctFrameDistanceProgressive(const FilterSettings& settings, float measuredFraction,
                                     float* fractionUsed = nullptr);

// 1 when every frame of the 2 radius + 1 window holds buffers and agrees with
// frame 0 in width, height, grey flag, sample type, field layout and gamma
// mode; else 0, after logging the first mismatch (counting down from the
// last frame) under operationName when one is given.
uint8_t checkInputFrames(const Image* const* frames, int64_t radius, const char* operationName);

// Untimed runs before the benchmark's timed runs.
int64_t benchmarkWarmupRuns(uint8_t gpu);
