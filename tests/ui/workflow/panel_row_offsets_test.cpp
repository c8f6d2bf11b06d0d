// The filter settings panels' rows where the user sees them: the gaps above
// the choices, sliders and holders of the advanced panel's temporal and
// spatial tabs, and above Radius in the beginner panel, in both editor modes
// picked from the Tools menu.
#include <gtest/gtest.h>

#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/pages/preview_page_advanced_side_panel.h"
#include "ui/pages/preview_page_simple_side_panel.h"
#include "ui/widgets/group_boxes.h"
#include "ui/widgets/labeled_slider.h"
#include "ui/widgets/menu_button.h"
#include "ui/widgets/precise_slider.h"

namespace {

using namespace workflow_fixtures;

int bottomOf(const QWidget* w) { return w->y() + w->height(); }

struct Gap {
  const char* row;
  int shown;     // the row's top, as the panel places it
  int expected;  // where the row belongs
};

void expectGaps(const std::vector<Gap>& gaps) {
  for (const Gap& g : gaps) EXPECT_EQ(g.shown, g.expected) << g.row;
}

class PanelRowOffsets : public WorkflowTest {};

TEST_F(PanelRowOffsets, RowsSitAtTheirOffsetsInBothPanels) {
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        PreviewPage* page = previewPageOf(form);
        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Advanced Mode")}));
        auto* a = static_cast<PreviewPageAdvancedSidePanel*>(page->advancedSidePanel);
        ASSERT_TRUE(a->isVisible());
        clickTab(a->filterSettingsTabs, QStringLiteral("Temporal"));
        EXPECT_TRUE(a->temporalQualityChoice->isVisible());
        // Tops in the row's own holder or group. A holder's rows start at 1,
        // a row after another starts 2 (rows) or 3 (holders) below its end,
        // each plus the row's own offset.
        expectGaps({
            {"temporal Quality Mode", a->temporalQualityChoice->y(), 1 + 2},
            {"Radius", a->radiusSlider->y(), 1 + 1 + 1},
            {"temporal Noise Level", a->temporalNoiseLevelSlider->y(), bottomOf(a->noiseLevelAssistGroup) + 2 + 2},
            {"temporal Amount", a->temporalAmountSlider->y(), a->temporalNoiseLevelSlider->y() + 20 + 2 + 1},
            {"dust warning", a->dustWarningHolder->y(), a->dustModeChoice->y() + 19 + 3 - 2},
            {"dust Threshold", a->dustThresholdSlider->y(), bottomOf(a->dustWarningHolder) + 2 + 1},
            {"dust Amount", a->dustAmountSlider->y(), a->dustThresholdSlider->y() + 20 + 2 + 1},
            {"slow shutter Mode", a->slowShutterModeChoice->y(), a->estimatedFrameRateValue->y() + 18 + 2 + 2},
            {"Frame Rate holder", a->frameRateHolder->y(), a->slowShutterModeChoice->y() + 19 + 3 - 2},
            {"Frame Rate", a->frameRateSlider->y(), 1 + 2},
            {"slow shutter warning", a->slowShutterWarningHolder->y(), bottomOf(a->frameRateHolder) + 3 - 2},
            {"spatial Quality Mode", a->spatialQualityChoice->y(), 1 + 2},
        });
        const int firstRowTop = a->temporalQualityHolder->y();  // the Temporal Filter group's first row, offset 0

        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Tools"), QStringLiteral("Beginner Mode")}));
        auto* b = static_cast<PreviewPageSimpleSidePanel*>(page->beginnerSidePanel);
        ASSERT_TRUE(b->isVisible());
        clickTab(b->filterSettingsTabs, QStringLiteral("Temporal"));
        EXPECT_TRUE(b->radiusSlider->isVisible());
        // The same group in the beginner panel: Radius 2 lower, then the
        // slider 1 below its row's top.
        expectGaps({{"beginner Radius", b->radiusSlider->y(), firstRowTop + 2 + 1}});
      },
      Opening::FilterSettingsButton);
}

}  // namespace
