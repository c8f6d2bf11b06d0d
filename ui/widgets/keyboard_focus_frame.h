#pragma once
// Shows which control has the keyboard focus once the user moves it with Tab
// or Shift+Tab: a ring in the look's highlight colour around the controls
// whose own drawing shows no focus (the views, the thumbnail list, tool,
// square and menu buttons, sliders, the window's default button), in the
// platform look and the dark look alike. Text fields, spin boxes, combo
// boxes, tab bars, and check boxes and radio buttons with a label show the
// focus themselves and get none. A click moves the focus without a ring, as
// the styles draw their own focus only after a key moved it.
class QCoreApplication;

// Installed once on the application.
void showKeyboardFocus(QCoreApplication* application);
