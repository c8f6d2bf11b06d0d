#pragma once
// The product's Preferences dialog: the generic dialog plus the General
// tab's zoom, colour-theme and hint controls, the scan-type group, the
// Profiling tab, the folder checks on OK, the folder resets and the help
// topics. Built on the stack by the main menu with an open mode (0 General,
// 1 Defaults, 2 Performance with the best combination dialog, 3
// Performance) and run with exec(). Interface thread only.
#include "ui/dialogs/preferences/base_options_dialog.h"

class QButtonGroup;

class OptionsDialog : public BaseOptionsDialog {
  Q_OBJECT

 public:
  OptionsDialog(QWidget* parent, int openMode);
  ~OptionsDialog() override;

  void controlsToOptions(BaseOptions* options) override;
  void optionsToControls(const BaseOptions* options) override;
  // The help topic of the current tab; 0 for none (Defaults).
  int currentHelpTopic() const;

 public Q_SLOTS:
  void setControlsActive() override;
  void onHelpShortcutActivated() override;
  void okButtonClick() override;
  void resetProfileDirButtonClick();
  void resetPresetDirButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QButtonGroup* zoomGroup = nullptr;
  QButtonGroup* brightnessGroup = nullptr;
};

// Puts the Preferences dialog behind the editor's dialog runner (kept when
// one is set already).
void installPreferencesDialogRunner();
