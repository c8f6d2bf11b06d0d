#pragma once
// Layout and widget helpers of the editing window, its dialogs and the
// widget library.
#include <QColor>

class QAbstractButton;
class QBrush;
class QWidget;

// Places a dialog as it opens: its frame centred on its parent window's
// frame and wholly inside the available area of the parent's screen, shrunk
// (not below the size its layout asks for) where it is larger than that
// area; a dialog larger still keeps its top left inside. Without a
// shown parent on a screen (none, or the hidden host window beyond the
// screens) it is centred on the screen under the mouse pointer, else the
// primary one. The frame's extent is the window's own once the window system
// has told it, else its parent's; the window is placed by its client area,
// which the window system takes alike before and after it maps the window.
// A dialog is centred again while its own layout grows it after it opened,
// until it is moved elsewhere.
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
