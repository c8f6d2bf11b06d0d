#pragma once
// Shared set-up of the tests that drive the effect through the stand-in
// host: a private settings folder (the portable arrangement, so no test
// touches the user's settings) and an interface toolkit without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/hostsim/host_sim.h"

namespace vvtest {

class PluginTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vv-plugin-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv("VV4AE_PATH", folder_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CI", "true", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  static const std::string& folder() { return folder_; }
  static std::string settingsFile() { return folder_ + "/Settings.ini"; }

 private:
  static inline std::string folder_;
};

inline ::testing::Environment* const kPluginTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new PluginTestEnvironment);

// Every test leaves the host balanced: suites released, checkouts checked
// in, handles disposed or held as sequence data.
class BalancedHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  HostSim host;
};

}  // namespace vvtest
