#pragma once
// The preferences store that the editing window and its panels read and
// write (window placement, panel sizes, modes): the application shell's user
// store, installed by the host glue before the window opens. With none
// installed nothing is read (defaults hold) and nothing is written.
// Interface thread only.
class QSettings;

QSettings* editorSettings();
// Installs the store (not owned) and returns the previous one.
QSettings* setEditorSettings(QSettings* settings);
