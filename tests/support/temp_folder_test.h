#pragma once
// A test fixture owning a fresh temporary folder (`root`), removed with
// everything in it when the test ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vvtest {

class TempFolderTest : public ::testing::Test {
 protected:
  // prefix: the start of the folder's name, for telling leftovers apart.
  explicit TempFolderTest(const char* prefix = "vv_test") : prefix_(prefix) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr) << "cannot create a temporary folder from " << pattern;
    root = name.data();
  }
  void TearDown() override {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // The path in single quotes, for a shell command line.
  std::string q(const std::string& path) const { return "'" + path + "'"; }

  std::string root;

 private:
  std::string prefix_;
};

}  // namespace vvtest
