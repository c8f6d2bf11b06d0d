#pragma once
// Tent-shaped weights of the 32 x 32 windows laid over each other by the
// motion-compensated block blending. Every 16 x 16 block of the output is
// covered by a window reaching 8 samples beyond it on each side; windows 16
// samples apart overlap so that their weights add up to a nearly constant sum.
//
// Entry (i, j), i the row and j the column of the window (0..31):
//   w(i, j) = floor((16 - |i - 16|) * (16 - |j - 16|) / 16),
// the same values in all three tables. One process-wide instance, built on
// first use and read-only afterwards, so any number of threads read it.
#include <cstdint>

#include "engine/runtime/vi_static.h"

struct BlendWeightFuncs {
  static constexpr int64_t kSize = 32;  // window side

  int16_t* weights16 = nullptr;  // 8-bit frames (16-bit accumulators)
  int32_t* weights32 = nullptr;  // 16-bit frames (32-bit accumulators)
  float* weightsFloat = nullptr; // float frames

  // The table value of entry (row, column), both 0..31.
  static constexpr int32_t weight(int64_t row, int64_t column) {
    const int64_t a = 16 - (row < 16 ? 16 - row : row - 16);
    const int64_t b = 16 - (column < 16 ? 16 - column : column - 16);
    return static_cast<int32_t>(a * b / 16);
  }

  // Allocates the record and its three tables from the engine allocator and
  // fills them.
  static BlendWeightFuncs* create();
  // Frees the tables and the record.
  static void destroy(BlendWeightFuncs* funcs);
};

template <>
struct VIStaticTraits<BlendWeightFuncs> {
  static BlendWeightFuncs* create() { return BlendWeightFuncs::create(); }
  static void destroy(BlendWeightFuncs* funcs) { BlendWeightFuncs::destroy(funcs); }
};

// The process-wide tables (a global object of order 1000), built on first use.
const BlendWeightFuncs& blendWeightFuncs();
