#pragma once
// Run-time choice of the SSE4.1 kernel paths. The vector kernels are compiled
// as target("sse4.1") functions and run only when the processor has SSE4.1;
// otherwise the plain one-at-a-time code runs, with the same results.
#include <cstdint>

#define VV_SSE41 __attribute__((target("sse4.1")))

// The processor's own SSE4.1 flag (CPUID leaf 1, ECX bit 19), read once.
inline bool cpuHasSSE41() {
  static const bool has = __builtin_cpu_supports("sse4.1");
  return has;
}

// Body of an element-wise kernel with count n: a count of 0 or less writes
// nothing; otherwise the SSE4.1 call or the reference call.
#define VV_DISPATCH(call_sse41, call_reference) \
  do {                                          \
    if (n <= 0) return;                         \
    if (cpuHasSSE41())                          \
      call_sse41;                               \
    else                                        \
      call_reference;                           \
  } while (0)

// The flag the window and block kernels choose their SSE4.1 path by.
bool windowKernelsUseSSE41();

inline bool isAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
