#pragma once
// The settings stores' file format: the toolkit's INI text, read and written
// by our own functions so that a save is checked before the file is
// replaced. The toolkit writes a settings file into a new file beside it and
// renames that over the old one, but it drops the error of the last buffered
// write: on a full disk the preferences were replaced by an empty file.
// Here every byte is written and flushed before the toolkit may rename; a
// failed save leaves the old file and the store's status() an access error.
#include <QSettings>

// The format of the stores, each opened on its file (the portable folder's
// Settings.ini; the user and system stores where the toolkit's native
// format keeps them).
QSettings::Format settingsFileFormat();

// The text of a store's map, and the map of such a text (the toolkit's INI
// files read the same).
QByteArray settingsText(const QSettings::SettingsMap& map);
bool readSettingsText(const QByteArray& text, QSettings::SettingsMap* map);

// Saves the store now; false when the file could not be written (the old
// file then stays), after writing why to the error log.
bool saveSettingsStore(QSettings& settings);
