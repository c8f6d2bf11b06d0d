#pragma once
// A widget test fixture with the application's stylist and its own
// preferences record (platform look, ColorTheme 0) installed for each test.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"

class StyledWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stylist = new ApplicationStylist(qApp);
    globalOptions = &options;
    options.ColorTheme = 0;
  }
  void TearDown() override {
    globalOptions = nullptr;
    delete stylist;
    stylist = nullptr;
    qApp->setStyleSheet(QString());
  }
  // 1: the dark look; anything else: the platform look.
  void useTheme(int theme) {
    options.ColorTheme = theme;
    if (theme == 1)
      stylist->setDarkStyle(nullptr, 0.2f);
    else
      stylist->setNativeStyle();
    stylist->apply(nullptr);
  }
  void useDarkTheme() { useTheme(1); }
  void useNativeTheme() { useTheme(0); }

  OptionsDefaults defaults;
  VornVideoOptions options{&defaults};
  ApplicationStylist* stylist = nullptr;
};
