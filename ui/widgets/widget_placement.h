#pragma once
// Saving and restoring the placement of top-level windows under a settings
// key (blob layouts in ui/dialogs/window_placement.h), onto the screens that
// are present now.
#include "ui/dialogs/window_placement.h"

class QSettings;
class QWidget;

// The toolkit's screens now, in its order, with the primary one marked.
PlacementScreens currentPlacementScreens();

void saveWidgetPosition(QSettings& settings, const char* key, QWidget* window);
void saveWidgetSize(QSettings& settings, const char* key, QWidget* window, double scaleX = 1.0, double scaleY = 1.0);
void saveWidgetGeometry(QSettings& settings, const char* key, QWidget* window, double scaleX = 1.0,
                        double scaleY = 1.0);

// centre: ignore the stored position and centre on the primary screen.
void restoreWidgetPosition(QSettings& settings, const char* key, QWidget* window, bool centre);
void restoreWidgetSize(QSettings& settings, const char* key, QWidget* window);
// centreOnly: keep the size and centre on the screen of the stored placement.
void restoreWidgetGeometry(QSettings& settings, const char* key, QWidget* window, bool centreOnly);
