// The TIFF directory reader (and strip images): every input is read as a TIFF
// structure in memory, with and without strip splitting, and walked whole,
// the rows of its strip images included.
#include <vector>

#include "tests/engine/tiff/tiff_test_walk.h"
#include "tests/fuzz/fuzz_checks.h"

namespace fuzzcheck {

std::string tiffDirectory(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return {};
  for (const char* mode : {"r", "rc"}) {
    std::vector<char> buffer(data, data + size);
    tifftest::Totals totals;
    tifftest::walkStructure(buffer, mode, totals);
    if (totals.broken != 0) return std::string("broken entries or directories in mode ") + mode;
  }
  return {};
}

}  // namespace fuzzcheck
