/*
 * Copies the points, fits a line through the two at each end, and answers value from the end line
 * or inner segment that x falls in. The positions must ascend, since value compares x with the
 * first and last and then searches between neighbours.
 */
#include "engine/runtime/linear_interpolator.h"

#include <algorithm>

#include "engine/runtime/statistics.h"

template <class T>
void LinearInterpolator<T>::clear() {
  positions.reset();
  values.reset();
}

template <class T>
void LinearInterpolator<T>::setPoints(const T* xs, const T* ys, int32_t count) {
  clear();
  const int32_t n = std::max<int32_t>(count, 0);
  this->count = n;
  leftLine[0] = leftLine[1] = 0;
  rightLine[0] = rightLine[1] = 0;
  if (n == 0) return;
  positions.reset(new T[n]);
  values.reset(new T[n]);
  std::copy(xs, xs + n, positions.get());
  std::copy(ys, ys + n, values.get());
  if (n == 1) {
    leftLine[0] = rightLine[0] = ys[0];
    return;
  }
  fitPolynomialD(xs, ys, 2, leftLine, 2);
  fitPolynomialD(xs + n - 2, ys + n - 2, 2, rightLine, 2);
}

template <class T>
T LinearInterpolator<T>::value(T x) const {
  const int32_t n = this->count;
  if (n <= 0 || !positions) return 0;
  const T* xs = positions.get();
  const T* ys = values.get();
  if (x < xs[0]) return evalPolynomial(leftLine, 2, x);
  if (x >= xs[n - 1]) return evalPolynomial(rightLine, 2, x);
  for (int32_t i = 1; i < n; ++i) {
    if (xs[i - 1] <= x && x < xs[i]) {
      // Points (0, 10) and (4, 30) with x = 1 give t = 0.25 and 0.25 * 30 + 0.75 * 10 = 15.
      const T t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
      return t * ys[i] + (1 - t) * ys[i - 1];
    }
  }
  // Only reached for an x that is not a number or positions out of order.
  return evalPolynomial(rightLine, 2, x);
}

template class LinearInterpolator<double>;
