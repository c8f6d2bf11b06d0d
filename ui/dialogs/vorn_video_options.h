#pragma once
// The product's preferences record: the shared options plus those of video
// clips (window fitting, scan type, gamma). Global set-up creates the one
// instance with OptionsDefaults {1, 0} and publishes it in globalOptions;
// global set-down deletes it.
#include "ui/dialogs/base_options.h"

struct NoiseProfile;

class VornVideoOptions : public BaseOptions {
 public:
  explicit VornVideoOptions(const OptionsDefaults* defaults);
  ~VornVideoOptions() override;
  VornVideoOptions(const VornVideoOptions&) = default;
  VornVideoOptions& operator=(const VornVideoOptions&) = default;

  void save(QSettings& settings) override;
  void load(QSettings& settings) override;

  // A ready profile decides by its field layout (strict: only both fields
  // stacked counts); otherwise DefInterlaced of globalOptions.
  static bool isInterlaced(const NoiseProfile& profile, bool strict);

  bool FitWindowToFrame = false;
  bool DefInterlaced = false;
  bool ShowScanTypeDialog = false;
  int32_t DefGamma = 0;  // 0 none; non-zero: the gamma mode of frames whose profile is not ready
};

extern VornVideoOptions* globalOptions;
