/*
 * Holds the reported version in three atomics, 10.15.7 until setSystemVersion stores another. A
 * reset goes through the same setter, so both change the answer of later queries alike.
 */
#include "platform/desktop/system/system_version.h"

#include <atomic>

namespace {
constexpr SystemVersion kDefaultVersion{10, 15, 7};
std::atomic<int32_t> major{kDefaultVersion.major};
std::atomic<int32_t> minor{kDefaultVersion.minor};
std::atomic<int32_t> bugFix{kDefaultVersion.bugFix};
}  // namespace

SystemVersion systemVersion() { return SystemVersion{major.load(), minor.load(), bugFix.load()}; }

void setSystemVersion(const SystemVersion& version) {
  major = version.major;
  minor = version.minor;
  bugFix = version.bugFix;
}

void resetSystemVersion() { setSystemVersion(kDefaultVersion); }
