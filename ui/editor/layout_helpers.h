#pragma once
// Layout and widget helpers of the editing window, its dialogs and the
// widget library.
#include <QColor>

class QAbstractButton;
class QBrush;
class QWidget;

// Moves the window to the centre of the whole geometry of its parent's
// screen, or of the screen under the mouse pointer when it has no parent
// (the primary screen when the pointer is on none).
void centerOnParentScreen(QWidget* window);

// The width a button needs: its text in its font, plus 12 without an icon or
// the icon size's width plus 16 with one, plus 12 more unless it is a
// SquareButton.
int preferredButtonWidth(const QAbstractButton* button);

// The brush's colour; for a texture brush the opaque mean colour of the
// texture (each component rounded), or the brush's colour when the texture
// has no pixels.
QColor averageBrushColor(const QBrush& brush);

// Stores a new custom event type in *type when it holds 0; otherwise leaves
// it. Callers keep the int as a class-wide static that starts at 0.
void registerCustomEventType(int* type);
void registerCustomEventType(int& type);
