/*
 * Tests two kinds of button through their signals and visible state. ToggleButton steps through a
 * list of states, each with a text and a light and a dark icon name, and its tests use the styled
 * fixture because the icon depends on the theme held in the options and the stylist. SquareButton
 * reports raw mouse presses and releases and copies properties from an action; it is tested
 * without that fixture.
 */
#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/widgets/buttons.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/application_stylist.h"

namespace {

// Icons cannot be compared directly, so both sides are rendered at one size and in one format and
// their pixels compared.
QImage iconImage(const QIcon& icon) { return icon.pixmap(QSize(12, 12)).toImage().convertToFormat(QImage::Format_ARGB32); }

bool shows(const ToggleButton& button, const char* name) {
  return iconImage(button.QToolButton::icon()) == iconImage(DPICapable::icon(QString::fromLatin1(name)));
}

class ToggleButtonTest : public StyledWidgetTest {
 protected:
  // State 0 has a separate dark icon, while state 1 uses the same file in both themes. With a null
  // parent the caller has to delete the button.
  ToggleButton* tuningSwitch(QWidget* parent) {
    return new ToggleButton(parent, {QStringLiteral("Begin"), QStringLiteral("Finish")},
                            {QStringLiteral("StartTuning.png"), QStringLiteral("FinishTuning.png")},
                            {QStringLiteral("StartTuningDark.png"), QStringLiteral("FinishTuning.png")});
  }
};

TEST_F(ToggleButtonTest, ClicksCycleThroughTheStates) {
  QWidget window;
  ToggleButton* button = tuningSwitch(&window);
  EXPECT_EQ(button->text(), QStringLiteral("Begin"));
  EXPECT_TRUE(shows(*button, "StartTuning.png"));
  EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  QSignalSpy toggled(button, &ToggleButton::toggled);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->currentState, 1);
  EXPECT_EQ(button->text(), QStringLiteral("Finish"));
  EXPECT_TRUE(shows(*button, "FinishTuning.png"));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(toggled.count(), 2);
  // The signal carries the new state: 0 to 1, then back from 1 to 0.
  EXPECT_EQ(toggled.at(0).at(0).toInt(), 1);
  EXPECT_EQ(toggled.at(1).at(0).toInt(), 0);
  EXPECT_EQ(button->text(), QStringLiteral("Begin"));
}

TEST_F(ToggleButtonTest, IconsFollowTheThemeSilently) {
  QWidget window;
  ToggleButton* button = tuningSwitch(&window);
  QSignalSpy toggled(button, &ToggleButton::toggled);
  options.ColorTheme = 1;
  // The theme is switched in the options and in the stylist, and apply then has the existing
  // button exchange its icon.
  stylist->setDarkStyle(nullptr, 0.0f);
  stylist->apply(nullptr);
  EXPECT_TRUE(shows(*button, "StartTuningDark.png"));
  button->setCurrentState(1);
  EXPECT_TRUE(shows(*button, "FinishTuning.png"));
  options.ColorTheme = 0;
  stylist->setNativeStyle();
  stylist->apply(nullptr);
  button->setCurrentState(0);
  EXPECT_TRUE(shows(*button, "StartTuning.png"));
  // Both signals come from the two setCurrentState calls; the two theme changes add none.
  EXPECT_EQ(toggled.count(), 2);
}

TEST_F(ToggleButtonTest, EmptyNamesFallBackOrShowTextOnly) {
  options.ColorTheme = 1;
  // State 0 lacks a dark name and falls back to the light one. State 1 has neither, so it shows no
  // icon and the style becomes text only.
  ToggleButton button(nullptr, {QStringLiteral("One"), QStringLiteral("Two")},
                      {QStringLiteral("StartTuning.png"), QString()}, {QString(), QString()});
  EXPECT_TRUE(shows(button, "StartTuning.png"));
  button.setCurrentState(1);
  EXPECT_TRUE(button.QToolButton::icon().isNull());
  EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextOnly);
}

TEST_F(ToggleButtonTest, StatesOutsideTheListAreIgnored) {
  ToggleButton* button = tuningSwitch(nullptr);
  QSignalSpy toggled(button, &ToggleButton::toggled);
  // 0 is already current, 2 is one past the last state and -1 lies below the first; none may
  // change the state or signal.
  for (int state : {0, 2, -1}) button->setCurrentState(state);
  EXPECT_EQ(button->currentState, 0);
  EXPECT_EQ(toggled.count(), 0);
  delete button;

  ToggleButton single(nullptr, {QStringLiteral("Only")}, {QString()}, {QString()});
  ToggleButton none(nullptr, {}, {}, {});
  QSignalSpy singleToggled(&single, &ToggleButton::toggled);
  QSignalSpy noneToggled(&none, &ToggleButton::toggled);
  // With one state a click leads back to state 0, which is no change. With none there is nothing
  // to step to, and currentState still reads 0.
  single.click();
  none.click();
  none.setCurrentState(0);
  EXPECT_EQ(single.currentState, 0);
  EXPECT_EQ(none.currentState, 0);
  EXPECT_EQ(singleToggled.count() + noneToggled.count(), 0);
}

TEST(SquareButton, ReportsPressesAndReleasesAlsoOutside) {
  SquareButton button(nullptr);
  button.resize(30, 20);
  EXPECT_TRUE(button.isFlat());
  QSignalSpy pressed(&button, &SquareButton::mousePressed);
  QSignalSpy released(&button, &SquareButton::mouseReleased);
  QSignalSpy clicked(&button, &QPushButton::clicked);
  // The right button counts as a press and a release too, though it causes no click in Qt.
  QTest::mousePress(&button, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(&button, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  // (80, 80) lies outside the 30 x 20 button: the release is still reported, but Qt does not count
  // it as a click.
  QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(80, 80));
  EXPECT_EQ(pressed.count(), 2);
  EXPECT_EQ(released.count(), 2);
  EXPECT_EQ(clicked.count(), 0);
}

TEST(SquareButton, MirrorsTheSelectedActionProperties) {
  SquareButton button(nullptr);
  button.actionChanged();  // without an action: nothing
  QAction action(QStringLiteral("Variant"), nullptr);
  action.setCheckable(true);
  action.setChecked(true);
  action.setToolTip(QStringLiteral("tip"));
  button.action = &action;
  // 63 & ~8 is 55, the six lowest bits without the one worth 8. With that bit off the tool tip is
  // not copied, while text and checked state still are.
  button.mirrorFlags = 63 & ~8;
  button.actionChanged();
  EXPECT_EQ(button.text(), QStringLiteral("Variant"));
  // A Qt button ignores setChecked while it is not checkable, so it must be checkable before the
  // checked state is copied.
  EXPECT_TRUE(button.isChecked());
  EXPECT_TRUE(button.toolTip().isEmpty());
}

}  // namespace
