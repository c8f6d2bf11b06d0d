#pragma once
// The preferences record: every user option of the system, one record per
// process (globalOptions, a VornVideoOptions). Loaded from the preferences
// store at start-up, applied to the engine, the graphics-processor manager
// and the interface theme, saved when the Preferences dialog is confirmed and
// at shut-down. Used on the interface thread only. Fields stored under a key
// bear the key's name.
#include <QString>
#include <cstdint>

#include "gpu/device/gpu_settings.h"

class QSettings;
class DPICapable;

// The built-in defaults handed to the constructor: "ColorTheme" and "DefGamma".
struct OptionsDefaults {
  int32_t colorTheme = 1;
  int32_t gamma = 0;
};

// What the record needs of the interface's theme object. The interface start
// installs it while the stylist exists; null while the interface is down.
struct ThemeTarget {
  // ColorTheme 1: the reduced-brightness look at the given level; otherwise the platform look.
  void (*applyTheme)(int32_t colorTheme, DPICapable* scaleSource) = nullptr;
  // The open editing window as scale source, null when none is open.
  DPICapable* (*editorScaleSource)() = nullptr;
};
extern ThemeTarget themeTarget;

// Hands settings to the graphics-processor manager (its applySettings, which
// takes them at once or when its last worker slot is released). The
// application shell installs it when it starts the graphics-processor layer
// and clears it when it stops the layer; null otherwise.
extern bool (*applyGPUSettings)(const GPUSettings& settings, bool noThrow);

class BaseOptions {
 public:
  // defaults may be null: ColorTheme 1, DefGamma 0.
  explicit BaseOptions(const OptionsDefaults* defaults);
  virtual ~BaseOptions();
  BaseOptions(const BaseOptions&) = default;
  BaseOptions& operator=(const BaseOptions&) = default;

  // Writes every key of the record; keys not written keep their stored values.
  virtual void save(QSettings& settings);
  // Reads every key; absent or unusable values give their defaults. Never fails.
  virtual void load(QSettings& settings);
  // Default preset, worker counts, graphics-processor settings, colour theme.
  virtual void apply();
  // QThread::Priority of the preview and frequency-image engine threads.
  virtual int previewThreadPriority() const;
  virtual int frequencyImageThreadPriority() const;

  // defaultFilterSettings := the default preset file when DefPresetMethod is 1
  // and it loads, else the factory record.
  void loadDefaultPreset();
  // ColorTheme onto the stylist, when it exists.
  void applyColorTheme(DPICapable* scaleSource);
  // The processor and graphics-processor summary of the settings side panel.
  static QString performanceSummaryHtml(const BaseOptions& options);

  int32_t defaultColorTheme = 1;
  int32_t defaultGamma = 0;
  int64_t NumThreads = 0;
  uint32_t engineVariant = 0;         // model kind of new profiles; 1 after load
  uint32_t outputSampleTypeMode = 0;  // 0 8-bit, 1 16-bit, 2 as the source, 3 float
  int32_t outputFileKind = 0;         // imageFileExtension numbering; 2 after load
  int32_t outputSaveParams[2] = {0, 0};
  bool StoreNModelImage = false;
  bool ShowProfilingWarnings = false;
  QString ProfileDir;
  QString PresetDir;
  bool ShowPresetInfoOnLoad = false;
  bool IndependentOpenSaveDir = false;
  bool IndependentImProfPresDir = false;
  bool AutoZoomToFit = false;
  bool ShowToolHints = false;
  int32_t DefProfileMethod = 0;  // 0 none, 3 the profile file DefaultNoiseProfile
  QString DefaultNoiseProfile;
  bool DefAutoFineTine = false;
  int32_t DefPresetMethod = 0;   // 0 factory settings, 1 the preset file DefaultPreset
  QString DefaultPreset;
  GPUSettings gpuSettings;
  int32_t ColorTheme = 0;        // 0 "Normal brightness", 1 "Reduced brightness"
  int32_t NavigatorPosition = 0;
  bool CheckForUpdates = false;
  QString NextAvailableUpdateVer;
  QString NextAvailableUpdateUrl;
  QString NextAvailableReleaseNotesVer;
  QString NextAvailableReleaseNotes;
  QString LastSkippedReleaseNotesVer;
  int64_t LastReleaseNotesShownTime = 0;  // seconds since 1970 UTC
  int64_t LastUpdateCheckTime = 0;        // seconds since 1970 UTC
};
