/*
 * Holds one pointer to the preferences store, null until one is installed and never deleted here.
 */
#include "ui/editor/editor_settings.h"

namespace {
QSettings* installedStore = nullptr;
}  // namespace

QSettings* editorSettings() { return installedStore; }

QSettings* setEditorSettings(QSettings* settings) {
  QSettings* previous = installedStore;
  installedStore = settings;
  return previous;
}
