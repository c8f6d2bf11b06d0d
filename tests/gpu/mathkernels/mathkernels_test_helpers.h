#pragma once
// Helpers the kernel sets' tests share (math and motion here, the filter
// and block-matching sets beside them): the GPUError a call throws and its
// code, a launch's grid or block as "x,y,z", and the distinct buffer
// views that the front-end shape tests pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_error.h"
#include "gpu/filterkernels/gpu_dim3.h"

namespace vvtest {

// The GPUError a call throws (a failure and code 0 when it throws none).
template <typename F>
GPUError thrownBy(F&& f) {
  try {
    f();
  } catch (const GPUError& error) {
    return error;
  }
  ADD_FAILURE() << "no GPUError thrown";
  return GPUError{0};
}

template <typename F>
uint32_t thrownCode(F&& f) {
  return thrownBy(f).code;
}

inline std::string dims(const GPUDim3& d) {
  return std::to_string(d.x) + "," + std::to_string(d.y) + "," + std::to_string(d.z);
}

// Buffer i: handle 0x1000 (i + 1), element index 10 i + 3, a view of
// 2^shift-byte elements (floats unless told otherwise).
inline GPUBufferRef ref(int i, int shift = 2) {
  return GPUBufferRef{0x1000u * static_cast<uint64_t>(i + 1), 10 * i + 3, shift};
}

}  // namespace vvtest
