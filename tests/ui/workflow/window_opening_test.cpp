// The window opened from the host's buttons: the page each opens on, the
// clip's frame in the views, the tabs and the Apply button a user presses.
#include <gtest/gtest.h>

#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/ui/workflow/workflow_fixtures.h"

namespace {

using namespace workflow_fixtures;

class WindowOpening : public WorkflowTest {};

TEST_F(WindowOpening, ButtonsOpenTheirPageAndApplyReachesTheHost) {
  // The profile button: the profile page on the clip's frame, the ready
  // profile's state and the size caption empty until a selection is drawn.
  openWindow([](FiltrationTaskEditorForm& form) {
    EXPECT_EQ(form.currentViewIndex(), 1);
    ProfilePage* page = profilePageOf(form);
    ASSERT_TRUE(page->view()->drawer && page->view()->drawer->source);
    EXPECT_EQ(page->view()->drawer->source->width, kClipWidth);
    EXPECT_EQ(page->view()->drawer->source->height, kClipHeight);
    EXPECT_EQ(sizeCaption(page), QStringLiteral("W: H:"));
    EXPECT_TRUE(form.task()->profile->ready);
  });
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

  // The filter settings button: the preview arrives; the user goes to the
  // profile tab and back and presses Apply.
  const int32_t result = openWindow(
      [](FiltrationTaskEditorForm& form) {
        EXPECT_EQ(form.currentViewIndex(), 2);
        ASSERT_TRUE(waitForPreview(form));
        clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(form.profileTab)));
        EXPECT_EQ(form.currentViewIndex(), 1);
        clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(form.previewTab)));
        EXPECT_EQ(form.currentViewIndex(), 2);
        ASSERT_TRUE(waitForPreview(form));
        click(form.applyButton);
      },
      Opening::FilterSettingsButton);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(host->sim.lastCommand().outFlags & kOutFlagForceRerender);
  EXPECT_EQ(updateChecks, 0);
}

}  // namespace
