/*
 * Builds the filter settings panel in code: a temporal, a spatial and a general tab, each filled
 * by its own builder with groups, sliders and combo boxes. A control is tied to its setting by the
 * address of a field in the global default settings. The builder calls write the created widgets
 * into member pointers, which later calls use as parents, so a group has to be built before its
 * contents. The constructor runs the builders first and then makes the connections that need their
 * widgets. Four viewer-mode menus, shared by the icon labels, pass the chosen mode to the editor
 * page and follow its changes.
 */
#include "ui/pages/preview_page_advanced_side_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "host/task/vi_task.h"
#include "ui/dialogs/benchmark/vv_benchmark.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/common_editor_page.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/draggable_scroll_area.h"
#include "ui/widgets/editable_label.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/link_labels.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

// Field addresses such as &d.temporalAmount point into this one global object, not into a copy or
// the active preset. They tell a builder which setting a control stands for, so a control must get
// the address of its own field even where two settings have the same type and range.
FilterSettings& d = defaultFilterSettings;

// Group flags of the builders.
constexpr unsigned kBold = 0x01, kFold = 0x02, kCheck = 0x04, kReset = 0x08, kFoldIcon = 0x10, kBeginFinish = 0x20;
// Equals 0x1A. With kBold it becomes 0x1B, and with kCheck as well 0x1F, the value used for groups
// that can be both folded and switched on or off.
constexpr unsigned kFoldGroup = kFold | kReset | kFoldIcon;

// Rows are numbered from 1 by the callers of tip(), so inserting a row in the middle changes the
// legend of each later number. The first string of a row describes high or positive values, the
// second low or negative ones. Both are read as Latin-1, so the texts have to stay within that
// character set.
const char* const kLegends[11][2] = {
    {"- high values -> more reduction of detected noise", "- low values  -> less reduction of detected noise"},
    {"- positive values  -> more image elements are considered noise",
     "- negative values -> fewer image elements are considered noise"},
    {"- higher values  -> more temporal noise reduction, less attention to details",
     "- lower values  -> less temporal noise reduction, more attention to details"},
    {"- higher values  -> more aggressive filtration, less attention to details",
     "- lower values  -> less aggressive filtration, better preserving details"},
    {"- high values -> more reduction of detected dust and scratches",
     "- low values  -> less reduction of detected dust and scratches"},
    {"- positive values  -> more dots are considered noise", "- negative values -> fewer dots are considered noise"},
    {"- positive values  -> more lines are considered noise", "- negative values -> fewer lines are considered noise"},
    {"- positive values  -> more dots and lines are considered noise",
     "- negative values -> fewer dots and lines are considered noise"},
    {"- high values -> more smoothing of edges", "- low values  -> less smoothing, keep edges rough"},
    {"- high values -> more sharpening", "- low values  -> less sharpening"},
    {"- high values -> more of filter effect, less of original frame",
     "- low values  -> less of filter effect, more of original frame"},
};

// A first line followed by a two-line legend (1..11).
QString tip(const QString& first, int legend) {
  // The row index is legend - 1: tip(text, 3) takes kLegends[2], the temporal noise reduction
  // pair. The number is not checked, so 0 or 12 would read outside the table. The result has three
  // lines when first is a single line.
  return first + QLatin1Char('\n') + QString::fromLatin1(kLegends[legend - 1][0]) + QLatin1Char('\n') +
         QString::fromLatin1(kLegends[legend - 1][1]);
}

// The index order luminance, Cr, Cb is shared by the icon names below, the per-channel settings
// arrays, the per-channel widget arrays and channelMenus in menuOfIconLabel(). Reordering one of
// them alone would put a label on the wrong setting.
const QString kChannels[3] = {QStringLiteral("Luminance"), QStringLiteral("Cr"), QStringLiteral("Cb")};
const QString kChannelIcons[3] = {QStringLiteral("ChannelY.png"), QStringLiteral("ChannelCr.png"),
                                  QStringLiteral("ChannelCb.png")};
// Lower-case words for tooltips, joined directly to a suffix: kBands[3] + "-frequency component"
// gives "very low-frequency component". The five band tables share this index, from high to ultra
// low, and loops over three bands use just the first three entries.
const QString kBands[5] = {QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low"),
                           QStringLiteral("very low"), QStringLiteral("ultra low")};
// These are the visible slider captions, where the short "Mid" stands for what the tooltips call
// "medium".
const QString kBandNames[5] = {QStringLiteral("High"), QStringLiteral("Mid"), QStringLiteral("Low"),
                               QStringLiteral("Very Low"), QStringLiteral("Ultra Low")};
// Prefixes for the setting names passed with the sliders: kBandUndo[1] + " Noise Level" gives "Mid
// Freq Noise Level". The suffix brings its own leading space.
const QString kBandUndo[5] = {QStringLiteral("High Freq"), QStringLiteral("Mid Freq"), QStringLiteral("Low Freq"),
                              QStringLiteral("Very Low Freq"), QStringLiteral("Ultra Low Freq")};
const QString kFreqIcons[5] = {QStringLiteral("HFImage.png"), QStringLiteral("MFImage.png"),
                               QStringLiteral("LFImage.png"), QStringLiteral("VLFImage.png"),
                               QStringLiteral("ULFImage.png")};
// Tooltips of the band icons, used for both the reduction amounts and the noise levels. The
// artifact, edge and sharpening sliders have their own example texts, because their icons show
// something else.
const QString kGrainExamples[5] = {
    QStringLiteral("Example of high-frequency noise / fine grain"),
    QStringLiteral("Example of medium-frequency noise / medium-size grain"),
    QStringLiteral("Example of low-frequency noise / large-size grain"),
    QStringLiteral("Example of very low-frequency noise / very large-size grain"),
    QStringLiteral("Example of ultra low-frequency noise / ultra large-size grain")};

// Shared by the Dust and Scratches and the Slow Shutter warning. It names neither filter, so the
// tooltip on each warning's container says which one needs the larger radius.
const QString kWarningText = QStringLiteral("Temporal Radius is too small for current settings");

}  // namespace

// Has 17 entries, as many as foldGroups() returns. A group added to just one of the two places
// leaves the counts unequal.
const int PreviewPageAdvancedSidePanel::foldStateOffsets[17] = {172, 173, 174, 175, 176, 180, 181, 182, 183,
                                                                184, 185, 240, 241, 242, 243, 244, 288};

// The order matters: the builders create the widgets that the connections, the drag filters and
// the font pass then work on. Moving one of those steps above the builders would make it run on
// pointers not yet filled in or on empty tabs.
PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel(QWidget* parent) : PreviewPageSidePanel(parent) {
  // When the global options do not exist, the benchmark is created with engine variant 0 instead
  // of reading through a null pointer.
  installBenchmark(new VVBenchmark(globalOptions ? globalOptions->engineVariant : 0, true));
  buildTemporalTab();
  buildSpatialTab();
  buildGeneralTab();
  buildViewerModeMenus();
  // Both buttons are created by addPerformanceBlock() at the end of buildGeneralTab(), so they
  // cannot be connected before that builder has run.
  connect(checkSpeedButton, &QAbstractButton::clicked, this, &PreviewPageAdvancedSidePanel::measureButtonClick);
  connect(preferencesButton, &QAbstractButton::clicked, this, &PreviewPageAdvancedSidePanel::optimizeButtonClick);

  temporalModeCommentLabel->hide();
  spatialModeCommentLabel->hide();
  performanceModeCommentLabel->hide();
  // Runs once per tab after the contents are complete, so the filters and scroll buttons are set
  // up for areas that already hold their controls.
  for (int tab = 0; tab < 3; ++tab) {
    area(tab)->installDragFilters();
    updateScrollButtons(area(tab));
  }
  addTopContentsMargin(filterSettingsGroupBox, 4);
  // Last step, so that the controls created by the three builders are already among the children
  // it walks over.
  setSmallFontOnChildren(this, 0x3FF);
}

// The translators are created with new in the temporal and spatial builders and handed to the
// combo boxes as plain pointers; the panel keeps the ownership. A further translator made in a
// builder needs its own delete here. The widgets need none, since Qt deletes children with their
// parent.
PreviewPageAdvancedSidePanel::~PreviewPageAdvancedSidePanel() {
  delete temporalQualityBinder;
  delete dustModeBinder;
  delete slowShutterModeBinder;
  delete spatialQualityBinder;
}

// The qualified name is needed because the form's member is named like this method, and inside the
// class the plain name would find the method instead of the widget.
FileNameEditWithPopup* PreviewPageAdvancedSidePanel::presetNameEdit() {
  return Ui::previewPageSidePanel::presetNameEdit;
}

// Returns the percentages at which the Frame Rate slider may stop: the fractions j/k with k up to
// 5, which are the typical repeat patterns, plus a few round values. The result is sorted and free
// of duplicates: 0, 10, 20, 25, 30, 33, 40, 50, 60, 67, 70, 75, 80, 90, 100.
QVector<int> PreviewPageAdvancedSidePanel::slowShutterPositions() {
  // Values that no fraction with a denominator up to 5 yields; 0 belongs here because j starts at
  // 1.
  QVector<int> set = {0, 10, 30, 70, 90};
  // Each fraction is rounded to a whole percentage by adding 0.5 and truncating: 1/3 gives 33.33,
  // then 33.83, then 33, while 2/3 gives 66.67, then 67.17, then 67.
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= k; ++j) set.append(int(std::trunc(100.0f * float(j) / float(k) + 0.5f)));
  // Sorting has to come first, because std::unique drops only equal neighbours. 50 arises from 1/2
  // and 2/4, and 100 once for each k, so the 20 collected values shrink to 15.
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// Takes the rate as a fraction from 0 to 1 and describes the share of repeated frames, not the
// rate itself. The two end texts need exactly 0 or 1; a value just below 1, such as 0.996, falls
// through and reads as 0% of repeated frames.
QString PreviewPageAdvancedSidePanel::frameRateText(float rate) {
  if (rate == 0.0f) return QStringLiteral("Zero speed, all frames are the same");
  if (rate == 1.0f) return QStringLiteral("Full speed, no repeated frames");
  // Rounds to the nearest whole percentage: a rate of 0.33 leaves 0.67, which becomes 67.5 and is
  // cut to 67.
  const float repeated = std::trunc((1.0f - rate) * 100.0f + 0.5f);
  return QStringLiteral("Reduced speed, %1% of repeated frames").arg(int(repeated));
}

// ---- temporal tab

void PreviewPageAdvancedSidePanel::buildTemporalTab() {
  SidePanelScrollArea* a = area(0);
  QWidget* tab = a->widget();
  a->setWindowTitle(tr("Temporal settings"));

  // The call stores the new box in temporalFilterGroup, and the following calls pass that member
  // by value as their parent. Pulling a nested call above this one would hand it a pointer that is
  // not yet set.
  a->addFlatPanelGroupBox(tab, &temporalFilterGroup, tr("Temporal Filter"), QString(), tr("Enable Temporal Filter"),
                          kBold | kCheck | kReset, &d.temporalFilterOn, 0);
  a->addContainerGroupBox(temporalFilterGroup, &temporalQualityHolder, QString(), 0, true, false);
  // Must exist before addComboBox() below, which receives the pointer by value. The template
  // argument differs by field: unsigned here, int32_t for the dust, slow shutter and spatial
  // modes. The destructor frees it.
  temporalQualityBinder = new ParamTranslator<unsigned>(&d.temporalQualityMode);
  // Static, so the array pointers passed to addComboBox() stay valid after this builder returns.
  // The entries of the two arrays pair up by index: 0 is "Normal" and "Normal (faster)", 1 is
  // "High" and "High (slower)". The count 2 in the call has to match both arrays.
  static const QString qualityTexts[2] = {QStringLiteral("Normal"), QStringLiteral("High")};
  static const QString qualityMenuTexts[2] = {QStringLiteral("Normal (faster)"), QStringLiteral("High (slower)")};
  a->addComboBox(temporalQualityHolder, tr("Quality Mode"),
                 tr("Select Quality Mode of Temporal Filter") + QLatin1Char('\n') +
                     tr("Higher quality mode delivers better filtration results but reduces processing speed"),
                 &temporalQualityChoice, nullptr, qualityTexts, qualityMenuTexts, 2, temporalQualityBinder,
                 tr("Temporal Quality Mode"), 2, 12);
  a->addFlatGroupBox(temporalFilterGroup, 0);

  a->addContainerGroupBox(temporalFilterGroup, &radiusHolder, QString(), 0, true, false);
  // Five texts for the five values of the range 1 to 5 given below, so entry i belongs to a radius
  // of i + 1 frames. A wider range needs more entries in both lists. The lists are locals passed
  // by address and end with this function.
  const QStringList shortTexts = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                  QStringLiteral("5")};
  const QStringList longTexts = {tr("1 frame"), tr("2 frames"), tr("3 frames"), tr("4 frames"), tr("5 frames")};
  a->addLabeledSlider(radiusHolder, tr("Radius"),
                      tr("Radius determines the number of consecutive frames (before and after the current one) "
                         "used for temporal filtration"),
                      &radiusSlider, &shortTexts, &longTexts, &longTexts, 1, 5, &d.temporalRadius, QString(),
                      QString(), tr("Radius"), 1, 12, false, true);

  // No field is passed, because the group has nothing to switch. Throughout the builders a field
  // goes with kCheck or kBeginFinish, and nullptr with groups that have neither flag.
  a->addCollapsibleGroupBox(temporalFilterGroup, &advancedSettingsGroup, tr("Advanced Settings"),
                            tr("Advanced settings of temporal filter"), kBold | kFoldGroup, nullptr, 0);
  // Nested in Advanced Settings, next to the Noise Level slider it helps to tune. kBeginFinish
  // takes the place of kCheck here: the flag field follows a Begin and Finish step instead of a
  // check box.
  a->addCollapsibleGroupBox(advancedSettingsGroup, &noiseLevelAssistGroup, tr("Noise Level Tuning Assist"),
                            tr("Tuning Assist finds the optimal Noise Level with a visually enhanced preview.\n"
                               "Click Begin, then adjust Noise Level while watching the preview\n"
                               "until the noise is removed and the details are kept; then click Finish."),
                            kFoldGroup | kBeginFinish, &d.noiseLevelTuningAssistOn, 0);
  a->addIconLabel(noiseLevelAssistGroup, nullptr,
                  QStringLiteral("Tuning Assist helps to find optimal Noise \nLevel: adjust Noise Level while watching "
                                 "\npreview to find the level that completely \nremoves noise yet preserves details."),
                  QString(), 0, 0);
  // Kept in a variable because the slider and its value label show the same text. Other sliders
  // use two wordings, "Adjust ..." for the slider and a plain noun phrase for the value.
  const QString noiseLevelTip =
      tip(tr("Noise Level determines the balance between sufficient reduction of all noise elements and preservation "
             "of details by temporal filter"),
          3);
  // Two ranges describe one setting: 0.0 to 2.5 for the field and -100 to 150 for the slider. Both
  // span 250 hundredths, so on a linear scale slider position 0 corresponds to 1.0, the neutral
  // level, and -100 to 0.0. Changing one range without the other shifts that neutral point.
  a->addSlider(advancedSettingsGroup, nullptr, tr("Noise Level"), nullptr, 0.0f, 2.5f, QString(), QString(),
               &temporalNoiseLevelSlider, noiseLevelTip, -100, 150, 5, 20, &d.temporalNoiseLevel,
               tr("Temporal Noise Level"), nullptr, noiseLevelTip, 2, 0, false);
  const QString amountTip = tip(tr("Amount of temporal noise reduction"), 1);
  a->addSlider(advancedSettingsGroup, &temporalAmountName, tr("Amount"), nullptr, 0.0f, 1.0f, QString(), QString(),
               &temporalAmountSlider, amountTip, 0, 100, 5, 20, &d.temporalAmount, tr("Temporal Filter Amount"),
               &temporalAmountValue, amountTip, 1, 0, true);
  // Has to follow the Amount slider, since that call fills in the two label pointers and the list
  // copies their values at this moment.
  advancedSettingsGroup->setColorExclusions({temporalAmountName, temporalAmountValue});
  a->addFlatGroupBox(temporalFilterGroup, 0);

  a->addCollapsibleGroupBox(temporalFilterGroup, &dustAndScratchesGroup, tr("Dust and Scratches"),
                            tr("This filter is to remove dust, scratches, spots, etc."), kBold | kFoldGroup | kCheck,
                            &d.dustAndScratchesOn, 0);
  // Index 0 of the texts below is Normal and 1 is Aggressive, and the translator stands between
  // that choice and the integer field.
  dustModeBinder = new ParamTranslator<int32_t>(&d.dustAndScratchesMode);
  static const QString dustTexts[2] = {QStringLiteral("Normal"), QStringLiteral("Aggressive")};
  a->addComboBox(dustAndScratchesGroup, tr("Mode"),
                 tr("Mode determines general thoroughness of Dust and Scratches filter") + QLatin1Char('\n') +
                     tr("(in Aggressive mode, more image elements are considered dust and scratches)"),
                 &dustModeChoice, nullptr, dustTexts, nullptr, 2, dustModeBinder, tr("Dust and Scratches Mode"), 2, 0);
  // The warning has a container of its own, so its tooltip can name the filter and the remedy
  // while the label inside shows the shared text. The Slow Shutter group repeats the arrangement.
  a->addContainerGroupBox(dustAndScratchesGroup, &dustWarningHolder,
                          tr("Dust and Scratches filter requires more input frames to work correctly.") +
                              QLatin1Char('\n') + tr("Please increase Radius in Temporal Filter section."),
                          -2, false, false);
  a->addIconLabel(dustWarningHolder, &dustWarningLabel, kWarningText, QStringLiteral("Warning.png"), 0, 20);
  const QString thresholdTip = tip(tr("Threshold controls the aggressiveness of Dust and Scratches filter"), 4);
  // The slider runs to 500 for a field limit of 5.0, the same hundredths as elsewhere but without
  // a negative half: on a linear scale position 100 corresponds to a threshold of 1.0.
  a->addSlider(dustAndScratchesGroup, nullptr, tr("Threshold"), nullptr, 0.0f, 5.0f, QString(), QString(),
               &dustThresholdSlider, thresholdTip, 0, 500, 5, 20, &d.dustAndScratchesThreshold,
               tr("Dust and Scratches Threshold"), nullptr, thresholdTip, 1, 0, false);
  a->addSlider(dustAndScratchesGroup, nullptr, tr("Amount"), nullptr, 0.0f, 1.0f, QString(), QString(),
               &dustAmountSlider, tip(tr("Adjust amount of reduction applied by this filter"), 5), 0, 100, 5, 20,
               &d.dustAndScratchesAmount, tr("Dust and Scratches Amount"), nullptr,
               tip(tr("Amount of reduction applied by this filter"), 5), 1, 0, true);
  a->addFlatGroupBox(temporalFilterGroup, 0);

  a->addCollapsibleGroupBox(temporalFilterGroup, &slowShutterGroup, tr("Slow Shutter"),
                            tr("Special treatment for clips with repeated frames:\n"
                               "- clips shot in \"slow shutter\" or \"night\" mode;\n"
                               "- clips whose frame rate was raised by duplicating frames;\n"
                               "- clips in which in-camera noise reduction produced frames with repeated noise."),
                            kBold | kFoldGroup | kCheck, &d.slowShutterOn, 0);
  // Has its own flag field, separate from the Noise Level assist, and sits inside Slow Shutter
  // because it is about the Frame Rate slider below.
  a->addCollapsibleGroupBox(slowShutterGroup, &slowShutterAssistGroup, tr("Slow Shutter Tuning Assist"),
                            tr("Tuning Assist finds the optimal Frame Rate with a preview that emphasises\n"
                               "areas of insufficient noise reduction. Click Begin, then adjust Frame Rate\n"
                               "while watching the preview until the noise is removed and the details are kept."),
                            kFoldGroup | kBeginFinish, &d.slowShutterTuningAssistOn, 0);
  a->addIconLabel(slowShutterAssistGroup, nullptr,
                  QStringLiteral("Tuning Assist helps to find optimal settings: \nadjust Frame Rate while watching "
                                 "preview \nto find the level that completely removes \nnoise yet preserves details."),
                  QString(), 0, 0);
  // The first output is nullptr, so the panel keeps no pointer to the caption, only to the value
  // label that shows the estimate.
  a->addTextLabel(slowShutterGroup, nullptr, &estimatedFrameRateValue, tr("Estimated effective frame rate:"),
                  tr("Effective frame rate of the current clip automatically estimated by Vorn Video (may be lower "
                     "than encoding frame rate)"),
                  5, 0);
  slowShutterModeBinder = new ParamTranslator<int32_t>(&d.slowShutterMode);
  static const QString shutterTexts[2] = {QStringLiteral("Manual"), QStringLiteral("Adaptive")};
  a->addComboBox(slowShutterGroup, tr("Mode"),
                 tr("Select the way to determine the amount of unique/repeated frames") + QLatin1Char('\n') +
                     tr("Manual - you can specify the amount yourself (inspect the clip and check the amount of "
                        "unique vs repeated frames in it)") +
                     QLatin1Char('\n') +
                     tr("Adaptive - Vorn Video will automatically estimate the amount and will then update its "
                        "estimation during rendering"),
                 &slowShutterModeChoice, nullptr, shutterTexts, nullptr, 2, slowShutterModeBinder,
                 tr("Slow Shutter Detection"), 2, 0);
  // Attached to three places, the container, the slider and the value label, so the explanation
  // appears wherever the pointer rests in this row.
  const QString frameRateTip = tr(
      "Effective frame rate of the current clip (may be lower than encoding frame rate).\n"
      "Set the percentage of unique (not repeated) frames, for example:\n"
      "100% - all frames are unique (the Slow Shutter option can then be switched off);\n"
      "80% - each 5th frame repeats the 4th;\n"
      "50% - every second frame repeats the one before;\n"
      "33% - every second and third frame repeat the one before.");
  a->addContainerGroupBox(slowShutterGroup, &frameRateHolder, frameRateTip, -2, true, true);
  a->addSlider(frameRateHolder, &frameRateName, tr("Frame Rate"), nullptr, 0.0f, 1.0f, QString(), QString(),
               &frameRateSlider, frameRateTip, 0, 100, 1, 20, &d.slowShutterFrameRate, tr("Slow Shutter Frame Rate"),
               &frameRateValue, frameRateTip, 2, 0, false);
  a->addIconLabel(frameRateHolder, &frameRateTextLabel, QString(), QString(), -1, 20);
  // The slider pointer has a more general type, so the cast is needed to reach
  // setFixedPositions(). It is unchecked and relies on addSlider() having created a
  // FixedPosSlider. The positions are whole percentages, the unit of the 0 to 100 range given
  // above; other units would not fit the slider.
  static_cast<FixedPosSlider*>(frameRateSlider)->setFixedPositions(slowShutterPositions());
  a->addContainerGroupBox(slowShutterGroup, &slowShutterWarningHolder,
                          tr("Slow Shutter mode requires more input frames to work correctly.") + QLatin1Char('\n') +
                              tr("Please increase Radius in Temporal Filter section."),
                          -2, false, false);
  a->addIconLabel(slowShutterWarningHolder, &slowShutterWarningLabel, kWarningText, QStringLiteral("Warning.png"), 0,
                  20);
  a->addFlatGroupBox(temporalFilterGroup, 0);

  // The parent is the tab, not temporalFilterGroup, so this option stands outside the Temporal
  // Filter box and its check box.
  a->addContainerGroupBox(tab, &adaptHolder, QString(), 0, false, true);
  a->addCheckBox(adaptHolder, &adaptCheck, &adaptName, nullptr, &d.adaptToChangingNoise, tr("Adapt to Changing Noise"),
                 tr("Automatically adjust processing when clip's noise changes over time"), 0, 2);
  if (adaptName) {
    QFont bold = adaptName->font();
    // 75 is the bold weight on the Qt 5 scale of 0 to 99. font() returns a copy, so the change
    // takes effect only through the setFont() that follows.
    bold.setWeight(75);
    adaptName->setFont(bold);
  }
}

// ---- spatial tab

void PreviewPageAdvancedSidePanel::buildSpatialTab() {
  SidePanelScrollArea* a = area(1);
  QWidget* tab = a->widget();
  a->setWindowTitle(tr("Spatial settings"));
  // The combo box below offers only entries 0 and 1, so a default of 2 or more is lowered to 1,
  // High. This changes the global defaults themselves and is done before the translator and the
  // combo box are attached to the field.
  if (d.spatialQualityMode >= 2) d.spatialQualityMode = 1;

  a->addFlatPanelGroupBox(tab, &spatialFilterGroup, tr("Spatial Filter"), QString(), tr("Enable Spatial Filter"),
                          kBold | kCheck | kReset, &d.spatialFilterOn, 0);
  a->addContainerGroupBox(spatialFilterGroup, &spatialQualityHolder, QString(), 0, true, false);
  spatialQualityBinder = new ParamTranslator<int32_t>(&d.spatialQualityMode);
  static const QString qualityTexts[2] = {QStringLiteral("Normal"), QStringLiteral("High")};
  static const QString qualityMenuTexts[2] = {QStringLiteral("Normal (faster)"), QStringLiteral("High (slower)")};
  a->addComboBox(spatialQualityHolder, tr("Quality Mode"),
                 tr("Select Quality Mode of Spatial Filter") + QLatin1Char('\n') +
                     tr("High quality mode can deliver better visual results at the expense of lower processing "
                        "speed"),
                 &spatialQualityChoice, nullptr, qualityTexts, qualityMenuTexts, 2, spatialQualityBinder,
                 tr("Spatial Quality Mode"), 2, 12);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Noise reduction amounts.
  a->addCollapsibleGroupBox(spatialFilterGroup, &amountGroup, tr("Noise Reduction Amount"),
                            tip(tr("Adjust amount of noise reduction applied to frequency and channel components"), 1),
                            kBold | kFoldGroup, nullptr, 0);
  // Points at the first element of the array inside the defaults, so &amountChannelFields[c] in
  // the lambda is still the address of the real field and not of a copy.
  float* amountChannelFields = d.channelReductionAmounts;
  // A lambda instead of a loop, because the three sliders have different parents: luminance goes
  // straight into the amount group, Cr and Cb into the Chrominance group nested in it. It captures
  // by reference and is called only within this function.
  auto amountChannel = [&](QWidget* parent, int c) {
    // Used for both the channel icon and the value label; for c = 1 the first line reads "Amount
    // of noise reduction applied to Cr channel component".
    const QString valueTip = tip(QStringLiteral("Amount of noise reduction applied to ") + kChannels[c] +
                                     QStringLiteral(" channel component"),
                                 1);
    // tr() takes a C string, hence qPrintable(); its temporary buffer lives until the end of the
    // whole call, which is long enough. The outputs for name, icon and value are kept per channel,
    // and menuOfIconLabel() later recognises the icon by its pointer.
    a->addSlider(parent, &amountChannelNames[c], tr(qPrintable(kChannels[c])), &amountChannelIcons[c], 0.0f, 1.0f,
                 kChannelIcons[c], valueTip, &amountChannelSliders[c],
                 tip(QStringLiteral("Adjust amount of noise reduction applied to ") + kChannels[c] +
                         QStringLiteral(" channel component"),
                     1),
                 0, 100, 5, 10, &amountChannelFields[c], kChannels[c] + QStringLiteral(" Reduction Amount"),
                 &amountChannelValues[c], valueTip, 0, 0, true);
  };
  amountChannel(amountGroup, 0);
  // Has to stand between the luminance call and the two chroma calls: it needs amountGroup as its
  // parent and supplies amountChromaGroup for them.
  a->addCollapsibleGroupBox(amountGroup, &amountChromaGroup, tr("Chrominance"),
                            tip(tr("Adjust amount of noise reduction applied to chrominance channel components"), 1),
                            kBold | kFoldGroup, nullptr, 0);
  amountChannel(amountChromaGroup, 1);
  amountChannel(amountChromaGroup, 2);
  a->addCollapsibleGroupBox(amountGroup, &amountFrequenciesGroup, tr("Frequencies"),
                            tip(tr("Adjust amount of noise reduction applied to frequency components"), 1),
                            kBold | kFoldGroup, nullptr, 0);
  // One index selects everything for a band. For f = 3 the caption is "Very Low", the icon
  // VLFImage.png, the setting name "Very Low Freq Reduction Amount" and the field
  // frequencyReductionAmounts[3].
  for (int f = 0; f < 5; ++f)
    a->addSlider(amountFrequenciesGroup, nullptr, tr(qPrintable(kBandNames[f])), &amountFrequencyIcons[f], 0.0f,
                 1.0f, kFreqIcons[f], kGrainExamples[f], &amountFrequencySliders[f],
                 tip(QStringLiteral("Adjust amount of noise reduction applied to ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     1),
                 0, 100, 5, 10, &d.frequencyReductionAmounts[f], kBandUndo[f] + QStringLiteral(" Reduction Amount"),
                 nullptr,
                 tip(QStringLiteral("Amount of noise reduction applied to ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     1),
                 0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Filter tuning assist.
  a->addCollapsibleGroupBox(spatialFilterGroup, &filterAssistGroup, tr("Filter Tuning Assist"),
                            tr("Tuning Assist helps to tune the noise levels and other filter settings with a preview\n"
                               "that emphasises the unfiltered parts of the frame. Click Begin, adjust the settings\n"
                               "while watching the preview, then click Finish."),
                            kBold | kFoldGroup | kBeginFinish, &d.filterTuningAssistOn, 0);
  a->addIconLabel(filterAssistGroup, nullptr,
                  QStringLiteral("Tuning Assist visually enhances preview \nfor easier tuning of noise levels and "
                                 "\nother filter settings."),
                  QString(), 0, 0);
  // Bound to tuneAssistAmount, a field apart from the reduction amounts above, so moving this
  // slider does not address the amounts the user has set for the real filtering.
  a->addSlider(filterAssistGroup, nullptr, tr("Amount"), nullptr, 0.0f, 1.0f, QString(), QString(),
               &filterAssistAmountSlider,
               tr("Adjust temporary noise reduction amount used by Filter Tuning Assist"), 0, 100, 5, 10,
               &d.tuneAssistAmount, tr("Tune Assist Amount"), nullptr,
               tr("Temporary noise reduction amount used by Filter Tuning Assist"), 0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Noise levels.
  a->addCollapsibleGroupBox(
      spatialFilterGroup, &noiseLevelGroup, tr("Noise Level"),
      tip(tr("Adjust estimations of noise levels in frequency and channel components (relative to noise profile)"), 2),
      kBold | kFoldGroup, nullptr, 0);
  // The overall level has a field of its own beside the channel and band levels below. All of them
  // share the range 0.0 to 2.5 and the slider range -100 to 150, so equal positions mean equal
  // factors.
  a->addHeaderSlider(noiseLevelGroup, nullptr, QString(), QString(), &overallNoiseLevelSlider, 0.0f, 2.5f,
                     tip(tr("Adjust overall estimation of noise level (relative to noise profile)"), 2), -100, 150, 5,
                     20, &d.overallNoiseLevel, tr("Overall Noise Level"), nullptr,
                     tip(tr("Estimation of overall noise level (relative to noise profile)"), 2));
  // A plain loop is enough here, unlike for the amounts, because the three channels share
  // noiseLevelGroup as their parent.
  for (int c = 0; c < 3; ++c) {
    const QString valueTip = tip(QStringLiteral("Estimation of noise level in ") + kChannels[c] +
                                     QStringLiteral(" channel component (relative to noise profile)"),
                                 2);
    a->addSlider(noiseLevelGroup, &noiseLevelChannelNames[c], tr(qPrintable(kChannels[c])),
                 &noiseLevelChannelIcons[c], 0.0f, 2.5f, kChannelIcons[c], valueTip, &noiseLevelChannelSliders[c],
                 tip(QStringLiteral("Adjust estimation of noise level in ") + kChannels[c] +
                         QStringLiteral(" channel component (relative to noise profile)"),
                     2),
                 -100, 150, 5, 20, &d.channelNoiseLevels[c], kChannels[c] + QStringLiteral(" Noise Level"),
                 &noiseLevelChannelValues[c], valueTip, 0, 0, true);
  }
  a->addCollapsibleGroupBox(
      noiseLevelGroup, &noiseLevelFrequenciesGroup, tr("Frequencies"),
      tip(tr("Adjust estimations of noise levels in frequency components (relative to noise profile)"), 2),
      kBold | kFoldGroup, nullptr, 0);
  // All five bands are offered, as for the reduction amounts; the artifact, edge and sharpening
  // groups stop after the first three.
  for (int f = 0; f < 5; ++f)
    a->addSlider(noiseLevelFrequenciesGroup, nullptr, tr(qPrintable(kBandNames[f])), &noiseLevelFrequencyIcons[f],
                 0.0f, 2.5f, kFreqIcons[f], kGrainExamples[f], &noiseLevelFrequencySliders[f],
                 tip(QStringLiteral("Adjust estimation of noise level in ") + kBands[f] +
                         QStringLiteral("-frequency component (relative to noise profile)"),
                     2),
                 -100, 150, 5, 20, &d.frequencyNoiseLevels[f], kBandUndo[f] + QStringLiteral(" Noise Level"), nullptr,
                 tip(QStringLiteral("Estimation of noise level in ") + kBands[f] +
                         QStringLiteral("-frequency component (relative to noise profile)"),
                     2),
                 0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Artifact removal.
  a->addCollapsibleGroupBox(spatialFilterGroup, &artifactGroup, tr("Artifact Removal"),
                            tr("Remove unwanted digital artifacts (dots and lines) introduced by compression and "
                               "similar post-processing.") +
                                QLatin1Char('\n') + tr("Expand to adjust parameters."),
                            kBold | kFoldGroup | kCheck, &d.artifactRemovalOn, 0);
  // Dots and lines have separate thresholds and therefore separate legends, 6 and 7. The band
  // sliders below use legend 8, which speaks of both, since a band threshold covers dots and lines
  // together.
  a->addSlider(artifactGroup, nullptr, tr("Dots"), &dotsIcon, 0.0f, 2.5f, QStringLiteral("SpeckDot.png"),
               tr("Example of dots removed by artifact filter"), &dotsSlider,
               tip(tr("Adjust dot removal threshold (relative to noise profile)"), 6), -100, 150, 5, 20,
               &d.dotsRemovalThreshold, tr("Dots Removal Threshold"), nullptr,
               tip(tr("Dot removal threshold (relative to noise profile)"), 6), 0, 0, true);
  a->addSlider(artifactGroup, nullptr, tr("Lines"), &linesIcon, 0.0f, 2.5f, QStringLiteral("SpeckLine.png"),
               tr("Example of lines removed by artifact filter"), &linesSlider,
               tip(tr("Adjust line removal threshold (relative to noise profile)"), 7), -100, 150, 5, 20,
               &d.linesRemovalThreshold, tr("Lines Removal Threshold"), nullptr,
               tip(tr("Line removal threshold (relative to noise profile)"), 7), 0, 0, true);
  a->addCollapsibleGroupBox(artifactGroup, &artifactFrequenciesGroup, tr("Frequencies"),
                            tr("Adjust settings for individual frequency components"), kBold | kFoldGroup, nullptr, 0);
  static const QString speckIcons[3] = {QStringLiteral("SpeckHF.png"), QStringLiteral("SpeckMF.png"),
                                        QStringLiteral("SpeckLF.png")};
  // Runs over high, medium and low only, matching the three icons above. A fourth pass would read
  // past speckIcons, although the shared name tables go on to five entries.
  for (int f = 0; f < 3; ++f)
    a->addSlider(artifactFrequenciesGroup, nullptr, tr(qPrintable(kBandNames[f])), &artifactFrequencyIcons[f], 0.0f,
                 2.5f, speckIcons[f],
                 QStringLiteral("Example of ") + kBands[f] +
                     QStringLiteral("-frequency lines and dots removed by artifact filter"),
                 &artifactFrequencySliders[f],
                 tip(QStringLiteral("Adjust artifact removal threshold in ") + kBands[f] +
                         QStringLiteral("-frequency component (relative to noise profile)"),
                     8),
                 -100, 150, 5, 20, &d.artifactThresholds[f],
                 kBandUndo[f] + QStringLiteral(" Artifact Removal Threshold"), nullptr,
                 tip(QStringLiteral("Artifact removal threshold in ") + kBands[f] +
                         QStringLiteral("-frequency component (relative to noise profile)"),
                     8),
                 0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Edge smoothing.
  a->addCollapsibleGroupBox(spatialFilterGroup, &edgeSmoothingGroup, tr("Edge Smoothing"),
                            tr("Make edges look smoother (may also smooth some fine details).") + QLatin1Char('\n') +
                                tr("Expand to adjust strength of edge smoothing applied to individual frequency "
                                   "components"),
                            kBold | kFoldGroup | kCheck, &d.edgeSmoothingOn, 0);
  static const QString edgeIcons[3] = {QStringLiteral("SmEdgesHF.png"), QStringLiteral("SmEdgesMF.png"),
                                       QStringLiteral("SmEdgesLF.png")};
  // Strengths run from 0.0 to 1.0 with slider positions 0 to 100, so there is no neutral middle as
  // with the relative thresholds above; 0 is the lowest strength.
  for (int f = 0; f < 3; ++f)
    a->addSlider(edgeSmoothingGroup, nullptr, tr(qPrintable(kBandNames[f])), &edgeSmoothingIcons[f], 0.0f, 1.0f,
                 edgeIcons[f], QStringLiteral("Example of smoothed ") + kBands[f] + QStringLiteral("-frequency edges"),
                 &edgeSmoothingSliders[f],
                 tip(QStringLiteral("Adjust strength of edge smoothing in ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     9),
                 0, 100, 5, 10, &d.edgeSmoothingAmounts[f],
                 kBandUndo[f] + QStringLiteral(" Edge Smoothing Threshold"), nullptr,
                 tip(QStringLiteral("Strength of edge smoothing in ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     9),
                 0, 0, true);
  a->addFlatGroupBox(spatialFilterGroup, 0);

  // Sharpening.
  a->addCollapsibleGroupBox(spatialFilterGroup, &sharpeningGroup, tr("Sharpening"),
                            tr("Sharpen image after noise reduction. Expand to adjust sharpening parameters"),
                            kBold | kFoldGroup | kCheck, &d.sharpeningOn, 0);
  static const QString sharpIcons[3] = {QStringLiteral("HFSSImage.png"), QStringLiteral("MFSSImage.png"),
                                        QStringLiteral("LFSSImage.png")};
  // The field range is 0.0 to 2.5 as for the noise levels, but the slider starts at 0 instead of
  // -100. On a linear scale position 100 corresponds to 1.0 here, where a noise level slider would
  // show 0 for the same value.
  for (int f = 0; f < 3; ++f)
    a->addSlider(sharpeningGroup, &sharpeningFrequencyNames[f], tr(qPrintable(kBandNames[f])),
                 &sharpeningFrequencyIcons[f], 0.0f, 2.5f, sharpIcons[f],
                 QStringLiteral("Example of sharpened ") + kBands[f] + QStringLiteral("-frequency details"),
                 &sharpeningFrequencySliders[f],
                 tip(QStringLiteral("Adjust amount of sharpening applied to ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     10),
                 0, 250, 5, 20, &d.frequencySharpeningAmounts[f],
                 kBandUndo[f] + QStringLiteral(" Sharpening Amount"), nullptr,
                 tip(QStringLiteral("Amount of sharpening applied to ") + kBands[f] +
                         QStringLiteral("-frequency component"),
                     10),
                 0, 0, true);
  a->addCollapsibleGroupBox(sharpeningGroup, &sharpeningChannelsGroup, tr("Channels"),
                            tr("Adjust amount of sharpening applied to individual channel components"),
                            kBold | kFoldGroup, nullptr, 0);
  // Channel amounts are separate fields from the band amounts above. Here the value labels are
  // kept as well, while the band sliders pass nullptr for theirs.
  for (int c = 0; c < 3; ++c) {
    const QString valueTip =
        tip(QStringLiteral("Amount of sharpening applied to ") + kChannels[c] + QStringLiteral(" channel component"),
            10);
    a->addSlider(sharpeningChannelsGroup, &sharpeningChannelNames[c], tr(qPrintable(kChannels[c])),
                 &sharpeningChannelIcons[c], 0.0f, 2.5f, kChannelIcons[c], valueTip, &sharpeningChannelSliders[c],
                 tip(QStringLiteral("Adjust amount of sharpening applied to ") + kChannels[c] +
                         QStringLiteral(" channel component"),
                     10),
                 0, 250, 5, 20, &d.channelSharpeningAmounts[c], kChannels[c] + QStringLiteral(" Sharpening Amount"),
                 &sharpeningChannelValues[c], valueTip, 0, 0, true);
  }
  // Added to the Sharpening group itself, so folding the nested Channels group does not take it
  // along. The two nullptr outputs mean that only the check box is remembered.
  a->addCheckBox(sharpeningGroup, &preventOverSharpeningCheck, nullptr, nullptr, &d.haloFreeSharpening,
                 tr("Prevent Over-Sharpening"), tr("Use higher-quality halo-free sharpening method"), 0, 0);
}

// ---- general tab

void PreviewPageAdvancedSidePanel::buildGeneralTab() {
  SidePanelScrollArea* a = area(2);
  QWidget* tab = a->widget();
  a->setWindowTitle(tr("General settings"));
  const QString mixTip = tip(tr("Adjust mixing of filter effect and original frame"), 11);
  // Two boxes are nested for one feature: this outer one carries the on/off switch and the reset,
  // the inner one the folding and the sliders. Only the inner box belongs in foldGroups().
  a->addFlatPanelGroupBox(tab, &mixGroupFlat, tr("Mix with Original"), mixTip,
                          tr("Enable mixing of filtered and original frame"), kBold | kCheck | kReset,
                          &d.mixWithOriginalOn, 0);
  a->addCollapsibleGroupBox(mixGroupFlat, &mixGroup, tr("Mix"), mixTip, kBold | kFoldGroup, nullptr, 0);
  // The overall mix has a field of its own; the three sliders below hold the per-channel amounts
  // in another array.
  a->addHeaderSlider(mixGroup, nullptr, QString(), QString(), &mixAmountSlider, 0.0f, 1.0f, mixTip, 0, 100, 5, 10,
                     &d.mixAmount, tr("Mix with original amount"), nullptr,
                     tip(tr("Mixing with original frame"), 11));
  for (int c = 0; c < 3; ++c) {
    const QString valueTip =
        tip(QStringLiteral("Mixing with original applied to ") + kChannels[c] + QStringLiteral(" channel component"),
            11);
    a->addSlider(mixGroup, &mixChannelNames[c], tr(qPrintable(kChannels[c])), &mixChannelIcons[c], 0.0f, 1.0f,
                 kChannelIcons[c], valueTip, &mixChannelSliders[c],
                 tip(QStringLiteral("Adjust mixing of filter effect and original frame in ") + kChannels[c] +
                         QStringLiteral(" channel component"),
                     11),
                 0, 100, 5, 10, &d.channelMixAmounts[c], kChannels[c] + QStringLiteral(" mix with original amount"),
                 &mixChannelValues[c], valueTip, 0, 0, true);
  }
  a->addSpacer(tab, 2);

  // A local of the general group type is needed, because the builder takes the address of such a
  // pointer, and C++ does not convert the address of a FlatPanelGroupBox pointer to that.
  SidePanelGroupBox* performance = nullptr;
  const QString performanceTip = tr("Adjust performance settings of Vorn Video filters");
  a->addFlatPanelGroupBox(tab, &performance, tr("Performance"), performanceTip, QString(), kBold | kReset, nullptr, 0);
  // Gives null if the created box is of another class, so users of performanceGroup depend on
  // addFlatPanelGroupBox() making a FlatPanelGroupBox. The untyped local stays the parent for the
  // container below.
  performanceGroup = qobject_cast<FlatPanelGroupBox*>(performance);
  a->addContainerGroupBox(performance, &performanceContainer, performanceTip, 0, false, true);
  // Fills in checkSpeedButton and preferencesButton, which the constructor connects right after
  // the builders, together with the gauge and result labels.
  a->addPerformanceBlock(performanceContainer, tr("Check Speed"),
                         tr("Measure processing speed achieved with current filter settings"), &checkSpeedButton,
                         tr("Preferences..."), tr("Open Preferences to adjust and optimize CPU and GPU settings"),
                         &preferencesButton, &speedGauge, &settingsSummary,
                         tr("Current filter settings that affect processing speed the most"), &speedResult,
                         tr("Processing speed achieved with current filter settings"), 0);
}

// ---- viewer-mode menus

void PreviewPageAdvancedSidePanel::buildViewerModeMenus() {
  // The menus get the spatial tab's area as their parent, yet they also serve the mix icons on the
  // general tab.
  QWidget* owner = area(1);
  // The code is at once the action's identifier, the viewer mode sent to the page and the index
  // into the icon name table. It therefore cannot be renumbered for the menu alone.
  struct Entry {
    int code;
    const char* text;
    bool separatorBefore;
  };
  // Creates one menu with a titled section and adds the entries in the given order. The captured
  // owner becomes the Qt parent, so the panel's destructor does not delete the menus itself.
  auto make = [&](const QString& section, std::initializer_list<Entry> entries) {
    auto* menu = new ActionsMenu(owner);
    menu->addGroup(0, true);
    menu->addSection(0, 0, section);
    menu->setIconsVisibleInMenu(true);
    for (const Entry& e : entries) {
      const QString iconName = ViewerModeTables::modeIconNames[e.code];
      // A mode without an icon name passes an empty string on; appending the suffix regardless
      // would ask for a file named ".png".
      menu->addAction(nullptr, e.code, tr(e.text), e.separatorBefore, false,
                      iconName.isEmpty() ? QString() : iconName + QStringLiteral(".png"), 0, 0, QKeySequence());
    }
    return menu;
  };
  // For the band icons, which belong to no single channel: the menu offers the frequency view of
  // each channel, codes 4 to 6, besides modes 0 and 1, which appear in all four menus.
  frequencyComponentsMenu = make(tr("Frequency Components"), {{4, "Y Channel Frequencies", false},
                                                              {5, "Cr Channel Frequencies", false},
                                                              {6, "Cb Channel Frequencies", false},
                                                              {0, "Normal", true},
                                                              {1, "Preview Assist", false}});
  // The three channel menus differ in one entry, the frequency mode of their own channel: 4 for Y,
  // 5 for Cr and 6 for Cb. Mode 3 leads to the view of all channels together.
  yMenu = make(tr("Image Components"), {{3, "YCrCb - Luminance and Chrominance", false},
                                        {4, "Y Channel Frequency Components", false},
                                        {0, "Normal", true},
                                        {1, "Preview Assist", false}});
  crMenu = make(tr("Image Components"), {{3, "YCrCb - Luminance and Chrominance", false},
                                         {5, "Cr Channel Frequency Components", false},
                                         {0, "Normal", true},
                                         {1, "Preview Assist", false}});
  cbMenu = make(tr("Image Components"), {{3, "YCrCb - Luminance and Chrominance", false},
                                         {6, "Cb Channel Frequency Components", false},
                                         {0, "Normal", true},
                                         {1, "Preview Assist", false}});
}

// The base class connects its part first. The icon labels are connected even without a page, while
// the menus need one and are left unconnected when it is null.
void PreviewPageAdvancedSidePanel::connectFormSignals() {
  PreviewPageSidePanel::connectFormSignals();
  for (int tab = 0; tab < 3; ++tab)
    connect(area(tab), &SidePanelScrollArea::iconLabelReleased, this,
            &PreviewPageAdvancedSidePanel::onIconLabelReleased);
  if (!page) return;
  for (ActionsMenu* menu : viewerModeMenus()) {
    // The connections run both ways: a choice in one menu goes to the page's setViewerMode(), and
    // a viewerModeChanged from the page updates the current action of each connected menu. That
    // keeps the separate menus on the same mode without knowing of each other. qOverload picks the
    // int version among functions of the same name.
    connect(page, &CommonEditorPage::viewerModeChanged, menu, qOverload<int>(&ActionsMenu::setCurrentAction));
    connect(menu, &ActionsMenu::currentChanged, page, qOverload<int>(&CommonEditorPage::setViewerMode));
    // The signal reports only later changes, so the mode already in force has to be set once by
    // hand.
    menu->setCurrentAction(page->currentViewerMode());
  }
}

// Finds the menu by comparing pointers with the stored icon labels. Returns null for a null label
// and for icons without a menu, such as the dots and lines examples, and the caller then does
// nothing.
ActionsMenu* PreviewPageAdvancedSidePanel::menuOfIconLabel(DoubleClickableLabel* label) const {
  if (!label) return nullptr;
  // Rows are the four places with channel sliders, columns the channels in the order of kChannels,
  // so the column alone decides the menu: the Cr icon of the mix group, row 3 and column 1, gives
  // crMenu.
  const DoubleClickableLabel* const channelIcons[4][3] = {
      {amountChannelIcons[0], amountChannelIcons[1], amountChannelIcons[2]},
      {noiseLevelChannelIcons[0], noiseLevelChannelIcons[1], noiseLevelChannelIcons[2]},
      {sharpeningChannelIcons[0], sharpeningChannelIcons[1], sharpeningChannelIcons[2]},
      {mixChannelIcons[0], mixChannelIcons[1], mixChannelIcons[2]}};
  ActionsMenu* const channelMenus[3] = {yMenu, crMenu, cbMenu};
  for (const auto& row : channelIcons)
    for (int c = 0; c < 3; ++c)
      if (row[c] == label) return channelMenus[c];
  // Covers the high, medium and low bands. The very low and ultra low icons of the amount and
  // noise level groups, indices 3 and 4, match nothing and so open no menu.
  for (int f = 0; f < 3; ++f)
    if (label == amountFrequencyIcons[f] || label == noiseLevelFrequencyIcons[f] ||
        label == artifactFrequencyIcons[f] || label == sharpeningFrequencyIcons[f] || label == edgeSmoothingIcons[f])
      return frequencyComponentsMenu;
  return nullptr;
}

// Chooses the menu by icon, adapts it to the current image and opens it at the mouse position. The
// menus are reused between calls, so the visibility is set anew each time, both to hide and to
// show entries again.
void PreviewPageAdvancedSidePanel::onIconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e) {
  ActionsMenu* menu = menuOfIconLabel(label);
  if (!menu) return;
  // The position is relative to the label and is converted to screen coordinates at the end.
  // Without an event it is (0, 0), which opens the menu at the label's top left corner.
  const QPoint at = e ? e->localPos().toPoint() : QPoint();
  VITask* t = task();
  // False only when there is a task whose working image has buffers and is grey. With no task or
  // no image yet, the colour entries stay visible.
  const bool chroma = !(t && t->workingImage.hasBuffers && t->workingImage.grey);
  // For a grey image the band menu loses the Cr and Cb frequency modes, 5 and 6, and the channel
  // menus lose the YCrCb mode, 3. Modes 0, 1 and 4 are left untouched.
  if (menu == frequencyComponentsMenu)
    menu->setActionsVisible({{5, 0}, {6, 0}}, chroma);
  else
    menu->setActionsVisible({{3, 0}}, chroma);
  menu->popup(label->mapToGlobal(at));
}

// 2 is the number buildGeneralTab() uses for its area, the one that holds the performance
// settings.
void PreviewPageAdvancedSidePanel::onQualityLinkActivated() { filterSettingsTabs->setCurrentIndex(2); }

// Lists the 17 boxes made with addCollapsibleGroupBox(), in a fixed order that is not the order on
// screen. The pointers come from the three tab builders, so the list is usable only after they
// have run. The flat outer boxes are left out because they are built without kFold.
QList<CollapsibleGroupBox*> PreviewPageAdvancedSidePanel::foldGroups() const {
  return {amountFrequenciesGroup, noiseLevelGroup,     artifactGroup,          artifactFrequenciesGroup,
          edgeSmoothingGroup,     sharpeningGroup,     sharpeningChannelsGroup, noiseLevelFrequenciesGroup,
          amountGroup,            filterAssistGroup,   amountChromaGroup,      dustAndScratchesGroup,
          slowShutterGroup,       advancedSettingsGroup, noiseLevelAssistGroup, slowShutterAssistGroup,
          mixGroup};
}
