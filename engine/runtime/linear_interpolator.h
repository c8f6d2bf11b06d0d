#pragma once
// Piecewise-linear interpolation through a set of points, extended beyond
// its ends by the straight lines through the first two and the last two
// points.
#include <memory>

#include "engine/runtime/base_interpolator.h"

template <class T>
class LinearInterpolator : public BaseInterpolator<T> {
 public:
  LinearInterpolator() = default;
  ~LinearInterpolator() override { clear(); }

  void clear() override;
  void setPoints(const T* xs, const T* ys, int32_t count) override;
  // With a single point its value everywhere, with none 0.
  T value(T x) const override;

 private:
  std::unique_ptr<T[]> positions;
  std::unique_ptr<T[]> values;
  T leftLine[2] = {};   // constant term, slope
  T rightLine[2] = {};  // constant term, slope
};

extern template class LinearInterpolator<double>;
