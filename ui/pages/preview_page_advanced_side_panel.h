#pragma once
// PreviewPageAdvancedSidePanel: the filter settings page's panel in the
// advanced editor mode. Every filter parameter of a FilterSettings record on
// three tabs (temporal, spatial, general), each control bound to its field
// of defaultFilterSettings for its reset value and changed mark, with the
// three tuning assists (noise level, slow shutter, filter), the viewer-mode
// menus behind the channel and frequency icons, and the speed check.
//
// preview_page_advanced_side_panel.cpp builds it; ..._transfer.cpp moves
// values between the controls and the task's current settings, derives the
// tuning-assist enabling, the chroma rules and the highlight colours.
// Interface thread only.
#include <QList>

#include "ui/pages/preview_page_side_panel.h"
#include "ui/widgets/side_panel_scroll_area.h"

class ActionsMenu;
class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class LabeledCheckBox;
class LabeledSlider;
class MenuButton;
class PreciseSlider;
class QLabel;
class QMouseEvent;

class PreviewPageAdvancedSidePanel : public PreviewPageSidePanel {
  Q_OBJECT

 public:
  explicit PreviewPageAdvancedSidePanel(QWidget* parent);
  ~PreviewPageAdvancedSidePanel() override;

  void connectFormSignals() override;
  FileNameEditWithPopup* presetNameEdit() override;
  void storeGroupFoldStates(FilterSettings* settings) override;
  bool updateSettingsFromControls(FilterSettings* settings) override;
  void restoreGroupFoldStates(const FilterSettings& settings);
  void updateTuningAssistHighlight(bool slowShutterAssist, bool noiseLevelAssist, bool filterAssist, bool force);

  // The 15 rest positions of the Frame Rate slider (percent of unique frames).
  static QVector<int> slowShutterPositions();
  // The frame-rate text for a manual rate.
  static QString frameRateText(float rate);

  // ---- temporal tab
  SidePanelGroupBox* temporalFilterGroup = nullptr;
  ContainerGroupBox* temporalQualityHolder = nullptr;
  MenuButton* temporalQualityChoice = nullptr;
  ParamTranslator<unsigned>* temporalQualityBinder = nullptr;
  CollapsibleGroupBox* advancedSettingsGroup = nullptr;
  CollapsibleGroupBox* dustAndScratchesGroup = nullptr;
  CollapsibleGroupBox* slowShutterGroup = nullptr;
  QLabel* temporalAmountName = nullptr;
  PreciseSlider* temporalAmountSlider = nullptr;
  EditableLabel* temporalAmountValue = nullptr;
  ContainerGroupBox* radiusHolder = nullptr;
  LabeledSlider* radiusSlider = nullptr;
  CollapsibleGroupBox* noiseLevelAssistGroup = nullptr;
  PreciseSlider* temporalNoiseLevelSlider = nullptr;
  PreciseSlider* dustThresholdSlider = nullptr;
  PreciseSlider* dustAmountSlider = nullptr;
  ParamTranslator<int32_t>* dustModeBinder = nullptr;
  MenuButton* dustModeChoice = nullptr;
  ContainerGroupBox* dustWarningHolder = nullptr;
  QLabel* dustWarningLabel = nullptr;
  QLabel* frameRateName = nullptr;
  CollapsibleGroupBox* slowShutterAssistGroup = nullptr;
  PreciseSlider* frameRateSlider = nullptr;
  EditableLabel* frameRateValue = nullptr;
  QLabel* frameRateTextLabel = nullptr;
  ParamTranslator<int32_t>* slowShutterModeBinder = nullptr;
  MenuButton* slowShutterModeChoice = nullptr;
  QLabel* estimatedFrameRateValue = nullptr;
  ContainerGroupBox* frameRateHolder = nullptr;
  ContainerGroupBox* slowShutterWarningHolder = nullptr;
  QLabel* slowShutterWarningLabel = nullptr;
  ContainerGroupBox* adaptHolder = nullptr;
  LinkLabel* adaptName = nullptr;
  LabeledCheckBox* adaptCheck = nullptr;

  // ---- spatial tab
  SidePanelGroupBox* spatialFilterGroup = nullptr;
  ContainerGroupBox* spatialQualityHolder = nullptr;
  MenuButton* spatialQualityChoice = nullptr;
  ParamTranslator<int32_t>* spatialQualityBinder = nullptr;
  CollapsibleGroupBox* filterAssistGroup = nullptr;
  PreciseSlider* filterAssistAmountSlider = nullptr;
  CollapsibleGroupBox* amountGroup = nullptr;
  CollapsibleGroupBox* amountChromaGroup = nullptr;
  CollapsibleGroupBox* amountFrequenciesGroup = nullptr;
  PreciseSlider* amountChannelSliders[3] = {};
  QLabel* amountChannelNames[3] = {};
  DoubleClickableLabel* amountChannelIcons[3] = {};
  EditableLabel* amountChannelValues[3] = {};
  PreciseSlider* amountFrequencySliders[5] = {};
  DoubleClickableLabel* amountFrequencyIcons[5] = {};
  CollapsibleGroupBox* noiseLevelGroup = nullptr;
  CollapsibleGroupBox* noiseLevelFrequenciesGroup = nullptr;
  PreciseSlider* overallNoiseLevelSlider = nullptr;
  PreciseSlider* noiseLevelChannelSliders[3] = {};
  QLabel* noiseLevelChannelNames[3] = {};
  DoubleClickableLabel* noiseLevelChannelIcons[3] = {};
  EditableLabel* noiseLevelChannelValues[3] = {};
  PreciseSlider* noiseLevelFrequencySliders[5] = {};
  DoubleClickableLabel* noiseLevelFrequencyIcons[5] = {};
  CollapsibleGroupBox* artifactGroup = nullptr;
  CollapsibleGroupBox* artifactFrequenciesGroup = nullptr;
  PreciseSlider* dotsSlider = nullptr;
  PreciseSlider* linesSlider = nullptr;
  DoubleClickableLabel* dotsIcon = nullptr;
  DoubleClickableLabel* linesIcon = nullptr;
  PreciseSlider* artifactFrequencySliders[3] = {};
  DoubleClickableLabel* artifactFrequencyIcons[3] = {};
  CollapsibleGroupBox* edgeSmoothingGroup = nullptr;
  PreciseSlider* edgeSmoothingSliders[3] = {};
  DoubleClickableLabel* edgeSmoothingIcons[3] = {};
  CollapsibleGroupBox* sharpeningGroup = nullptr;
  CollapsibleGroupBox* sharpeningChannelsGroup = nullptr;
  LabeledCheckBox* preventOverSharpeningCheck = nullptr;
  QLabel* sharpeningChannelNames[3] = {};
  DoubleClickableLabel* sharpeningChannelIcons[3] = {};
  EditableLabel* sharpeningChannelValues[3] = {};
  PreciseSlider* sharpeningChannelSliders[3] = {};
  QLabel* sharpeningFrequencyNames[3] = {};
  DoubleClickableLabel* sharpeningFrequencyIcons[3] = {};
  PreciseSlider* sharpeningFrequencySliders[3] = {};

  // ---- general tab
  SidePanelGroupBox* mixGroupFlat = nullptr;
  CollapsibleGroupBox* mixGroup = nullptr;
  PreciseSlider* mixAmountSlider = nullptr;
  PreciseSlider* mixChannelSliders[3] = {};
  QLabel* mixChannelNames[3] = {};
  DoubleClickableLabel* mixChannelIcons[3] = {};
  EditableLabel* mixChannelValues[3] = {};

  // ---- viewer-mode menus
  ActionsMenu* frequencyComponentsMenu = nullptr;
  ActionsMenu* yMenu = nullptr;
  ActionsMenu* crMenu = nullptr;
  ActionsMenu* cbMenu = nullptr;

 private Q_SLOTS:
  void onIconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e);
  void onQualityLinkActivated();

 public Q_SLOTS:
  void updateControlsState() override;
  void onEditorModeChanged() override;
  void onPresetChanged(VITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                       Bool changedFlagChanged) override;
  void onOptionsChanged() override;
  void onStylistStyleChanged() override;

 public:
  // The menu an icon label opens; null for none.
  ActionsMenu* menuOfIconLabel(DoubleClickableLabel* label) const;
  // The fold groups in the order of their bytes (foldStateOffsets).
  QList<CollapsibleGroupBox*> foldGroups() const;
  static const int foldStateOffsets[17];

 private:
  void buildTemporalTab();
  void buildSpatialTab();
  void buildGeneralTab();
  void buildViewerModeMenus();
  void showSettings(const FilterSettings& t);
  void applyTuningAssistEnabling();
  QList<ActionsMenu*> viewerModeMenus() const { return {frequencyComponentsMenu, yMenu, crMenu, cbMenu}; }

  // Reasons of the three tuning assists (any QObject serves as a key).
  QObject noiseLevelAssistReason;
  QObject slowShutterAssistReason;
  QObject filterAssistReason;
};

// Process-wide last colour state of the two highlighted tab titles
// (-1 not yet applied, 0 plain, 1 highlighted).
extern int tuningAssistTabHighlight[2];
