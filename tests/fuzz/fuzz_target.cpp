// The libFuzzer entry of every fuzz target: VV_FUZZ_CHECK names the check of
// fuzz_checks.h that the target runs. A failed check prints what went wrong
// and traps, so libFuzzer keeps the input as a crash.
#include <cstdio>

#include "tests/fuzz/fuzz_checks.h"

#ifndef VV_FUZZ_CHECK
#error "VV_FUZZ_CHECK names the check this target runs"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = fuzzcheck::VV_FUZZ_CHECK(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz check failed: %s\n", failure.c_str());
    std::fflush(stderr);
    __builtin_trap();
  }
  return 0;
}
