/*
 * Checks the helpers that read and write typed values in a QSettings store, using real INI files
 * in a temporary folder. The reader cases write a file as text, open it through QSettings and
 * compare both the value returned and the found flag. The writer case stores values through one
 * QSettings object, lets it go and reads them back through a second one on the same path. The last
 * case uses a path that cannot be created, to see what the writers return once the store is in an
 * error state.
 */
#include "ui/dialogs/settings_storage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace {

class SettingsStorageTest : public ::testing::Test {
 protected:
  // The store caches files by name and time stamp, so every case takes a new file.
  QString path() const { return dir.filePath(QStringLiteral("Settings%1.ini").arg(fileIndex)); }
  std::unique_ptr<QSettings> open() { return std::make_unique<QSettings>(path(), QSettings::IniFormat); }
  // Writes the file as a user might edit it.
  void writeFile(const char* text) {
    // The number goes up before path() is used, so the write here and the next open() name the
    // same new file. A test that writes no text itself stays on Settings0.ini.
    ++fileIndex;
    QFile file(path());
    // A failed ASSERT leaves only this helper, not the calling test. On success the QFile
    // destructor closes the file, so the text is complete before open() reads it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QTemporaryDir dir;
  int fileIndex = 0;
};

struct IntCase {
  const char* line;  // file line, empty for an absent key
  int defaultValue;
  int expected;
  bool found;
};

TEST_F(SettingsStorageTest, IntegersFromTheFile) {
  // A missing key gives the default, but a key whose text is no integer gives 0: K=abc with
  // default 7 is expected as 0. In both cases found is false.
  const IntCase cases[] = {
      {"", 7, 7, false},           {"K=42", 7, 42, true}, {"K=-3", 7, -3, true},
      {"K=abc", 7, 0, false},      {"K=true", 7, 0, false}, {"K=", 7, 0, false},
  };
  for (const IntCase& c : cases) {
    writeFile((std::string("[General]\n") + c.line + "\n").c_str());
    auto settings = open();
    // Starts as the opposite of the expected flag, so the check passes only if the reader sets it.
    bool found = !c.found;
    EXPECT_EQ(readIntSetting(*settings, "K", c.defaultValue, &found), c.expected) << c.line;
    EXPECT_EQ(found, c.found) << c.line;
  }
}

struct BoolCase {
  const char* line;
  bool defaultValue;
  bool expected;
  bool found;
};

TEST_F(SettingsStorageTest, BooleansFromTheFile) {
  // Only 0 and 1 count as found. B=2 and B=-1 give the default, while words such as true and yes
  // give false even against a default of true.
  const BoolCase cases[] = {
      {"", true, true, false},         {"B=0", true, false, true},     {"B=1", false, true, true},
      {"B=2", true, true, false},      {"B=-1", false, false, false},  {"B=true", true, false, false},
      {"B=yes", true, false, false},
  };
  for (const BoolCase& c : cases) {
    writeFile((std::string("[General]\n") + c.line + "\n").c_str());
    auto settings = open();
    bool found = !c.found;
    EXPECT_EQ(readBoolSetting(*settings, "B", c.defaultValue, &found), c.expected) << c.line;
    EXPECT_EQ(found, c.found) << c.line;
  }
}

TEST_F(SettingsStorageTest, WritersUseTheStoredForms) {
  {
    // The end of this block destroys the QSettings object, which flushes its changes before the
    // same path is opened again below.
    auto settings = open();
    EXPECT_TRUE(writeBoolSetting(*settings, "On", true));
    EXPECT_TRUE(writeBoolSetting(*settings, "Off", false));
    EXPECT_TRUE(writeIntSetting(*settings, "Count", -12));
    EXPECT_TRUE(writeStringSetting(*settings, "Text", QStringLiteral("a, b = c")));
    const unsigned char bytes[4] = {1, 0, 255, 7};
    EXPECT_TRUE(writeBlobSetting(*settings, "Blob", bytes, 4));
    // The blob is held with one zero byte appended.
    EXPECT_EQ(settings->value(QStringLiteral("Blob")).toByteArray(), QByteArray("\x01\x00\xff\x07\x00", 5));
  }
  auto settings = open();
  EXPECT_EQ(settings->value(QStringLiteral("On")).toString(), QStringLiteral("1"));
  EXPECT_EQ(settings->value(QStringLiteral("Off")).toString(), QStringLiteral("0"));
  EXPECT_EQ(readIntSetting(*settings, "Count", 0), -12);
  EXPECT_EQ(readStringSetting(*settings, "Text", QString()), QStringLiteral("a, b = c"));

  unsigned char buffer[10] = {};
  // Four is the blob's own length, without the appended zero byte. With the two-byte buffer below,
  // the result is the number of bytes that fit, not the stored size.
  EXPECT_EQ(readBlobSetting(*settings, "Blob", buffer, sizeof buffer), 4);
  EXPECT_EQ(buffer[2], 255);
  EXPECT_EQ(buffer[4], 0);
  unsigned char small[2] = {};
  EXPECT_EQ(readBlobSetting(*settings, "Blob", small, sizeof small), 2);
  EXPECT_EQ(small[1], 0);
}

TEST_F(SettingsStorageTest, BlobsAndTextsOfOtherTypes) {
  // QSettings reads the unquoted "a, b" as a string list and the @ByteArray forms as byte arrays.
  // Zero holds just one zero byte, which is how an empty blob looks once the extra byte is
  // appended, so its length is 0.
  writeFile("[General]\nText=plain\nNumber=12\nList=a, b\nEmpty=@ByteArray()\nZero=@ByteArray(\\0)\n");
  auto settings = open();
  unsigned char buffer[8] = {};
  EXPECT_EQ(readBlobSetting(*settings, "Text", buffer, sizeof buffer), -1);
  EXPECT_EQ(readBlobSetting(*settings, "Missing", buffer, sizeof buffer), 0);
  EXPECT_EQ(readBlobSetting(*settings, "Empty", buffer, sizeof buffer), 0);
  EXPECT_EQ(readBlobSetting(*settings, "Zero", buffer, sizeof buffer), 0);

  const QString fallback = QStringLiteral("default");
  EXPECT_EQ(readStringSetting(*settings, "Text", fallback), QStringLiteral("plain"));
  EXPECT_EQ(readStringSetting(*settings, "Number", fallback), QStringLiteral("12"));
  EXPECT_EQ(readStringSetting(*settings, "Missing", fallback), fallback);
  EXPECT_EQ(readStringSetting(*settings, "List", fallback), fallback);
  EXPECT_EQ(readStringSetting(*settings, "Empty", fallback), fallback);
}

TEST_F(SettingsStorageTest, WritersReportAStoreThatCannotBeWritten) {
  // A file where the store's folder would have to be.
  QFile blocker(dir.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QSettings settings(dir.filePath(QStringLiteral("blocker/Settings.ini")), QSettings::IniFormat);
  // The result is not checked here, because QSettings may put off file access; sync() below forces
  // it and brings out the error.
  writeIntSetting(settings, "A", 1);
  settings.sync();
  ASSERT_NE(settings.status(), QSettings::NoError);
  EXPECT_FALSE(writeIntSetting(settings, "A", 2));
  EXPECT_FALSE(writeBoolSetting(settings, "B", true));
  const char byte = 1;
  EXPECT_FALSE(writeBlobSetting(settings, "C", &byte, 1));
}

}  // namespace
