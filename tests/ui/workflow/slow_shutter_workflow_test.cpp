// The "Slow Shutter" group of the filter settings page as a user sets it up
// by clicks and keys: the estimated effective frame rate it reads on a clip
// without repeated frames and on one whose frames come in pairs, and when the
// "Temporal Radius is too small" warnings of the group and of "Dust and
// Scratches" show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/editor/frame_thumbs_model.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/menu_button.h"

namespace {

using namespace workflow_fixtures;

const QString kRadiusWarning = QStringLiteral("Temporal Radius is too small for current settings");

PreviewPageAdvancedSidePanel* advancedPanel(FiltrationTaskEditorForm& form) {
  return static_cast<PreviewPageAdvancedSidePanel*>(previewPageOf(form)->advancedSidePanel);
}

// A choice button's item picked as a user does (user_input::choose).
void choose(MenuButton* button, const QString& item) {
  ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
  EXPECT_TRUE(user_input::choose(button, item)) << "no item " << item.toStdString();
  settle(20);
}

// Unfolds a folded group by a click on its title.
void unfold(CollapsibleGroupBox* group) {
  ASSERT_TRUE(group);
  if (group->isCollapsed()) click(group->headerTitleLabel(), QPoint(4, 4));
  ASSERT_FALSE(group->isCollapsed());
}

// A warning row is seen when its holder is open and shows the label.
bool warningShown(QWidget* holder, QLabel* label) {
  return holder->isVisible() && holder->height() > 0 && label->isVisible() && label->text() == kRadiusWarning;
}

// The advanced panel on the temporal tab, "Slow Shutter" and "Dust and
// Scratches" unfolded and switched on by clicks on their headers.
PreviewPageAdvancedSidePanel* openTheSlowShutterGroup(FiltrationTaskEditorForm& form) {
  EXPECT_TRUE(waitForPreview(form));
  EXPECT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
  settle(50);
  PreviewPageAdvancedSidePanel* p = advancedPanel(form);
  EXPECT_TRUE(p->isVisible());
  if (p->filterSettingsTabs->currentWidget() != p->temporalTab) clickTab(p->filterSettingsTabs, QStringLiteral("Temporal"));
  unfold(p->slowShutterGroup);
  unfold(p->dustAndScratchesGroup);
  for (SidePanelGroupBox* group : {static_cast<SidePanelGroupBox*>(p->slowShutterGroup),
                                   static_cast<SidePanelGroupBox*>(p->dustAndScratchesGroup)}) {
    if (!group->isChecked()) click(group->headerCheckBox());
    EXPECT_TRUE(group->isChecked()) << group->titleText().toStdString();
  }
  settle(20);
  return p;
}

// A step the user takes and what the panel then shows.
struct Step {
  const char* what;
  std::function<void(PreviewPageAdvancedSidePanel*)> act;
  int radius;
  bool shutterWarning;
  bool dustWarning;
};

void runSteps(FiltrationTaskEditorForm& form, PreviewPageAdvancedSidePanel* p, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    step.act(p);
    settle(20);
    const FilterSettings& s = *form.task()->currentVariant->currentSettings;
    EXPECT_EQ(p->radiusSlider->value(), step.radius) << step.what;
    EXPECT_EQ(s.temporalRadius, step.radius) << step.what;
    EXPECT_EQ(warningShown(p->slowShutterWarningHolder, p->slowShutterWarningLabel), step.shutterWarning) << step.what;
    EXPECT_EQ(warningShown(p->dustWarningHolder, p->dustWarningLabel), step.dustWarning) << step.what;
  }
}

void pressKey(QWidget* widget, Qt::Key key) {
  ASSERT_TRUE(widget->isVisible() && widget->isEnabled());
  widget->setFocus(Qt::TabFocusReason);
  QTest::keyClick(widget, key);
}

auto radiusDown = [](PreviewPageAdvancedSidePanel* p) { pressKey(p->radiusSlider, Qt::Key_Left); };
auto radiusUp = [](PreviewPageAdvancedSidePanel* p) { pressKey(p->radiusSlider, Qt::Key_Right); };
auto chooseMode = [](const char* mode) {
  return [mode](PreviewPageAdvancedSidePanel* p) { choose(p->slowShutterModeChoice, QString::fromLatin1(mode)); };
};
auto chooseDustMode = [](const char* mode) {
  return [mode](PreviewPageAdvancedSidePanel* p) { choose(p->dustModeChoice, QString::fromLatin1(mode)); };
};
auto nothing = [](PreviewPageAdvancedSidePanel*) {};

class SlowShutterWorkflow : public WorkflowTest {};

TEST_F(SlowShutterWorkflow, ClipWithoutRepeatsReadsFullRateAndWarnsOnlyForTooSmallRadii) {
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        PreviewPageAdvancedSidePanel* p = openTheSlowShutterGroup(form);
        EXPECT_EQ(p->estimatedFrameRateValue->text().toStdString(), "100%");
        // Frame Rate 0.5 in Manual mode needs radius 2; Adaptive on this clip
        // and Normal dust removal need 1; Aggressive doubles it.
        runSteps(form, p,
                 {{"manual, half rate, radius 2", nothing, 2, false, false},
                  {"manual, half rate, radius 1", radiusDown, 1, true, true},
                  {"adaptive, radius 1", chooseMode("Adaptive"), 1, false, false},
                  {"adaptive, aggressive dust, radius 1", chooseDustMode("Aggressive"), 1, false, true},
                  {"adaptive, aggressive dust, radius 2", radiusUp, 2, false, false},
                  {"adaptive, normal dust, radius 2", chooseDustMode("Normal"), 2, false, false}});
        EXPECT_EQ(p->estimatedFrameRateValue->text().toStdString(), "100%");
      },
      Opening::FilterSettingsButton);
}

TEST_F(SlowShutterWorkflow, ClipOfFramePairsReadsTheMeasuredRate) {
  // Every odd frame repeats the one before but for a few samples, as a clip
  // shot at half the rate and encoded again.
  for (int32_t i = 1; i < host->sim.clipFrameCount(clip); i += 2) {
    HostFrame frame = host->sim.clipFrame(clip, i - 1);
    for (int32_t x = 0; x < 4; ++x) frame.setSample(x, 0, 1, frame.sample(x, 0, 1) < 128 ? 255.0f : 0.0f);
    host->sim.setClipFrame(clip, i, frame);
  }
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        PreviewPageAdvancedSidePanel* p = openTheSlowShutterGroup(form);
        const int percent = form.thumbnailModel()->distinctRatio * 100;
        EXPECT_GE(percent, 40);
        EXPECT_LE(percent, 60);
        EXPECT_EQ(p->estimatedFrameRateValue->text().toStdString(), std::to_string(percent) + "%");
        // Distinct frames two apart: Adaptive needs radius 2, and so does
        // Normal dust removal under it.
        runSteps(form, p,
                 {{"adaptive, radius 2", chooseMode("Adaptive"), 2, false, false},
                  {"adaptive, radius 1", radiusDown, 1, true, true},
                  {"adaptive, radius 2 again", radiusUp, 2, false, false},
                  {"adaptive, aggressive dust, radius 2", chooseDustMode("Aggressive"), 2, false, true}});
      },
      Opening::FilterSettingsButton);
}

}  // namespace
