#include "engine/runtime/spline_interpolator.h"

#include <algorithm>

template <class T>
void SplineInterpolator<T>::clear() {
  values.reset();
  b.reset();
  c.reset();
  d.reset();
  positions.reset();
}

template <class T>
void SplineInterpolator<T>::setPoints(const T* xs, const T* ys, int32_t count) {
  clear();
  const int32_t n = std::max<int32_t>(count, 0);
  this->count = n;
  if (n == 0) return;
  // Zero-filled, so the entries past the last interval are defined too.
  values.reset(new T[n]());
  b.reset(new T[n]());
  c.reset(new T[n]());
  d.reset(new T[n]());
  positions.reset(new T[n]());
  std::copy(ys, ys + n, values.get());
  std::copy(xs, xs + n, positions.get());
  if (n < 2) return;

  // Tridiagonal system of the second derivatives M with natural ends: the
  // sub-diagonal factors q in b, the right-hand sides u in c, r in d.
  T* q = b.get();
  T* u = c.get();
  T* r = d.get();
  for (int32_t k = 1; k <= n - 2; ++k) {
    const T h0 = xs[k] - xs[k - 1];
    const T h1 = xs[k + 1] - xs[k];
    const T s = h0 / (h0 + h1);
    q[k] = h1 / (h0 + h1);
    u[k] = s;
    r[k] = 6 * ((ys[k + 1] - ys[k]) / h1 - (ys[k] - ys[k - 1]) / h0) / (h0 + h1);
  }
  q[0] = 0;
  u[0] = 0;
  for (int32_t k = 1; k <= n - 2; ++k) {
    const T p = u[k] * q[k - 1] + 2;
    q[k] = -q[k] / p;
    u[k] = (r[k] - u[k] * u[k - 1]) / p;
  }
  // Back substitution; interval k's coefficients replace q, u, r of index k.
  T mNext = 0;
  for (int32_t k = n - 2; k >= 0; --k) {
    const T h = xs[k + 1] - xs[k];
    const T m = mNext * q[k] + u[k];
    d[k] = (mNext - m) / h / 6;
    c[k] = m / 2;
    b[k] = (ys[k + 1] - ys[k]) / h - (d[k] * h + c[k]) * h;
    mNext = m;
  }
}

template <class T>
T SplineInterpolator<T>::value(T x) const {
  const int32_t n = this->count;
  if (n <= 0 || !values) return 0;
  if (n == 1) return values[0];
  const T* xs = positions.get();
  // First index j with xs[j] >= x (n when none).
  int32_t first = 0;
  int32_t length = n;
  while (length > 0) {
    const int32_t half = length / 2;
    if (x > xs[first + half]) {
      first += half + 1;
      length -= half + 1;
    } else {
      length = half;
    }
  }
  const int32_t k = std::clamp(first - 1, 0, n - 2);
  const T t = x - xs[k];
  return values[k] + t * (b[k] + t * (c[k] + t * d[k]));
}

template class SplineInterpolator<double>;
