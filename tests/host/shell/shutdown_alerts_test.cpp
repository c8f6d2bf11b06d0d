// Alerts of another thread (a render of another clip) while the interface
// comes up and goes down again: the interface's alert sink never hands a box
// to an application object that leaveUi is deleting or has deleted, and
// every alert is answered, by the interface or by the sink before it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtGlobal>
#include <atomic>
#include <thread>

#include "engine/runtime/error_log.h"
#include "host/application_shell.h"

#ifdef VV_TSAN_BUILD
// Qt 5 is not built for the thread checker: its event queue hands a posted
// call over under a lock the checker cannot see. Our own accesses (the sink's
// state, the application pointer) are still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt5Core.so\n"
         "race:libQt5Gui.so\n"
         "race:libQt5Widgets.so\n"
         "race:QtPrivate::QFunctorSlotObject\n"
         "race:QEvent::type\n";
}
#endif

namespace {

// The sink below the interface's: nobody answers; it counts.
class CountingAlerts : public AlertSink {
 public:
  void show(const char*, const char*) override { ++count; }
  bool interactive() const override { return false; }
  std::atomic<int> count{0};
};

TEST(AlertSinkShutdown, AlertsOfAnotherThreadWhileTheInterfaceComesAndGoes) {
  // No display here: the interface comes up on the offscreen platform.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CountingAlerts below;
  AlertSink* previous = setAlertSink(&below);
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::thread other([&] {
    while (!done.load()) {
      showErrorAlert("Error!", "from another clip's render", nullptr, -1, 0, 0);
      ++made;
    }
  });
  for (int cycle = 0; cycle < 40; ++cycle) {
    enterUi(false);
    QCoreApplication::processEvents();  // boxes posted so far are shown
    leaveUi();
  }
  done = true;
  other.join();
  EXPECT_EQ(currentAlertSink(), &below);
  EXPECT_GT(made.load(), 0);
  // Each alert reached the sink below, through a box that answered itself
  // or directly.
  EXPECT_EQ(below.count.load(), made.load());
  setAlertSink(previous);
}

}  // namespace
