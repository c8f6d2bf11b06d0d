#pragma once
// Helpers the kernel sets' tests share (math and motion here, the filter
// and block-matching sets beside them): the GPUError a call throws and its
// code, a launch's grid or block as "x,y,z", and the distinct buffer views
// that the front-end shape tests pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_error.h"
#include "gpu/filterkernels/gpu_dim3.h"
#include "tests/support/thrown_gpu_error.h"

namespace vvtest {

inline std::string dims(const GPUDim3& d) {
  return std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z);
}

// Buffer i: handle 0x1000 (i + 1), element index 10 i + 3, a view of
// 2^shift-byte elements (floats unless told otherwise).
inline GPUBufferRef ref(int i, int shift = 2) {
  return GPUBufferRef{0x1000u * static_cast<uint64_t>(i + 1), 10 * i + 3, shift};
}

}  // namespace vvtest
