#pragma once
// Natural cubic spline through a set of points.
#include <memory>

#include "engine/runtime/base_interpolator.h"

template <class T>
class SplineInterpolator : public BaseInterpolator<T> {
 public:
  SplineInterpolator() = default;
  ~SplineInterpolator() override { clear(); }

  void clear() override;
  void setPoints(const T* xs, const T* ys, int32_t count) override;
  // Spline value at x. Below the first point the first cubic is extended,
  // above the last point the last one. With a single point its value, with
  // none 0.
  T value(T x) const override;

 private:
  // Interval k (x[k] .. x[k+1]) holds y[k] + t (b[k] + t (c[k] + t d[k])),
  // t = x - x[k].
  std::unique_ptr<T[]> values;
  std::unique_ptr<T[]> b;
  std::unique_ptr<T[]> c;
  std::unique_ptr<T[]> d;
  std::unique_ptr<T[]> positions;
};

extern template class SplineInterpolator<double>;
