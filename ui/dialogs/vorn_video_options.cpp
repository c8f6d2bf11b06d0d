/*
 * Reads and writes the video options on top of the shared ones, and answers whether a frame is
 * interlaced from its profile or, failing that, from the global record.
 */
#include "ui/dialogs/vorn_video_options.h"

#include <QSettings>

#include "engine/profiles/noise_profile.h"
#include "ui/dialogs/settings_storage.h"

VornVideoOptions* globalOptions = nullptr;

VornVideoOptions::VornVideoOptions(const OptionsDefaults* defaults) : BaseOptions(defaults) {}

VornVideoOptions::~VornVideoOptions() = default;

void VornVideoOptions::load(QSettings& settings) {
  BaseOptions::load(settings);
  // The base load must come first, because AutoZoomToFit decides here: when on, the stored value
  // is ignored, and the next save writes false.
  FitWindowToFrame = AutoZoomToFit ? false : readBoolSetting(settings, "FitWindowToFrame", true);
  DefInterlaced = readBoolSetting(settings, "DefInterlaced", false);
  ShowScanTypeDialog = readBoolSetting(settings, "ShowScanTypeDialog", true);
  DefGamma = readIntSetting(settings, "DefGamma", defaultGamma);
}

void VornVideoOptions::save(QSettings& settings) {
  BaseOptions::save(settings);
  writeBoolSetting(settings, "FitWindowToFrame", FitWindowToFrame);
  writeBoolSetting(settings, "DefInterlaced", DefInterlaced);
  writeBoolSetting(settings, "ShowScanTypeDialog", ShowScanTypeDialog);
  writeIntSetting(settings, "DefGamma", DefGamma);
}

bool VornVideoOptions::isInterlaced(const NoiseProfile& profile, bool strict) {
  // A fieldLayout of 1 counts as interlaced when strict is false, but not when it is true.
  if (profile.ready) return strict ? profile.fieldLayout == 3 : profile.fieldLayout != 0;
  return globalOptions && globalOptions->DefInterlaced;
}
