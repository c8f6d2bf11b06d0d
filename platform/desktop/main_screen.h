#pragma once
// Stand-in for the system's query of the main screen's backing scale factor.
// Here the main screen is the toolkit's primary screen and its scale factor
// the screen's device pixel ratio (QT_SCALE_FACTOR=2 gives 2).

// The main screen's scale factor, or 0 when no screen can be asked (no GUI
// application object, or no screen).
double mainScreenScaleFactor();

// True when the main screen reports a scale factor of exactly 2; false when
// it cannot be asked.
bool isMainScreenRetina();
