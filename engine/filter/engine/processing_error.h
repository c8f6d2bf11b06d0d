#pragma once
// The engine's exception. The only code thrown is kProcessingCancelled, raised
// by a tile worker that finds its engine cancelled; pass runners catch it and
// report failure.
#include <cstdint>

inline constexpr int32_t kProcessingCancelled = 2;

struct ProcessingError {
  int32_t code;
};
