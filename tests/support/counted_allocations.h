#pragma once
// Counts every allocation of the program and of the stand-in driver it
// loads, so that calls can show they allocate nothing. The replaced global
// operator new and delete are in counted_allocations.cpp, which the test
// build links into every program whose files include this header.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vvtest {
inline std::atomic<int64_t> allocations{0};
}  // namespace vvtest
