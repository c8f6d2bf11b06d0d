// The filter settings panels on the real editing window: every control of
// both panels moved through its range changes exactly its field by its
// mapping; the Frame Rate slider's rest positions; the icon menus; showing
// records and reading them back.
#include <QAction>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>

#include "engine/filter/engine/engine_statics.h"
#include "tests/ui/pages/panel_fixtures.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

using namespace panel_fixtures;

namespace {

// One slider under test: integer positions imin to imax on a grid of step, the float range fmin to
// fmax they map to, and offset, the byte position of the slider's float inside FilterSettings. The
// tests find the field by this offset, so moving a field in the record means changing the rows
// too.
struct SliderRow {
  const char* name;
  PreciseSlider* slider;
  int offset;
  int imin, imax, step;
  float fmin, fmax;
};

// Float value of slider position v (a value on the grid).
float mapped(const SliderRow& r, int v) {
  // Linear from the ends of the range. On a -100..150 slider with floats 0 to 2.5, position 0
  // gives 0 + 100 * 2.5 / 250 = 1.0, and 25 gives 1.25.
  return r.fmin + float(v - r.imin) * (r.fmax - r.fmin) / float(r.imax - r.imin);
}

// The float a slider of that grid reports at v (exactly what it writes back).
float onStep(const SliderRow& r, int v) {
  // A throwaway slider does the conversion, so the result carries the slider's own rounding.
  // mapped() may differ from it in the last bits, which matters where records are compared byte by
  // byte.
  PreciseSlider s(nullptr);
  s.setPreciseStep(1);
  s.setPreciseMaximum(r.imax);
  s.setPreciseMinimum(r.imin);
  // The ends are set with a step of 1, and the row's real step follows once the range stands.
  s.setPreciseStep(r.step);
  s.setFloatRange(r.fmin, r.fmax);
  s.setPreciseValue(v);
  return s.floatValue();
}

// Reads the slider pointer from the panel at once and uses the member's name as the label in
// failure messages. The rows hold plain pointers, so they are good only while that panel lives.
#define ROW(p, member, off, a, b, st, fa, fb) SliderRow{#member, p->member, off, a, b, st, fa, fb}

std::vector<SliderRow> advancedSliders(PreviewPageAdvancedSidePanel* p) {
  std::vector<SliderRow> rows = {
      ROW(p, temporalNoiseLevelSlider, 212, -100, 150, 5, 0.0f, 2.5f),
      ROW(p, temporalAmountSlider, 296, 0, 100, 5, 0.0f, 1.0f),
      ROW(p, dustThresholdSlider, 224, 0, 500, 5, 0.0f, 5.0f),
      ROW(p, dustAmountSlider, 300, 0, 100, 5, 0.0f, 1.0f),
      ROW(p, filterAssistAmountSlider, 312, 0, 100, 5, 0.0f, 1.0f),
      ROW(p, overallNoiseLevelSlider, 4, -100, 150, 5, 0.0f, 2.5f),
      ROW(p, dotsSlider, 76, -100, 150, 5, 0.0f, 2.5f),
      ROW(p, linesSlider, 80, -100, 150, 5, 0.0f, 2.5f),
      ROW(p, mixAmountSlider, 272, 0, 100, 5, 0.0f, 1.0f),
  };
  // Each array is three consecutive floats, 4 bytes apart: the amount channels sit at 60, 64 and
  // 68.
  for (int c = 0; c < 3; ++c) {
    rows.push_back(SliderRow{"amount channel", p->amountChannelSliders[c], 60 + 4 * c, 0, 100, 5, 0.0f, 1.0f});
    rows.push_back(SliderRow{"noise level channel", p->noiseLevelChannelSliders[c], 48 + 4 * c, -100, 150, 5, 0.0f, 2.5f});
    rows.push_back(SliderRow{"sharpening channel", p->sharpeningChannelSliders[c], 148 + 4 * c, 0, 250, 5, 0.0f, 2.5f});
    rows.push_back(SliderRow{"mix channel", p->mixChannelSliders[c], 276 + 4 * c, 0, 100, 5, 0.0f, 1.0f});
    rows.push_back(SliderRow{"artifact band", p->artifactFrequencySliders[c], 84 + 4 * c, -100, 150, 5, 0.0f, 2.5f});
    rows.push_back(SliderRow{"edge band", p->edgeSmoothingSliders[c], 100 + 4 * c, 0, 100, 5, 0.0f, 1.0f});
    rows.push_back(SliderRow{"sharpening band", p->sharpeningFrequencySliders[c], 160 + 4 * c, 0, 250, 5, 0.0f, 2.5f});
  }
  // Five bands each, again 4 bytes apart: noise levels fill 8 to 24 and amounts follow directly at
  // 28 to 44.
  for (int f = 0; f < 5; ++f) {
    rows.push_back(SliderRow{"amount band", p->amountFrequencySliders[f], 28 + 4 * f, 0, 100, 5, 0.0f, 1.0f});
    rows.push_back(SliderRow{"noise level band", p->noiseLevelFrequencySliders[f], 8 + 4 * f, -100, 150, 5, 0.0f, 2.5f});
  }
  return rows;
}

// These rows use the same offsets as their advanced counterparts, since both panels edit one
// record. The luminance amount, for example, is the first amount channel at 60, and the three
// sharpen sliders are the sharpening bands at 160 to 168.
std::vector<SliderRow> beginnerSliders(PreviewPageSimpleSidePanel* p) {
  return {ROW(p, luminanceAmountSlider, 60, 0, 100, 5, 0.0f, 1.0f),
          ROW(p, overallNoiseLevelSlider, 4, -100, 150, 5, 0.0f, 2.5f),
          ROW(p, sharpenFineSlider, 160, 0, 250, 5, 0.0f, 2.5f),
          ROW(p, sharpenMediumSlider, 164, 0, 250, 5, 0.0f, 2.5f),
          ROW(p, sharpenLargeSlider, 168, 0, 250, 5, 0.0f, 2.5f)};
}

// A switch is either a checkable group or a check box, and the other pointer is null. Its offset
// names a single byte, not a 4-byte field.
struct SwitchRow {
  const char* name;
  SidePanelGroupBox* group;
  QCheckBox* check;
  int offset;
};

// A record with every switch on except the tuning assists, so that no
// control is held by an assist.
FilterSettings allOn() {
  FilterSettings s = defaultFilterSettings;
  s.temporalFilterOn = s.spatialFilterOn = s.dustAndScratchesOn = s.slowShutterOn = 1;
  s.artifactRemovalOn = s.edgeSmoothingOn = s.sharpeningOn = s.mixWithOriginalOn = 1;
  s.slowShutterMode = 0;
  s.noiseLevelTuningAssistOn = s.slowShutterTuningAssistOn = s.filterTuningAssistOn = 0;
  return s;
}

// Fails for each changed byte outside offset to offset + size. It also passes when nothing changed
// at all, so callers check the new value of the field separately.
void expectOnlyField(const FilterSettings& before, const FilterSettings& after, int offset, int size,
                     const std::string& what) {
  for (int i : differingBytes(before, after))
    EXPECT_TRUE(i >= offset && i < offset + size) << what << ": byte " << i << " changed";
}

class SidePanelBindingsTest : public PanelWindowTest {};

TEST_F(SidePanelBindingsTest, EveryAdvancedSliderWritesOnlyItsFieldByItsMapping) {
  const FilterSettings start = allOn();
  open(1, false, &start);
  PreviewPageAdvancedSidePanel* p = advanced();
  for (const SliderRow& r : advancedSliders(p)) {
    ASSERT_NE(r.slider, nullptr) << r.name;
    EXPECT_EQ(r.slider->preciseMinimumValue(), r.imin) << r.name;
    EXPECT_EQ(r.slider->preciseMaximumValue(), r.imax) << r.name;
    // Both ends, the first step and a middle point. Dividing by the step and multiplying back puts
    // the middle on the grid: -100..150 with step 5 gives 50 / 2 = 25, then 25 / 5 * 5 = 25.
    for (int v : {r.imin, r.imin + r.step, (r.imin + r.imax) / 2 / r.step * r.step, r.imax}) {
      // The record is copied before the slider moves, because the comparison needs the old bytes
      // after current() has moved on.
      const FilterSettings before = current();
      r.slider->setPreciseValue(v);
      const FilterSettings after = current();
      if (r.slider->preciseValue() != v) continue;  // already there
      // The tolerance leaves room for float rounding between the slider's arithmetic and mapped().
      EXPECT_NEAR(fieldAt<float>(const_cast<FilterSettings&>(after), r.offset), mapped(r, v), 1e-6) << r.name << " at " << v;
      expectOnlyField(before, after, r.offset, 4, r.name);
    }
  }
  // The −100..150 sliders: 0 stands for 1.0.
  p->dotsSlider->setPreciseValue(0);
  EXPECT_FLOAT_EQ(current().dotsRemovalThreshold, 1.0f);
}

TEST_F(SidePanelBindingsTest, SwitchesChoicesAndRadiusOfTheAdvancedPanel) {
  const FilterSettings start = allOn();
  open(1, false, &start);
  PreviewPageAdvancedSidePanel* p = advanced();
  const SwitchRow switches[] = {
      {"temporal", p->temporalFilterGroup, nullptr, 205}, {"dust", p->dustAndScratchesGroup, nullptr, 217},
      {"slow shutter", p->slowShutterGroup, nullptr, 228}, {"spatial", p->spatialFilterGroup, nullptr, 0},
      {"artifacts", p->artifactGroup, nullptr, 72},        {"edges", p->edgeSmoothingGroup, nullptr, 96},
      {"sharpening", p->sharpeningGroup, nullptr, 144},    {"mix", p->mixGroupFlat, nullptr, 268},
      {"adapt", nullptr, p->adaptCheck, 216},              {"halo-free", nullptr, p->preventOverSharpeningCheck, 145},
  };
  for (const SwitchRow& r : switches) {
    // Two rounds flip the switch and flip it back, so both directions are checked and the record
    // returns to its earlier state before the next row.
    for (int round = 0; round < 2; ++round) {
      const FilterSettings before = current();
      const uint8_t was = reinterpret_cast<const uint8_t*>(&before)[r.offset];
      if (r.group)
        r.group->setChecked(!was);
      else
        r.check->setChecked(!was);
      const FilterSettings after = current();
      // The byte must be exactly 0 or 1; another non-zero value would count as a failure.
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(&after)[r.offset], was ? 0 : 1) << r.name;
      expectOnlyField(before, after, r.offset, 1, r.name);
    }
  }
  struct Choice {
    const char* name;
    MenuButton* button;
    int offset;
  };
  for (const Choice& c : {Choice{"temporal quality", p->temporalQualityChoice, 304},
                          Choice{"dust mode", p->dustModeChoice, 220}, Choice{"shutter mode", p->slowShutterModeChoice, 232},
                          Choice{"spatial quality", p->spatialQualityChoice, 260}}) {
    // Code 1 comes first because allOn() starts the shutter mode at 0, so the first choice is a
    // real change. Ending on 0 puts that mode back.
    for (int code : {1, 0}) {
      const FilterSettings before = current();
      c.button->setCurrentAction(code, 0);
      FilterSettings after = current();
      EXPECT_EQ(fieldAt<int32_t>(after, c.offset), code) << c.name;
      expectOnlyField(before, after, c.offset, 4, c.name);
    }
  }
  // The radius is a 4-byte integer that equals the slider value directly, with no float mapping.
  for (int r = 1; r <= 5; ++r) {
    const FilterSettings before = current();
    p->radiusSlider->setValue(r);
    EXPECT_EQ(current().temporalRadius, r);
    expectOnlyField(before, current(), 208, 4, "radius");
  }
}

TEST_F(SidePanelBindingsTest, BeginnerControlsWriteOnlyTheirFields) {
  open(0);
  PreviewPageSimpleSidePanel* p = beginner();
  for (const SliderRow& r : beginnerSliders(p)) {
    for (int v : {r.imin, r.imin + r.step, r.imax}) {
      const FilterSettings before = current();
      r.slider->setPreciseValue(v);
      // A move that leaves the record equal, such as to the position the slider already holds, has
      // nothing to compare.
      if (FilterSettings::equals(before, current())) continue;
      EXPECT_NEAR(fieldAt<float>(current(), r.offset), mapped(r, v), 1e-6) << r.name;
      expectOnlyField(before, current(), r.offset, 4, r.name);
    }
  }
  // The mappings the beginner mode promises.
  p->radiusSlider->setValue(3);
  EXPECT_EQ(current().temporalRadius, 3);
  p->luminanceAmountSlider->setPreciseValue(45);
  EXPECT_FLOAT_EQ(current().channelReductionAmounts[0], 0.45f);
  for (auto [v, f] : {std::pair{-100, 0.0f}, std::pair{0, 1.0f}, std::pair{150, 2.5f}}) {
    p->overallNoiseLevelSlider->setPreciseValue(v);
    EXPECT_FLOAT_EQ(current().overallNoiseLevel, f);
  }
  p->sharpenFineSlider->setPreciseValue(250);
  EXPECT_FLOAT_EQ(current().frequencySharpeningAmounts[0], 2.5f);
  // The first entry spells out the pair type and the braced entries after it take theirs from it.
  for (auto [group, offset] : {std::pair<SidePanelGroupBox*, int>{p->temporalFilterGroup, 205},
                               {p->dustAndScratchesGroup, 217}, {p->spatialFilterGroup, 0}, {p->sharpeningGroup, 144}}) {
    const FilterSettings before = current();
    group->setChecked(!group->isChecked());
    expectOnlyField(before, current(), offset, 1, "beginner switch");
    // Needed beside expectOnlyField, which would accept a switch that writes nothing.
    EXPECT_NE(reinterpret_cast<const uint8_t*>(&before)[offset], reinterpret_cast<const uint8_t*>(&current())[offset]);
  }
}

TEST_F(SidePanelBindingsTest, FrameRateRestsOnlyOnItsFifteenPositions) {
  const QVector<int> expected = {0, 10, 20, 25, 30, 33, 40, 50, 60, 67, 70, 75, 80, 90, 100};
  EXPECT_EQ(PreviewPageAdvancedSidePanel::slowShutterPositions(), expected);
  const FilterSettings start = allOn();
  open(1, false, &start);
  PreciseSlider* slider = advanced()->frameRateSlider;
  // Starting at 0 means the key presses below should collect every position except 0 itself.
  slider->setPreciseValue(0);
  QSet<int> reached;
  // Fourteen presses are enough to walk from 0 to 100. The other six press against the end and
  // must add no new value, so the set stays at 14.
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(slider, Qt::Key_Right);
    reached.insert(slider->preciseValue());
  }
  EXPECT_EQ(reached.size(), 14);  // every position after 0
  for (int v = 0; v <= 100; ++v) {
    // Press, move and release imitate a mouse drag. Every integer is tried, including those
    // between rest positions, such as 34 between 33 and 40. The check comes after the release and
    // asks only that the slider rests on some listed position, not on which one.
    slider->setSliderDown(true);
    slider->setSliderPosition(v);
    slider->setSliderDown(false);
    EXPECT_TRUE(expected.contains(slider->preciseValue())) << "dragged to " << v << " rests at " << slider->preciseValue();
  }
}

TEST_F(SidePanelBindingsTest, IconMenusAndThePreviewAssistEntry) {
  open(1);
  PreviewPageAdvancedSidePanel* p = advanced();
  // These labels carry no menu. The assertion that the label exists comes first, so that a null
  // result means "no menu" and not "no label".
  for (DoubleClickableLabel* none : {p->amountFrequencyIcons[3], p->amountFrequencyIcons[4], p->noiseLevelFrequencyIcons[3],
                                     p->noiseLevelFrequencyIcons[4], p->dotsIcon, p->linesIcon}) {
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(p->menuOfIconLabel(none), nullptr);
  }
  // The channel index picks the menu: 0 for yMenu, 1 for crMenu, 2 for cbMenu, whichever row the
  // icon is in. Frequency icons share one menu.
  EXPECT_EQ(p->menuOfIconLabel(p->noiseLevelFrequencyIcons[0]), p->frequencyComponentsMenu);
  EXPECT_EQ(p->menuOfIconLabel(p->mixChannelIcons[0]), p->yMenu);
  EXPECT_EQ(p->menuOfIconLabel(p->sharpeningChannelIcons[1]), p->crMenu);
  EXPECT_EQ(p->menuOfIconLabel(p->amountChannelIcons[2]), p->cbMenu);

  // Triggered in one menu only, yet the viewer mode and the current action of all four menus must
  // follow to 1.
  QAction* assist = p->crMenu->actionOf(1, 0);
  ASSERT_NE(assist, nullptr);
  assist->trigger();
  EXPECT_EQ(page()->currentViewerMode(), 1);
  for (ActionsMenu* menu : {p->frequencyComponentsMenu, p->yMenu, p->crMenu, p->cbMenu})
    EXPECT_EQ(menu->currentAction(0), 1);
}

TEST_F(SidePanelBindingsTest, AGreyImageDisablesTheChromaRows) {
  const FilterSettings start = allOn();
  open(1, true, &start);
  PreviewPageAdvancedSidePanel* p = advanced();
  p->filterSettingsTabs->setCurrentIndex(1);
  window->updateControlsState();
  // Channels 1 and 2 are the chroma rows and must be off, while channel 0 below stays on.
  // isEnabledTo(p) ignores whether the panel itself is disabled, which isEnabled() would not.
  for (QWidget* w : {static_cast<QWidget*>(p->noiseLevelChannelSliders[1]), static_cast<QWidget*>(p->noiseLevelChannelSliders[2]),
                     static_cast<QWidget*>(p->sharpeningChannelSliders[1]), static_cast<QWidget*>(p->mixChannelSliders[2]),
                     static_cast<QWidget*>(p->amountChannelSliders[1])})
    EXPECT_FALSE(w->isEnabledTo(p));
  for (QWidget* w : {static_cast<QWidget*>(p->noiseLevelChannelSliders[0]), static_cast<QWidget*>(p->sharpeningChannelSliders[0]),
                     static_cast<QWidget*>(p->mixChannelSliders[0]), static_cast<QWidget*>(p->amountChannelSliders[0])})
    EXPECT_TRUE(w->isEnabledTo(p));  // the page itself waits for a profile
}

TEST_F(SidePanelBindingsTest, ShownRecordsReadBackUnchanged) {
  open(1);
  PreviewPageAdvancedSidePanel* p = advanced();
  // A fixed seed gives the same records on every run, so a failing round can be repeated.
  QRandomGenerator random(4711);
  const std::vector<SliderRow> rows = advancedSliders(p);
  const QVector<int> rates = PreviewPageAdvancedSidePanel::slowShutterPositions();
  for (int round = 0; round < 20; ++round) {
    FilterSettings r = defaultFilterSettings;
    for (const SliderRow& row : rows) {
      // The bound is exclusive, hence steps + 1 below: 250 / 5 = 50 steps give 51 positions, both
      // ends included.
      const int steps = (row.imax - row.imin) / row.step;
      // Values come from onStep() and not mapped(), since the final comparison is by bytes and
      // must match what a slider reports.
      fieldAt<float>(r, row.offset) = onStep(row, row.imin + row.step * int(random.bounded(steps + 1)));
    }
    // The null slider is fine here because onStep() uses only the numbers of the row. The rate is
    // then drawn from the rest positions alone, as the real slider would move any other value.
    SliderRow rate{"frame rate", nullptr, 236, 0, 100, 1, 0.0f, 1.0f};
    r.slowShutterFrameRate = onStep(rate, rates[int(random.bounded(rates.size()))]);
    for (int offset : {0, 72, 96, 144, 145, 205, 216, 217, 228, 268}) fieldAt<uint8_t>(r, offset) = uint8_t(random.bounded(2));
    r.temporalRadius = 1 + int(random.bounded(5));
    r.temporalQualityMode = random.bounded(2);
    r.spatialQualityMode = int(random.bounded(2));
    r.dustAndScratchesMode = int(random.bounded(2));
    r.slowShutterMode = int(random.bounded(2));
    // An assist that is on can hold controls, so all three stay off for the round trip.
    r.noiseLevelTuningAssistOn = r.slowShutterTuningAssistOn = r.filterTuningAssistOn = 0;
    show(r);
    FilterSettings back = current();
    // Reading the controls back must report no change, and the bytes must still equal the record
    // that was shown. Fields without a control here keep their defaults in both.
    EXPECT_FALSE(p->updateSettingsFromControls(&back)) << "round " << round;
    EXPECT_TRUE(differingBytes(back, r).empty()) << "round " << round;
  }
}

TEST_F(SidePanelBindingsTest, FrameRateTextsAndTheManualHolder) {
  // The text gives the repeated share, 100% minus the rate, rounded: 1/3 leaves 66.7%, shown as
  // 67%. The two ends, 0 and 1, have their own wording.
  EXPECT_EQ(PreviewPageAdvancedSidePanel::frameRateText(0.75f), QStringLiteral("Reduced speed, 25% of repeated frames"));
  EXPECT_EQ(PreviewPageAdvancedSidePanel::frameRateText(1.0f / 3.0f),
            QStringLiteral("Reduced speed, 67% of repeated frames"));
  EXPECT_EQ(PreviewPageAdvancedSidePanel::frameRateText(1.0f), QStringLiteral("Full speed, no repeated frames"));
  EXPECT_EQ(PreviewPageAdvancedSidePanel::frameRateText(0.0f), QStringLiteral("Zero speed, all frames are the same"));
  FilterSettings s = allOn();
  s.slowShutterFrameRate = 0.75f;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  EXPECT_EQ(p->frameRateTextLabel->text(), QStringLiteral("Reduced speed, 25% of repeated frames"));
  EXPECT_GT(p->frameRateHolder->height(), 0);
  // Mode 1 has no manual rate, so the holder folds to height 0. The test measures height, not
  // visibility.
  s.slowShutterMode = 1;
  show(s);
  EXPECT_EQ(p->frameRateHolder->height(), 0);
}

TEST_F(SidePanelBindingsTest, TheDefaultSpatialQualityIsKeptAmongTheOfferedCodes) {
  // Must be set before open(), which is expected to turn the unoffered code 2 into 1 in the shared
  // defaults themselves, not only in the edited record.
  defaultFilterSettings.spatialQualityMode = 2;
  open(1);
  EXPECT_EQ(defaultFilterSettings.spatialQualityMode, 1);
  PreviewPageAdvancedSidePanel* p = advanced();
  // Moves the choice off its default first, so that the reset has something to undo.
  p->spatialQualityChoice->setCurrentAction(0, 0);
  EXPECT_EQ(current().spatialQualityMode, 0);
  p->area(1)->resetControl(p->spatialQualityChoice, true, false);
  EXPECT_EQ(p->spatialQualityChoice->currentAction(), 1);
  EXPECT_EQ(p->spatialQualityChoice->text(), QStringLiteral("High"));
}

TEST_F(SidePanelBindingsTest, HighlightSheetsChangeOnlyWhenTheirStateDoes) {
  FilterSettings s = allOn();
  s.noiseLevelTuningAssistOn = 1;
  open(1, false, &s);
  PreviewPageAdvancedSidePanel* p = advanced();
  // The last argument forces the sheet to be applied even if the other three are as before. The
  // first tab then gets a colour and the middle rule stays empty.
  p->updateTuningAssistHighlight(false, true, false, true);
  const QString sheet = p->filterSettingsTabs->styleSheet();
  EXPECT_TRUE(sheet.contains(QStringLiteral("QTabBar::tab:first{ color: "))) << qPrintable(sheet);
  EXPECT_TRUE(sheet.contains(QStringLiteral("QTabBar::tab:!first:!last{ }"))) << qPrintable(sheet);
  // The marker shows whether the sheet is written again, as any new sheet would replace it. The
  // same state without force must leave it alone, and with force must overwrite it.
  p->filterSettingsTabs->setStyleSheet(QStringLiteral("/* marker */"));
  p->updateTuningAssistHighlight(false, true, false, false);
  EXPECT_EQ(p->filterSettingsTabs->styleSheet(), QStringLiteral("/* marker */"));
  p->updateTuningAssistHighlight(false, true, false, true);
  EXPECT_NE(p->filterSettingsTabs->styleSheet(), QStringLiteral("/* marker */"));
}

}  // namespace
