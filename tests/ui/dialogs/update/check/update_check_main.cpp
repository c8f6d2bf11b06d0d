// The main of update_check_tests: one QCoreApplication whose thread is the
// interface thread of the checker, and no proxy between the checker and the
// loopback server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  unsetenv("VV_UPDATE_HOST");
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
