/*
 * Builds the three tabs of the beginner side panel and moves values between their controls and the
 * active variant's settings. Ten settings have a control here; conversion to beginner mode copies
 * a record and puts the remaining filter parameters back to their defaults, reporting whether that
 * altered anything. The same conversion serves two callers: entering beginner mode stores its
 * result with an undo entry, while a preset change in beginner mode uses only the flag and
 * switches to advanced mode when it is set. The constructor must run first, because the other
 * methods use the widgets it creates.
 */
#include "ui/pages/preview_page_simple_side_panel.h"

#include <QTextEdit>
#include <QToolButton>

#include "host/task/preset_variant.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/mode_comment_label.h"
#include "ui/widgets/precise_slider.h"
#include "ui/widgets/side_panel_scroll_area.h"

namespace {

// A reference, so the addresses of its fields handed over in the constructor point into the shared
// defaults record itself, and the conversion below reads the defaults as they stand at the time of
// the call.
FilterSettings& d = defaultFilterSettings;

// Each value is a separate bit, so they can be combined with |. In the constructor, groups given
// kCheck also pass the address of their on/off default, and groups without it pass nullptr; keep
// the two in step.
constexpr unsigned kBold = 0x01, kFold = 0x02, kCheck = 0x04, kReset = 0x08, kFoldIcon = 0x10;

// The legends open with a newline because they are appended to a one-line tooltip sentence.
const char* const kReductionLegend =
    "\n- high values -> more reduction of detected noise\n- low values  -> less reduction of detected noise";
const char* const kLevelLegend =
    "\n- positive values  -> more image elements are considered noise\n- negative values -> fewer image elements are "
    "considered noise";
const char* const kSharpenLegend = "\n- high values -> more sharpening\n- low values  -> less sharpening";

}  // namespace

// The tabs are filled in area order 0, 1, 2. The add calls receive the addresses of the widget
// members, so a member can be used only after the call that fills it; that is why the button
// connections come at the end.
PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel(QWidget* parent) : PreviewPageSidePanel(parent) {
  // The benchmark is created for the engine variant in the options, or variant 0 when there are no
  // options yet. The base class owns it once it is installed.
  installBenchmark(new VVBenchmark(globalOptions ? globalOptions->engineVariant : 0, true));

  // Temporal tab.
  SidePanelScrollArea* a = area(0);
  QWidget* tab = a->widget();
  a->setWindowTitle(tr("Temporal settings"));
  a->addFlatPanelGroupBox(tab, &temporalFilterGroup, tr("Temporal Filter"), QString(), tr("Enable Temporal Filter"),
                          kBold | kCheck | kReset, &d.temporalFilterOn, 0);
  // Five tick labels and five frame texts, one for each position of the radius slider's range 1 to
  // 5. Changing the range means changing both lists.
  const QStringList ticks = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                             QStringLiteral("5")};
  const QStringList frames = {tr("1 frame"), tr("2 frames"), tr("3 frames"), tr("4 frames"), tr("5 frames")};
  a->addLabeledSlider(temporalFilterGroup, tr("Radius"),
                      tr("Radius determines the number of consecutive frames (before and after the current one) "
                         "used for temporal filtration"),
                      &radiusSlider, &ticks, &frames, &frames, 1, 5, &d.temporalRadius, QString(), QString(),
                      tr("Radius"), 2, 12, false, true);
  a->addFlatGroupBox(temporalFilterGroup, 0);
  a->addCollapsibleGroupBox(temporalFilterGroup, &dustAndScratchesGroup, tr("Dust and Scratches"),
                            tr("This filter is to remove dust, scratches, spots, etc."),
                            kBold | kCheck | kReset | kFoldIcon, &d.dustAndScratchesOn, 0);

  // Spatial tab.
  a = area(1);
  tab = a->widget();
  a->setWindowTitle(tr("Spatial settings"));
  a->addFlatPanelGroupBox(tab, &spatialFilterGroup, tr("Spatial Filter"), QString(), tr("Enable Spatial Filter"),
                          kBold | kCheck | kReset, &d.spatialFilterOn, 0);
  a->addCollapsibleGroupBox(spatialFilterGroup, &noiseReductionAmountGroup, tr("Noise Reduction Amount"),
                            QStringLiteral("Adjust amount of noise reduction applied to video") +
                                QLatin1String(kReductionLegend),
                            kBold | kReset | kFoldIcon, nullptr, 0);
  a->addSlider(noiseReductionAmountGroup, nullptr, tr("Luminance"), nullptr, 0.0f, 1.0f,
               QStringLiteral("ChannelY.png"),
               QStringLiteral("Amount of noise reduction applied to Luminance channel component") +
                   QLatin1String(kReductionLegend),
               &luminanceAmountSlider,
               QStringLiteral("Adjust amount of noise reduction applied to Luminance channel component") +
                   QLatin1String(kReductionLegend),
               0, 100, 5, 10, &d.channelReductionAmounts[0], tr("Luminance Reduction Amount"), nullptr,
               QStringLiteral("Amount of noise reduction applied to Luminance channel component") +
                   QLatin1String(kReductionLegend),
               0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);
  a->addCollapsibleGroupBox(spatialFilterGroup, &noiseLevelGroup, tr("Noise Level"),
                            QStringLiteral("Adjust estimation of noise level in video (relative to noise profile)") +
                                QLatin1String(kLevelLegend),
                            kBold | kReset | kFoldIcon, nullptr, 0);
  // Two ranges are given, 0.0 to 2.5 and -100 to 150. Both span 250 steps of 0.01, so under a
  // linear mapping position -100 is 0.0, position 0 is 1.0 and position 150 is 2.5. The sharpening
  // sliders share the 2.5 span but start at position 0.
  a->addHeaderSlider(noiseLevelGroup, nullptr, QString(), QString(), &overallNoiseLevelSlider, 0.0f, 2.5f,
                     QStringLiteral("Adjust overall estimation of noise level (relative to noise profile)") +
                         QLatin1String(kLevelLegend),
                     -100, 150, 5, 20, &d.overallNoiseLevel, tr("Overall Noise Level"), nullptr,
                     QStringLiteral("Estimation of overall noise level (relative to noise profile)") +
                         QLatin1String(kLevelLegend));
  a->addFlatGroupBox(spatialFilterGroup, 0);
  // The only group here given kFold, and the only one whose fold state is written to and read from
  // the settings.
  a->addCollapsibleGroupBox(spatialFilterGroup, &sharpeningGroup, tr("Sharpening"),
                            tr("Sharpen image after noise reduction. Expand to adjust sharpening parameters"),
                            kBold | kFold | kCheck | kReset | kFoldIcon, &d.sharpeningOn, 0);
  // One row per sharpening slider. The out member is the address of the panel's pointer, so the
  // loop can fill three different members; field is the address of the matching default.
  struct Sharpen {
    PreciseSlider** out;
    const char* name;
    const char* icon;
    const char* size;
    const char* undo;
    float* field;
  };
  // Row order follows the indexes 0, 1, 2 of frequencySharpeningAmounts.
  // updateSettingsFromControls and onPresetChanged pair the same sliders with the same indexes, so
  // a reordering has to be made in all three places.
  const Sharpen rows[3] = {
      {&sharpenFineSlider, "Fine", "HFSSImage.png", "fine details", "Fine details Sharpening Amount",
       &d.frequencySharpeningAmounts[0]},
      {&sharpenMediumSlider, "Medium", "MFSSImage.png", "medium-sized details", "Medium details Sharpening Amount",
       &d.frequencySharpeningAmounts[1]},
      {&sharpenLargeSlider, "Large", "LFSSImage.png", "large details", "Large details Sharpening Amount",
       &d.frequencySharpeningAmounts[2]}};
  for (const Sharpen& r : rows) {
    const QString size = QLatin1String(r.size);
    a->addSlider(sharpeningGroup, nullptr, tr(r.name), nullptr, 0.0f, 2.5f, QLatin1String(r.icon),
                 QStringLiteral("Example of sharpened ") + size, r.out,
                 QStringLiteral("Adjust amount of sharpening applied to ") + size + QLatin1String(kSharpenLegend), 0,
                 250, 5, 20, r.field, tr(r.undo), nullptr,
                 QStringLiteral("Amount of sharpening applied to ") + size + QLatin1String(kSharpenLegend), 0, 0,
                 true);
  }

  // General tab.
  a = area(2);
  tab = a->widget();
  a->setWindowTitle(tr("General settings"));
  // The add call writes a pointer of the general group type, so a local receives it and the cast
  // below narrows it for the base class member. qobject_cast gives null if the object is of
  // another class.
  SidePanelGroupBox* performance = nullptr;
  a->addFlatPanelGroupBox(tab, &performance, tr("Performance"), tr("Adjust performance settings of Vorn Video filters"),
                          QString(), kBold | kReset, nullptr, 0);
  performanceGroup = qobject_cast<FlatPanelGroupBox*>(performance);
  a->addContainerGroupBox(performance, &performanceContainer,
                          tr("Current filter settings that affect processing speed the most"), 0, false, true);
  a->addPerformanceBlock(performanceContainer, tr("Check Speed"),
                         tr("Measure processing speed achieved with current filter settings"), &checkSpeedButton,
                         tr("Preferences..."), tr("Open Preferences to adjust and optimize CPU and GPU settings"),
                         &preferencesButton, &speedGauge, &settingsSummary,
                         tr("Current filter settings that affect processing speed the most"), &speedResult,
                         tr("Processing speed achieved with current filter settings"), 0);

  // The slots are protected members of the base class, so C++ lets this class take their addresses
  // only through its own name, not through PreviewPageSidePanel.
  connect(checkSpeedButton, &QAbstractButton::clicked, this, &PreviewPageSimpleSidePanel::measureButtonClick);
  connect(preferencesButton, &QAbstractButton::clicked, this, &PreviewPageSimpleSidePanel::optimizeButtonClick);
  // Runs once all three areas have their contents.
  for (int t = 0; t < 3; ++t) {
    area(t)->installDragFilters();
    updateScrollButtons(area(t));
  }
  addTopContentsMargin(filterSettingsGroupBox, 4);
  setSmallFontOnChildren(this, 0x3FF);
}

// The qualification is needed because this method hides the form field of the same name;
// unqualified, the name would mean the method itself.
FileNameEditWithPopup* PreviewPageSimpleSidePanel::presetNameEdit() { return Ui::previewPageSidePanel::presetNameEdit; }

// Adds the panel's three mode labels to the base connections. Call it once per panel: Qt keeps
// duplicate connections, so a second call would deliver each switch request twice.
void PreviewPageSimpleSidePanel::connectFormSignals() {
  PreviewPageSidePanel::connectFormSignals();
  for (ModeCommentLabel* label : {temporalModeCommentLabel, spatialModeCommentLabel, performanceModeCommentLabel})
    connect(label, &ModeCommentLabel::switchToAdvancedModeRequested, this,
            &CommonSidePanel::switchToAdvancedModeRequested);
}

// Writes 1 for collapsed and 0 for expanded, and leaves the other entries alone. The index works
// out to 8 and is spelled the same way in onEditorModeChanged and onPresetChanged, which read the
// state back.
void PreviewPageSimpleSidePanel::storeGroupFoldStates(FilterSettings* settings) {
  settings->groupStates[180 - 172] = sharpeningGroup->isCollapsed() ? 1 : 0;
}

// Touches only the ten fields that have a control here, so everything else in the record survives
// an edit. The flag is only ever raised by the helper, so the result is true if at least one field
// differed. The fold state is not part of it.
bool PreviewPageSimpleSidePanel::updateSettingsFromControls(FilterSettings* settings) {
  FilterSettings& s = *settings;
  bool changed = false;
  assignIfDifferent(s.spatialFilterOn, spatialFilterGroup->isChecked(), changed);
  assignIfDifferent(s.channelReductionAmounts[0], luminanceAmountSlider->floatValue(), changed);
  assignIfDifferent(s.overallNoiseLevel, overallNoiseLevelSlider->floatValue(), changed);
  assignIfDifferent(s.sharpeningOn, sharpeningGroup->isChecked(), changed);
  assignIfDifferent(s.frequencySharpeningAmounts[0], sharpenFineSlider->floatValue(), changed);
  assignIfDifferent(s.frequencySharpeningAmounts[1], sharpenMediumSlider->floatValue(), changed);
  assignIfDifferent(s.frequencySharpeningAmounts[2], sharpenLargeSlider->floatValue(), changed);
  assignIfDifferent(s.temporalFilterOn, temporalFilterGroup->isChecked(), changed);
  assignIfDifferent(s.temporalRadius, radiusSlider->value(), changed);
  assignIfDifferent(s.dustAndScratchesOn, dustAndScratchesGroup->isChecked(), changed);
  return changed;
}

// Copies the source whole, then overwrites with defaults the parameters that have no control in
// this panel. Fields left out of the list, such as temporalRadius or the fold states, keep the
// source's values and do not affect the flag. For example, a source that differs from the defaults
// only in mixAmount gives a record with the default mixAmount and a true flag. A new setting
// without a beginner control needs a line here, or it would stay active unseen.
void PreviewPageSimpleSidePanel::convertToBeginner(const FilterSettings& source, FilterSettings* settings,
                                                   bool* changedOut) {
  bool changed = false;
  FilterSettings& s = *settings;
  s = source;
  assignIfDifferent(s.temporalQualityMode, int32_t(d.temporalQualityMode), changed);
  assignIfDifferent(s.temporalAmount, d.temporalAmount, changed);
  assignIfDifferent(s.temporalNoiseLevel, d.temporalNoiseLevel, changed);
  assignIfDifferent(s.noiseLevelTuningAssistOn, d.noiseLevelTuningAssistOn, changed);
  assignIfDifferent(s.slowShutterTuningAssistOn, d.slowShutterTuningAssistOn, changed);
  assignIfDifferent(s.dustAndScratchesMode, d.dustAndScratchesMode, changed);
  assignIfDifferent(s.dustAndScratchesThreshold, d.dustAndScratchesThreshold, changed);
  assignIfDifferent(s.dustAndScratchesAmount, d.dustAndScratchesAmount, changed);
  assignIfDifferent(s.slowShutterOn, d.slowShutterOn, changed);
  assignIfDifferent(s.slowShutterMode, d.slowShutterMode, changed);
  assignIfDifferent(s.slowShutterFrameRate, d.slowShutterFrameRate, changed);
  assignIfDifferent(s.adaptToChangingNoise, d.adaptToChangingNoise, changed);
  assignIfDifferent(s.spatialQualityMode, d.spatialQualityMode, changed);
  assignIfDifferent(s.filterTuningAssistOn, d.filterTuningAssistOn, changed);
  assignIfDifferent(s.tuneAssistAmount, d.tuneAssistAmount, changed);
  for (int f = 0; f < 5; ++f) assignIfDifferent(s.frequencyReductionAmounts[f], d.frequencyReductionAmounts[f], changed);
  // Starts at 1 because channel 0 has the Luminance slider. Amounts of 0.4, 0.7, 0.7 become 0.4
  // followed by the two defaults.
  for (int c = 1; c < 3; ++c) assignIfDifferent(s.channelReductionAmounts[c], d.channelReductionAmounts[c], changed);
  for (int f = 0; f < 5; ++f) assignIfDifferent(s.frequencyNoiseLevels[f], d.frequencyNoiseLevels[f], changed);
  // Starts at 0, unlike the reduction amounts: no channel has its own noise level slider here,
  // only the overall level, which is kept.
  for (int c = 0; c < 3; ++c) assignIfDifferent(s.channelNoiseLevels[c], d.channelNoiseLevels[c], changed);
  assignIfDifferent(s.artifactRemovalOn, d.artifactRemovalOn, changed);
  assignIfDifferent(s.dotsRemovalThreshold, d.dotsRemovalThreshold, changed);
  assignIfDifferent(s.linesRemovalThreshold, d.linesRemovalThreshold, changed);
  for (int f = 0; f < 3; ++f) assignIfDifferent(s.artifactThresholds[f], d.artifactThresholds[f], changed);
  // The further spatial stage at 112: its switch, then 128..140, then 116..124.
  assignIfDifferent(s.auxiliaryStageOn, d.auxiliaryStageOn, changed);
  // The two loops together cover indexes 0 to 6. Their order does not affect the outcome, since
  // each entry is compared on its own and the flag only accumulates.
  for (int i = 3; i < 7; ++i) assignIfDifferent(s.auxiliaryStageValues[i], d.auxiliaryStageValues[i], changed);
  for (int i = 0; i < 3; ++i) assignIfDifferent(s.auxiliaryStageValues[i], d.auxiliaryStageValues[i], changed);
  for (int f = 0; f < 3; ++f) assignIfDifferent(s.edgeSmoothingAmounts[f], d.edgeSmoothingAmounts[f], changed);
  assignIfDifferent(s.edgeSmoothingOn, d.edgeSmoothingOn, changed);
  // The amounts per channel are reset, while the amounts per detail size keep their values because
  // the Fine, Medium and Large sliders show them.
  for (int c = 0; c < 3; ++c) assignIfDifferent(s.channelSharpeningAmounts[c], d.channelSharpeningAmounts[c], changed);
  assignIfDifferent(s.haloFreeSharpening, d.haloFreeSharpening, changed);
  assignIfDifferent(s.mixWithOriginalOn, d.mixWithOriginalOn, changed);
  assignIfDifferent(s.mixAmount, d.mixAmount, changed);
  for (int c = 0; c < 3; ++c) assignIfDifferent(s.channelMixAmounts[c], d.channelMixAmounts[c], changed);
  if (changedOut) *changedOut = changed;
}

// Without a task the flag is false and the output record is left untouched, so a caller must not
// use the record unless it has initialised it or knows a task exists.
void PreviewPageSimpleSidePanel::convertToBeginnerSettings(FilterSettings* settings, bool* changed) const {
  const FilterSettings* s = currentSettings();
  if (changed) *changed = false;
  if (!s) return;
  convertToBeginner(*s, settings, changed);
}

void PreviewPageSimpleSidePanel::updateControlsState() { PreviewPageSidePanel::updateControlsState(); }

// Mode 0 is beginner mode. The conversion happens only there, but the fold state and the shown tab
// are restored from the settings in either mode.
void PreviewPageSimpleSidePanel::onEditorModeChanged() {
  BaseFiltrationTaskEditorForm* window = form();
  VITask* t = task();
  if (!window || !t || !t->currentVariant) return;
  if (window->editorMode() == 0) {
    FilterSettings converted{};
    bool changed = false;
    convertToBeginnerSettings(&converted, &changed);
    // Settings that already fit beginner mode are not stored again and leave no undo entry.
    if (changed) {
      // The history entry takes the settings as they are before the conversion, so it must be
      // pushed before setSettings replaces them.
      t->currentVariant->pushHistory(*t->currentVariant->currentSettings, tr("Undo convert settings to beginner mode"),
                                     tr("Redo convert settings to beginner mode"));
      t->currentVariant->setSettings(converted, false);
    }
  }
  // Read after the possible conversion, so the fold state and tab come from the settings now in
  // force.
  const FilterSettings& s = *t->currentVariant->currentSettings;
  // The earlier value is put back instead of false, so a transfer already in progress around this
  // call stays marked as one.
  const bool was = transferring;
  transferring = true;
  sharpeningGroup->setCollapsed(s.groupStates[180 - 172] != 0);
  selectTabFromSettings(s);
  transferring = was;
}

// Fills the controls from the settings when the data changed, and calls the base handler in every
// case, even without a task or with dataChanged unset.
void PreviewPageSimpleSidePanel::onPresetChanged(VITask* t, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                                 Bool changedFlagChanged) {
  BaseFiltrationTaskEditorForm* window = form();
  const FilterSettings* s = currentSettings();
  if (window && s && window->editorMode() == 0) {
    // The converted record is thrown away; only the flag counts. If the preset holds, say, a
    // non-default mixAmount, the editor moves to mode 1 and the preset keeps its value instead of
    // being reduced to beginner settings.
    FilterSettings scratch{};
    bool changed = false;
    convertToBeginner(*s, &scratch, &changed);
    if (changed) window->setEditorMode(1);
  }
  // Fetched again so the code below does not rely on a pointer obtained before the mode switch.
  s = currentSettings();
  if (dataChanged && s) {
    // Marks the setter calls below as a transfer from settings, so that the change signals they
    // cause can be told from user edits. Controls added here belong between the two assignments.
    transferring = true;
    spatialFilterGroup->setChecked(s->spatialFilterOn);
    luminanceAmountSlider->setFloatValue(s->channelReductionAmounts[0]);
    overallNoiseLevelSlider->setFloatValue(s->overallNoiseLevel);
    sharpeningGroup->setChecked(s->sharpeningOn);
    sharpenFineSlider->setFloatValue(s->frequencySharpeningAmounts[0]);
    sharpenMediumSlider->setFloatValue(s->frequencySharpeningAmounts[1]);
    sharpenLargeSlider->setFloatValue(s->frequencySharpeningAmounts[2]);
    temporalFilterGroup->setChecked(s->temporalFilterOn);
    radiusSlider->setValue(s->temporalRadius);
    dustAndScratchesGroup->setChecked(s->dustAndScratchesOn);
    sharpeningGroup->setCollapsed(s->groupStates[180 - 172] != 0);
    selectTabFromSettings(*s);
    transferring = false;
    // The benchmark gets the new settings before the summary is built, because performanceText
    // draws on the benchmark's description of them; the other way round, the text would show the
    // previous settings.
    if (benchmark) benchmark->setFilterSettings(*s);
    if (settingsSummary) settingsSummary->setText(performanceText(true));
  }
  PreviewPageSidePanel::onPresetChanged(t, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}

// The summary also contains processor information, so it is rebuilt here even though the filter
// settings have not changed.
void PreviewPageSimpleSidePanel::onOptionsChanged() {
  PreviewPageSidePanel::onOptionsChanged();
  if (settingsSummary) settingsSummary->setText(performanceText(true));
}
