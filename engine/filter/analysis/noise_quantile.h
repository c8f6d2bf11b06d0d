#pragma once
// The engine's robust quantile estimator: the noise analysis measures every
// value with it, and the display levels of frequency images, the adaptive
// block measurement and the block-matching analysis call it directly.
#include <cstdint>

// The value below which `fraction` of the `count` values lie. A fraction of
// 1 or more gives the largest value; values without spread give 0. The
// threshold is found by bisection from the mean in steps of the standard
// deviation; fewer than 50 values are interpolated between neighbouring
// samples. With smallSampleRule, when fewer than max(10, 1 / (1 - fraction))
// independent samples exist (count / blockSize, blockSize values counting as
// one), the result is at least the normal quantile of the sample's mean and
// spread, widened by a small-sample factor. count <= 0 gives 0; a blockSize
// below 1 counts as 1.
float estimateQuantile(const float* values, bool smallSampleRule, int64_t blockSize, int64_t count,
                       float fraction);
