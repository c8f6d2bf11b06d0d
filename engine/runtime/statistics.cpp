/*
 * Numerical routines that work on the caller's arrays and small stack buffers. The polynomial fits
 * sum up normal equations and solve them through determinant, so both must use the same row stride
 * of kDeterminantStride. Key selection finds its result one byte at a time from the top,
 * rescanning the keys for each byte instead of sorting or moving them.
 */
#include "engine/runtime/statistics.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Standard normal quantiles of k / 100 to three decimals, k = 1..99, with the
// infinite ends at k = 0 and k = 100 replaced by -2.5 and 2.5.
constexpr float kNormalQuantileTable[101] = {
    -2.5f,   -2.326f, -2.054f, -1.881f, -1.751f, -1.645f, -1.555f, -1.476f,
    -1.405f, -1.341f, -1.282f, -1.227f, -1.175f, -1.126f, -1.080f, -1.036f,
    -0.994f, -0.954f, -0.915f, -0.878f, -0.842f, -0.806f, -0.772f, -0.739f,
    -0.706f, -0.674f, -0.643f, -0.613f, -0.583f, -0.553f, -0.524f, -0.496f,
    -0.468f, -0.440f, -0.412f, -0.385f, -0.358f, -0.332f, -0.305f, -0.279f,
    -0.253f, -0.228f, -0.202f, -0.176f, -0.151f, -0.126f, -0.100f, -0.075f,
    -0.050f, -0.025f, 0.000f,  0.025f,  0.050f,  0.075f,  0.100f,  0.126f,
    0.151f,  0.176f,  0.202f,  0.228f,  0.253f,  0.279f,  0.305f,  0.332f,
    0.358f,  0.385f,  0.412f,  0.440f,  0.468f,  0.496f,  0.524f,  0.553f,
    0.583f,  0.613f,  0.643f,  0.674f,  0.706f,  0.739f,  0.772f,  0.806f,
    0.842f,  0.878f,  0.915f,  0.954f,  0.994f,  1.036f,  1.080f,  1.126f,
    1.175f,  1.227f,  1.282f,  1.341f,  1.405f,  1.476f,  1.555f,  1.645f,
    1.751f,  1.881f,  2.054f,  2.326f,  2.5f,
};

constexpr int kMaxFitCoefficients = 5;

template <class T>
void fitPolynomial(const T* x, const T* y, int64_t n, double* c, int m) {
  if (m <= 0) return;
  if (m > kMaxFitCoefficients) {
    for (int j = 0; j < m; ++j) c[j] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  constexpr int S = kDeterminantStride;
  double b[S] = {};
  double a[S * S] = {};
  // Builds the normal equations: a[i][j] sums x^(i+j) and b[i] sums y * x^i over all samples.
  for (int64_t s = 0; s < n; ++s) {
    const double xs = static_cast<double>(x[s]);
    const double ys = static_cast<double>(y[s]);
    for (int i = 0; i < m; ++i) b[i] += ys * (i == 0 ? 1.0 : std::pow(xs, i));
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) a[i * S + j] += (i + j == 0 ? 1.0 : std::pow(xs, i + j));
  }
  const double d = determinant(a, m);
  // Cramer's rule: coefficient j is the determinant with column j replaced by b, divided by that
  // of the unchanged matrix, so a d of 0 gives infinities or not a number.
  for (int j = 0; j < m; ++j) {
    double r[S * S];
    std::memcpy(r, a, sizeof(r));
    for (int i = 0; i < m; ++i) r[i * S + j] = b[i];
    c[j] = determinant(r, m) / d;
  }
}

// One byte-histogram selection. Walks the counters from 255 down when
// fromLargest, from 0 up otherwise.
uint32_t radixSelect(const uint32_t* keys, int64_t n, int32_t k, uint32_t maxKey, bool fromLargest) {
  if (n <= 0) return 0;
  int64_t rank = k < 0 ? 0 : (k >= n ? n - 1 : k);
  // Only the bytes that maxKey can occupy are scanned: a maxKey of 1000 takes 2 passes. A larger
  // key would have its upper bytes ignored.
  const int bytes = maxKey < 0x100u ? 1 : maxKey <= 0xFFFFu ? 2 : maxKey < 0x1000000u ? 3 : 4;
  uint32_t prefix = 0;
  int64_t counts[256];
  for (int pos = bytes - 1; pos >= 0; --pos) {
    const int shift = 8 * pos;
    std::memset(counts, 0, sizeof(counts));
    if (pos == bytes - 1) {
      for (int64_t i = 0; i < n; ++i) ++counts[(keys[i] >> shift) & 0xFFu];
    } else {
      // Keys whose bytes above this position equal the prefix found so far.
      const uint32_t high = 0xFFFFFFFFu << (shift + 8);
      const uint32_t want = prefix & high;
      for (int64_t i = 0; i < n; ++i)
        if ((keys[i] & high) == want) ++counts[(keys[i] >> shift) & 0xFFu];
    }
    int64_t sum = 0;
    for (int step = 0; step < 256; ++step) {
      const int index = fromLargest ? 255 - step : step;
      sum += counts[index];
      // The rank falls into this byte value; what remains is the rank among the keys sharing the
      // prefix. For keys 0x0105, 0x0203, 0x0201 and k = 1 from the largest, the first pass picks
      // 0x02 and keeps rank 1, the second skips 0x03 and picks 0x01, giving 0x0201.
      if (sum > rank) {
        prefix |= static_cast<uint32_t>(index) << shift;
        rank -= sum - counts[index];
        break;
      }
    }
  }
  return prefix;
}

}  // namespace

void shuffledIndices(int64_t* values, int64_t n) {
  if (n <= 0) return;
  for (int64_t i = 0; i < n; ++i) values[i] = i;
  // All ones over the bit length of n: n = 5 gives 7, so the first swap partner of index 0 is (123
  // & 7) % 5 = 3.
  uint64_t mask = 0;
  for (uint64_t rest = static_cast<uint64_t>(n); rest != 0; rest >>= 1) mask = (mask << 1) | 1u;
  uint32_t b = 123;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j = static_cast<int64_t>((b & mask) % static_cast<uint64_t>(n));
    const int64_t t = values[i];
    values[i] = values[j];
    values[j] = t;
    // Wraps modulo 2^32; changing this step or the seed changes the resulting orders.
    b = b * 0x1010000u + ((b >> 24) << 16) + (b >> 16) * 0x1010001u;
  }
}

float normalQuantile(float p) {
  // Must come before the clamps, which let a NaN through to the integer conversion.
  if (std::isnan(p)) return std::numeric_limits<float>::quiet_NaN();
  if (p < 0.0f) p = 0.0f;
  if (p > 1.0f) p = 1.0f;
  const float scaled = p * 100.0f;
  // Rounds to the nearest table step: p = 0.25 gives k = 25 and -0.674. The clamps keep k within
  // 0..100.
  const int k = static_cast<int>(static_cast<double>(scaled) + 0.5);
  return kNormalQuantileTable[k];
}

double determinant(const double* matrix, int n) {
  constexpr int S = kDeterminantStride;
  if (n <= 0) return 0.0;
  if (n > S) return std::numeric_limits<double>::quiet_NaN();
  if (n == 1) return matrix[0];
  // Expands along column 0 with alternating signs, recursing on matrices one smaller. For n = 2
  // this is matrix[0] * matrix[7] - matrix[6] * matrix[1], as rows are 6 apart.
  double sum = 0.0;
  double minor[S * S];
  for (int k = 0; k < n; ++k) {
    // The matrix without row k and column 0.
    int row = 0;
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      for (int j = 1; j < n; ++j) minor[row * S + (j - 1)] = matrix[i * S + j];
      ++row;
    }
    const double term = matrix[k * S] * determinant(minor, n - 1);
    sum += (k % 2 == 0) ? term : -term;
  }
  return sum;
}

double evalPolynomial(const double* coefficients, int count, double x) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += coefficients[i] * (i == 0 ? 1.0 : std::pow(x, i));
  return sum;
}

void fitPolynomialF(const float* x, const float* y, int64_t n, double* coefficients, int m) {
  fitPolynomial(x, y, n, coefficients, m);
}

void fitPolynomialD(const double* x, const double* y, int64_t n, double* coefficients, int m) {
  fitPolynomial(x, y, n, coefficients, m);
}

float ratioRamp(float v, float reference, float width) {
  // Without a reference the ramp becomes a step on the sign of v * width.
  if (reference == 0.0f) return v * width > 0.0f ? 1.0f : 0.0f;
  // Equals (v / reference - 1 + width) / (2 * width), so v = reference gives 0.5.
  const float t = v * ((0.5f / reference) / width) + ((width - 1.0f) * 0.5f) / width;
  if (std::isnan(t)) return 0.0f;
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  return t;
}

uint32_t radixSelectLargest(const uint32_t* keys, int64_t n, int32_t k, uint32_t maxKey) {
  return radixSelect(keys, n, k, maxKey, true);
}

uint32_t radixSelectSmallest(const uint32_t* keys, int64_t n, int32_t k, uint32_t maxKey) {
  return radixSelect(keys, n, k, maxKey, false);
}

float extrapolateLevelValue(float value, float ratio) {
  if (value == -1e6f) return -1e6f;
  // The result is negative or zero for a positive ratio, whatever the sign of value: 4 and -4 with
  // ratio 0.5 both give -2.
  return static_cast<float>(-(std::fabs(static_cast<double>(value)) * static_cast<double>(ratio)));
}
