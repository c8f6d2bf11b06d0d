// The advanced panel's settings transfer: showing the task's current
// settings in the controls, taking the controls back into a record, the
// fold states, the tuning-assist enabling and highlight, and the rules for
// grey images and the manual frame rate.
#include <QLabel>
#include <QTabBar>
#include <QTextEdit>
#include <cmath>

#include "engine/filter/engine/engine_statics.h"
#include "engine/filter/temporal/temporal_tile_filter.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/benchmark/benchmark.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

// The start value -1 equals neither 0 nor 1, so the first call of updateTuningAssistHighlight
// writes a rule for both tabs, whatever their flags are.
int tuningAssistTabHighlight[2] = {-1, -1};

namespace {

// The assist flag in a record may stay set while its filter is off, so it counts only together
// with the switches above it. With temporalFilterOn false and noiseLevelTuningAssistOn true the
// result is false.
bool noiseLevelAssistActive(const FilterSettings& s) { return s.temporalFilterOn && s.noiseLevelTuningAssistOn; }
bool slowShutterAssistActive(const FilterSettings& s) {
  return s.temporalFilterOn && s.slowShutterOn && s.slowShutterTuningAssistOn;
}
// While this holds, the spatial controls show tuningAssistSettings instead of the record.
// showSettings and updateSettingsFromControls must agree on that, or the assist's values would be
// stored as the user's own.
bool temporalAssistActive(const FilterSettings& s) { return noiseLevelAssistActive(s) || slowShutterAssistActive(s); }

// The spatial quality mode the engine uses for the record.
int effectiveQualityMode(const FilterSettings& s) {
  return temporalAssistActive(s) ? tuningAssistSettings.spatialQualityMode : s.spatialQualityMode;
}

// The offset counts bytes from the start of the record and is not range checked. It must lie
// inside FilterSettings and point at a field one byte wide, since a write changes exactly that
// byte.
uint8_t& byteAt(FilterSettings& s, int offset) { return reinterpret_cast<uint8_t*>(&s)[offset]; }
uint8_t byteAt(const FilterSettings& s, int offset) { return reinterpret_cast<const uint8_t*>(&s)[offset]; }

}  // namespace

// ---- settings to controls

void PreviewPageAdvancedSidePanel::showSettings(const FilterSettings& t) {
  // From here the controls are written by code, not by the user. The mark stays set until the fold
  // states and the tab have been restored as well.
  transferring = true;
  BaseFiltrationTaskEditorForm* window = form();

  temporalFilterGroup->setChecked(t.temporalFilterOn);
  temporalQualityChoice->setCurrentAction(int(t.temporalQualityMode), -1);
  // The slider gets the effective strength rather than the stored temporalAmount, so the two can
  // differ. That is why updateSettingsFromControls does not read this slider back while an assist
  // flag is set.
  temporalAmountSlider->setFloatValue(effectiveTemporalStrength(t));
  radiusSlider->setValue(t.temporalRadius);
  noiseLevelAssistGroup->setChecked(t.noiseLevelTuningAssistOn);
  temporalNoiseLevelSlider->setFloatValue(t.temporalNoiseLevel);
  adaptCheck->setChecked(t.adaptToChangingNoise);
  dustAndScratchesGroup->setChecked(t.dustAndScratchesOn);
  dustModeChoice->setCurrentAction(t.dustAndScratchesMode, -1);
  dustThresholdSlider->setFloatValue(t.dustAndScratchesThreshold);
  dustAmountSlider->setFloatValue(t.dustAndScratchesAmount);

  // Without a form the distance falls back to 1. The warning gets a height only when the radius is
  // smaller than the distance: with distance 3, radius 2 shows it and radius 3 folds it to 0.
  const int distance = window ? window->distinctFrameDistance(t) : 1;
  dustWarningHolder->hide();
  dustWarningHolder->setGroupHeight(t.dustAndScratchesOn && t.temporalRadius < distance ? dustWarningLabel->height() : 0);
  dustWarningHolder->show();

  slowShutterGroup->setChecked(t.slowShutterOn);
  slowShutterAssistGroup->setChecked(t.slowShutterTuningAssistOn);
  slowShutterModeChoice->setCurrentAction(t.slowShutterMode, -1);
  frameRateSlider->setFloatValue(t.slowShutterFrameRate);
  estimatedFrameRateValue->setText(QString::number(window ? window->distinctFrameRatioPercent() : 100) +
                                   QStringLiteral("%"));

  // The same test as for dust, but against the progressive distance, so one warning can be visible
  // without the other.
  const int progressive = window ? window->distinctFrameDistanceProgressive(t) : 1;
  slowShutterWarningHolder->hide();
  slowShutterWarningHolder->setGroupHeight(
      t.slowShutterOn && t.temporalRadius < progressive ? slowShutterWarningLabel->height() : 0);
  slowShutterWarningHolder->show();

  frameRateHolder->hide();
  // Mode 0 is the manual rate, the only one with a text row. The holder then reaches down to the
  // label's bottom edge: a label at y 40 with height 16 gives 56.
  if (t.slowShutterMode != 0) {
    frameRateHolder->setGroupHeight(0);
  } else {
    frameRateTextLabel->setText(frameRateText(t.slowShutterFrameRate));
    frameRateHolder->setGroupHeight(frameRateTextLabel->y() + frameRateTextLabel->height());
  }
  frameRateHolder->show();

  // An active temporal assist replaces the whole spatial source, not single fields. The record t
  // keeps its own spatial values and they return to the controls on the first showing after the
  // assist has ended.
  const FilterSettings& b = temporalAssistActive(t) ? tuningAssistSettings : t;
  spatialFilterGroup->setChecked(b.spatialFilterOn);
  spatialQualityChoice->setCurrentAction(effectiveQualityMode(t), -1);
  filterAssistGroup->setChecked(b.filterTuningAssistOn);
  filterAssistAmountSlider->setFloatValue(b.tuneAssistAmount);
  // Under the filter assist the single assist amount stands in for all three channels and the five
  // frequencies go to 1. With an amount of 0.6 the sliders show 0.6, 0.6, 0.6 and five times 1.0,
  // while the stored amounts stay as they were.
  for (int c = 0; c < 3; ++c)
    amountChannelSliders[c]->setFloatValue(b.filterTuningAssistOn ? b.tuneAssistAmount : b.channelReductionAmounts[c]);
  for (int f = 0; f < 5; ++f)
    amountFrequencySliders[f]->setFloatValue(b.filterTuningAssistOn ? 1.0f : b.frequencyReductionAmounts[f]);
  // This one takes t, not b, so the level shown comes from the task's own record even while the
  // other spatial controls show tuningAssistSettings.
  overallNoiseLevelSlider->setFloatValue(FilterSettings::effectiveNoiseLevel(t));
  for (int c = 0; c < 3; ++c) noiseLevelChannelSliders[c]->setFloatValue(b.channelNoiseLevels[c]);
  for (int f = 0; f < 5; ++f) noiseLevelFrequencySliders[f]->setFloatValue(b.frequencyNoiseLevels[f]);
  artifactGroup->setChecked(b.artifactRemovalOn);
  dotsSlider->setFloatValue(b.dotsRemovalThreshold);
  linesSlider->setFloatValue(b.linesRemovalThreshold);
  for (int f = 0; f < 3; ++f) artifactFrequencySliders[f]->setFloatValue(b.artifactThresholds[f]);
  edgeSmoothingGroup->setChecked(b.edgeSmoothingOn);
  for (int f = 0; f < 3; ++f) edgeSmoothingSliders[f]->setFloatValue(b.edgeSmoothingAmounts[f]);
  sharpeningGroup->setChecked(b.sharpeningOn);
  preventOverSharpeningCheck->setChecked(b.haloFreeSharpening);
  for (int c = 0; c < 3; ++c) sharpeningChannelSliders[c]->setFloatValue(b.channelSharpeningAmounts[c]);
  for (int f = 0; f < 3; ++f) sharpeningFrequencySliders[f]->setFloatValue(b.frequencySharpeningAmounts[f]);

  // The mix values also come from t, because no assist replaces them. They can therefore be read
  // back in every state.
  mixGroupFlat->setChecked(t.mixWithOriginalOn);
  mixAmountSlider->setFloatValue(t.mixAmount);
  for (int c = 0; c < 3; ++c) mixChannelSliders[c]->setFloatValue(t.channelMixAmounts[c]);

  restoreGroupFoldStates(t);
  selectTabFromSettings(t);
  // The transfer ends before the benchmark and the summary are updated, so both work from a
  // finished panel. Either pointer may be null.
  transferring = false;

  if (benchmark) benchmark->setFilterSettings(t);
  if (settingsSummary) settingsSummary->setText(performanceText(false));
}

// The controls are filled before the base class reacts, and the enabling comes last because it
// reads the check states of the group boxes. A change of name alone leaves the controls untouched
// but still renews the enabling.
void PreviewPageAdvancedSidePanel::onPresetChanged(VITask* t, Bool dataChanged, Bool nameChanged,
                                                   Bool loadedFromFile, Bool changedFlagChanged) {
  const FilterSettings* s = currentSettings();
  if (dataChanged && s) showSettings(*s);
  PreviewPageSidePanel::onPresetChanged(t, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
  applyTuningAssistEnabling();
}

// Works from the controls, not from the record, so showSettings has to run first when the data
// changed. Each assist passes its own reason object, which keeps a group held by one assist apart
// from the same group's release by another.
void PreviewPageAdvancedSidePanel::applyTuningAssistEnabling() {
  const bool nl = temporalFilterGroup->isChecked() && noiseLevelAssistGroup->isChecked();
  const bool ss =
      temporalFilterGroup->isChecked() && slowShutterGroup->isChecked() && slowShutterAssistGroup->isChecked();
  // While a temporal assist is active these two boxes show tuningAssistSettings, so this flag then
  // follows that record and not the task's.
  const bool sp = spatialFilterGroup->isChecked() && filterAssistGroup->isChecked();

  // The shutter flag goes before the noise flag. All the parameters are bool, so a swapped order
  // would still compile.
  updateTuningAssistHighlight(ss, nl, sp, false);

  // The calls below run for both states. Skipping them when the assist is off would leave the
  // groups disabled after it ends.
  QObject* reason = &noiseLevelAssistReason;
  bool enabled = !nl;
  temporalFilterGroup->setHeaderControlsEnabled(reason, enabled);
  temporalQualityHolder->setContentsEnabled(reason, enabled, true);
  radiusHolder->setContentsEnabled(reason, enabled, true);
  // The noise level assist locks only the three temporal amount controls of this group, whereas
  // the slow shutter assist below locks its whole contents.
  advancedSettingsGroup->setControlsEnabled({temporalAmountName, temporalAmountSlider, temporalAmountValue}, reason,
                                            enabled);
  dustAndScratchesGroup->setContentsEnabled(reason, enabled, true);
  slowShutterGroup->setContentsEnabled(reason, enabled, true);
  adaptHolder->setContentsEnabled(reason, enabled, true);

  reason = &slowShutterAssistReason;
  enabled = !ss;
  temporalFilterGroup->setHeaderControlsEnabled(reason, enabled);
  temporalQualityHolder->setContentsEnabled(reason, enabled, true);
  advancedSettingsGroup->setContentsEnabled(reason, enabled, true);
  dustAndScratchesGroup->setContentsEnabled(reason, enabled, true);
  adaptHolder->setContentsEnabled(reason, enabled, true);
  // Only the header is locked under this reason; the contents of the slow shutter group get no
  // call here.
  slowShutterGroup->setHeaderControlsEnabled(reason, enabled);

  // A temporal assist locks the spatial tab, the filter assist locks the temporal one, and any of
  // the three locks the general tab. With only the filter assist on, tab 1 alone stays enabled.
  filterSettingsTabs->setTabEnabled(0, !sp);
  filterSettingsTabs->setTabEnabled(1, !nl && !ss);
  filterSettingsTabs->setTabEnabled(2, !nl && !ss && !sp);

  reason = &filterAssistReason;
  enabled = !sp;
  spatialFilterGroup->setHeaderControlsEnabled(reason, enabled);
  amountGroup->setContentsEnabled(reason, enabled, true);
  sharpeningGroup->setContentsEnabled(reason, enabled, true);
}

// ---- controls to settings

bool PreviewPageAdvancedSidePanel::updateSettingsFromControls(FilterSettings* settings) {
  // The switches have change flags of their own because the guards below need to know what was
  // flipped in this very call, not just that something changed. The pointer must not be null.
  FilterSettings& s = *settings;
  bool changed = false, temporalFlag = false, noiseAssistFlag = false, slowShutterFlag = false,
       shutterAssistFlag = false, filterAssistFlag = false;

  assignIfDifferent(s.temporalFilterOn, temporalFilterGroup->isChecked(), temporalFlag);
  assignIfDifferent(s.temporalQualityMode, temporalQualityChoice->currentAction(), changed);
  assignIfDifferent(s.temporalRadius, radiusSlider->value(), changed);

  assignIfDifferent(s.noiseLevelTuningAssistOn, noiseLevelAssistGroup->isChecked(), noiseAssistFlag);
  // Switching the temporal filter off also ends a running noise level assist, though its own flag
  // did not change. The controls still show the assist's values at this moment, so it is treated
  // as an assist change and the spatial fields are not read in this pass.
  if (s.noiseLevelTuningAssistOn && !s.temporalFilterOn && temporalFlag) noiseAssistFlag = true;

  assignIfDifferent(s.temporalNoiseLevel, temporalNoiseLevelSlider->floatValue(), changed);
  assignIfDifferent(s.dustAndScratchesOn, dustAndScratchesGroup->isChecked(), changed);
  assignIfDifferent(s.dustAndScratchesMode, dustModeChoice->currentAction(), changed);
  assignIfDifferent(s.dustAndScratchesThreshold, dustThresholdSlider->floatValue(), changed);
  assignIfDifferent(s.dustAndScratchesAmount, dustAmountSlider->floatValue(), changed);

  assignIfDifferent(s.slowShutterOn, slowShutterGroup->isChecked(), slowShutterFlag);
  assignIfDifferent(s.slowShutterTuningAssistOn, slowShutterAssistGroup->isChecked(), shutterAssistFlag);
  // The slow shutter assist has two switches above it. It ends when slow shutter goes off, or when
  // the temporal filter goes off while slow shutter is on.
  if (s.slowShutterTuningAssistOn &&
      ((!s.slowShutterOn && slowShutterFlag) || (s.slowShutterOn && !s.temporalFilterOn && temporalFlag)))
    shutterAssistFlag = true;

  // The amount is read only if no temporal assist is set or was just changed; otherwise the slider
  // may hold the derived strength and would overwrite the stored amount.
  if (!shutterAssistFlag && !(s.slowShutterOn && s.slowShutterTuningAssistOn) && !noiseAssistFlag &&
      !s.noiseLevelTuningAssistOn)
    assignIfDifferent(s.temporalAmount, temporalAmountSlider->floatValue(), changed);

  assignIfDifferent(s.slowShutterMode, slowShutterModeChoice->currentAction(), changed);
  assignIfDifferent(s.slowShutterFrameRate, frameRateSlider->floatValue(), changed);
  assignIfDifferent(s.adaptToChangingNoise, adaptCheck->isChecked(), changed);

  // A set assist flag blocks only while its parent switches are on, but a change in this pass
  // always blocks. With slow shutter off for some time and its assist flag still set, the result
  // is true, as the controls already show the record's own values.
  const bool shutterClear = (s.temporalFilterOn && s.slowShutterOn) ? !shutterAssistFlag && !s.slowShutterTuningAssistOn
                                                                    : !shutterAssistFlag;
  const bool noiseClear = s.temporalFilterOn ? !noiseAssistFlag && !s.noiseLevelTuningAssistOn : !noiseAssistFlag;
  // Reading the spatial controls in any other state would copy tuningAssistSettings into the
  // user's record.
  if (shutterClear && noiseClear) {
    assignIfDifferent(s.spatialFilterOn, spatialFilterGroup->isChecked(), changed);
    assignIfDifferent(s.spatialQualityMode, spatialQualityChoice->currentAction(), changed);
    assignIfDifferent(s.filterTuningAssistOn, filterAssistGroup->isChecked(), filterAssistFlag);
    assignIfDifferent(s.tuneAssistAmount, filterAssistAmountSlider->floatValue(), changed);
    // The amount sliders mirror the assist until they are filled again. If the assist at 0.6 was
    // just switched off, they still stand at 0.6 and 1.0, and the raised flag keeps those numbers
    // out of the stored amounts.
    if (!filterAssistFlag && !s.filterTuningAssistOn) {
      for (int c = 0; c < 3; ++c)
        assignIfDifferent(s.channelReductionAmounts[c], amountChannelSliders[c]->floatValue(), changed);
      for (int f = 0; f < 5; ++f)
        assignIfDifferent(s.frequencyReductionAmounts[f], amountFrequencySliders[f]->floatValue(), changed);
    }
    for (int c = 0; c < 3; ++c)
      assignIfDifferent(s.channelNoiseLevels[c], noiseLevelChannelSliders[c]->floatValue(), changed);
    for (int f = 0; f < 5; ++f)
      assignIfDifferent(s.frequencyNoiseLevels[f], noiseLevelFrequencySliders[f]->floatValue(), changed);
    assignIfDifferent(s.artifactRemovalOn, artifactGroup->isChecked(), changed);
    assignIfDifferent(s.dotsRemovalThreshold, dotsSlider->floatValue(), changed);
    assignIfDifferent(s.linesRemovalThreshold, linesSlider->floatValue(), changed);
    for (int f = 0; f < 3; ++f)
      assignIfDifferent(s.artifactThresholds[f], artifactFrequencySliders[f]->floatValue(), changed);
    assignIfDifferent(s.edgeSmoothingOn, edgeSmoothingGroup->isChecked(), changed);
    for (int f = 0; f < 3; ++f)
      assignIfDifferent(s.edgeSmoothingAmounts[f], edgeSmoothingSliders[f]->floatValue(), changed);
    assignIfDifferent(s.sharpeningOn, sharpeningGroup->isChecked(), changed);
    assignIfDifferent(s.haloFreeSharpening, preventOverSharpeningCheck->isChecked(), changed);
    for (int c = 0; c < 3; ++c)
      assignIfDifferent(s.channelSharpeningAmounts[c], sharpeningChannelSliders[c]->floatValue(), changed);
    for (int f = 0; f < 3; ++f)
      assignIfDifferent(s.frequencySharpeningAmounts[f], sharpeningFrequencySliders[f]->floatValue(), changed);
  }

  // While the noise level assist runs the header slider shows the temporal
  // level, and that shown value is what lands here.
  assignIfDifferent(s.overallNoiseLevel, overallNoiseLevelSlider->floatValue(), changed);
  assignIfDifferent(s.mixWithOriginalOn, mixGroupFlat->isChecked(), changed);
  assignIfDifferent(s.mixAmount, mixAmountSlider->floatValue(), changed);
  for (int c = 0; c < 3; ++c) assignIfDifferent(s.channelMixAmounts[c], mixChannelSliders[c]->floatValue(), changed);

  // The separate flags have to be joined here, or flipping just one switch would be reported as no
  // change.
  return changed || temporalFlag || noiseAssistFlag || slowShutterFlag || shutterAssistFlag || filterAssistFlag;
}

// ---- fold states

void PreviewPageAdvancedSidePanel::storeGroupFoldStates(FilterSettings* settings) {
  // Group i belongs to foldStateOffsets[i], so the order of foldGroups and of the table must
  // change together, and the list may not grow beyond the table's 17 entries.
  const QList<CollapsibleGroupBox*> groups = foldGroups();
  for (int i = 0; i < groups.size(); ++i) byteAt(*settings, foldStateOffsets[i]) = groups[i]->isCollapsed() ? 1 : 0;
}

// Any nonzero byte counts as collapsed, although storing writes only 0 or 1.
void PreviewPageAdvancedSidePanel::restoreGroupFoldStates(const FilterSettings& settings) {
  const QList<CollapsibleGroupBox*> groups = foldGroups();
  for (int i = 0; i < groups.size(); ++i) groups[i]->setCollapsed(byteAt(settings, foldStateOffsets[i]) != 0);
}

// ---- state of the controls

void PreviewPageAdvancedSidePanel::updateControlsState() {
  PreviewPageSidePanel::updateControlsState();
  const FilterSettings* s = currentSettings();
  VITask* t = task();
  // An image counts as grey only once its buffers exist. Without a task or buffers the chroma
  // controls are treated as for a colour image.
  const bool grey = t && t->workingImage.hasBuffers && t->workingImage.grey;
  // Without settings the rate controls stay available, as in manual mode.
  const bool manual = !s || s->slowShutterMode == 0;
  // The panel itself is the reason here, distinct from the three assist reasons, so this rule and
  // the assists can hold the same controls independently.
  frameRateHolder->setControlsEnabled({frameRateName, frameRateSlider, frameRateValue}, this, manual);
  auto chromaRows = [](QLabel* const* names, DoubleClickableLabel* const* icons, PreciseSlider* const* sliders,
                       EditableLabel* const* values) {
    QList<QWidget*> list;
    // Starts at 1 because row 0 is not chroma and stays usable for grey images. Two rows of four
    // give at most eight widgets.
    for (int c = 1; c < 3; ++c) list << names[c] << icons[c] << sliders[c] << values[c];
    // Labels or icons that were not created are null in the arrays and must not reach
    // setControlsEnabled.
    list.removeAll(nullptr);
    return list;
  };
  noiseLevelGroup->setControlsEnabled(
      chromaRows(noiseLevelChannelNames, noiseLevelChannelIcons, noiseLevelChannelSliders, noiseLevelChannelValues),
      this, !grey);
  amountChromaGroup->setContentsEnabled(this, !grey, true);
  sharpeningChannelsGroup->setControlsEnabled(chromaRows(sharpeningChannelNames, sharpeningChannelIcons,
                                                         sharpeningChannelSliders, sharpeningChannelValues),
                                              this, !grey);
  mixGroup->setControlsEnabled(chromaRows(mixChannelNames, mixChannelIcons, mixChannelSliders, mixChannelValues), this,
                               !grey);
}

// Renews only the folds and the selected tab, not the values. The earlier transfer mark is put
// back at the end, so a call made during a running transfer does not end it.
void PreviewPageAdvancedSidePanel::onEditorModeChanged() {
  const FilterSettings* s = currentSettings();
  if (!s) return;
  const bool was = transferring;
  transferring = true;
  restoreGroupFoldStates(*s);
  selectTabFromSettings(*s);
  transferring = was;
}

void PreviewPageAdvancedSidePanel::onStylistStyleChanged() {
  PreviewPageSidePanel::onStylistStyleChanged();
  const FilterSettings* s = currentSettings();
  if (!s) return;
  // Forced, because a new style can change the colours while the assist flags stay the same, and
  // the cached tab states would then suppress the update.
  updateTuningAssistHighlight(s->temporalFilterOn && s->slowShutterOn && s->slowShutterTuningAssistOn,
                              s->temporalFilterOn && s->noiseLevelTuningAssistOn, s->filterTuningAssistOn, true);
}

void PreviewPageAdvancedSidePanel::onOptionsChanged() {
  PreviewPageSidePanel::onOptionsChanged();
  if (settingsSummary) settingsSummary->setText(performanceText(false));
}

// The flags a, b and c stand for the slow shutter, noise level and filter assists, in that order.
void PreviewPageAdvancedSidePanel::updateTuningAssistHighlight(bool a, bool b, bool c, bool force) {
  QPalette palette = this->palette();
  // Changes a local copy, so the panel's own palette stays as it is. Without a stylist the
  // highlight is the panel's ordinary window text colour.
  if (applicationStylist) applicationStylist->applyHighlightLinkPalette(palette);
  const QColor highlight = palette.color(QPalette::Active, QPalette::WindowText);

  // Pairs each group with the assists that colour it. With only the slow shutter assist on, the
  // temporal group, the radius holder and the slow shutter group are coloured and the other seven
  // are reset.
  const std::pair<SidePanelGroupBox*, bool> groups[] = {
      {temporalFilterGroup, a || b}, {spatialFilterGroup, c}, {radiusHolder, a},       {advancedSettingsGroup, b},
      {slowShutterGroup, a},         {spatialQualityHolder, c}, {filterAssistGroup, c}, {noiseLevelGroup, c},
      {artifactGroup, c},            {edgeSmoothingGroup, c}};
  for (const auto& [group, flag] : groups) {
    // When forced, the old colours are dropped first, even for a group that is coloured again
    // right after.
    if (force) group->resetContentsColors();
    if (flag)
      group->setContentsColors(palette);
    else
      group->resetContentsColors();
  }

  QString sheet;
  const bool flags[2] = {a || b, c};
  // The second selector finds the middle tab as the one neither first nor last, which is unique
  // only while there are exactly three tabs.
  const char* const selectors[2] = {"QTabBar::tab:first", "QTabBar::tab:!first:!last"};
  for (int i = 0; i < 2; ++i) {
    int& cached = tuningAssistTabHighlight[i];
    // A rule is added only when the state differs from the cached one or the call is forced. A tab
    // going from 1 to 0 gets an empty rule, which carries no colour.
    if (flags[i] && (force || cached != 1)) {
      sheet += QStringLiteral("%1{ color: %2; }").arg(QLatin1String(selectors[i]), colorToRgbString(highlight));
      cached = 1;
    } else if (!flags[i] && (force || cached != 0)) {
      sheet += QStringLiteral("%1{ }").arg(QLatin1String(selectors[i]));
      cached = 0;
    }
  }
  // If neither tab changed, the text is empty and the tab widget is not restyled.
  if (!sheet.isEmpty()) filterSettingsTabs->setStyleSheet(sheet);
}
