#pragma once
// Saving and restoring the placement of top-level windows under a settings
// key (blob layouts in ui/dialogs/window_placement.h), onto the screens that
// are present now.
#include "ui/dialogs/window_placement.h"

#include <QMargins>
#include <functional>

class QSettings;
class QWidget;

// The toolkit's screens now, in its order, with the primary one marked.
PlacementScreens currentPlacementScreens();

// The title bar and border around a top-level window's client area: its own
// once the window system has framed it; before that (the window system
// tells them only once it shows the window) those last seen on a window of
// this program, else its parent window's, else none.
QMargins expectedFrameMargins(const QWidget* window);
// The window's client geometry grown by those margins.
QRect expectedFrameGeometry(const QWidget* window);

// Where a placement puts a window: its frame's top left and its client size.
struct FrameTarget {
  QPoint frameTopLeft;
  QSize clientSize;
};

// A placement rule: the target for the window with these frame margins.
// first: the rule's first run for this placement.
using FramePlacementRule = std::function<FrameTarget(const QMargins& margins, bool first)>;

// Places a top-level window by the rule, with the margins expected now, and
// runs the rule again when the window system frames the window with other
// margins than expected, so that the frame lands where the rule wants it
// (the window system takes a position for the client area as long as it has
// not framed the window). followLayout: the rule also runs again each time
// the program resizes the window (its own layout growing it) until the user
// or the program moves it elsewhere, the user resizes it, or it hides. A
// later placement of the window replaces an earlier one.
void placeFrame(QWidget* window, FramePlacementRule rule, bool followLayout = false);

void saveWidgetPosition(QSettings& settings, const char* key, QWidget* window);
void saveWidgetSize(QSettings& settings, const char* key, QWidget* window, double scaleX = 1.0, double scaleY = 1.0);
void saveWidgetGeometry(QSettings& settings, const char* key, QWidget* window, double scaleX = 1.0,
                        double scaleY = 1.0);

// centre: ignore the stored position and centre on the primary screen.
void restoreWidgetPosition(QSettings& settings, const char* key, QWidget* window, bool centre);
void restoreWidgetSize(QSettings& settings, const char* key, QWidget* window);
// centreOnly: keep the size and centre on the screen of the stored placement.
void restoreWidgetGeometry(QSettings& settings, const char* key, QWidget* window, bool centreOnly);
