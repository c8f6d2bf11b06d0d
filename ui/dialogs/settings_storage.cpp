/*
 * Converts typed values to and from QSettings entries. The readers check that a key exists before
 * they take its value, so an absent key can be told from a stored one, and they test the stored
 * type or conversion. Booleans pass through the integer functions, and the writers all end in
 * storeValue, which reports the store's status.
 */
#include "ui/dialogs/settings_storage.h"

#include <QByteArray>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cstring>

namespace {

QString keyName(const char* key) { return QString::fromLatin1(key); }

bool storeValue(QSettings& settings, const char* key, const QVariant& value) {
  settings.setValue(keyName(key), value);
  // QSettings keeps the first error it met, so after one failure later writes on the same object
  // report false as well.
  return settings.status() == QSettings::NoError;
}

}  // namespace

int readIntSetting(QSettings& settings, const char* key, int defaultValue, bool* found) {
  if (found) *found = false;
  const QString name = keyName(key);
  if (!settings.contains(name)) return defaultValue;
  bool ok = false;
  const int value = settings.value(name).toInt(&ok);
  if (found) *found = ok;
  return ok ? value : 0;
}

bool readBoolSetting(QSettings& settings, const char* key, bool defaultValue, bool* found) {
  bool intFound = false;
  // The default travels as 1 or 0, so an absent key returns it with found false. A stored 7 is
  // neither and leads to the default below.
  const int value = readIntSetting(settings, key, defaultValue ? 1 : 0, &intFound);
  if (value == 0 || value == 1) {
    if (found) *found = intFound;
    return value == 1;
  }
  if (found) *found = false;
  return defaultValue;
}

QString readStringSetting(QSettings& settings, const char* key, const QString& defaultValue) {
  const QString name = keyName(key);
  if (!settings.contains(name)) return defaultValue;
  const QVariant value = settings.value(name);
  if (value.userType() == QMetaType::QString) return value.toString();
  // A list or a byte array is no text; numbers and the like convert.
  if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QByteArray ||
      !value.canConvert<QString>())
    return defaultValue;
  return value.toString();
}

int readBlobSetting(QSettings& settings, const char* key, void* buffer, int size) {
  const QString name = keyName(key);
  if (!settings.contains(name)) return 0;
  const QVariant value = settings.value(name);
  if (value.userType() != QMetaType::QByteArray) return -1;
  const QByteArray bytes = value.toByteArray();
  if (bytes.isEmpty() || size <= 0) return 0;
  // The last stored byte is the appended zero and is not copied. Five stored bytes give 4 with a
  // buffer of 16, and 3 with a buffer of 3.
  const int count = std::min(size, static_cast<int>(bytes.size()) - 1);
  if (count > 0) std::memcpy(buffer, bytes.constData(), static_cast<size_t>(count));
  return std::max(count, 0);
}

bool writeIntSetting(QSettings& settings, const char* key, int value) { return storeValue(settings, key, value); }

bool writeBoolSetting(QSettings& settings, const char* key, bool value) {
  return writeIntSetting(settings, key, value ? 1 : 0);
}

bool writeStringSetting(QSettings& settings, const char* key, const QString& value) {
  return storeValue(settings, key, value);
}

bool writeBlobSetting(QSettings& settings, const char* key, const void* bytes, int count) {
  // A negative count is taken as 0. An empty blob is thus stored as a single zero byte, which
  // readBlobSetting returns as count 0.
  QByteArray blob(static_cast<const char*>(bytes), std::max(count, 0));
  blob.append('\0');
  return storeValue(settings, key, blob);
}
