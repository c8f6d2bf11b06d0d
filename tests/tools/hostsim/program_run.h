#pragma once
// Test helper: runs one of the tools (the hostsim program by default) the way
// a user does, collecting its exit status and everything it prints.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace hostsimtest {

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs a shell command line, standard error into the output.
inline ProgramRun runCommand(const std::string& command) {
  ProgramRun r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Arguments are already quoted for the shell; environment is a prefix of
// NAME='value' settings.
inline ProgramRun run(const std::string& arguments, const std::string& environment = {},
                      const std::string& program = VV_HOSTSIM_PROGRAM) {
  return runCommand(environment + " '" + program + "' " + arguments);
}

}  // namespace hostsimtest
