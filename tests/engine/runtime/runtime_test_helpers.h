#pragma once
// Test helpers shared by the runtime tests: sizes, bit-exact float
// comparison and seeded random inputs.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace runtimetest {

inline constexpr int64_t kMiB = 1048576;

// Same bits, or both NaN.
inline bool sameFloat(float x, float y) { return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 4) == 0; }

// n floats uniform in [lo, hi), the same for the same seed.
inline std::vector<float> randomFloats(size_t n, uint32_t seed, float lo = -50.0f, float hi = 300.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

}  // namespace runtimetest
