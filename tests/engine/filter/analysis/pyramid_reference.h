#pragma once
// The pyramid of the frequency bands by definition, in double, for tests:
// a 3 x 3 box mean with edge replication, 2 x 2 averaging down, and the
// 3 : 1 upsampling back to the next finer level.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/filter/spatial/pyramid_geometry.h"

namespace pyramid_reference {

using Plane = std::vector<double>;

inline Plane boxMean3x3(const Plane& p, int64_t w, int64_t h) {
  Plane out(p.size());
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      double sum = 0;
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx)
          sum += p[size_t(std::clamp<int64_t>(y + dy, 0, h - 1) * w + std::clamp<int64_t>(x + dx, 0, w - 1))];
      out[size_t(y * w + x)] = sum / 9;
    }
  return out;
}

inline Plane down(const Plane& p, int64_t w, int64_t h) {
  const int64_t W = w / 2, H = h / 2;
  Plane out(size_t(W * H));
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      out[size_t(y * W + x)] = (p[size_t(2 * y * w + 2 * x)] + p[size_t(2 * y * w + 2 * x + 1)] +
                                p[size_t((2 * y + 1) * w + 2 * x)] + p[size_t((2 * y + 1) * w + 2 * x + 1)]) / 4;
  return out;
}

// From level l to level l - 1 of g; an empty level gives zeros.
inline Plane up(const Plane& p, const PyramidGeometry& g, int l) {
  const int64_t w = g.width[l], h = g.height[l], W = g.width[l - 1], H = g.height[l - 1];
  Plane out(size_t(W * H), 0.0);
  if (w == 0 || h == 0) return out;
  auto s = [&](int64_t x, int64_t y) {
    return p[size_t(std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1))];
  };
  for (int64_t Y = 0; Y < H; ++Y)
    for (int64_t X = 0; X < W; ++X) {
      const int64_t y = std::min(Y, 2 * h - 1), x = std::min(X, 2 * w - 1);
      const int64_t ny = y / 2 + (y % 2 ? 1 : -1), nx = x / 2 + (x % 2 ? 1 : -1);
      auto row = [&](int64_t yy) { return 0.75 * s(x / 2, yy) + 0.25 * s(nx, yy); };
      out[size_t(Y * W + X)] = 0.75 * row(y / 2) + 0.25 * row(ny);
    }
  return out;
}

}  // namespace pyramid_reference
