#pragma once
// A launch's grid (work groups per dimension) or block (work items per
// group and dimension): three signed 32-bit values, x, y, z. Every launch
// uses all three dimensions; a one-dimensional launch is (n, 1, 1).
#include <cstdint>

struct GPUDim3 {
  int32_t x = 1;
  int32_t y = 1;
  int32_t z = 1;
};
