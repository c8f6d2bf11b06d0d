// Undo entries of the panels (drags, group resets, the history menus, silent
// tab and fold changes), the tuning assists' enabling and write-back, and
// the beginner mode's conversion.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/filter/engine/engine_statics.h"
#include "tests/ui/pages/panel_fixtures.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/precise_slider.h"

using namespace panel_fixtures;

namespace {

// Each test opens a window on a chosen record with open(), works the widgets, slots or page of the
// panels directly, and then reads the result back from two shared places: current(), the live
// settings, and the history of variant(). Changes made by a user should reach both, while showing
// a record, switching tabs or folding groups should leave the history alone. The baseline length
// is therefore read after open() and before the action under test. The beginner tests add a second
// path, in which switching the editor mode rewrites the record itself and undoing that switches
// the mode back.
class SidePanelHistoryTest : public PanelWindowTest {};

TEST_F(SidePanelHistoryTest, ADragMakesOneEntryAndADragBackNone) {
  open(1);
  PreviewPageAdvancedSidePanel* p = advanced();
  p->filterSettingsTabs->setCurrentIndex(1);
  PreciseSlider* slider = p->noiseLevelFrequencySliders[0];
  const FilterSettings before = current();
  const int start = slider->preciseValue();
  // Compared as a difference from this baseline, so the checks don't depend on how many entries
  // open() leaves behind.
  const int entries = historyLength(variant());
  QSignalSpy changes(task.get(), &VITask::presetChanged);

  slider->setSliderDown(true);
  // Ten steps of 5 down from the start, ending at start - 50. Distinct values matter here, because
  // the signal count below expects one change per step.
  for (int i = 1; i <= 10; ++i) slider->setPreciseValue(start - 5 * i);
  EXPECT_EQ(historyLength(variant()), entries);  // nothing while dragging
  EXPECT_EQ(changes.count(), 10);                // the settings follow every value
  // Releasing the slider is what closes the drag and records the entry, so a drag without this
  // call would leave the history unchanged.
  slider->setSliderDown(false);
  ASSERT_EQ(historyLength(variant()), entries + 1);
  // The entry keeps the settings from before the press, which is what an undo has to restore, and
  // not those of the second to last step.
  EXPECT_TRUE(FilterSettings::equals(variant().historyCurrent->settings, before));
  EXPECT_TRUE(differingBytes(variant().historyCurrent->settings, before).empty());
  // The text names the last step of the drag, not its whole span: from 0 the ninth value is -45
  // and the tenth -50. The stored settings still go back to the start.
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo High Freq Noise Level: -45% -> -50%"));
  EXPECT_EQ(variant().historyCurrent->redoText, QStringLiteral("Redo High Freq Noise Level: -45% -> -50%"));

  // Out and back again: no entry.
  const int now = slider->preciseValue();
  slider->setSliderDown(true);
  // The value really leaves its starting point, so the missing entry shows that the release
  // compares the end of the drag with its beginning and doesn't react to the moves between.
  slider->setPreciseValue(now + 20);
  slider->setPreciseValue(now);
  slider->setSliderDown(false);
  EXPECT_EQ(historyLength(variant()), entries + 1);
}

// The values below differ from the defaults so that the click has something to reset. The text is
// built from the titles of the enclosing group and the group itself, joined by " > ".
TEST_F(SidePanelHistoryTest, AGroupResetMakesOneEntryWithItsPath) {
  FilterSettings s = defaultFilterSettings;
  s.dustAndScratchesOn = 1;
  s.dustAndScratchesThreshold = 3.0f;
  s.dustAndScratchesAmount = 0.5f;
  s.dustAndScratchesMode = 1;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  SidePanelScrollArea* area = p->area(0);
  QAbstractButton* reset = area->resetButtonOf(p->dustAndScratchesGroup);
  // Asserted because the button is looked up by its group and dereferenced on the next steps.
  ASSERT_NE(reset, nullptr);
  const int entries = historyLength(variant());
  reset->click();
  ASSERT_EQ(historyLength(variant()), entries + 1);
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo reset Temporal Filter > Dust and Scratches"));
  EXPECT_EQ(variant().historyCurrent->redoText, QStringLiteral("Redo reset Temporal Filter > Dust and Scratches"));
  EXPECT_FLOAT_EQ(current().dustAndScratchesThreshold, defaultFilterSettings.dustAndScratchesThreshold);
  EXPECT_EQ(current().dustAndScratchesMode, defaultFilterSettings.dustAndScratchesMode);
  // A group reset records an entry even when nothing changes.
  QMetaObject::invokeMethod(p, "onGroupResetStarted", Q_ARG(SidePanelGroupBox*, p->dustAndScratchesGroup));
  // The click has already put the group at its defaults, so this second entry holds no difference.
  // The slot is called by name, and a signature that no longer matched would show up here as a
  // missing entry.
  EXPECT_EQ(historyLength(variant()), entries + 2);
  // The whole area of the beginner panel's temporal tab.
  QMetaObject::invokeMethod(beginner(), "onGroupResetStarted", Q_ARG(SidePanelGroupBox*, nullptr));
  // A null group stands for the whole area. The beginner panel writes to the same history even
  // though the window was opened in advanced mode.
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo reset Temporal settings"));
}

// The menu lists at most 19 entries and adds a disabled "..." item when there are more. Exactly 19
// must therefore show no dots, and 25 must give 19 + 1 = 20 items.
TEST_F(SidePanelHistoryTest, HistoryMenusShowNineteenEntriesAndThenDots) {
  open(1);
  PreviewPageAdvancedSidePanel* p = advanced();
  for (int i = 0; i < 19; ++i) p->adaptCheck->toggle();
  EXPECT_EQ(p->undoMenu()->actions().size(), 19);
  for (int i = 0; i < 6; ++i) p->adaptCheck->toggle();
  const QList<QAction*> list = p->undoMenu()->actions();
  // An assertion, since the items are indexed up to 18 below.
  ASSERT_EQ(list.size(), 20);
  EXPECT_EQ(list.last()->text(), QStringLiteral("..."));
  EXPECT_FALSE(list.last()->isEnabled());
  EXPECT_TRUE(p->redoMenu()->actions().isEmpty());
  EXPECT_FALSE(p->redoButton->isEnabled());

  // Hovering the third entry checks the first three.
  emit list[2]->hovered();
  // The loop stops before the dots item, which is not an entry. Index 2 is hovered, so 0, 1 and 2
  // are checked and 3 to 18 are not.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(list[i]->isChecked(), i <= 2) << i;
  // Choosing it undoes three steps.
  const int entries = historyLength(variant());
  list[2]->trigger();
  // With 25 entries, choosing the third leaves 22 to undo and moves 3 to the redo menu.
  EXPECT_EQ(historyLength(variant()), entries - 3);
  EXPECT_EQ(p->redoMenu()->actions().size(), 3);
  EXPECT_TRUE(p->redoButton->isEnabled());
}

// The tab index and the fold states are part of the record, yet changing them makes neither an
// undo entry nor a presetChanged signal. The spy and the baseline are set up before the first
// change so that none is missed.
TEST_F(SidePanelHistoryTest, TabAndFoldChangesAreSilent) {
  open(1);
  PreviewPageAdvancedSidePanel* p = advanced();
  QSignalSpy changes(task.get(), &VITask::presetChanged);
  const int entries = historyLength(variant());
  p->filterSettingsTabs->setCurrentIndex(2);
  EXPECT_EQ(current().clipWord, 2);
  p->filterSettingsTabs->setCurrentIndex(1);
  EXPECT_EQ(current().clipWord, 1);
  p->noiseLevelGroup->setCollapsed(true);
  // A stored 1 means collapsed. This group has a slot in groupStates, while the mix group below
  // has a field of its own.
  EXPECT_EQ(current().groupStates[173 - 172], 1);
  p->mixGroup->setCollapsed(true);
  EXPECT_EQ(current().mixGroupState, 1);
  EXPECT_EQ(historyLength(variant()), entries);
  EXPECT_EQ(changes.count(), 0);

  // A stored tab other than 1 or 2 selects the temporal tab.
  FilterSettings s = current();
  s.clipWord = 7;
  show(s);
  // Tab 1 was selected before show(), so index 0 proves that the record moved it.
  EXPECT_EQ(p->filterSettingsTabs->currentIndex(), 0);
}

// Filling the widgets changes their values just as a user would, so the panel has to hold back its
// write-back while it shows a record. The values below differ between several groups to exercise
// more than one kind of control.
TEST_F(SidePanelHistoryTest, ShowingARecordWritesNothingBack) {
  open(1);
  FilterSettings s = defaultFilterSettings;
  s.temporalFilterOn = 1;
  s.temporalRadius = 4;
  s.frequencyNoiseLevels[2] = 1.7f;
  s.mixWithOriginalOn = 1;
  s.channelMixAmounts[1] = 0.35f;
  const int entries = historyLength(variant());
  show(s);
  EXPECT_EQ(historyLength(variant()), entries);
  // Compared byte by byte: a value such as 1.7 that went through a slider and came back with
  // another rounding would be found here.
  EXPECT_TRUE(differingBytes(current(), s).empty());
  // The transfer flag has to be down again after show(), as it marks the time in which the widgets
  // are being filled.
  EXPECT_FALSE(advanced()->isTransferring());
}

// ---- tuning assists

TEST_F(SidePanelHistoryTest, NoiseLevelAssistDisablesTabsAndWritesTheShownLevel) {
  // The two levels are chosen to differ, 1.5 and 0.8, so that the checks can tell which of them
  // the overall slider shows.
  FilterSettings s = defaultFilterSettings;
  s.temporalFilterOn = 1;
  s.noiseLevelTuningAssistOn = 1;
  s.temporalNoiseLevel = 1.5f;
  s.overallNoiseLevel = 0.8f;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  EXPECT_TRUE(p->filterSettingsTabs->isTabEnabled(0));
  EXPECT_FALSE(p->filterSettingsTabs->isTabEnabled(1));
  EXPECT_FALSE(p->filterSettingsTabs->isTabEnabled(2));
  // The spatial controls show the tuning-assist record.
  EXPECT_NEAR(p->noiseLevelFrequencySliders[4]->floatValue(), tuningAssistSettings.frequencyNoiseLevels[4], 0.026);
  EXPECT_NEAR(p->amountChannelSliders[0]->floatValue(), tuningAssistSettings.channelReductionAmounts[0], 0.026);
  // Under the assist the overall slider shows the temporal level, 1.5, and not the stored 0.8.
  EXPECT_FLOAT_EQ(p->overallNoiseLevelSlider->floatValue(), 1.5f);
  EXPECT_FALSE(p->radiusSlider->isEnabled());

  // A spatial control moved under the assist is not written back.
  const FilterSettings before = current();
  // The slider does move, but it stands for the assist's record. Writing it back would replace the
  // user's own spatial values with the assist's.
  p->noiseLevelFrequencySliders[0]->setPreciseValue(100);
  EXPECT_FLOAT_EQ(current().frequencyNoiseLevels[0], before.frequencyNoiseLevels[0]);
  // A change of the temporal level: the shown level (1.5) lands at offset 4.
  p->temporalNoiseLevelSlider->setPreciseValue(20);
  // A slider value of 20 stands for 1 + 20 / 100 = 1.2.
  EXPECT_FLOAT_EQ(current().temporalNoiseLevel, 1.2f);
  // The write-back takes the overall level from what its slider showed before this change, so the
  // stored 0.8 becomes 1.5.
  EXPECT_FLOAT_EQ(current().overallNoiseLevel, 1.5f);
  p->temporalNoiseLevelSlider->setPreciseValue(30);
  // The same rule one step later: the temporal level moves on from 1.2, and the overall level
  // receives the 1.2 that was shown until now.
  EXPECT_FLOAT_EQ(current().overallNoiseLevel, 1.2f);
  EXPECT_FLOAT_EQ(current().temporalAmount, before.temporalAmount);
}

// Unchecking the group writes the panel back at a moment when its spatial sliders still show the
// assist's values. These must be skipped, or the record's own 0.15 would be lost.
TEST_F(SidePanelHistoryTest, SwitchingTheTemporalFilterOffUnderTheAssistSkipsSpatialValues) {
  FilterSettings s = defaultFilterSettings;
  s.temporalFilterOn = 1;
  s.noiseLevelTuningAssistOn = 1;
  s.channelReductionAmounts[0] = 0.15f;
  s.temporalAmount = 0.35f;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  // A precondition of the test: if the slider showed 0.15 already, the later checks would pass
  // even with a faulty write-back.
  ASSERT_NE(p->amountChannelSliders[0]->floatValue(), 0.15f);  // shows the assist record
  p->temporalFilterGroup->setChecked(false);
  EXPECT_EQ(current().temporalFilterOn, 0);
  EXPECT_FLOAT_EQ(current().channelReductionAmounts[0], 0.15f);
  EXPECT_FLOAT_EQ(current().temporalAmount, 0.35f);
  // With the assist no longer active the spatial tab is back with the record's own values.
  EXPECT_TRUE(p->filterSettingsTabs->isTabEnabled(1));
  // The panel has been filled again from the record, which works only because the write-back left
  // 0.15 in place.
  EXPECT_FLOAT_EQ(p->amountChannelSliders[0]->floatValue(), 0.15f);
}

// This assist takes over the spatial amounts alone. The three channel sliders show its single
// amount and the five frequency sliders a neutral 1.0, while the noise levels stay open to
// editing.
TEST_F(SidePanelHistoryTest, FilterAssistShowsItsAmountAndWritesNoAmountBack) {
  FilterSettings s = defaultFilterSettings;
  s.spatialFilterOn = 1;
  s.filterTuningAssistOn = 1;
  s.tuneAssistAmount = 0.3f;
  s.channelReductionAmounts[1] = 0.6f;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p->amountChannelSliders[c]->floatValue(), 0.3f);
  for (int f = 0; f < 5; ++f) EXPECT_FLOAT_EQ(p->amountFrequencySliders[f]->floatValue(), 1.0f);
  EXPECT_FALSE(p->filterSettingsTabs->isTabEnabled(0));
  EXPECT_FALSE(p->filterSettingsTabs->isTabEnabled(2));
  p->amountChannelSliders[1]->setPreciseValue(90);
  // Neither the 0.3 that was shown nor the moved slider reaches the record, which keeps its 0.6.
  EXPECT_FLOAT_EQ(current().channelReductionAmounts[1], 0.6f);
  p->noiseLevelChannelSliders[0]->setPreciseValue(50);
  // The noise level is still written: 1 + 50 / 100 = 1.5.
  EXPECT_FLOAT_EQ(current().channelNoiseLevels[0], 1.5f);
}

TEST_F(SidePanelHistoryTest, TheAssistAndRadiusWarnings) {
  FilterSettings s = defaultFilterSettings;
  s.temporalFilterOn = 1;
  s.dustAndScratchesOn = 0;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  // A hidden warning is a holder of height 0, so the height is the thing to test. The next test
  // expects it above 0 for the same holders.
  EXPECT_EQ(p->dustWarningHolder->height(), 0);
  EXPECT_EQ(p->slowShutterWarningHolder->height(), 0);
}

// The radius warning under Dust and Scratches (Aggressive at Radius 1) and
// under Slow Shutter: the whole note shows, wrapped inside the panel and its
// holder; the tuning assists' notes keep one 18-pixel row per line.
TEST_F(SidePanelHistoryTest, TheRadiusWarningsWrapInsideThePanel) {
  // One case per warning. The flag picks the filter to switch on as well as the holder and label
  // to measure.
  struct Case {
    const char* name;
    bool dust;
  };
  for (const Case& c : {Case{"dust and scratches", true}, Case{"slow shutter", false}}) {
    SCOPED_TRACE(c.name);
    FilterSettings s = defaultFilterSettings;
    s.temporalFilterOn = 1;
    s.temporalRadius = 1;
    // Exactly one of the two filters is on in each case, so the measured warning can't be owed to
    // the other one.
    s.dustAndScratchesOn = c.dust ? 1 : 0;
    s.dustAndScratchesMode = 1;
    s.slowShutterOn = c.dust ? 0 : 1;
    s.slowShutterFrameRate = 0.5f;
    window.reset();  // the window goes before the task it shows
    open(1, false, &s);
    PreviewPageAdvancedSidePanel* p = advanced();
    QWidget* holder = c.dust ? p->dustWarningHolder : p->slowShutterWarningHolder;
    QLabel* label = c.dust ? p->dustWarningLabel : p->slowShutterWarningLabel;
    // Asserted first, because the measurements below mean nothing for a holder that is folded
    // away.
    ASSERT_GT(holder->height(), 0);
    // QRect::right() is x + width - 1, so the last column inside the holder is width - 1.
    EXPECT_LE(label->geometry().right(), holder->width() - 1);
    // The wrapped text fits the part of the label its holder shows.
    const QRect area = label->contentsRect();
    // The height of 10000 is no real limit. It lets boundingRect() wrap at the label's width and
    // report the height that the whole text needs.
    const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, area.width(), 10000),
                                                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
    // What can be seen ends at the label's own bottom or at the holder's, whichever comes first.
    // The holder's height is taken from the label's top, hence the subtraction of y().
    EXPECT_LE(area.top() + text.height(), std::min(label->height(), holder->height() - label->y()));
    // As drawn: nothing cut at the right edge, and a second line below the first.
    const QImage image = label->grab().toImage();
    // The grabbed image is in device pixels, while widget sizes and font metrics are in logical
    // ones.
    const double ratio = image.devicePixelRatio();
    const QRgb background = image.pixel(0, image.height() - 1);  // the margin column, below the text
    // Stays -1 if nothing is drawn, so a blank label fails the line spacing check below.
    int lowestInk = -1;
    bool inkAtRightEdge = false;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != background) {
          lowestInk = std::max(lowestInk, y);
          // The last logical column, which is two device columns at a ratio of 2. Ink there
          // suggests a glyph cut off by the edge.
          if (x >= image.width() - int(ratio)) inkAtRightEdge = true;
        }
    EXPECT_FALSE(inkAtRightEdge);
    // Ink at or below one line spacing belongs to a second line, so the text did wrap.
    EXPECT_GE(lowestInk / ratio, label->fontMetrics().lineSpacing());
  }
  // Counted so that the loop can't pass by finding no notes, for instance after a change of their
  // wording.
  int notes = 0;
  for (QWidget* group : {static_cast<QWidget*>(advanced()->noiseLevelAssistGroup),
                         static_cast<QWidget*>(advanced()->slowShutterAssistGroup)})
    for (QLabel* note : group->findChildren<QLabel*>())
      if (note->text().startsWith(QStringLiteral("Tuning Assist helps"))) {
        ++notes;
        // A note with one line break has two lines and must be 2 x 18 = 36 pixels high.
        EXPECT_EQ(note->height(), 18 * (note->text().count(QLatin1Char('\n')) + 1)) << note->text().toStdString();
      }
  EXPECT_EQ(notes, 2);
}

// ---- beginner mode

// The fields the conversion resets: offset and size.
const std::pair<int, int> kConverted[] = {
    {304, 4}, {296, 4}, {212, 4}, {316, 1}, {317, 1}, {220, 4}, {224, 4}, {300, 4}, {228, 1}, {232, 4},
    {236, 4}, {216, 1}, {260, 4}, {308, 1}, {312, 4}, {28, 20}, {64, 8}, {8, 20}, {48, 12}, {72, 1},
    {76, 8},  {84, 12}, {112, 1}, {116, 28}, {100, 12}, {96, 1}, {148, 12}, {145, 1}, {268, 1}, {272, 16}};

// Tells whether a byte of the record lies in one of the ranges, whose end is exclusive: {304, 4}
// covers 304 to 307. The table isn't sorted, so it is searched from the start.
bool converted(int byte) {
  for (auto [offset, size] : kConverted)
    if (byte >= offset && byte < offset + size) return true;
  return false;
}

// Fills the listed fields with values other than the defaults, switches the mode and then checks
// the record byte by byte: listed bytes must equal the defaults and the others must be as before.
TEST_F(SidePanelHistoryTest, SwitchingToBeginnerConvertsOnlyTheListedFields) {
  FilterSettings s = defaultFilterSettings;
  // Every converted field differs from the default, the beginner fields too.
  auto* bytes = reinterpret_cast<uint8_t*>(&s);
  for (auto [offset, size] : kConverted) {
    // Single bytes are flags and are flipped between 0 and 1, while the longer fields are walked
    // in steps of four bytes.
    if (size == 1) {
      bytes[offset] = bytes[offset] ? 0 : 1;
    } else {
      for (int i = 0; i < size; i += 4) {
        float& f = *reinterpret_cast<float*>(bytes + offset + i);
        // These four offsets hold integers. Flipping the lowest bit moves them by one, where
        // adding 0.25 to their bits read as a float would give an arbitrary number.
        if (offset == 304 || offset == 220 || offset == 232 || offset == 260)
          *reinterpret_cast<int32_t*>(bytes + offset + i) ^= 1;
        else
          f = f + 0.25f;
      }
    }
  }
  // Set after the loop, which may have flipped them on. An active assist makes the panel show
  // values other than the record's and would blur the comparison.
  s.noiseLevelTuningAssistOn = s.slowShutterTuningAssistOn = s.filterTuningAssistOn = 0;
  // A NaN compares unequal even to itself, so it tests that the conversion finds it and that the
  // undo brings it back.
  s.dustAndScratchesThreshold = std::numeric_limits<float>::quiet_NaN();
  s.channelReductionAmounts[0] = 0.35f;
  s.temporalRadius = 4;
  s.frequencySharpeningAmounts[1] = 1.75f;
  open(1, false, &s);
  // Taken after open(), so the comparison starts from what the window really holds.
  const FilterSettings before = current();
  const int entries = historyLength(variant());

  window->setEditorMode(0);
  ASSERT_EQ(historyLength(variant()), entries + 1);
  EXPECT_EQ(variant().historyCurrent->undoText, QStringLiteral("Undo convert settings to beginner mode"));
  EXPECT_EQ(variant().historyCurrent->redoText, QStringLiteral("Redo convert settings to beginner mode"));
  // This is the address of the live record and not a copy, so the byte loop has to run before the
  // undo below changes it.
  const auto* now = reinterpret_cast<const uint8_t*>(&current());
  const auto* def = reinterpret_cast<const uint8_t*>(&defaultFilterSettings);
  const auto* was = reinterpret_cast<const uint8_t*>(&before);
  for (int i = 0; i < int(sizeof(FilterSettings)); ++i) {
    if (converted(i))
      EXPECT_EQ(now[i], def[i]) << "byte " << i;
    else
      EXPECT_EQ(now[i], was[i]) << "byte " << i;
  }
  EXPECT_EQ(window->editorMode(), 0);

  // Undoing it brings settings back that need the advanced panel.
  page()->undo();
  EXPECT_EQ(window->editorMode(), 1);
  // Bytes are compared because the record holds a NaN, which a comparison of floats would report
  // as different even when restored exactly.
  EXPECT_TRUE(differingBytes(current(), before).empty());
}

// The conversion is tested twice: through the window, where nothing to convert means no entry, and
// by a direct call that reports its result in out and changed.
TEST_F(SidePanelHistoryTest, ANanIsADifferenceAndDefaultsConvertToNothing) {
  open(1);
  const int entries = historyLength(variant());
  window->setEditorMode(0);
  EXPECT_EQ(historyLength(variant()), entries);  // already at the defaults
  FilterSettings in = defaultFilterSettings, out{};
  bool changed = false;
  PreviewPageSimpleSidePanel::convertToBeginner(in, &out, &changed);
  EXPECT_FALSE(changed);
  // A comparison such as "greater than the default" is false for a NaN, so the conversion has to
  // treat it as a difference explicitly.
  in.edgeSmoothingAmounts[1] = std::numeric_limits<float>::quiet_NaN();
  PreviewPageSimpleSidePanel::convertToBeginner(in, &out, &changed);
  EXPECT_TRUE(changed);
  EXPECT_FLOAT_EQ(out.edgeSmoothingAmounts[1], defaultFilterSettings.edgeSmoothingAmounts[1]);
}

TEST_F(SidePanelHistoryTest, APresetNeedingTheAdvancedPanelSwitchesToIt) {
  open(0);
  ASSERT_EQ(window->editorMode(), 0);
  FilterSettings loaded = defaultFilterSettings;
  // One step away from the default in a single field that the beginner mode can't keep is enough
  // to need the advanced panel.
  loaded.dustAndScratchesThreshold = defaultFilterSettings.dustAndScratchesThreshold + 1.0f;
  const QString path = folder.filePath(QStringLiteral("other.vfp"));
  // 0 means success. Without the file the load below would test nothing.
  ASSERT_EQ(FilterSettings::saveToFile(loaded, QFile::encodeName(path).toStdString()), 0);
  page()->loadPreset(path);
  EXPECT_EQ(window->editorMode(), 1);
  // The loaded value survives, so the window changed its mode to suit the preset instead of
  // converting the preset.
  EXPECT_FLOAT_EQ(current().dustAndScratchesThreshold, loaded.dustAndScratchesThreshold);
}

// Checks both directions for a fold of the beginner panel: collapsing writes 1 to the record, and
// showing a record with 0 opens the group again, without an undo entry for either.
TEST_F(SidePanelHistoryTest, BeginnerFoldAndTabStayInTheRecord) {
  open(0);
  PreviewPageSimpleSidePanel* p = beginner();
  const int entries = historyLength(variant());
  p->sharpeningGroup->setCollapsed(true);
  EXPECT_EQ(current().groupStates[180 - 172], 1);
  FilterSettings s = current();
  s.groupStates[180 - 172] = 0;
  show(s);
  EXPECT_FALSE(p->sharpeningGroup->isCollapsed());
  EXPECT_EQ(historyLength(variant()), entries);
}

}  // namespace
