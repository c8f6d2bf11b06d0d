/*
 * Gives the two shared store pointers their single definition, initially null.
 */
#include "host/shell/settings_store.h"

QSettings* userSettings = nullptr;
QSettings* systemSettings = nullptr;
