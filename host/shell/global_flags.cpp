/*
 * Holds the process-wide flags and texts, starting off or empty.
 */
#include "host/shell/global_flags.h"

std::atomic<bool> pluginGlobalDisable{false};
const char* reenableCacheHint = nullptr;
const char* purgeCacheHint = nullptr;
QString helpFilePath;
bool helpFilePresent = false;
