#pragma once
// Inputs the fuzz targets found, kept as regression cases of the plain suite
// (fuzz_inputs_test runs each through its target's check). Each names the
// fault it showed; the reader's own tests hold a case for the fix as well.
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzregressions {

struct Input {
  const char* target;  // as in fuzz_seeds.h
  const char* fault;
  std::vector<uint8_t> bytes;
};

inline const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {};
  return list;
}

}  // namespace fuzzregressions
