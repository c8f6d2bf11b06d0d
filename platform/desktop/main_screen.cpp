/*
 * Reads the primary screen's pixel ratio through Qt; the 0.0 for no answer can never compare equal
 * to 2.
 */
#include "platform/desktop/main_screen.h"

#include <QGuiApplication>
#include <QScreen>

double mainScreenScaleFactor() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0.0;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 0.0;
}

bool isMainScreenRetina() { return mainScreenScaleFactor() == 2.0; }
