#pragma once
// Interface of the interpolating functions of one variable through a set of
// sample points with increasing positions.
#include <cstdint>

template <class T>
class BaseInterpolator {
 public:
  BaseInterpolator() = default;
  BaseInterpolator(const BaseInterpolator&) = delete;
  BaseInterpolator& operator=(const BaseInterpolator&) = delete;

  // Frees the arrays; the point count is kept.
  virtual void clear() = 0;
  virtual ~BaseInterpolator() = default;
  // Rebuilds the interpolator from count points (xs strictly increasing);
  // the arrays are copied.
  virtual void setPoints(const T* xs, const T* ys, int32_t count) = 0;
  virtual T value(T x) const = 0;

  int32_t pointCount() const { return count; }

 protected:
  int32_t count = 0;
};
