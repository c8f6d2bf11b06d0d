#pragma once
// The GPUError a call throws, or its code (a test failure and code 0 when
// it throws none).
#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/device/gpu_error.h"

namespace vvtest {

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

}  // namespace vvtest
