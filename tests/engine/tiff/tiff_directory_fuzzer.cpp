// libFuzzer target for the directory reader: every input is read as a TIFF
// structure in memory, with and without strip splitting, and walked whole,
// the rows of its strip images included.
#include "tests/engine/tiff/tiff_test_walk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (const char* mode : {"r", "rc"}) {
    std::vector<char> buffer(data, data + size);
    tifftest::Totals totals;
    tifftest::walkStructure(buffer, mode, totals);
    if (totals.broken != 0) __builtin_trap();
  }
  return 0;
}
