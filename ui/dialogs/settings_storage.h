#pragma once
// Typed access to the preferences store. Every preference is read and
// written through these: integers as the store's integers, booleans as 0 and
// 1, texts as strings, byte blobs with one zero byte appended. Keys are plain
// ASCII and live at the top level of the store.
#include <QString>

class QSettings;

// The stored integer; the default when the key is absent. A stored value that
// does not convert gives 0. found tells whether an integer was really read.
int readIntSetting(QSettings& settings, const char* key, int defaultValue, bool* found = nullptr);
// 0 and 1 give false and true; any other stored value gives the default with
// found false.
bool readBoolSetting(QSettings& settings, const char* key, bool defaultValue, bool* found = nullptr);
// The stored text; the default when the key is absent or not a text.
QString readStringSetting(QSettings& settings, const char* key, const QString& defaultValue);
// Copies up to size bytes of the stored blob (without its appended zero) and
// returns the count: 0 when the key is absent, -1 when the value is not a
// byte array.
int readBlobSetting(QSettings& settings, const char* key, void* buffer, int size);

// Each returns false only when the store reports an error.
bool writeIntSetting(QSettings& settings, const char* key, int value);
bool writeBoolSetting(QSettings& settings, const char* key, bool value);
bool writeStringSetting(QSettings& settings, const char* key, const QString& value);
bool writeBlobSetting(QSettings& settings, const char* key, const void* bytes, int count);
