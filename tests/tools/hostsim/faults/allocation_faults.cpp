// Linked into the test builds of the tools (hostsim_faults, autoprofile_faults):
// VV_FAIL_ALLOCATIONS_FROM=N makes every attempt of the engine allocator from
// the Nth on (counted from 1) find no memory, as an exhausted system does;
// VV_COUNT_ALLOCATIONS=1 prints "allocation attempts: K" on standard error at
// exit, so that a test can place N in each step of a run.
#include "engine/runtime/allocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long long> gAttempts{0};
long long gFailFrom = 0;

bool exhausted(int64_t, uint32_t) { return gAttempts.fetch_add(1, std::memory_order_relaxed) + 1 >= gFailFrom; }

void printCount() { std::fprintf(stderr, "allocation attempts: %lld\n", gAttempts.load()); }

[[maybe_unused]] const bool gInstalled = [] {
  const char* from = std::getenv("VV_FAIL_ALLOCATIONS_FROM");
  const bool count = std::getenv("VV_COUNT_ALLOCATIONS") != nullptr;
  if (!from && !count) return false;
  gFailFrom = from ? std::atoll(from) : 0;
  if (gFailFrom <= 0) gFailFrom = (1ll << 62);
  setAllocationFaultHook(exhausted);
  if (count) std::atexit(printCount);
  return true;
}();

}  // namespace
