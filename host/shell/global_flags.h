#pragma once
// Process-wide state shared by the host glue and the editing window (Qt Core
// only, so that the interface reaches it without the host library).
#include <QString>
#include <atomic>

// True while the editing window's main menu has switched processing off for
// every instance: renders pass their input through and the host is told not
// to hold the output as final.
extern std::atomic<bool> pluginGlobalDisable;

// Shown by the processing-disabled dialog; null unless the host is older
// than effect API 13.2 (set by global set-up).
extern const char* reenableCacheHint;
extern const char* purgeCacheHint;

// The help document ("VornVideo.pdf" in the installation folder) and whether
// it existed at start-up.
extern QString helpFilePath;
extern bool helpFilePresent;
