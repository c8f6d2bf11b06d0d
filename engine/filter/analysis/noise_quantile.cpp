#include "engine/filter/analysis/noise_quantile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/runtime/statistics.h"
#include "engine/runtime/vector_kernels.h"

namespace {

// Widening of the normal quantile for n = 0..10 independent samples.
constexpr float kSmallSampleFactors[11] = {0.0f,   0.0f,   1.691f, 1.242f, 1.132f, 1.082f,
                                           1.054f, 1.036f, 1.024f, 1.015f, 1.008f};

constexpr int kMaxSteps = 100;
constexpr int kReversals = 8;
constexpr int64_t kInterpolateBelow = 50;

int64_t countNotAboveValue(const float* values, int64_t n, float t) {
  int64_t k = 0;
  countNotAbove(values, &k, n, t);
  return k;
}

// Between the sample values around t: lo the largest below t, hi the smallest
// at or above it. The bisection ends on a downward reversal (at most target
// values up to t, at least target up to hi), so the result lies in lo .. hi.
float interpolateBetweenSamples(const float* v, int64_t n, float t, float target) {
  bool haveLo = false, haveHi = false;
  float lo = 0.0f, hi = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    const float x = v[i];
    if (x < t) {
      if (!haveLo || x > lo) lo = x, haveLo = true;
    } else if (x >= t) {
      if (!haveHi || x < hi) hi = x, haveHi = true;
    }
  }
  if (!haveHi) return haveLo ? lo : t;
  if (!haveLo) return hi;
  int64_t k = 0, m = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (v[i] <= hi) {
      ++k;
      if (v[i] > lo) ++m;
    }
  }
  return hi + (target - static_cast<float>(k)) * (hi - lo) / static_cast<float>(m);
}

}  // namespace

float estimateQuantile(const float* values, bool smallSampleRule, int64_t blockSize, int64_t count,
                       float fraction) {
  const int64_t n = count;
  if (n <= 0 || !values) return 0.0f;
  if (fraction >= 1.0f) {
    float lo = 0.0f, hi = 0.0f;
    minMaxArray(values, &lo, &hi, n);
    return hi;
  }
  float mean = 0.0f, sd = 0.0f;
  meanArray(values, &mean, n);
  rmsDeviation(values, &sd, n, mean);
  if (sd == 0.0f) return 0.0f;

  const float target = static_cast<float>(n) * fraction;
  float t = mean, step = sd;
  int reversals = 0;
  for (int i = 0; i < kMaxSteps; ++i) {
    t += step;
    const double k = static_cast<double>(countNotAboveValue(values, n, t));
    if ((k >= target && step > 0.0f) || (k <= target && step < 0.0f)) {
      step = -step / 2.0f;
      if (++reversals == kReversals) break;
    }
  }
  float result = t;
  if (n < kInterpolateBelow) result = interpolateBetweenSamples(values, n, t, target);

  if (smallSampleRule) {
    const int64_t neff = n / std::max<int64_t>(blockSize, 1);
    const double inverse = 1.0 / (1.0 - static_cast<double>(fraction));
    // A fraction close to 1 asks for very many samples; keep the limit finite.
    const int64_t limit =
        std::max<int64_t>(10, inverse < 9.0e18 ? static_cast<int64_t>(inverse) : std::numeric_limits<int64_t>::max());
    if (neff < limit) {
      const float floorValue = sd * kSmallSampleFactors[std::min<int64_t>(neff, 10)] * normalQuantile(fraction) + mean;
      result = std::max(result, floorValue);
    }
  }
  return result;
}
