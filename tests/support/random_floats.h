#pragma once
// Reproducible test inputs: n floats drawn evenly from [lo, hi) by the
// standard Mersenne twister, the same for the same seed.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vvtest {

inline std::vector<float> uniformFloats(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

}  // namespace vvtest
