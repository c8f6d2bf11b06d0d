// The main of the widget tests: one QApplication for the whole program, on
// the offscreen platform unless another is named, with the icon bundle
// registered, VV4AE_PATH at a temporary folder, the engine's SSE4.1 kernels
// where the processor has them and, on a high-density screen, high-density
// pixmaps, as the application shell sets them. ctest runs every widget test program twice,
// the second time with QT_SCALE_FACTOR=2 (the density is fixed per process).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "engine/runtime/kernel_dispatch.h"
#include "engine/runtime/processor_info.h"
#include "platform/desktop/main_screen.h"

// The offscreen platform plug-in never frees the screens it creates.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings go to a folder of the run's own, never the user's.
  QTemporaryDir settingsFolder;
  if (!qEnvironmentVariableIsSet("VV4AE_PATH") && settingsFolder.isValid())
    qputenv("VV4AE_PATH", settingsFolder.path().toLocal8Bit());
  // The worker counts stay at one: ctest runs the tests side by side.
  processorInfo.hasSSE41 = cpuHasSSE41();
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(vv_icons);
  if (isMainScreenRetina()) QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
