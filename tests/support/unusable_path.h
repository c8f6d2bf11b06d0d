#pragma once
// Paths that can be neither read nor written, made by the test itself so
// that they hold on any machine: a fixed folder such as /nonexistent exists
// on some systems (on Debian it is the home of the nobody user). The object
// owns a fresh temporary folder holding one regular file; a path below that
// file cannot be created, opened or listed (ENOTDIR), and a path in the
// folder's missing subfolder does not exist (ENOENT), whoever runs the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vvtest {

class UnusablePath {
 public:
  UnusablePath() {
    std::string pattern = ::testing::TempDir();
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += "vv_unusable_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
      return;
    }
    folder_ = name.data();
    file_ = folder_ + "/file";
    FILE* f = std::fopen(file_.c_str(), "w");
    if (!f) {
      ADD_FAILURE() << "cannot create " << file_;
      return;
    }
    std::fclose(f);
  }
  ~UnusablePath() {
    if (folder_.empty()) return;
    unlink(file_.c_str());
    rmdir(folder_.c_str());
  }
  UnusablePath(const UnusablePath&) = delete;
  UnusablePath& operator=(const UnusablePath&) = delete;

  // NAME below a regular file: nothing can be written, read or created there.
  std::string underFile(const std::string& name) const { return file_ + "/" + name; }
  // NAME in a folder that does not exist.
  std::string missing(const std::string& name) const { return folder_ + "/missing/" + name; }

 private:
  std::string folder_;
  std::string file_;
};

}  // namespace vvtest
