// The device layer names a member "slots": it comes before the toolkit headers.
#include "gpu/device/gpu_manager.h"
#include "ui/dialogs/vorn_video_options.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/processor_info.h"
#include "tests/support/alert_sinks.h"
#include "ui/dialogs/application_folders.h"

namespace {

// The portable arrangement: one "Settings.ini" in the folder named by
// VV4AE_PATH, a new file for every store the test opens.
class OptionsTest : public ::testing::Test {
 protected:
  // The code under test reads and writes process-wide state, so this saves what a test may change
  // and then sets known values.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The last argument lets the new value replace one already in the environment.
    setenv("VV4AE_PATH", dir.path().toLocal8Bit().constData(), 1);
    // These copies must be taken before the assignments below, or the teardown would restore the
    // test's own values.
    savedProcessor = processorInfo;
    savedGpu = currentGPUSettings;
    savedPinCuda = pinLimitCuda;
    savedPinOpenCL = pinLimitOpenCL;
    folders.defaultProfileFolder = dir.filePath(QStringLiteral("Profiles"));
    folders.defaultPresetFolder = dir.filePath(QStringLiteral("Presets"));
    // Points into the fixture, so it has to be cleared before the fixture goes away.
    applicationFolders = &folders;
    // Fixed counts make the results independent of the machine: the worker limit of 8 and the "8
    // total" of the summary rest on them.
    processorInfo = processorInfoFromCounts(4, 8, false);
    detectedDeviceNames().clear();
  }
  // Runs after the test body, when its local options and GPU manager are already gone; the global
  // pointers to them must not stay set for the next test.
  void TearDown() override {
    unsetenv("VV4AE_PATH");
    processorInfo = savedProcessor;
    currentGPUSettings = savedGpu;
    pinLimitCuda = savedPinCuda;
    pinLimitOpenCL = savedPinOpenCL;
    applicationFolders = nullptr;
    globalOptions = nullptr;
    gpuManager = nullptr;
    applyGPUSettings = nullptr;
    themeTarget = ThemeTarget{};
    detectedDeviceNames().clear();
    // Loading a default preset overwrites this global record, so the factory values are put back.
    defaultFilterSettings = factoryFilterSettings;
  }
  // Opens whatever folder the variable names at the time of the call. Two stores on the same path
  // share QSettings' memory of that file.
  std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(
        QDir(qEnvironmentVariable("VV4AE_PATH")).filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
  }
  // A store whose file holds exactly these lines.
  std::unique_ptr<QSettings> storeWith(const char* lines) {
    QFile::remove(dir.filePath(QStringLiteral("Settings.ini")));
    // Moves to a numbered folder never used before, as QSettings could otherwise answer from what
    // it remembers of an earlier file with the same name.
    setenv("VV4AE_PATH", dir.filePath(QString::number(++storeIndex)).toLocal8Bit().constData(), 1);
    QDir().mkpath(qEnvironmentVariable("VV4AE_PATH"));
    QFile file(QDir(qEnvironmentVariable("VV4AE_PATH")).filePath(QStringLiteral("Settings.ini")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings reads keys without a group from the General section, so the given lines need only
    // key and value.
    file.write("[General]\n");
    file.write(lines);
    // Closed before the store opens, so that all the lines are in the file when it is parsed.
    file.close();
    return store();
  }
  // The store's file as another process would read it: the store keeps
  // what it wrote in memory, keyed by file name, so a copy forces a parse.
  std::unique_ptr<QSettings> reopened() {
    // Shares the counter with storeWith, so the folder is new; QFile::copy refuses to overwrite an
    // existing file.
    const QString folder = dir.filePath(QStringLiteral("reopened%1").arg(++storeIndex));
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QStringLiteral("Settings.ini"));
    // Copies what is on disk, so the store that wrote it must have been synced or destroyed
    // before.
    EXPECT_TRUE(QFile::copy(QDir(qEnvironmentVariable("VV4AE_PATH")).filePath(QStringLiteral("Settings.ini")), copy));
    // The variable stays on the copy, and later calls of store() open that one.
    setenv("VV4AE_PATH", folder.toLocal8Bit().constData(), 1);
    return store();
  }
  // Runs one load on a record built without defaults, for which the fallback theme is 1 and the
  // fallback gamma 0. Besides the returned record, the load may set the global pinned memory
  // limits.
  VornVideoOptions loaded(const char* lines) {
    VornVideoOptions options(nullptr);
    auto settings = storeWith(lines);
    options.load(*settings);
    return options;
  }

  QTemporaryDir dir;
  ApplicationFolders folders;
  ProcessorInfo savedProcessor;
  GPUSettings savedGpu;
  int64_t savedPinCuda = 0, savedPinOpenCL = 0;
  // Raised before each use, so the first folder is "1" and no two stores of a test share a path.
  int storeIndex = 0;
};

// Compares field by field without stopping, so one run reports every listed field that differs. A
// newly stored option needs its line here, or its loss would go unnoticed.
void expectEqualRecords(const VornVideoOptions& a, const VornVideoOptions& b) {
  EXPECT_EQ(a.NumThreads, b.NumThreads);
  EXPECT_EQ(a.engineVariant, b.engineVariant);
  EXPECT_EQ(a.outputSampleTypeMode, b.outputSampleTypeMode);
  EXPECT_EQ(a.outputFileKind, b.outputFileKind);
  EXPECT_EQ(a.StoreNModelImage, b.StoreNModelImage);
  EXPECT_EQ(a.ShowProfilingWarnings, b.ShowProfilingWarnings);
  EXPECT_EQ(a.ProfileDir, b.ProfileDir);
  EXPECT_EQ(a.PresetDir, b.PresetDir);
  EXPECT_EQ(a.ShowPresetInfoOnLoad, b.ShowPresetInfoOnLoad);
  EXPECT_EQ(a.IndependentOpenSaveDir, b.IndependentOpenSaveDir);
  EXPECT_EQ(a.IndependentImProfPresDir, b.IndependentImProfPresDir);
  EXPECT_EQ(a.AutoZoomToFit, b.AutoZoomToFit);
  EXPECT_EQ(a.ShowToolHints, b.ShowToolHints);
  EXPECT_EQ(a.DefProfileMethod, b.DefProfileMethod);
  EXPECT_EQ(a.DefaultNoiseProfile, b.DefaultNoiseProfile);
  EXPECT_EQ(a.DefAutoFineTine, b.DefAutoFineTine);
  EXPECT_EQ(a.DefPresetMethod, b.DefPresetMethod);
  EXPECT_EQ(a.DefaultPreset, b.DefaultPreset);
  EXPECT_EQ(a.ColorTheme, b.ColorTheme);
  EXPECT_EQ(a.NavigatorPosition, b.NavigatorPosition);
  EXPECT_EQ(a.CheckForUpdates, b.CheckForUpdates);
  EXPECT_EQ(a.NextAvailableUpdateVer, b.NextAvailableUpdateVer);
  EXPECT_EQ(a.NextAvailableUpdateUrl, b.NextAvailableUpdateUrl);
  EXPECT_EQ(a.NextAvailableReleaseNotesVer, b.NextAvailableReleaseNotesVer);
  EXPECT_EQ(a.NextAvailableReleaseNotes, b.NextAvailableReleaseNotes);
  EXPECT_EQ(a.LastSkippedReleaseNotesVer, b.LastSkippedReleaseNotesVer);
  EXPECT_EQ(a.LastReleaseNotesShownTime, b.LastReleaseNotesShownTime);
  EXPECT_EQ(a.LastUpdateCheckTime, b.LastUpdateCheckTime);
  EXPECT_EQ(a.FitWindowToFrame, b.FitWindowToFrame);
  EXPECT_EQ(a.DefInterlaced, b.DefInterlaced);
  EXPECT_EQ(a.ShowScanTypeDialog, b.ShowScanTypeDialog);
  EXPECT_EQ(a.DefGamma, b.DefGamma);
  EXPECT_EQ(a.gpuSettings.useOnlyGPU, b.gpuSettings.useOnlyGPU);
  EXPECT_EQ(a.gpuSettings.enabledDeviceCount, b.gpuSettings.enabledDeviceCount);
  // Covers all 16 device slots, also those beyond the detected devices; the index is printed with
  // a failure.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(a.gpuSettings.deviceEnabled[i], b.gpuSettings.deviceEnabled[i]) << i;
    EXPECT_EQ(a.gpuSettings.memoryPercent[i], b.gpuSettings.memoryPercent[i]) << i;
  }
}

TEST_F(OptionsTest, ConstructorTakesDefaultsAndZeroesTheRest) {
  // The first number is the theme, the second the gamma.
  const OptionsDefaults defaults{0, 2};
  VornVideoOptions options(&defaults);
  EXPECT_EQ(options.defaultColorTheme, 0);
  EXPECT_EQ(options.defaultGamma, 2);
  // The given defaults are only kept aside here; the options themselves stay zero until a load
  // uses them.
  EXPECT_EQ(options.ColorTheme, 0);
  EXPECT_EQ(options.DefGamma, 0);
  EXPECT_FALSE(options.ShowToolHints);
  EXPECT_TRUE(options.ProfileDir.isEmpty());
  // An exception to the zeroes: GPU use starts switched on.
  EXPECT_EQ(options.gpuSettings.enabled, 1);
  // A null pointer is allowed and stands for theme 1 and gamma 0.
  VornVideoOptions plain(nullptr);
  EXPECT_EQ(plain.defaultColorTheme, 1);
  EXPECT_EQ(plain.defaultGamma, 0);
}

TEST_F(OptionsTest, EmptyStoreGivesTheDefaults) {
  // Set before the record is built and loaded, since the device count and the memory defaults
  // follow from them.
  currentGPUSettings.cudaDeviceCount = 1;
  currentGPUSettings.deviceCount = 2;
  const OptionsDefaults defaults{1, 3};
  VornVideoOptions options(&defaults);
  auto settings = store();
  options.load(*settings);
  EXPECT_FALSE(options.AutoZoomToFit);
  EXPECT_TRUE(options.ShowToolHints);
  EXPECT_EQ(options.ColorTheme, 1);
  EXPECT_EQ(options.NavigatorPosition, 1);
  EXPECT_TRUE(options.CheckForUpdates);
  EXPECT_TRUE(options.NextAvailableUpdateVer.isEmpty());
  EXPECT_TRUE(options.NextAvailableUpdateUrl.isEmpty());
  EXPECT_TRUE(options.NextAvailableReleaseNotes.isEmpty());
  EXPECT_TRUE(options.NextAvailableReleaseNotesVer.isEmpty());
  EXPECT_TRUE(options.LastSkippedReleaseNotesVer.isEmpty());
  EXPECT_EQ(options.LastReleaseNotesShownTime, 0);
  EXPECT_EQ(options.LastUpdateCheckTime, 0);
  EXPECT_EQ(options.engineVariant, 1u);
  EXPECT_EQ(options.DefProfileMethod, 0);
  EXPECT_TRUE(options.DefaultNoiseProfile.isEmpty());
  EXPECT_FALSE(options.DefAutoFineTine);
  EXPECT_TRUE(options.StoreNModelImage);
  EXPECT_TRUE(options.ShowProfilingWarnings);
  EXPECT_EQ(options.DefPresetMethod, 0);
  EXPECT_TRUE(options.DefaultPreset.isEmpty());
  EXPECT_EQ(options.outputSampleTypeMode, 0u);
  EXPECT_EQ(options.outputFileKind, 2);
  EXPECT_EQ(options.outputSaveParams[0], 0);
  EXPECT_EQ(options.outputSaveParams[1], 0);
  // The default thread count is not a constant but comes from the processor counts set up by the
  // fixture.
  EXPECT_EQ(options.NumThreads, processorInfo.defaultWorkerCount);
  EXPECT_EQ(options.gpuSettings.deviceCount, 2);
  // Devices are detected but none is enabled until the user chooses.
  EXPECT_EQ(options.gpuSettings.enabledDeviceCount, 0);
  // With one CUDA device among the two, device 0 starts at 100 percent and device 1 at 90.
  EXPECT_EQ(options.gpuSettings.memoryPercent[0], 100);
  EXPECT_EQ(options.gpuSettings.memoryPercent[1], 90);
  EXPECT_EQ(options.gpuSettings.useOnlyGPU, 0);
  EXPECT_EQ(options.ProfileDir, folders.defaultProfileFolder);
  EXPECT_EQ(options.PresetDir, folders.defaultPresetFolder);
  EXPECT_TRUE(options.ShowPresetInfoOnLoad);
  EXPECT_FALSE(options.IndependentOpenSaveDir);
  EXPECT_TRUE(options.IndependentImProfPresDir);
  EXPECT_TRUE(options.FitWindowToFrame);
  EXPECT_FALSE(options.DefInterlaced);
  EXPECT_TRUE(options.ShowScanTypeDialog);
  // Taken from the defaults given to the constructor, where the theme's 1 comes from as well.
  EXPECT_EQ(options.DefGamma, 3);
}

TEST_F(OptionsTest, LoadRules) {
  // Values on either side of the range fall back to the default 1; the 0 below shows that a valid
  // value is not replaced.
  EXPECT_EQ(loaded("ColorTheme=2\n").ColorTheme, 1);
  EXPECT_EQ(loaded("ColorTheme=-1\n").ColorTheme, 1);
  EXPECT_EQ(loaded("ColorTheme=0\n").ColorTheme, 0);
  // An unusable integer loads as 0, an unusable boolean as its default.
  EXPECT_EQ(loaded("NavigatorPosition=left\n").NavigatorPosition, 0);
  // A number other than 0 or 1 counts as unusable, and the default for hints is on.
  EXPECT_TRUE(loaded("ShowToolHints=2\n").ShowToolHints);
  // The word is no number, so it reads as 0, and that is a usable value meaning off.
  EXPECT_FALSE(loaded("ShowToolHints=true\n").ShowToolHints);
  // FitWindowToFrame is off whenever the view zooms to fit by itself.
  EXPECT_FALSE(loaded("AutoZoomToFit=1\nFitWindowToFrame=1\n").FitWindowToFrame);
  // The default is on, so this shows that a stored 0 is respected without the automatic zoom.
  EXPECT_FALSE(loaded("FitWindowToFrame=0\n").FitWindowToFrame);
  EXPECT_EQ(loaded("LastUpdateCheckTime=1700000000\n").LastUpdateCheckTime, 1700000000);
}

TEST_F(OptionsTest, PinnedMemoryCaps) {
  struct Case {
    const char* lines;
    int64_t cuda;
    int64_t openCL;
  };
  // A marker value: finding it afterwards means that the load did not write the limit.
  const int64_t untouched = 12345;
  const Case cases[] = {
      {"", untouched, untouched},
      {"MallocMaxTotalPinnedCUDAMB=-1\n", std::numeric_limits<int64_t>::max(), untouched},
      {"MallocMaxTotalPinnedCUDAMB=256\nMallocMaxTotalPinnedOCLMB=0\n", 268435456, 0},
      // Beyond 2 GiB: the product needs 64 bits.
      {"MallocMaxTotalPinnedOCLMB=4096\n", untouched, 4294967296LL},
      {"MallocMaxTotalPinnedCUDAMB=many\n", untouched, untouched},
  };
  // Megabytes become bytes, so 256 gives 256 * 1048576 = 268435456. A value of -1 becomes the
  // largest 64-bit number, 0 stays 0, and a missing or unreadable key leaves the limit alone.
  for (const Case& c : cases) {
    // The limits are global and written only for a usable key, so each case has to reset them.
    pinLimitCuda = untouched;
    pinLimitOpenCL = untouched;
    // The record is thrown away; only the effect of the load on the globals counts here.
    loaded(c.lines);
    EXPECT_EQ(pinLimitCuda, c.cuda) << c.lines;
    EXPECT_EQ(pinLimitOpenCL, c.openCL) << c.lines;
  }
}

TEST_F(OptionsTest, GpuKeysUntouchedWhileGpuUseIsOff) {
  // Has to be set before the record is built, as the record takes its GPU state from here.
  currentGPUSettings.enabled = 0;
  pinLimitCuda = 77;
  auto settings = storeWith("GPUDevices=kept\nUseOnlyGPU=1\nMallocMaxTotalPinnedCUDAMB=1\n");
  VornVideoOptions options(nullptr);
  options.load(*settings);
  // The file says 1, but the key is not read while GPU use is off.
  EXPECT_EQ(options.gpuSettings.useOnlyGPU, 0);
  EXPECT_EQ(pinLimitCuda, 77);
  // Differs from the stored 1, so a save that wrote the key would show below.
  options.gpuSettings.useOnlyGPU = 0;
  options.save(*settings);
  // Writes pending changes to the file before a second store is opened on it.
  settings->sync();
  auto reopened = store();
  EXPECT_EQ(reopened->value(QStringLiteral("GPUDevices")).toString(), QStringLiteral("kept"));
  EXPECT_EQ(reopened->value(QStringLiteral("UseOnlyGPU")).toString(), QStringLiteral("1"));
}

TEST_F(OptionsTest, SaveReopenLoadGivesAnEqualRecord) {
  currentGPUSettings.deviceCount = 2;
  currentGPUSettings.cudaDeviceCount = 1;
  // The names contain = and ;, which also have a meaning in settings files, so they test that such
  // names survive the round trip.
  detectedDeviceNames() = {"Card=A", "Card;B"};

  // Loaded from an empty store first, so that options not set below hold real defaults rather than
  // zeroes.
  VornVideoOptions written(nullptr);
  {
    auto settings = store();
    written.load(*settings);
  }
  // The switches changed from here on are the opposite of their defaults, so a key that save or
  // load forgets comes back as the default and fails the comparison.
  written.NumThreads = 3;
  written.StoreNModelImage = false;
  written.ShowProfilingWarnings = false;
  // An accented letter here and a comma in the next path: QSettings has to encode the first and
  // quote the second, or the comma would split the value into a list.
  written.ProfileDir = QStringLiteral("/p/Profiles \u00e9");
  written.PresetDir = QStringLiteral("/p/Presets, more");
  written.ShowPresetInfoOnLoad = false;
  written.IndependentOpenSaveDir = true;
  written.IndependentImProfPresDir = false;
  written.ShowToolHints = false;
  written.DefProfileMethod = 3;
  written.DefaultNoiseProfile = QStringLiteral("/p/cam.dnp");
  written.DefAutoFineTine = true;
  written.DefPresetMethod = 1;
  written.DefaultPreset = QStringLiteral("/p/x.vfp");
  written.ColorTheme = 0;
  written.NavigatorPosition = 0;
  written.CheckForUpdates = false;
  written.NextAvailableUpdateVer = QStringLiteral("4.9.0");
  written.NextAvailableUpdateUrl = QStringLiteral("http://127.0.0.1/download");
  written.NextAvailableReleaseNotesVer = QStringLiteral("4.9.0");
  // Markup with a semicolon and an equals sign has to come back unchanged too.
  written.NextAvailableReleaseNotes = QStringLiteral("<p>New; better = faster</p>");
  written.LastSkippedReleaseNotesVer = QStringLiteral("4.8.9");
  written.LastReleaseNotesShownTime = 1700000000;
  written.LastUpdateCheckTime = 1700000100;
  written.FitWindowToFrame = false;
  written.DefInterlaced = true;
  written.ShowScanTypeDialog = false;
  written.DefGamma = 2;
  written.gpuSettings.useOnlyGPU = 1;
  written.gpuSettings.deviceEnabled[0] = 1;
  written.gpuSettings.memoryPercent[0] = 55;
  written.gpuSettings.deviceEnabled[1] = 0;
  // Device 1 is disabled, yet its percentage must be kept for the day it is enabled again.
  written.gpuSettings.memoryPercent[1] = 20;
  // Kept in step by hand with the flags above, where one of the two devices is on.
  written.gpuSettings.enabledDeviceCount = 1;
  {
    // The inner scope destroys the store, which writes the file out, before reopened() copies it.
    auto settings = store();
    written.save(*settings);
  }
  VornVideoOptions read(nullptr);
  auto settings = reopened();
  read.load(*settings);
  expectEqualRecords(written, read);
}

TEST_F(OptionsTest, ApplySetsWorkerCountsAndHandsOverGpuSettings) {
  struct Case {
    int64_t threads;
    int64_t expected;
  };
  // The count is held between 1 and the 8 logical processors: 0 and -3 give 1, 999 gives 8.
  for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{5, 5}, Case{999, 8}}) {
    VornVideoOptions options(nullptr);
    options.NumThreads = c.threads;
    options.apply();
    EXPECT_EQ(processorInfo.cpuWorkerCount, c.expected) << c.threads;
    EXPECT_EQ(processorInfo.analysisWorkerCount, c.expected) << c.threads;
    // Only the effective counts are limited; the user's own setting stays as entered.
    EXPECT_EQ(options.NumThreads, c.threads);
  }

  // Static, so that the lambda can write them without a capture and still serve as a plain
  // function.
  static int handedOver = 0;
  static bool noThrowSeen = false;
  applyGPUSettings = [](const GPUSettings&, bool noThrow) {
    ++handedOver;
    noThrowSeen = noThrow;
    return true;
  };
  VornVideoOptions options(nullptr);
  options.NumThreads = 2;
  options.gpuSettings.enabledDeviceCount = 1;
  options.apply();
  EXPECT_EQ(handedOver, 0);  // no manager, nothing handed over
  EXPECT_EQ(processorInfo.cpuWorkerCount, 2);
  // With a device enabled, the thread setting limits only the CPU workers, here to 2; analysis
  // gets the default count.
  EXPECT_EQ(processorInfo.analysisWorkerCount, processorInfo.defaultWorkerCount);

  GPUManager manager;
  // The manager's presence is what lets apply() hand over the GPU settings.
  gpuManager = &manager;
  options.gpuSettings.useOnlyGPU = 1;
  options.apply();
  EXPECT_EQ(handedOver, 1);
  EXPECT_TRUE(noThrowSeen);
  // With GPU only, the setting of 2 threads no longer applies and both counts return to the
  // default.
  EXPECT_EQ(processorInfo.cpuWorkerCount, processorInfo.defaultWorkerCount);
  EXPECT_EQ(processorInfo.analysisWorkerCount, processorInfo.defaultWorkerCount);
}

TEST_F(OptionsTest, ApplyChoosesTheThemeAndTheDefaultPreset) {
  // Starts at -1, which neither theme uses, so a match proves that the call was made.
  static int theme = -1;
  themeTarget.applyTheme = [](int32_t colorTheme, DPICapable*) { theme = colorTheme; };
  FilterSettings custom = factoryFilterSettings;
  // The description serves as a mark to tell which record became the default.
  std::strcpy(custom.description, "custom");
  const QString path = dir.filePath(QStringLiteral("custom.vfp"));
  ASSERT_EQ(FilterSettings::saveToFile(custom, path.toStdString()), 0);

  VornVideoOptions options(nullptr);
  options.ColorTheme = 1;
  options.DefPresetMethod = 1;
  options.DefaultPreset = path;
  options.apply();
  EXPECT_EQ(theme, 1);
  EXPECT_STREQ(defaultFilterSettings.description, "custom");

  // A path that does not load must replace the custom record with the factory one, not leave the
  // earlier preset in place.
  options.DefaultPreset = dir.filePath(QStringLiteral("missing.vfp"));
  options.ColorTheme = 0;
  options.apply();
  EXPECT_EQ(theme, 0);
  EXPECT_TRUE(FilterSettings::equals(defaultFilterSettings, factoryFilterSettings));
  EXPECT_EQ(defaultFilterSettings.description[0], 0);

  options.DefaultPreset = path;
  // With method 0 the path is ignored although the file exists and loads.
  options.DefPresetMethod = 0;
  options.loadDefaultPreset();
  EXPECT_EQ(defaultFilterSettings.description[0], 0);

  // A damaged default preset: a value that is no number refuses it as no
  // preset (the factory record stays the default); values beyond their
  // controls and a mode no filter knows come in checked.
  options.DefPresetMethod = 1;
  FilterSettings broken = custom;
  // A single NaN in one of the amounts is enough to have the whole preset refused.
  broken.channelReductionAmounts[2] = std::numeric_limits<float>::quiet_NaN();
  const QString brokenPath = dir.filePath(QStringLiteral("broken.vfp"));
  ASSERT_EQ(FilterSettings::saveToFile(broken, brokenPath.toStdString()), 0);
  options.DefaultPreset = brokenPath;
  {
    // Refused, and the error log says so, naming the file.
    vvtest::RecordingLog log;
    // The record still holds factory values from the step before, so the log is what tells a
    // refusal apart from a load that was never tried.
    options.loadDefaultPreset();
    EXPECT_NE(log.text().find("The default preset named in the preferences does not load"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(brokenPath.toStdString()), std::string::npos) << log.text();
  }
  EXPECT_TRUE(FilterSettings::equals(defaultFilterSettings, factoryFilterSettings));
  FilterSettings wide = custom;
  // The file itself is readable, so it is accepted and corrected: radius 99 becomes 5 and the mix
  // of 7 becomes 1, their nearest limits, while the unknown mode 4 becomes 0.
  wide.temporalRadius = 99;
  wide.mixAmount = 7.0f;
  wide.slowShutterMode = 4;
  const QString widePath = dir.filePath(QStringLiteral("wide.vfp"));
  ASSERT_EQ(FilterSettings::saveToFile(wide, widePath.toStdString()), 0);
  options.DefaultPreset = widePath;
  options.loadDefaultPreset();
  FilterSettings wanted = wide;
  wanted.temporalRadius = 5;
  wanted.mixAmount = 1.0f;
  wanted.slowShutterMode = 0;
  EXPECT_TRUE(FilterSettings::equals(defaultFilterSettings, wanted));
  // Leaves the global default at the factory record again.
  options.DefPresetMethod = 0;
  options.loadDefaultPreset();
}

TEST_F(OptionsTest, PerformanceSummary) {
  // Splits at the plain <td> tag, so index 0 is the text before the first cell and cells count
  // from 1. A cell written with attributes would not be counted.
  const auto row = [](const QString& html, int cell) {
    return html.section(QStringLiteral("<td>"), cell, cell).section(QStringLiteral("</td>"), 0, 0);
  };
  VornVideoOptions options(nullptr);
  options.NumThreads = 1;
  QString html = BaseOptions::performanceSummaryHtml(options);
  EXPECT_TRUE(html.startsWith(QStringLiteral("<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>")));
  EXPECT_TRUE(html.endsWith(QStringLiteral("</table></div>")));
  // One thread gives the singular, and the total beside it comes from the processor, not from the
  // setting.
  EXPECT_EQ(row(html, 5), QStringLiteral("1 core"));
  EXPECT_EQ(row(html, 6), QStringLiteral("&nbsp;(8 total)"));
  // No device was detected, so the cell for the total is left blank.
  EXPECT_EQ(row(html, 8), QStringLiteral("not found"));
  EXPECT_EQ(row(html, 9), QStringLiteral("&nbsp;"));

  options.NumThreads = 6;
  options.gpuSettings.deviceCount = 3;
  options.gpuSettings.enabledDeviceCount = 1;
  globalOptions = &options;
  html = BaseOptions::performanceSummaryHtml(options);
  EXPECT_EQ(row(html, 5), QStringLiteral("6 cores"));
  // The first number counts enabled devices, the total the detected ones.
  EXPECT_EQ(row(html, 8), QStringLiteral("1 device"));
  EXPECT_EQ(row(html, 9), QStringLiteral("&nbsp;(3 total)"));

  // GPU only shows 0 cores although 6 threads are still set.
  options.gpuSettings.useOnlyGPU = 1;
  options.gpuSettings.enabledDeviceCount = 2;
  html = BaseOptions::performanceSummaryHtml(options);
  EXPECT_EQ(row(html, 5), QStringLiteral("0 cores"));
  EXPECT_EQ(row(html, 8), QStringLiteral("2 devices"));
}

TEST_F(OptionsTest, InterlacedFromTheProfileOrTheDefault) {
  VornVideoOptions options(nullptr);
  // isInterlaced is static and reaches DefInterlaced through this pointer.
  globalOptions = &options;
  auto profile = std::make_unique<NoiseProfile>();
  struct Case {
    bool ready;
    int32_t layout;
    bool defInterlaced;
    bool loose;
    bool strict;
  };
  // A ready profile decides alone: layout 0 is not interlaced even if the default says so, 1 and 2
  // count only in the loose question, 3 in both. Without a ready profile the layout is ignored and
  // the default answers both.
  const Case cases[] = {
      {true, 0, true, false, false}, {true, 1, false, true, false}, {true, 2, false, true, false},
      {true, 3, false, true, true},  {false, 3, false, false, false}, {false, 0, true, true, true},
  };
  for (const Case& c : cases) {
    profile->ready = c.ready ? 1 : 0;
    profile->fieldLayout = c.layout;
    options.DefInterlaced = c.defInterlaced;
    EXPECT_EQ(VornVideoOptions::isInterlaced(*profile, false), c.loose) << c.ready << c.layout;
    EXPECT_EQ(VornVideoOptions::isInterlaced(*profile, true), c.strict) << c.ready << c.layout;
  }
}

TEST_F(OptionsTest, ThreadPrioritiesAreNormal) {
  VornVideoOptions options(nullptr);
  // Both come from an untouched record; 3 is the value of QThread's NormalPriority.
  EXPECT_EQ(options.previewThreadPriority(), 3);
  EXPECT_EQ(options.frequencyImageThreadPriority(), 3);
}

}  // namespace
