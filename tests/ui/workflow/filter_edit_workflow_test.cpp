// Editing the filter on the filter settings page as a user does: a slider
// moved by a mouse drag, by a key and by a wheel step changes the preview the
// view shows, and Undo brings the former preview back; Apply hands the
// window's settings and profile to the host, whose next render differs from
// the one before.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <vector>

#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/pages/preview_page_simple_side_panel.h"
#include "ui/widgets/precise_slider.h"

namespace {

using namespace workflow_fixtures;

PreviewPageSimpleSidePanel* beginnerPanel(FiltrationTaskEditorForm& form) {
  return static_cast<PreviewPageSimpleSidePanel*>(previewPageOf(form)->beginnerSidePanel);
}

// The beginner panel's Luminance amount, on the "Spatial" tab the user clicks.
PreciseSlider* luminanceAmount(FiltrationTaskEditorForm& form) {
  PreviewPageSimpleSidePanel* panel = beginnerPanel(form);
  clickTab(panel->filterSettingsTabs, QStringLiteral("Spatial"));
  return panel->luminanceAmountSlider;
}

// What the user sees of the preview: the main view's viewport.
QImage shownPreview(FiltrationTaskEditorForm& form) {
  return previewPageOf(form)->view()->viewport()->grab().toImage();
}

// Waits for a finished preview that does (or does not) look like reference.
bool waitForPreviewLike(FiltrationTaskEditorForm& form, const QImage& reference, bool same, int ms = 120000) {
  return waitUntil([&] { return previewShown(form) && (shownPreview(form) == reference) == same; }, ms);
}

// Grabs the handle and drags it to the slider's right end in small moves.
void dragHandleToTheRightEnd(QSlider* slider) {
  ASSERT_TRUE(slider->isVisible() && slider->isEnabled());
  const QPoint from = handleCentre(slider);
  user_input::drag(slider, from, QPoint(slider->width() - 1, from.y()));
}

void wheelStepUp(QWidget* widget) {
  ASSERT_TRUE(widget->isVisible() && widget->isEnabled());
  user_input::wheelStep(widget, 1);
}

class FilterEditWorkflow : public WorkflowTest {};

TEST_F(FilterEditWorkflow, SliderMovesChangeThePreviewAndUndoBringsItBack) {
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitForPreview(form));
        PreviewPageSimpleSidePanel* panel = beginnerPanel(form);
        ASSERT_TRUE(panel->isVisible()) << "a new user's window opens in the beginner mode";
        PreciseSlider* slider = luminanceAmount(form);
        ASSERT_TRUE(slider->isVisible());
        ASSERT_TRUE(waitForPreview(form));
        const FilterSettings& current = *form.task()->currentVariant->currentSettings;
        const QImage before = shownPreview(form);
        const float amount = current.channelReductionAmounts[0];

        struct Move {
          const char* how;
          std::function<void()> move;
          std::function<void()> undo;
        };
        const std::vector<Move> moves = {
            {"mouse drag", [slider] { dragHandleToTheRightEnd(slider); }, [panel] { click(panel->undoButton); }},
            {"key", [slider] {
               ASSERT_TRUE(slider->isVisible());
               slider->setFocus(Qt::TabFocusReason);
               QTest::keyClick(slider, Qt::Key_Right);
             },
             [panel] { click(panel->undoButton); }},
            {"wheel step", [slider] { wheelStepUp(slider); },
             [&form] {
               EXPECT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Filter"), QStringLiteral("Undo Last Change")}));
             }},
        };
        for (const Move& m : moves) {
          m.move();
          EXPECT_GT(current.channelReductionAmounts[0], amount) << m.how;
          EXPECT_TRUE(waitForPreviewLike(form, before, false)) << m.how << ": the preview did not change";
          m.undo();
          EXPECT_FLOAT_EQ(current.channelReductionAmounts[0], amount) << m.how;
          EXPECT_FLOAT_EQ(slider->floatValue(), amount) << m.how;
          EXPECT_TRUE(waitForPreviewLike(form, before, true)) << m.how << ": undo did not bring the preview back";
        }
        EXPECT_FALSE(panel->undoButton->isEnabled());
      },
      Opening::FilterSettingsButton);
}

TEST_F(FilterEditWorkflow, ApplyHandsTheSettingsAndTheProfileToTheHost) {
  const HostFrame before = host->render(clip, 5, true);
  ASSERT_FALSE(before.empty());
  auto* block = reinterpret_cast<SequenceData*>(host->blockBytes(clip));
  ASSERT_TRUE(block && runtimeStateOf(block));
  const uint32_t defaultProfile = runtimeStateOf(block)->profile->signature;
  FilterSettings edited{};
  uint32_t profileSignature = 0;
  openWindow(
      [&](FiltrationTaskEditorForm& form) {
        // A profile of the clip's own, through the menu.
        ASSERT_EQ(form.task()->profile->signature, defaultProfile);
        ASSERT_TRUE(pickMenuItem(form.menu(), {QStringLiteral("Profile"), QStringLiteral("Auto Profile")}));
        ASSERT_TRUE(waitUntil(
            [&] { return form.isIdle() && form.task()->profile->signature != defaultProfile && form.modeTabs->isEnabled(); },
            120000));
        ASSERT_TRUE(form.task()->profile->ready);
        profileSignature = form.task()->profile->signature;
        // Full luminance noise reduction on the filter settings page.
        clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(form.previewTab)));
        ASSERT_TRUE(waitForPreview(form));
        dragHandleToTheRightEnd(luminanceAmount(form));
        edited = *form.task()->currentVariant->currentSettings;
        ASSERT_TRUE(waitForPreview(form));
        click(form.applyButton);
      },
      Opening::ProfileButton);
  ASSERT_TRUE(opened);
  EXPECT_FLOAT_EQ(edited.channelReductionAmounts[0], 1.0f);

  block = reinterpret_cast<SequenceData*>(host->blockBytes(clip));
  ASSERT_TRUE(block);
  EXPECT_TRUE(FilterSettings::equals(block->clipSettings, edited));
  SequenceRuntimeState* state = runtimeStateOf(block);
  ASSERT_TRUE(state && state->profile);
  EXPECT_NE(profileSignature, defaultProfile);
  EXPECT_EQ(state->profile->signature, profileSignature);

  const HostFrame after = host->render(clip, 5, true);
  ASSERT_FALSE(after.empty());
  EXPECT_FALSE(after.samePixels(before)) << "the render ignores the applied settings";
  EXPECT_TRUE(FilterSettings::equals(*runtimeStateOf(block)->settings, edited));
}

}  // namespace
