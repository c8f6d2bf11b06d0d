#pragma once
// The host's memory as the engine allocator's memory source. The host's
// allocate-block and free-block functions are recorded from every in-data
// that carries the basic suite, so the most recent ones are always used;
// the engine allocator is given hostAllocate / hostFree once.
#include <cstdint>

struct BasicSuite;

// Records the suite's block functions (a suite without both is ignored) and
// installs the host memory source when none is installed yet.
void useHostBasicSuite(const BasicSuite* suite);

// A block from the recorded allocate-block function, or null when it fails,
// gives no block or none is recorded.
void* hostAllocate(int64_t size);
// Returns the block through the recorded free-block function; its result,
// or 0 when none is recorded.
int32_t hostFree(void* block);
