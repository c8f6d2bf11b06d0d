#pragma once
// The installation and user folders: one record per process, filled by the
// application shell at start-up and deleted at shut-down. The preferences
// take their folder defaults from it, the recent folders theirs, the
// editor's menus the profile and preset roots.
#include <QString>
#include <cstdint>

struct ApplicationFolders {
  QString installFolder;         // portable folder, else "InitDir" (system store, then user store)
  QString documentsFolder;       // the user's writable documents location
  QString defaultProfileFolder;  // default of the preference ProfileDir
  QString defaultPresetFolder;   // default of the preference PresetDir
  int32_t startCount = 0;        // "StartCount" read at start-up plus one
  bool portable = false;         // the settings live in the portable folder's "Settings.ini"
};

// Null before start-up and after shut-down.
extern ApplicationFolders* applicationFolders;
