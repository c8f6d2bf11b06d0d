#pragma once
// The interface's modal message boxes.
#include <QString>

// Modal message box headed "Error" with the text. Where nobody could close
// it (no toolkit, the offscreen platform, CI=true) the text goes to standard
// error instead.
void showError(const QString& text);

// Replaces the boxes while set (tests, processes without a user): receives
// the heading and the text instead of a box being shown.
using MessageBoxHook = void (*)(const QString& title, const QString& text);
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);
