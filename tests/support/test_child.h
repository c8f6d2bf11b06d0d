#pragma once
// Child programs inside a test binary. A test that needs a fresh process
// (exit-time behaviour, a process-wide state that must start clean) runs its
// own binary again with --vv-child=NAME; the test main then runs only the
// registered function NAME and exits with its result.
#include <string>

namespace vvtest {

using ChildFunc = int (*)();

// Registers a child function; use VV_TEST_CHILD instead.
bool registerChild(const char* name, ChildFunc func);

// Runs this test binary as child NAME and returns what it wrote to standard
// output; exitCode receives its exit status (-1 when it did not exit normally).
std::string runChild(const char* name, int* exitCode = nullptr);

}  // namespace vvtest

#define VV_TEST_CHILD(name)                                              \
  static int vvChild_##name();                                          \
  static const bool vvChildReg_##name = ::vvtest::registerChild(#name, vvChild_##name); \
  static int vvChild_##name()
