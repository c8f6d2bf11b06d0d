/*
 * Judges separators in one forward pass by the visible actions before them, then corrects a
 * trailing one.
 */
#include "ui/editor/menu_separators.h"

#include <QAction>
#include <QWidget>

void hideRedundantMenuSeparators(QWidget* menu) {
  if (!menu) return;
  bool noActionSinceSeparator = true;
  QAction* lastShown = nullptr;
  bool actionAfterLastShown = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      // Sets both states, so a later call can bring back a separator hidden earlier.
      action->setVisible(!noActionSinceSeparator);
      if (!noActionSinceSeparator) {
        lastShown = action;
        actionAfterLastShown = false;
      }
      noActionSinceSeparator = true;
    } else if (action->isVisible()) {
      noActionSinceSeparator = false;
      actionAfterLastShown = true;
    }
  }
  // With visible A, separator, hidden B, the loop has shown the separator; it is hidden here.
  if (lastShown && !actionAfterLastShown) lastShown->setVisible(false);
}
