/*
 * Moves the user's preferences between the settings store, a record in memory and the running
 * engine. load() fills the record, save() writes it back, and apply() passes it on to the worker
 * counts, the GPU manager, the default preset and the theme. apply() works from what load() or an
 * editor of the record left there, so it comes after them. The GPU keys are read and written only
 * while currentGPUSettings.enabled is set.
 */
#include "ui/dialogs/base_options.h"

#include <QSettings>
#include <QThread>
#include <algorithm>
#include <limits>
#include <string>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/profile_messages.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_manager.h"
#include "ui/dialogs/application_folders.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/vorn_video_options.h"

ThemeTarget themeTarget;
bool (*applyGPUSettings)(const GPUSettings& settings, bool noThrow) = nullptr;

namespace {

constexpr int64_t kBytesPerMiB = 1048576;

// A stored cap in MiB: -1 means none; v gives v MiB, computed in 64 bits.
void readPinnedCap(QSettings& settings, const char* key, int64_t& cap) {
  bool found = false;
  const int value = readIntSetting(settings, key, 0, &found);
  // An absent key leaves the cap at the value it already had, which is why readIntSetting's found
  // flag is used rather than a default.
  if (!found) return;
  // The cast comes before the multiplication: 4096 gives 4294967296 bytes, which no longer fits in
  // 32 bits.
  cap = value == -1 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value) * kBytesPerMiB;
}

// The noun brings its own leading space: (1, " core") gives "1 core", (0, " core") gives "0
// cores".
QString plural(int64_t count, const char* noun) {
  return QString::number(count) + QLatin1String(noun) + (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

BaseOptions::BaseOptions(const OptionsDefaults* defaults) {
  // The defaults are only remembered here; ColorTheme itself stays 0 until load() reads it with
  // defaultColorTheme as the fallback.
  if (defaults) {
    defaultColorTheme = defaults->colorTheme;
    defaultGamma = defaults->gamma;
  }
  GPUSettings::setDefaults(gpuSettings);
}

BaseOptions::~BaseOptions() = default;

void BaseOptions::load(QSettings& settings) {
  AutoZoomToFit = readBoolSetting(settings, "AutoZoomToFit", false);
  ShowToolHints = readBoolSetting(settings, "ShowToolHints", true);
  ColorTheme = readIntSetting(settings, "ColorTheme", defaultColorTheme);
  // A stored number other than 0 or 1, such as 7, counts as absent.
  if (ColorTheme != 0 && ColorTheme != 1) ColorTheme = defaultColorTheme;
  NavigatorPosition = readIntSetting(settings, "NavigatorPosition", 1);
  CheckForUpdates = readBoolSetting(settings, "CheckForUpdates", true);
  NextAvailableUpdateVer = readStringSetting(settings, "NextAvailableUpdateVer", QString());
  NextAvailableUpdateUrl = readStringSetting(settings, "NextAvailableUpdateUrl", QString());
  NextAvailableReleaseNotes = readStringSetting(settings, "NextAvailableReleaseNotes", QString());
  NextAvailableReleaseNotesVer = readStringSetting(settings, "NextAvailableReleaseNotesVer", QString());
  LastSkippedReleaseNotesVer = readStringSetting(settings, "LastSkippedReleaseNotesVer", QString());
  LastReleaseNotesShownTime = readIntSetting(settings, "LastReleaseNotesShownTime", 0);
  LastUpdateCheckTime = readIntSetting(settings, "LastUpdateCheckTime", 0);

  // Not read from the store: each load sets this field, and the two output fields further down, to
  // a fixed value.
  engineVariant = 1;

  DefProfileMethod = readIntSetting(settings, "DefProfileMethod", 0);
  DefaultNoiseProfile = readStringSetting(settings, "DefaultNoiseProfile", QString());
  DefAutoFineTine = readBoolSetting(settings, "DefAutoFineTine", false);
  StoreNModelImage = readBoolSetting(settings, "StoreNModelImage", true);
  ShowProfilingWarnings = readBoolSetting(settings, "ShowProfilingWarnings", true);
  DefPresetMethod = readIntSetting(settings, "DefPresetMethod", 0);
  DefaultPreset = readStringSetting(settings, "DefaultPreset", QString());

  outputSampleTypeMode = 0;
  outputFileKind = 2;

  // Taken as stored, even when out of range; apply() limits it to what the machine has, so the
  // user's number survives a save unchanged.
  NumThreads = readIntSetting(settings, "NumThreads", static_cast<int>(processorInfo.defaultWorkerCount));

  if (currentGPUSettings.enabled) {
    // Starts from the settings now in force, so that the device counts are those of this machine;
    // the stored string is then laid over them.
    gpuSettings = currentGPUSettings;
    int64_t defaultPercent[16];
    // The memory share used by default: 100 percent for the leading CUDA devices, 90 for the
    // others. With two CUDA devices among three, the entries are 100, 100, 90, and the unused ones
    // up to 16 are 90 too.
    for (int i = 0; i < 16; ++i) defaultPercent[i] = i < gpuSettings.cudaDeviceCount ? 100 : 90;
    const QString devices = readStringSetting(settings, "GPUDevices", QString());
    settingsFromString(devices.toLocal8Bit().toStdString(), gpuSettings, defaultPercent, detectedDeviceNames());
    gpuSettings.useOnlyGPU = readBoolSetting(settings, "UseOnlyGPU", false) ? 1 : 0;
    // The two caps go straight to variables outside this record. They therefore change at load
    // rather than in apply(), and save() does not write them.
    readPinnedCap(settings, "MallocMaxTotalPinnedCUDAMB", pinLimitCuda);
    readPinnedCap(settings, "MallocMaxTotalPinnedOCLMB", pinLimitOpenCL);
  }

  // The folder record has to be filled before load() for these defaults to count; without it an
  // absent key gives an empty path.
  const QString profileDefault = applicationFolders ? applicationFolders->defaultProfileFolder : QString();
  const QString presetDefault = applicationFolders ? applicationFolders->defaultPresetFolder : QString();
  ProfileDir = readStringSetting(settings, "ProfileDir", profileDefault);
  PresetDir = readStringSetting(settings, "PresetDir", presetDefault);
  ShowPresetInfoOnLoad = readBoolSetting(settings, "ShowPresetInfoOnLoad", true);
  IndependentOpenSaveDir = readBoolSetting(settings, "IndependentOpenSaveDir", false);
  IndependentImProfPresDir = readBoolSetting(settings, "IndependentImProfPresDir", true);
}

void BaseOptions::save(QSettings& settings) {
  writeBoolSetting(settings, "AutoZoomToFit", AutoZoomToFit);
  writeBoolSetting(settings, "ShowToolHints", ShowToolHints);
  writeIntSetting(settings, "ColorTheme", ColorTheme);
  writeIntSetting(settings, "NavigatorPosition", NavigatorPosition);
  writeBoolSetting(settings, "CheckForUpdates", CheckForUpdates);
  writeStringSetting(settings, "NextAvailableUpdateVer", NextAvailableUpdateVer);
  writeStringSetting(settings, "NextAvailableUpdateUrl", NextAvailableUpdateUrl);
  writeStringSetting(settings, "NextAvailableReleaseNotes", NextAvailableReleaseNotes);
  writeStringSetting(settings, "NextAvailableReleaseNotesVer", NextAvailableReleaseNotesVer);
  writeStringSetting(settings, "LastSkippedReleaseNotesVer", LastSkippedReleaseNotesVer);
  writeIntSetting(settings, "LastReleaseNotesShownTime", static_cast<int32_t>(LastReleaseNotesShownTime));
  writeIntSetting(settings, "LastUpdateCheckTime", static_cast<int32_t>(LastUpdateCheckTime));
  writeStringSetting(settings, "DefaultNoiseProfile", DefaultNoiseProfile);
  writeIntSetting(settings, "DefProfileMethod", DefProfileMethod);
  writeBoolSetting(settings, "DefAutoFineTine", DefAutoFineTine);
  writeBoolSetting(settings, "StoreNModelImage", StoreNModelImage);
  writeBoolSetting(settings, "ShowProfilingWarnings", ShowProfilingWarnings);
  writeStringSetting(settings, "DefaultPreset", DefaultPreset);
  writeIntSetting(settings, "DefPresetMethod", DefPresetMethod);
  writeIntSetting(settings, "NumThreads", static_cast<int32_t>(NumThreads));
  // With GPU support off the two keys are left alone, so a session without it does not wipe the
  // device choices stored earlier.
  if (currentGPUSettings.enabled) {
    writeStringSetting(settings, "GPUDevices",
                       QString::fromStdString(settingsToString(gpuSettings, detectedDeviceNames())));
    writeBoolSetting(settings, "UseOnlyGPU", gpuSettings.useOnlyGPU != 0);
  }
  writeStringSetting(settings, "ProfileDir", ProfileDir);
  writeStringSetting(settings, "PresetDir", PresetDir);
  writeBoolSetting(settings, "ShowPresetInfoOnLoad", ShowPresetInfoOnLoad);
  writeBoolSetting(settings, "IndependentOpenSaveDir", IndependentOpenSaveDir);
  writeBoolSetting(settings, "IndependentImProfPresDir", IndependentImProfPresDir);
}

void BaseOptions::apply() {
  loadDefaultPreset();

  // The lower bound is applied last, so at least one worker remains: with 8 logical processors, 12
  // becomes 8, and 0 or -3 becomes 1.
  processorInfo.cpuWorkerCount = std::max<int64_t>(std::min(NumThreads, processorInfo.logicalCount), 1);
  // Once a device is enabled, analysis no longer follows the user's thread number but takes the
  // default count.
  processorInfo.analysisWorkerCount =
      gpuSettings.enabledDeviceCount > 0 ? processorInfo.defaultWorkerCount : processorInfo.cpuWorkerCount;

  if (gpuManager) {
    if (applyGPUSettings) applyGPUSettings(gpuSettings, true);
    // Has to follow the assignments above, since it replaces the user's thread number. GPU-only
    // mode without an enabled device changes nothing here, so the processor keeps the chosen
    // count.
    if (gpuSettings.useOnlyGPU && gpuSettings.enabledDeviceCount > 0) {
      processorInfo.cpuWorkerCount = processorInfo.defaultWorkerCount;
      processorInfo.analysisWorkerCount = processorInfo.defaultWorkerCount;
    }
  }

  applyColorTheme(themeTarget.editorScaleSource ? themeTarget.editorScaleSource() : nullptr);
}

int BaseOptions::previewThreadPriority() const { return QThread::NormalPriority; }

int BaseOptions::frequencyImageThreadPriority() const { return QThread::NormalPriority; }

void BaseOptions::loadDefaultPreset() {
  if (DefPresetMethod == 1) {
    // Loads into a copy of the factory record, so a file that fails halfway cannot leave partly
    // read values in defaultFilterSettings.
    FilterSettings loaded = factoryFilterSettings;
    const std::string path = DefaultPreset.toLocal8Bit().toStdString();
    const int32_t code = FilterSettings::loadFromFile(loaded, path);
    if (code == 0) {
      defaultFilterSettings = loaded;
      return;
    }
    // The user chose a default preset: that new clips start without it is said.
    const std::string text =
        "The default preset named in the preferences does not load, so new clips start with the built-in "
        "settings: " +
        presetLoadErrorText(path, code);
    // After logging, control falls through to the factory settings below; a bad preset file does
    // not stop apply().
    logError(text.c_str(), nullptr, -1);
  }
  defaultFilterSettings = factoryFilterSettings;
}

void BaseOptions::applyColorTheme(DPICapable* scaleSource) {
  if (themeTarget.applyTheme) themeTarget.applyTheme(ColorTheme, scaleSource);
}

QString BaseOptions::performanceSummaryHtml(const BaseOptions& options) {
  const int64_t cores = options.gpuSettings.useOnlyGPU ? 0 : options.NumThreads;
  // The options shown may be a copy being edited, so the number of devices found comes from the
  // global record when there is one, while the enabled count comes from the copy.
  const BaseOptions& global = globalOptions ? static_cast<const BaseOptions&>(*globalOptions) : options;
  const int found = global.gpuSettings.deviceCount;
  // With 2 of 3 devices enabled the GPU row reads "2 devices (3 total)"; with none found it reads
  // "not found" and has no total.
  const QString devices =
      found > 0 ? plural(options.gpuSettings.enabledDeviceCount, " device") : QStringLiteral("not found");
  const QString total = found > 0 ? QStringLiteral("(%1 total)").arg(found) : QString();
  return QStringLiteral("<div style=\"font-size: 11px\"><table border=0 cellspacing=0 cellpadding=1>") +
         QStringLiteral(
             "<tr><td>Using:</td><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td>&nbsp;&nbsp;&nbsp;&nbsp;CPU:&nbsp;</"
             "td><td>%1</td><td>&nbsp;%2</td></tr><tr><td>&nbsp;&nbsp;&nbsp;&nbsp;GPU:&nbsp;</td><td>%3</"
             "td><td>&nbsp;%4</td></tr></table>")
             .arg(plural(cores, " core"), QStringLiteral("(%1 total)").arg(processorInfo.logicalCount), devices,
                  total) +
         QStringLiteral("</div>");
}
