/*
 * Extends the simple profile side panel with a lower part that edits the noise profile's levels on
 * an equalizer of three channels by nine levels. Profile changes flow from the task into sliders,
 * level marks and noise bars, while slider edits flow back into the task between beginLevelsChange
 * and endLevelsChange. The updating flag keeps the first path from running while the second is at
 * work. Mark sizes depend on the equalizer's primary series and on the page's selectionLevelIndex,
 * so they are recomputed when either changes. A grey frame turns the three channels into one: only
 * series 1 stays visible, and an edit is written to all three.
 */
#include "ui/pages/profile/profile_page_advanced_side_panel.h"

#include <QAction>
#include <QActionGroup>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "host/task/profile_area_check.h"
#include "host/task/vi_task.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/profile/noise_level_assessment.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/pages/profile/profile_page_advanced_side_panel_lower_part.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/equalizer_widget.h"

namespace {

constexpr int kChannelCount = 3;
constexpr int kLevels = 9;
// Half sizes of the level marks, indexed by markSize(): 2 is added for the primary series and 1
// for the level the selection falls on. A plain mark gets 2, either condition alone gives 3, and
// both together give 4.
constexpr int kMarkSizes[4] = {2, 3, 3, 4};

struct SeriesColors {
  QColor emphasised, plain, barStart, barEnd;
};
// Indexed by channel in the order red, green, blue, the same order as the profile's levels and the
// equalizer's series.
const SeriesColors kSeriesColors[kChannelCount] = {
    {QColor(192, 0, 0), QColor(255, 160, 160), QColor(0, 0, 0), QColor(255, 0, 0)},
    {QColor(0, 128, 0), QColor(160, 192, 160), QColor(0, 0, 0), QColor(0, 255, 0)},
    {QColor(0, 0, 192), QColor(160, 160, 255), QColor(0, 0, 0), QColor(0, 0, 255)},
};
const QColor kLightChannel[kChannelCount] = {QColor(255, 96, 96), QColor(64, 220, 64), QColor(128, 128, 255)};
const QColor kDarkChannel[kChannelCount] = {QColor(192, 0, 0), QColor(0, 96, 0), QColor(0, 0, 192)};

}  // namespace

// Builds the lower part and then points the inherited label members at its labels, so the simple
// panel's code keeps working unchanged on the new widgets. The equalizer is filled with its range,
// series and styles before its signals are connected.
ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel(QWidget* parent) : ProfilePageSimpleSidePanel(parent) {
  simpleQualityMatchGroupBox->hide();

  lowerPart = new ProfilePageAdvancedSidePanelLowerPart(this);
  qualityBox = lowerPart;
  setSmallFontOnChildren(lowerPart, 767);
  deviceNoiseProfileGroupBox->layout()->addWidget(lowerPart);

  channelButtons[0] = lowerPart->rgbButton;
  channelButtons[1] = lowerPart->redButton;
  channelButtons[2] = lowerPart->greenButton;
  channelButtons[3] = lowerPart->blueButton;
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  for (int i = 0; i < 4; ++i) {
    auto* action = new QAction(channelButtons[i]->icon(), QString(), channelButtons[i]);
    action->setToolTip(channelButtons[i]->toolTip());
    action->setCheckable(true);
    action->setChecked(i == 0);
    channelButtons[i]->setDefaultAction(action);
    group->addAction(action);
    // Buttons run all, red, green, blue while series run -1, 0, 1, 2, hence i - 1;
    // setEqPrimarySeries() adds the 1 back to find the button.
    seriesMapper.setMapping(action, i - 1);
    // Uses triggered, which only a user action emits. The setChecked() call in
    // setEqPrimarySeries() therefore does not come back here and start a loop.
    connect(action, &QAction::triggered, &seriesMapper, qOverload<>(&QSignalMapper::map));
  }
  connect(&seriesMapper, &QSignalMapper::mappedInt, this, &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

  EqualizerWidget* eq = lowerPart->equalizer;
  eq->beginUpdate();
  // The scale is the percentage change of a level factor: -100 stands for factor 0, 0 for an
  // unchanged 1.0 and 200 for factor 3.0.
  eq->setMinimum(-100.0);
  eq->setMaximum(200.0);
  eq->setClampToMaximum(false);
  eq->setStep(5.0);
  eq->setSeriesCount(kChannelCount);
  eq->setBandCount(kLevels);
  applyEqualizerAppearance();
  for (int k = 0; k < kChannelCount; ++k) {
    EqualizerSeriesStyle style;
    style.thickColor = kSeriesColors[k].emphasised;
    style.thinColor = kSeriesColors[k].plain;
    style.barStartColor = kSeriesColors[k].barStart;
    style.barEndColor = kSeriesColors[k].barEnd;
    style.editable = 1;
    style.visible = 1;
    eq->setSeriesStyle(k, style);
  }
  eq->endUpdate();
  connect(eq, &EqualizerWidget::valueChanged, this, &ProfilePageAdvancedSidePanel::onEqValueChanged);
  connect(eq, &EqualizerWidget::seriesGraphClicked, this, &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

  // The inherited code reaches the lower part's labels from here on.
  matchLabel->deleteLater();
  matchCaptionLabel->deleteLater();
  qualityLabel->deleteLater();
  matchLabel = lowerPart->matchLabel;
  matchCaptionLabel = lowerPart->matchCaptionLabel;
  qualityLabel = lowerPart->qualityLabel;

  applySelectionColors(lowerPart->matchLabel);
  applySelectionColors(lowerPart->qualityLabel);
  applySelectionColors(lowerPart->fineTuningLabel);

  matchCaptionLabel->setText(QStringLiteral(" "));
  matchLabel->hide();
  lowerPart->noiseLevelSelectionLabel->setText(QStringLiteral("-"));
  // Stays hidden until updateControlsState() finds a ready profile.
  lowerPart->hide();
}

// The page may be absent, in which case only the inherited connections and the viewer mode menu
// are set up.
void ProfilePageAdvancedSidePanel::connectFormSignals() {
  ProfilePageSimpleSidePanel::connectFormSignals();
  ProfilePage* p = profilePage();
  if (p) {
    connect(p, &ProfilePage::eqMeasurementsChanged, this, &ProfilePageAdvancedSidePanel::onEqMeasurementsChanged);
    connect(lowerPart->manualFineTuneButton, &QToolButton::clicked, p, &ProfilePage::fineTune);
    connect(lowerPart->autoCompleteButton, &QToolButton::clicked, p, &ProfilePage::autoComplete);
    connect(lowerPart->undoButton, &QToolButton::clicked, p, &ProfilePage::undoLastMeasurement);
    connect(lowerPart->resetButton, &QToolButton::clicked, p, &ProfilePage::resetEqualizer);
  }
  lowerPart->initViewerModeMenu();
}

// Deliberately empty: calls have no effect in this panel.
void ProfilePageAdvancedSidePanel::setModeCommentVisible(bool) {}

// Without a task, a valid frame index or pixel buffers the answer is false, so the panel falls
// back to its colour layout.
bool ProfilePageAdvancedSidePanel::greyFrame() const {
  VITask* t = task();
  if (!t || t->currentFrameIndex < 0 || t->currentFrameIndex >= VITask::kFrameCount) return false;
  const Image* frame = t->frame(t->currentFrameIndex);
  return frame && frame->hasBuffers && frame->grey;
}

void ProfilePageAdvancedSidePanel::updateControlsState() {
  ProfilePageSimpleSidePanel::updateControlsState();
  const bool ready = profileReady();
  lowerPart->setVisible(ready);
  const bool grey = greyFrame();
  lowerPart->channelButtonsWidget->setVisible(!grey);
  lowerPart->line1Widget->setVisible(!grey);
  bool selection = false;
  if (ProfilePage* p = profilePage(); p && p->view() && p->view()->hasSelection()) {
    const QRect r = p->view()->selectionRect();
    // QRect::right() and bottom() are inclusive, so 1 is added to get the side lengths. A
    // selection from 10 to 25 is 16 pixels wide and just passes; both sides must reach 16, the
    // page's kFineTuneMinimum.
    selection = r.right() - r.left() + 1 >= 16 && r.bottom() - r.top() + 1 >= 16;
  }
  lowerPart->manualFineTuneButton->setEnabled(ready && selection);
  VITask* t = task();
  // Undo depends on the profile's snapshot being valid, not on the selection.
  lowerPart->undoButton->setEnabled(ready && t && t->profile->snapshotValid);
}

// The inherited part runs for every change, but the equalizer is reloaded only when the level data
// changed. The updating test stops a notification that arrives during onEqValueChanged() from
// overwriting the sliders in the middle of an edit.
void ProfilePageAdvancedSidePanel::onProfileChanged(VITask* t, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                                    Bool changedFlagChanged, Bool deviceNameModeChanged) {
  ProfilePageSimpleSidePanel::onProfileChanged(t, dataChanged, nameChanged, loadedFromFile, changedFlagChanged,
                                               deviceNameModeChanged);
  if (!dataChanged || updating || !t || !t->profile) return;
  updating = true;
  if (t->profile->ready) {
    EqualizerWidget* eq = lowerPart->equalizer;
    eq->beginUpdate();
    for (int j = 0; j < kLevels; ++j)
      for (int k = 0; k < kChannelCount; ++k) {
        const NoiseLevelRecord& record = t->profile->levels[k][j];
        // Converts a level factor to the slider's percentage: 1.25 becomes 25 and 0.5 becomes -50.
        // onEqValueChanged() applies the inverse, so both must change together.
        eq->setValue(k, j, (double(record.value) - 1.0) * 100.0);
        setLevelMark(k, j, record);
      }
    eq->endUpdate();
    updateNoiseLevels();
  }
  updating = false;
}

// Writes one slider movement into the task's profile. The other two channels are skipped on a
// colour frame but receive the same value on a grey one, where their sliders are hidden and must
// stay in step with series 1.
void ProfilePageAdvancedSidePanel::onEqValueChanged(int seriesIndex, int index, double, double newValue,
                                                    bool changeInProgress) {
  VITask* t = task();
  if (!t || !t->profile || index < 0 || index >= kLevels) return;
  updating = true;
  t->beginLevelsChange();
  EqualizerWidget* eq = lowerPart->equalizer;
  eq->beginUpdate();
  // Inverse of the conversion in onProfileChanged(): 50 gives 1.5 and -100 gives 0.
  const float value = float(newValue / 100.0 + 1.0);
  // Despite the name this is true on both sides of the range: 250 (factor 3.5) and -120 (factor
  // -0.2) are flagged, while exactly -100 and 200 are not.
  const bool aboveThree = newValue < -100.0 || newValue > 200.0;
  const bool grey = greyFrame();
  for (int k = 0; k < kChannelCount; ++k) {
    if (k != seriesIndex && !grey) continue;
    NoiseLevelRecord* record = t->setProfileLevel(k, index, value, 1, aboveThree ? 1 : 0, 0);
    // The series being moved already shows the new value, so only the others are set.
    if (k != seriesIndex) eq->setValue(k, index, newValue);
    if (record) setLevelMark(k, index, *record);
  }
  eq->endUpdate();
  // Passes false for each step of a drag and true once the movement is finished.
  t->endLevelsChange(!changeInProgress);
  showFineTuning();
  updating = false;
}

void ProfilePageAdvancedSidePanel::showFineTuning() {
  VITask* t = task();
  if (t && t->profile) lowerPart->fineTuningLabel->setValue(roundedPercent(double(t->profile->fineTuneCompleteness())));
}

// With all channels selected the primary series is -1 and matches no channel, so marks are then 2
// or 3. A selectionLevelIndex of -1 likewise matches no level.
int ProfilePageAdvancedSidePanel::markSize(int channel, int level) const {
  const bool primary = lowerPart->equalizer->primarySeries() == channel;
  ProfilePage* p = profilePage();
  const bool current = p && channel >= 0 && channel < kChannelCount && p->selectionLevelIndex[channel] == level;
  return kMarkSizes[(primary ? 2 : 0) + (current ? 1 : 0)];
}

// Takes -1 for all channels or 0 to 2 for a single one, and makes the other series read-only in
// the latter case. On a grey frame -1 is refused, leaving the current choice as it was.
void ProfilePageAdvancedSidePanel::setEqPrimarySeries(int seriesIndex) {
  if (seriesIndex < -1 || seriesIndex >= kChannelCount) return;
  if (greyFrame() && seriesIndex == -1) return;
  EqualizerWidget* eq = lowerPart->equalizer;
  eq->beginUpdate();
  // Must come before the loop, because markSize() reads the primary series back from the
  // equalizer.
  eq->setPrimarySeries(seriesIndex);
  for (int k = 0; k < kChannelCount; ++k) {
    EqualizerSeriesStyle style = eq->seriesStyle(k);
    style.editable = (k == seriesIndex || seriesIndex == -1) ? 1 : 0;
    eq->setSeriesStyle(k, style);
    for (int j = 0; j < kLevels; ++j) {
      EqualizerBandMark mark = eq->bandMark(k, j);
      mark.halfSize = markSize(k, j);
      eq->setBandMark(k, j, mark);
    }
  }
  eq->endUpdate();
  if (QAction* a = channelButtons[seriesIndex + 1]->defaultAction()) a->setChecked(true);
}

void ProfilePageAdvancedSidePanel::onEqMeasurementsChanged() {
  ProfilePage* p = profilePage();
  const ProfileAreaCheck* check = p ? p->selectionCheck() : nullptr;
  QString text = QStringLiteral("-");
  // The noise figure appears only when the analysis is done and the area is large enough for a
  // full size score; otherwise the label keeps the dash.
  if (check && check->done && sampleSizeScore(check->area.width(), check->area.height()) >= 1.0f)
    text = formatNoiseLevel(double(check->noiseMagnitude), 1);
  lowerPart->noiseLevelSelectionLabel->setText(text);
  EqualizerWidget* eq = lowerPart->equalizer;
  eq->beginUpdate();
  for (int k = 0; k < kChannelCount; ++k)
    for (int j = 0; j < kLevels; ++j) {
      EqualizerBandMark mark = eq->bandMark(k, j);
      // Only the size changes here; the colours set by setLevelMark() are kept, as the profile
      // itself has not changed.
      mark.halfSize = markSize(k, j);
      eq->setBandMark(k, j, mark);
    }
  eq->endUpdate();
}

// Switches the equalizer between its colour and grey layouts when the kind of frame changes.
void ProfilePageAdvancedSidePanel::onSrcImageChanged() {
  const bool grey = greyFrame();
  EqualizerWidget* eq = lowerPart->equalizer;
  // The visibility of series 0 doubles as the record of the current layout: shown means colour,
  // hidden means grey. When it already fits the new frame there is nothing to do, and the user's
  // channel choice survives.
  if ((eq->seriesStyle(0).visible != 0) == !grey) return;
  eq->beginUpdate();
  // Visibility first: the grey frame refuses the all-channels index.
  for (int k : {0, 2}) {
    EqualizerSeriesStyle style = eq->seriesStyle(k);
    style.visible = grey ? 0 : 1;
    eq->setSeriesStyle(k, style);
  }
  EqualizerSeriesStyle style = eq->seriesStyle(1);
  style.thickColor = grey ? QColor(0, 0, 0) : kSeriesColors[1].emphasised;
  style.barEndColor = grey ? QColor(255, 255, 255) : kSeriesColors[1].barEnd;
  eq->setSeriesStyle(1, style);
  setEqPrimarySeries(grey ? 1 : -1);
  if (VITask* t = task(); t && t->profile)
    for (int j = 0; j < kLevels; ++j) setLevelMark(1, j, t->profile->levels[1][j]);
  eq->endUpdate();
}

void ProfilePageAdvancedSidePanel::onStylistStyleChanged() {
  ProfilePageSimpleSidePanel::onStylistStyleChanged();
  applySelectionColors(lowerPart->fineTuningLabel);
  applyEqualizerAppearance();
  updateNoiseLevels();
}

// Without a stylist the colours keep the defaults of EqualizerStyle, while spacing and captions
// are still applied.
void ProfilePageAdvancedSidePanel::applyEqualizerAppearance() {
  EqualizerWidget* eq = lowerPart->equalizer;
  EqualizerStyle style;
  const QPalette palette = eq->palette();
  if (applicationStylist) {
    style.gridColor = applicationStylist->graphGridColor(palette);
    style.referenceLineColor = applicationStylist->graphCurveColor(palette);
    style.captionColor = applicationStylist->graphCurveColor2(palette);
    style.dragTextColor = applicationStylist->graphTextColor();
    style.dragHaloColor = applicationStylist->graphBackgroundColor(palette);
  }
  style.gridStep = 50.0;
  // Zero percent is a level factor of 1.0, that is, an unadjusted level.
  style.referenceValue = 0.0;
  style.leftMargin = 2;
  style.topMargin = 4;
  style.rightMargin = 2;
  style.bottomMargin = 4;
  style.spacing = 4;
  style.captionStep = 100.0;
  style.captionFormat = QStringLiteral("%1%");
  style.defaultBarStartColor = QColor(0, 0, 0);
  style.defaultBarEndColor = QColor(255, 255, 255);
  eq->setAppearance(style);
}

// Colours a mark by the state of its level, and the order of the tests matters: a doubtful level
// looks doubtful even when it is also out of range or measured. Yellow is left for levels set
// without a measurement or never measured.
void ProfilePageAdvancedSidePanel::setLevelMark(int channel, int level, const NoiseLevelRecord& record) {
  if (channel < 0 || channel >= kChannelCount) return;
  EqualizerWidget* eq = lowerPart->equalizer;
  const bool grey = greyFrame() && channel == 1;
  const QColor light = grey ? QColor(96, 96, 96) : kLightChannel[channel];
  const QColor dark = grey ? QColor(0, 0, 0) : kDarkChannel[channel];
  EqualizerBandMark mark;
  if (record.doubtful) {
    mark.fillColor = QColor(0, 0, 0);
    mark.outlineColor = QColor(255, 255, 255);
  } else if (record.aboveThree) {
    const QColor grid = eq->appearance().gridColor;
    mark.fillColor = grid;
    mark.outlineColor = grid;
  } else if (!record.setWithoutMeasurement && record.measurementCount > 0) {
    mark.fillColor = light;
    mark.outlineColor = dark;
  } else {
    mark.fillColor = QColor(255, 255, 0);
    mark.outlineColor = dark;
  }
  mark.halfSize = markSize(channel, level);
  eq->setBandMark(channel, level, mark);
}

// Does nothing until the profile is ready, so the labels and bars keep what they last showed.
void ProfilePageAdvancedSidePanel::updateNoiseLevels() {
  VITask* t = task();
  if (!t || !t->profile || !t->profile->ready) return;
  showFineTuning();
  const NoiseLevelSummary levels = t->profile->noiseLevelSummary();
  float top = 0.0f;
  // The largest band becomes the common scale of all five bars, which keeps their lengths
  // comparable: bands of 1, 4, 2, 0.5 and 0 give a top of 4.
  for (float v : levels.bands) top = std::max(top, v);
  HistogramWidget* const bars[5] = {lowerPart->hfHist, lowerPart->mfHist, lowerPart->lfHist, lowerPart->vlfHist,
                                    lowerPart->ulfHist};
  assessFrequencyNoiseLevels(bars, nullptr, levels.bands, 5, top);
  lowerPart->noiseLevelLabel->setText(formatNoiseLevel(double(levels.modelOnly), 1));
}
