/*
 * Runs the whole test suite or a single child function, depending on the command line. Static
 * initializers fill the name table before main starts, so the process that runChild launches
 * through a shell finds the same entries. The child's standard output returns through a pipe,
 * while its standard error is discarded.
 */
#include "tests/support/test_child.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vvtest {
namespace {

std::map<std::string, ChildFunc>& children() {
  // Built on first use, because registrations run from static initializers of other source files,
  // whose order is unspecified.
  static std::map<std::string, ChildFunc> table;
  return table;
}

std::string selfPath() {
  std::array<char, 4096> buf{};
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool registerChild(const char* name, ChildFunc func) {
  // A name registered twice keeps the later function.
  children()[name] = func;
  return true;
}

std::string runChild(const char* name, int* exitCode) {
  std::string cmd = "'";
  cmd += selfPath();
  cmd += "' --vv-child=";
  cmd += name;
  cmd += " 2>/dev/null";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    if (exitCode) *exitCode = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // Called only after reading to end of file, so a child with much output cannot block on a full
  // pipe.
  int status = pclose(pipe);
  // An unregistered name gives 127 here.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace vvtest

int main(int argc, char** argv) {
  const char* prefix = "--vv-child=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
      const char* name = argv[i] + std::strlen(prefix);
      auto it = vvtest::children().find(name);
      if (it == vvtest::children().end()) {
        std::fprintf(stderr, "unknown child %s\n", name);
        return 127;
      }
      int rc = it->second();
      std::fflush(stdout);
      return rc;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return RUN_ALL_TESTS();
}
