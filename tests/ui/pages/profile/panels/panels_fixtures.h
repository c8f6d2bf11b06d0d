/*
 * Runs the profile page tests with an application-wide stylist, so that panels and dialogs can be
 * checked in either theme. The base fixture is set up first and torn down last, with the stylist
 * living in between. A test may pick a theme before it builds its widgets, and fill a task with
 * grey frames in place of the base's own.
 */
#pragma once
// The profile page's side panels and viewer on the real editing window:
// the profile page fixture with the application's stylist installed.
#include <QAbstractButton>
#include <QAction>
#include <cstring>

#include "tests/ui/pages/profile/profile_page_fixtures.h"
#include "ui/pages/profile/noise_level_assessment.h"
#include "ui/pages/profile/profile_page_advanced_side_panel.h"
#include "ui/pages/profile/profile_page_advanced_side_panel_lower_part.h"
#include "ui/pages/profile/profile_page_simple_side_panel.h"
#include "ui/pages/profile/profile_viewer_dialog.h"
#include "ui/widgets/actions_menu.h"
#include "ui/widgets/application_stylist.h"
#include "ui/widgets/equalizer_widget.h"
#include "ui/widgets/histogram_widget.h"

namespace panels_fixtures {

class PanelsTest : public profile_page_fixtures::ProfilePageTest {
 protected:
  void SetUp() override {
    ProfilePageTest::SetUp();
    stylist = new ApplicationStylist(qApp);
  }
  void TearDown() override {
    // The application object outlives the test, so its style sheet is cleared too, or the next
    // test would inherit the look.
    delete stylist;
    stylist = nullptr;
    qApp->setStyleSheet(QString());
    ProfilePageTest::TearDown();
  }
  void useTheme(int theme) {
    options.ColorTheme = theme;
    if (theme == 1)
      stylist->setDarkStyle(nullptr, 0.2f);
    else
      stylist->setNativeStyle();
    stylist->apply(nullptr);
  }
  static ProfilePageSimpleSidePanel* simplePanel(FiltrationTaskEditorForm& w) {
    return static_cast<ProfilePageSimpleSidePanel*>(pageOf(w)->beginnerSidePanel);
  }
  static ProfilePageAdvancedSidePanel* advancedPanel(FiltrationTaskEditorForm& w) {
    return static_cast<ProfilePageAdvancedSidePanel*>(pageOf(w)->advancedSidePanel);
  }
  // Eleven grey frames of one textured scene.
  void fillGreyTask(VITask& task) {
    ImageIO colour;
    profiling_fixtures::makeTexturedFrame(colour, kWidth, kHeight, stUInt8, kPatch, 7u);
    for (int i = 0; i < 11; ++i) {
      frames[i].allocate(kWidth, kHeight, stUInt8, true, false, false);
      // One plane of the colour frame serves as the grey picture; at one byte per sample its size
      // is width times height. All eleven frames are therefore identical.
      std::memcpy(frames[i].planes[0], colour.planes[1], size_t(kWidth * kHeight));
      pointers[i] = &frames[i];
    }
    task.setFrames(pointers);
    task.currentVariant->setPreset(engine_fixtures::spatialFactorySettings(), QStringLiteral("clip preset"));
  }

  ApplicationStylist* stylist = nullptr;
};

}  // namespace panels_fixtures
