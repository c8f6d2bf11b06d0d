#pragma once
// Layout and widget helpers of the editing window, its dialogs and the
// widget library.
#include <QColor>
#include <QPoint>
#include <QRect>
#include <functional>

class QAbstractButton;
class QCoreApplication;
class QBrush;
class QWidget;

// Moves the window to the centre of its parent's screen (the screen under
// the mouse pointer when it has no parent): the frame's top left at the
// screen's top left plus half of what the screen's whole geometry leaves
// beside the window's size without its frame. adjust, when given, moves that
// frame (its result is the frame's new top left). A dialog then stays
// wholly inside the screen's available area: shrunk as it opens (not below
// the size its layout asks for) where it is larger, moved in where it
// reaches beyond; one larger still keeps its top left inside. A dialog is
// placed so again while its own layout grows it after it opened, until the
// program moves it elsewhere, the user resizes it or it hides.
void centerOnParentScreen(QWidget* window, const std::function<QPoint(const QRect& frame)>& adjust = {});

// Centres a dialog's frame on its parent window's frame, as the toolkit
// places a dialog that opens, kept wholly inside the available area of the
// parent's screen as centerOnParentScreen keeps it. Without a shown parent
// on a screen (none, or the hidden host window beyond the screens) it is
// centred on the screen under the mouse pointer, else the primary one.
void centerOnParentWindow(QWidget* window);

// Gives the keyboard back to the window that opened a dialog once the
// dialog, the active window, closes (by a key, a button or its title bar). A
// window manager does so itself; without one the keyboard would stay with
// the screen's root window, and no key would reach the program until the
// user clicked into a window. Installed once on the application.
void returnFocusAfterDialogs(QCoreApplication* application);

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
