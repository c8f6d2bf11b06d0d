#pragma once
// Stand-in for the operating system's version query (major, minor and
// bug-fix numbers). This system has no such version to ask, so the answer
// is one that every version check accepts, unless a test sets another.
#include <cstdint>

struct SystemVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t bugFix = 0;
};

SystemVersion systemVersion();
// Tests: the answer of later queries; resetSystemVersion restores the default.
void setSystemVersion(const SystemVersion& version);
void resetSystemVersion();
