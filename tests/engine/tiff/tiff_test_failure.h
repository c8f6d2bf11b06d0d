#pragma once
// Test helper: the TIFF library error a call raises.
#include "engine/tiff/tiff_error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tifftest {

// The code and message of the TiffError the call raises; 0 and "" when none.
inline std::pair<int32_t, std::string> failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const TiffError& e) {
    return {e.code(), e.what()};
  }
  return {0, ""};
}

}  // namespace tifftest
