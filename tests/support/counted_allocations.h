#pragma once
// Counts every allocation of the program and of the stand-in driver it
// loads, so that calls can show they allocate nothing. The counter and the
// replaced global operator new and delete are in counted_allocations.cpp,
// which the test build links into every program whose files include this
// header: a program that has the header without it does not link.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vvtest {
extern std::atomic<int64_t> allocations;
}  // namespace vvtest
