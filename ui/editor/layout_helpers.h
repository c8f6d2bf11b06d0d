#pragma once
// Layout helpers of the editing window and its dialogs.
class QWidget;

// Moves the window to the centre of the available area of its parent's
// screen, or of the screen under the mouse pointer when it has no parent.
void centerOnParentScreen(QWidget* window);
