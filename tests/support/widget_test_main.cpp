// The main of the widget tests: one QApplication for the whole program, on
// the offscreen platform unless another is named, with the icon bundle
// registered and, on a high-density screen, high-density pixmaps as the
// application shell sets them. ctest runs every widget test program twice,
// the second time with QT_SCALE_FACTOR=2 (the density is fixed per process).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/desktop/main_screen.h"

// The offscreen platform plug-in never frees the screens it creates.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  Q_INIT_RESOURCE(vv_icons);
  if (isMainScreenRetina()) QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
