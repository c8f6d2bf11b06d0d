#pragma once
// Simulates a full disk in a child process: from here on no file of this
// process may grow past `bytes`, and a write beyond fails with an error
// instead of ending the process. False when the limit cannot be set.
#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace vvtest {

inline bool limitFileWrites(uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace vvtest
