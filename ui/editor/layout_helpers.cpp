#include "ui/editor/layout_helpers.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/dialogs/window_placement.h"

void centerOnParentScreen(QWidget* window) {
  if (!window) return;
  const QWidget* parent = window->parentWidget();
  QScreen* screen = parent ? parent->screen() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  window->move(centredFramePosition(screen->availableGeometry(), window->frameGeometry().size()));
}
