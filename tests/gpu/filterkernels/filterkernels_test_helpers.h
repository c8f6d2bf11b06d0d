#pragma once
// Helpers the filter and block-matching kernel tests share, with those of
// the math kernel tests (thrownCode, dims, ref): the byte sizes of a
// launcher's kernel arguments, in order.
#include <vector>

#include "tests/gpu/mathkernels/mathkernels_test_helpers.h"

namespace vvtest {

template <class... T>
std::vector<int> argumentSizes(void (*)(T...)) {
  return {static_cast<int>(sizeof(T))...};
}

}  // namespace vvtest
