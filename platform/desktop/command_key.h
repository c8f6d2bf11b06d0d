#pragma once
// Stand-in for the system's query of the Command key in the event being
// handled. Here the toolkit reports the Command key as its control modifier.

// True when the Command key is held; false when no GUI application exists.
bool isCommandKeyDown();

// Tests fix the answer: 0 or 1 replaces the query, -1 restores it. Returns
// the previous override.
int setCommandKeyDownOverride(int value);
