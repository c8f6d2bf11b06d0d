/*
 * Holds the process-wide pointer to the folder record, initially null.
 */
#include "ui/dialogs/application_folders.h"

ApplicationFolders* applicationFolders = nullptr;
