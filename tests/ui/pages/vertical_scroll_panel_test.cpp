// The scroll strip: the held arrow buttons step the area by 20 pixels, and
// the side margins follow the colour theme.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/pages/vertical_scroll_panel.h"
#include "ui/widgets/scroll_button.h"
#include "ui/widgets/side_panel_scroll_area.h"

namespace {

TEST(VerticalScrollPanelTest, ButtonsStepTheAreaAndMarginsFollowTheTheme) {
  OptionsDefaults defaults{0, 0};
  VornVideoOptions options(&defaults);
  options.ColorTheme = 0;
  globalOptions = &options;
  VerticalScrollPanel strip(nullptr);
  strip.resize(298, 198);
  EXPECT_TRUE(strip.scrollUpButton->autoRepeat());
  EXPECT_EQ(strip.scrollUpButton->autoRepeatInterval(), 70);
  EXPECT_EQ(strip.scrollDownButton->autoRepeatInterval(), 70);
  EXPECT_EQ(strip.scrollArea->widget(), strip.scrollAreaWidgetContents);
  EXPECT_EQ(strip.scrollAreaContainerLayout->contentsMargins(), QMargins(2, 0, 2, 0));

  // Contents taller than the area: each click of the down button steps 20 pixels.
  QWidget* contents = strip.scrollAreaWidgetContents;
  strip.scrollArea->addSpacer(contents, 600);
  strip.show();
  QScrollBar* bar = strip.scrollArea->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 40);
  strip.scrollDownButton->click();
  EXPECT_EQ(bar->value(), 20);
  strip.scrollDownButton->click();
  EXPECT_EQ(bar->value(), 40);
  strip.scrollUpButton->click();
  EXPECT_EQ(bar->value(), 20);

  options.ColorTheme = 1;
  strip.onStylistStyleChanged();
  EXPECT_EQ(strip.scrollAreaContainerLayout->contentsMargins(), QMargins(3, 0, 3, 0));
  options.ColorTheme = 0;
  strip.onStylistStyleChanged();
  EXPECT_EQ(strip.scrollAreaContainerLayout->contentsMargins(), QMargins(2, 0, 2, 0));
  globalOptions = nullptr;
}

}  // namespace
