// The viewer toolbar under the filter settings page's views as the user sees
// it: the zoom button's text after a zoom picked from the View menu and a
// wheel step over the button, and the separator lines as long as a toolbar
// button of the current look.
#include <gtest/gtest.h>

#include "tests/ui/widgets/control_events.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/custom_line.h"
#include "ui/widgets/menu_button.h"

namespace {

using namespace workflow_fixtures;

class ViewerToolbarLooks : public WorkflowTest {};

TEST_F(ViewerToolbarLooks, ZoomCaptionAndSeparatorLengthsInBothLooks) {
  openWindow(
      [](FiltrationTaskEditorForm& form) {
        ViewerToolbar* bar = static_cast<CommonEditorPage*>(previewPageOf(form))->toolbar();
        ASSERT_TRUE(bar);
        ASSERT_TRUE(
            pickMenuItem(form.menu(), {QStringLiteral("View"), QStringLiteral("Zoom"), QStringLiteral("100%")}));
        settle(50);
        EXPECT_EQ(bar->zoomButton->text().toStdString(), "100% ");
        sendWheel(bar->zoomButton, 120);
        settle(50);
        EXPECT_EQ(bar->zoomButton->text().toStdString(), "200% ");

        ASSERT_TRUE(applicationStylist);
        const bool wasNative = applicationStylist->isNativeStyle();
        struct Look {
          bool native;
          int lineLength;
        };
        for (const Look look : {Look{true, 22}, Look{false, 23}, Look{true, 22}}) {
          if (look.native)
            applicationStylist->setNativeStyle();
          else
            applicationStylist->setDarkStyle(nullptr, 0.2f);
          settle(50);
          int shown = 0;
          for (VerticalLine* line : bar->viewerControlsWidget->findChildren<VerticalLine*>()) {
            if (!line->isVisible()) continue;
            ++shown;
            EXPECT_EQ(line->height(), look.lineLength) << line->objectName().toStdString() << " native " << look.native;
            EXPECT_LE(line->geometry().bottom(), bar->viewerControlsWidget->height() - 1);
          }
          EXPECT_GE(shown, 4) << "the readouts' separators are shown";
          EXPECT_EQ(bar->zoomButton->text().toStdString(), "200% ");
        }
        // Back to the look the window opened in; the window's buttons are
        // made again for it and show from the event loop.
        if (!wasNative) applicationStylist->setDarkStyle(nullptr, 0.2f);
        settle(50);
      },
      Opening::FilterSettingsButton);
}

}  // namespace
