#pragma once
// A window manager of the test's own on its X server (tests/support/
// x_server.h): openbox, which frames windows with a title bar and borders as
// users' window managers do. It counts as running once openbox has run its
// start-up command (a marker file it writes when it manages the screen),
// polled with a generous deadline; it is stopped when the object goes. When
// it cannot start (openbox not installed, or it fails), running() is false
// and why() says so; callers skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_server.h"

namespace vvtest {

class WindowManager {
 public:
  explicit WindowManager(const std::string& display) {
    const std::string program = findProgram("openbox");
    if (program.empty()) {
      reason = "openbox is not installed (package openbox)";
      return;
    }
    char folder[] = "/tmp/vv_wm_XXXXXX";
    if (!mkdtemp(folder)) {
      reason = "no folder for the window manager's marker";
      return;
    }
    home = folder;
    const std::string marker = home + "/started";
    std::vector<std::string> args = {program, "--sm-disable", "--startup", "touch " + marker};
    pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
      }
      // Its own home and runtime folders: nothing of the user's configuration.
      setenv("DISPLAY", display.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    if (pid < 0) {
      reason = "fork failed";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline) {
      if (stat(marker.c_str(), &st) == 0) {
        started = true;
        return;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        reason = "openbox ended as it started";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reason = "openbox did not start within 60 s";
    stop();
  }

  ~WindowManager() {
    stop();
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool running() const { return started; }
  const std::string& why() const { return reason; }

 private:
  void stop() {
    stopChild(pid);
    started = false;
  }

  pid_t pid = -1;
  bool started = false;
  std::string home;
  std::string reason;
};

}  // namespace vvtest
