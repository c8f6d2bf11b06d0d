#pragma once
// PreviewPageSimpleSidePanel: the filter settings page's panel in beginner
// mode. A reduced set of controls (temporal filter, radius, dust and
// scratches; spatial filter, luminance amount, overall noise level,
// sharpening in three detail sizes; the speed check). The settings only the
// advanced panel shows are held at the default preset's values: entering
// beginner mode converts them with one undo entry, and settings that arrive
// in beginner mode with other values there switch the editor to advanced
// mode. Interface thread only.
#include "ui/pages/preview_page_side_panel.h"

class CollapsibleGroupBox;
class LabeledSlider;
class PreciseSlider;

class PreviewPageSimpleSidePanel : public PreviewPageSidePanel {
  Q_OBJECT

 public:
  explicit PreviewPageSimpleSidePanel(QWidget* parent);

  void connectFormSignals() override;
  FileNameEditWithPopup* presetNameEdit() override;
  void storeGroupFoldStates(FilterSettings* settings) override;
  bool updateSettingsFromControls(FilterSettings* settings) override;
  // A copy of the active variant's settings with the advanced-only fields at
  // the default preset's values; changed tells whether any of them differed.
  void convertToBeginnerSettings(FilterSettings* settings, bool* changed) const;
  // The same on a given record.
  static void convertToBeginner(const FilterSettings& source, FilterSettings* settings, bool* changed);

  SidePanelGroupBox* temporalFilterGroup = nullptr;
  LabeledSlider* radiusSlider = nullptr;
  CollapsibleGroupBox* dustAndScratchesGroup = nullptr;
  SidePanelGroupBox* spatialFilterGroup = nullptr;
  CollapsibleGroupBox* noiseReductionAmountGroup = nullptr;
  CollapsibleGroupBox* noiseLevelGroup = nullptr;
  CollapsibleGroupBox* sharpeningGroup = nullptr;
  PreciseSlider* luminanceAmountSlider = nullptr;
  PreciseSlider* overallNoiseLevelSlider = nullptr;
  PreciseSlider* sharpenFineSlider = nullptr;
  PreciseSlider* sharpenMediumSlider = nullptr;
  PreciseSlider* sharpenLargeSlider = nullptr;

 public Q_SLOTS:
  void updateControlsState() override;
  void onPresetChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged) override;
  void onEditorModeChanged() override;
  void onOptionsChanged() override;
};
