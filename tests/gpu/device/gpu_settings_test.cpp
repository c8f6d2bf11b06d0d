/*
 * Text made from graphics device settings is written and read back here, and the settings'
 * defaults and equality are checked. The helper fills all sixteen device slots with values unlike
 * the defaults, so a test can tell a slot that was reset from one that was left alone. Reading
 * matches entries to devices by name, so the order of entries is free, and default percentages are
 * passed in for entries that are absent or malformed. The last two tests work on the settings
 * alone, without text or names.
 */
#include "gpu/device/gpu_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Slots 0 and 1 default to 100 and the rest to 90, so an expected value also shows that the
// default came from the device's own index.
const int64_t kDefaults[16] = {100, 100, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90};

// All sixteen slots are filled whatever the count, which lets tests change or inspect slots past
// deviceCount. 33 is no default, so it survives just where nothing was written.
GPUSettings devices(int count) {
  GPUSettings settings;
  settings.deviceCount = static_cast<uint8_t>(count);
  for (int i = 0; i < 16; ++i) {
    settings.deviceEnabled[i] = 1;
    settings.memoryPercent[i] = 33;
  }
  return settings;
}

struct ReadCase {
  const char* text;
  bool enabled;
  int64_t percent;
};

// A percentage counts from 5 to 100; 4, 101, an empty one and 5x give the default of 100 while the
// enabled flag is still taken. The flag is on for 1 alone, so A=2,60 reads as disabled at 60.
TEST(GPUSettingsTextTest, ReadsOneDeviceEntry) {
  const ReadCase cases[] = {
      {"A=1,50", true, 50},   {"A=1,4", true, 100},    {"A=1,101", true, 100}, {"A=0,70", false, 70},
      {"A=1,5", true, 5},     {"A=1,100", true, 100},  {"A=1,", true, 100},    {"A=1,5x", true, 100},
      {"A=2,60", false, 60},  {"", false, 100},        {"B=1,50", false, 100}, {"AA=1,50", false, 100},
      {"B=1,20;A=1,40", true, 40}, {"A=1", true, 100}, {"A=", false, 100},
  };
  for (const ReadCase& c : cases) {
    GPUSettings settings = devices(1);
    settingsFromString(c.text, settings, kDefaults, {"A"});
    EXPECT_EQ(settings.deviceEnabled[0], c.enabled ? 1 : 0) << c.text;
    EXPECT_EQ(settings.memoryPercent[0], c.percent) << c.text;
    EXPECT_EQ(settings.enabledDeviceCount, c.enabled ? 1 : 0) << c.text;
  }
}

TEST(GPUSettingsTextTest, WritesEntriesJoinedBySeparators) {
  GPUSettings settings = devices(2);
  settings.deviceEnabled[1] = 0;
  settings.memoryPercent[0] = 75;
  settings.memoryPercent[1] = 90;
  EXPECT_EQ(settingsToString(settings, {"Card #1", "Card #2"}), "Card #1=1,75;Card #2=0,90");
  EXPECT_EQ(settingsToString(devices(0), {}), "");
}

TEST(GPUSettingsTextTest, EscapedNamesRoundTrip) {
  const std::vector<std::string> names = {"a=b;c\\d", "x;y", "plain"};
  GPUSettings written = devices(3);
  written.memoryPercent[0] = 10;
  written.memoryPercent[1] = 20;
  written.deviceEnabled[2] = 0;
  written.memoryPercent[2] = 30;
  const std::string text = settingsToString(written, names);
  // Fourteen characters cover the escaped name, ten long, then the equals sign, the flag, the
  // comma and the first digit of 10.
  EXPECT_EQ(text.substr(0, 14), "a\\=b\\;c\\\\d=1,1");

  GPUSettings read = devices(3);
  settingsFromString(text, read, kDefaults, names);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read.deviceEnabled[i], written.deviceEnabled[i]) << i;
    EXPECT_EQ(read.memoryPercent[i], written.memoryPercent[i]) << i;
  }
  EXPECT_EQ(read.enabledDeviceCount, 2);
}

TEST(GPUSettingsTextTest, EscapedSeparatorInsideAnotherNameIsNoEntry) {
  // "y" must not pick up the entry of the device named "x;y".
  GPUSettings settings = devices(2);
  // The backslash keeps the semicolon inside the name, so the text holds a single entry; y has
  // none and falls back to disabled at 100.
  settingsFromString("x\\;y=1,20", settings, kDefaults, {"x;y", "y"});
  EXPECT_EQ(settings.deviceEnabled[0], 1);
  EXPECT_EQ(settings.memoryPercent[0], 20);
  EXPECT_EQ(settings.deviceEnabled[1], 0);
  EXPECT_EQ(settings.memoryPercent[1], 100);
}

TEST(GPUSettingsTextTest, EqualNamesKeepTheirSuffixedEntries) {
  const std::vector<std::string> names = {"Card #1", "Card #2"};
  GPUSettings settings = devices(2);
  settingsFromString("Card #2=1,60;Card #1=0,40", settings, kDefaults, names);
  EXPECT_EQ(settings.deviceEnabled[0], 0);
  EXPECT_EQ(settings.memoryPercent[0], 40);
  EXPECT_EQ(settings.deviceEnabled[1], 1);
  EXPECT_EQ(settings.memoryPercent[1], 60);
}

TEST(GPUSettingsTextTest, EmptyTextDisablesAllAtDefaultPercentages) {
  GPUSettings settings = devices(3);
  settingsFromString("", settings, kDefaults, {"A", "B", "C"});
  EXPECT_EQ(settings.enabledDeviceCount, 0);
  EXPECT_EQ(settings.memoryPercent[0], 100);
  EXPECT_EQ(settings.memoryPercent[2], 90);
  // Devices beyond the usable count are not touched.
  EXPECT_EQ(settings.memoryPercent[3], 33);
}

// setDefaults resets the count, flags and percentages but must leave deviceNumbers as they were,
// here 7 in slot 1.
TEST(GPUSettingsTextTest, DefaultsKeepDeviceNumbers) {
  GPUSettings settings = devices(2);
  settings.deviceNumbers[1] = 7;
  settings.enabled = 0;
  settings.useOnlyGPU = 1;
  GPUSettings::setDefaults(settings);
  EXPECT_EQ(settings.deviceNumbers[1], 7);
  EXPECT_EQ(settings.enabled, 1);
  EXPECT_EQ(settings.deviceCount, 0);
  EXPECT_EQ(settings.useOnlyGPU, 0);
  EXPECT_EQ(settings.deviceEnabled[0], 0);
  EXPECT_EQ(settings.memoryPercent[0], 100);
  EXPECT_EQ(settings.trimMemoryOnRelease, 1);
}

// Slots at or past deviceCount are ignored: with two devices, changing flag 2 or percentage 5
// still compares equal, while slot 1 counts. Device numbers and the counts per interface are
// ignored too.
TEST(GPUSettingsTest, EqualsComparesWhatGovernsTheWorkers) {
  struct Case {
    const char* change;
    void (*apply)(GPUSettings&);
    bool equal;
  };
  const Case cases[] = {
      {"nothing", [](GPUSettings&) {}, true},
      {"device numbers", [](GPUSettings& s) { s.deviceNumbers[0] = 9; }, true},
      {"CUDA count", [](GPUSettings& s) { s.cudaDeviceCount = 2; }, true},
      {"OpenCL count", [](GPUSettings& s) { s.openclDeviceCount = 1; }, true},
      {"flag beyond the devices", [](GPUSettings& s) { s.deviceEnabled[2] = 0; }, true},
      {"percentage beyond the devices", [](GPUSettings& s) { s.memoryPercent[5] = 50; }, true},
      {"enabled", [](GPUSettings& s) { s.enabled = 0; }, false},
      {"device count", [](GPUSettings& s) { s.deviceCount = 3; }, false},
      {"only graphics processors", [](GPUSettings& s) { s.useOnlyGPU = 1; }, false},
      {"enabled count", [](GPUSettings& s) { s.enabledDeviceCount = 1; }, false},
      {"workers", [](GPUSettings& s) { s.workersPerDevice = 2; }, false},
      {"trimming", [](GPUSettings& s) { s.trimMemoryOnRelease = 0; }, false},
      {"flag of device 1", [](GPUSettings& s) { s.deviceEnabled[1] = 0; }, false},
      {"percentage of device 1", [](GPUSettings& s) { s.memoryPercent[1] = 34; }, false},
  };
  const GPUSettings base = devices(2);
  for (const Case& c : cases) {
    GPUSettings changed = base;
    c.apply(changed);
    EXPECT_EQ(GPUSettings::equals(base, changed), c.equal) << c.change;
    // Swapping the operands checks that the comparison is symmetric.
    EXPECT_EQ(GPUSettings::equals(changed, base), c.equal) << c.change;
  }
}

}  // namespace
