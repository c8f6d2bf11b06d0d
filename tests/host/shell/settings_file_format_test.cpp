// The preferences' file format: the toolkit's INI files read the same, files
// it writes the toolkit reads the same, and a save that cannot be written
// (a full disk) keeps the old file whole and is reported.
#include "host/shell/settings_file_format.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/runtime/error_log.h"
#include "host/application_shell.h"
#include "host/shell/settings_store.h"
#include "tests/support/alert_sinks.h"
#include "tests/support/full_disk.h"
#include "tests/support/test_child.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

// Values of every kind the stores hold, under plain, grouped and awkward keys.
QSettings::SettingsMap sampleValues() {
  QSettings::SettingsMap map;
  map["StartCount"] = 12;
  map["Negative"] = -7;
  map["Flag"] = true;
  map["Scale"] = 1.25;
  map["Plain"] = QString("/home/user/Vorn Video/Profiles");
  map["Punctuated"] = QString("a, b; c = d");
  map["Spaced"] = QString("  both ends  ");
  map["AtSign"] = QString("@not a type");
  map["Escapes"] = QString("tab\there \"quoted\" back\\slash\nnew line");
  map["Unicode"] = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 1a");
  map["Empty"] = QString();
  map["Blob"] = QByteArray("\x00\x01\xff)(geometry\x7f", 14);
  map["List"] = QStringList{"one", "two, three", " four "};
  map["Rect"] = QRect(10, 20, 300, 400);
  map["Size"] = QSize(640, 480);
  map["Point"] = QPoint(-3, 9);
  map["JobWin/Geometry"] = QByteArray("\x01\xd9\xd0\xcb", 4);
  map["Deep/Group/Key"] = QString("inner");
  map["General/Key"] = QString("a group named General");
  map[QString::fromUtf8("Key with space %\xc3\xa9")] = QString("odd key");
  return map;
}

// The toolkit reads text values back as text: compare what a store gives.
void expectSameValues(QSettings& settings, const QSettings::SettingsMap& expected) {
  QStringList keys = settings.allKeys();
  keys.sort();
  QStringList wanted = expected.keys();
  wanted.sort();
  EXPECT_EQ(keys, wanted);
  for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
    const QVariant value = settings.value(it.key());
    const QVariant& want = it.value();
    SCOPED_TRACE(it.key().toStdString());
    switch (want.userType()) {
      case QMetaType::QByteArray:
        EXPECT_EQ(value.toByteArray(), want.toByteArray());
        break;
      case QMetaType::QStringList:
        EXPECT_EQ(value.toStringList(), want.toStringList());
        break;
      case QMetaType::QRect:
      case QMetaType::QSize:
      case QMetaType::QPoint:
        EXPECT_EQ(value, want);
        break;
      default:
        EXPECT_EQ(value.toString(), want.toString());
    }
  }
}

TEST(SettingsFileFormat, TheToolkitsFilesAndOursReadTheSame) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QSettings::SettingsMap values = sampleValues();

  // Written by the toolkit, read through our format.
  const QString theirs = dir.filePath("theirs.ini");
  {
    QSettings writer(theirs, QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) writer.setValue(it.key(), it.value());
    writer.sync();
    ASSERT_EQ(writer.status(), QSettings::NoError);
  }
  {
    QSettings reader(theirs, settingsFileFormat());
    expectSameValues(reader, values);
  }

  // Written through our format, read by the toolkit.
  const QString ours = dir.filePath("ours.ini");
  {
    QSettings writer(ours, settingsFileFormat());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) writer.setValue(it.key(), it.value());
    EXPECT_TRUE(saveSettingsStore(writer));
  }
  {
    QSettings reader(ours, QSettings::IniFormat);
    expectSameValues(reader, values);
  }
  QSettings::SettingsMap back;
  QFile file(ours);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ASSERT_TRUE(readSettingsText(file.readAll(), &back));
  EXPECT_EQ(back.size(), values.size());
  // A list reads back as a list of texts, as the toolkit gives it.
  EXPECT_EQ(back.value("List").userType(), QMetaType::QStringList);
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The preferences folder runs full while the effect runs: its save at the
// end fails, the old Settings.ini stays whole and the log says so.
VV_TEST_CHILD(preferences_on_full_disk) {
  const QString folder = qEnvironmentVariable("VV_FULL_DISK_FOLDER");
  // One page left: room for the store's lock file, none for a new Settings.ini.
  vvtest::FullDisk disk(folder.toStdString(), 4096);
  const QString path = folder + "/Settings.ini";
  {
    QSettings old(path, QSettings::IniFormat);
    old.setValue("DefProfileMethod", 3);
    old.setValue("DefaultNoiseProfile", folder + "/Profiles/camera.dnp");
    old.setValue("CheckForUpdates", false);
    old.sync();
  }
  setenv("VV4AE_PATH", folder.toLocal8Bit().constData(), 1);
  vvtest::RecordingLog log;
  const OptionsDefaults defaults{1, 0};
  globalOptions = new VornVideoOptions(&defaults);
  startUp();
  // What the effect saved while there was room.
  if (!saveSettingsStore(*userSettings)) return 10;
  const QByteArray before = fileBytes(path);
  if (!before.contains("DefaultNoiseProfile") || !before.contains("StartCount")) return 10;
  if (!disk.runFull(static_cast<uint64_t>(before.size()))) return 11;
  // A preference changes: the new file needs room the disk no longer has.
  userSettings->setValue("Extra/Key", QString(40, QLatin1Char('x')));
  const bool saved = saveSettingsStore(*userSettings);
  shutDown(true);
  delete globalOptions;
  globalOptions = nullptr;
  const std::string logged = log.text();
  std::printf("mounted=%d saved=%d\n%s\n", disk.mounted() ? 1 : 0, saved ? 1 : 0, logged.c_str());
  if (saved) return 12;
  if (fileBytes(path) != before) return 13;
  if (logged.find("The preferences could not be saved") == std::string::npos) return 14;
  // Nothing but the preferences, the folders and the filler is left behind.
  const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  for (const QString& name : left) {
    if (name != "Settings.ini" && name != "fill") return 15;
  }
  return 0;
}

TEST(SettingsFileFormat, FullDiskKeepsThePreferencesWholeAndSaysSo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("prefs");
  ASSERT_TRUE(QDir().mkpath(folder));
  setenv("VV_FULL_DISK_FOLDER", folder.toLocal8Bit().constData(), 1);
  int exitCode = -1;
  const std::string output = vvtest::runChild("preferences_on_full_disk", &exitCode);
  EXPECT_EQ(exitCode, 0) << output;
}

}  // namespace
