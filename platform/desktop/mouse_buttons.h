#pragma once
// Stand-in for the system's query of the mouse buttons held in the current
// event: the toolkit's view of the buttons held.

// Bit mask of the held buttons (Qt::MouseButton bits); 0 when none is held
// or no GUI application exists.
int currentEventButtonState();

// Tests fix the answer: a mask of 0 or more replaces the query, -1 restores
// it. Returns the previous override.
int setEventButtonStateOverride(int mask);
