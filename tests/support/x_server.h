#pragma once
// A virtual X server of the test's own, for tests that need a real window
// system (window positions, frames, mapping): Xvfb on a display number it
// chooses itself (-displayfd), so that tests running side by side never share
// one. It is stopped when the object goes. When no server can start (Xvfb not
// installed, or it fails), running() is false and why() says so; callers skip.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace vvtest {

// Ends a child process the test started and waits for it; pid becomes -1.
inline void stopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// The program's path on PATH; empty when it is not there.
inline std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

class XServer {
 public:
  // screen: the one screen's size and depth, as Xvfb takes it ("1920x1080x24").
  explicit XServer(const std::string& screen = "1920x1080x24") {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) {
      reason = "Xvfb is not installed (package xvfb)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      reason = "no pipe for the display number";
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    // -noreset: the server would reset as its last client goes (a window
    // closed and opened again without a window manager), refusing
    // connections meanwhile.
    std::vector<std::string> args = {program, "-displayfd", fd,    "-screen", "0",
                                     screen,  "-nolisten", "tcp", "-noreset"};
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      reason = "fork failed";
      return;
    }
    // The server writes its display number once it accepts connections; a
    // generous deadline guards against a server that never comes up.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) break;
      char c = 0;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      reason = "Xvfb did not start";
      stop();
      return;
    }
    displayName = ":" + number;
  }

  ~XServer() { stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return !displayName.empty(); }
  const std::string& display() const { return displayName; }
  const std::string& why() const { return reason; }

 private:
  void stop() {
    stopChild(pid);
    displayName.clear();
  }

  pid_t pid = -1;
  std::string displayName;
  std::string reason;
};

}  // namespace vvtest
