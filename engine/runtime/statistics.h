#pragma once
// Small numerical helpers shared by the noise analysis, the engine operations
// and the block-matching filter: a reproducible shuffle, a table-driven normal
// quantile, least-squares polynomial fits, a ratio ramp, k-th key selection by
// byte histograms and the level extrapolation step. None allocates memory or
// keeps state between calls.
#include <cstdint>

// Fills values[0..n) with 0..n-1 and shuffles them with a fixed-seed
// generator: the same n always gives the same order.
void shuffledIndices(int64_t* values, int64_t n);

// Standard normal quantile of p (clamped to 0..1) from a table of 101 values
// at steps of 0.01; the infinite ends are replaced by -2.5 and 2.5. A p that
// is not a number gives not a number.
float normalQuantile(float p);

// Determinant of an n x n matrix of doubles stored by rows with a row stride
// of 6 doubles. n must be at most 6 (larger n gives not a number); n <= 0
// gives 0.
inline constexpr int kDeterminantStride = 6;
double determinant(const double* matrix, int n);

// Sum of coefficients[i] * x^i for i < count (x^0 = 1); count <= 0 gives 0.
double evalPolynomial(const double* coefficients, int count, double x);

// Least-squares polynomial with m coefficients (degree m - 1, 1 <= m <= 5)
// through n samples, coefficients from degree 0 up. A singular system (too
// few distinct samples) gives infinite or undefined coefficients; m above 5
// fills the coefficients with not a number, m <= 0 writes nothing.
void fitPolynomialF(const float* x, const float* y, int64_t n, double* coefficients, int m);
void fitPolynomialD(const double* x, const double* y, int64_t n, double* coefficients, int m);

// Linear ramp of v / reference in 0..1: 0 at 1 - width, 1 at 1 + width.
float ratioRamp(float v, float reference, float width);

// Key of rank k counted from the largest (k = 0: the largest) or from the
// smallest. Every key must be at most maxKey; k is clamped to 0..n-1, and
// n <= 0 gives 0.
uint32_t radixSelectLargest(const uint32_t* keys, int64_t n, int32_t k, uint32_t maxKey);
uint32_t radixSelectSmallest(const uint32_t* keys, int64_t n, int32_t k, uint32_t maxKey);

// Value of a level that cannot be measured, from the next finer level:
// -1e6 ("not set") stays -1e6, anything else becomes -(|value| * ratio).
float extrapolateLevelValue(float value, float ratio);
