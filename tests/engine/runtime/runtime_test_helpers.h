#pragma once
// Test helpers shared by the runtime tests: sizes, bit-exact float
// comparison and seeded random inputs.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/random_floats.h"

namespace runtimetest {

inline constexpr int64_t kMiB = 1048576;

// Same bits, or both NaN.
inline bool sameFloat(float x, float y) { return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 4) == 0; }

// n floats uniform in [lo, hi), the same for the same seed.
inline std::vector<float> randomFloats(size_t n, uint32_t seed, float lo = -50.0f, float hi = 300.0f) {
  return vvtest::uniformFloats(n, seed, lo, hi);
}

}  // namespace runtimetest
