/*
 * Drives the tab widgets and the combo box with synthetic input and checks the signals, sizes and
 * selection that result. The locking tests go through VetoFixture, which sends events straight to
 * the tab bar, records each index asked about and answers with its veto flag. The corner button
 * tests build a tab widget inside a throwaway window, and one of them restyles it through the
 * stylist that the base fixture installs.
 */
#include "tests/ui/widgets/styled_widget_test.h"
#include "ui/widgets/tab_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionTabBarBase>
#include <QToolButton>
#include <vector>

#include "ui/dialogs/vorn_video_options.h"
#include "ui/widgets/advanced_combo_box.h"
#include "ui/widgets/application_stylist.h"

namespace {

class TabWidgetsTest : public StyledWidgetTest {};

// The page tabs with three tabs, the middle one current, vetoes recorded.
struct VetoFixture {
  VetoFixture() : tabs(nullptr) {
    for (const char* name : {"Profile", "Settings", "Output"}) tabs.addTab(new QLabel, QString::fromLatin1(name));
    tabs.resize(400, 200);
    tabs.setCurrentIndex(1);
    // Connected after tab 1 is selected, so the setup's own selection cannot land in asked. The
    // answer goes back through the bool reference, so the slot has to run before the emitting code
    // continues.
    QObject::connect(&tabs, &LockableTabWidget::currentChanging, [this](int index, bool& lock) {
      asked.push_back(index);
      lock = veto;
    });
    // Showing the widget and draining the events settles the bar's layout before click() reads tab
    // rectangles.
    tabs.show();
    QApplication::processEvents();
  }
  QTabBar* bar() { return tabs.tabBar(); }
  // sendEvent delivers synchronously, so a test can check the index on the next line. The release
  // reports no held buttons, as a real one does.
  void click(int index, Qt::MouseButton button = Qt::LeftButton) {
    const QPoint at = bar()->tabRect(index).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, bar()->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(bar(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar()->mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(bar(), &release);
  }
  void key(Qt::Key k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(bar(), &e);
  }
  LockableTabWidget tabs;
  std::vector<int> asked;
  bool veto = true;
};

TEST_F(TabWidgetsTest, LockableTabsAskBeforeSwitching) {
  VetoFixture f;
  f.click(2);
  EXPECT_EQ(f.tabs.currentIndex(), 1);
  f.key(Qt::Key_Right);
  EXPECT_EQ(f.tabs.currentIndex(), 1);
  f.key(Qt::Key_Left);
  EXPECT_EQ(f.tabs.currentIndex(), 1);
  f.click(1);  // the current tab still asks
  // The veto keeps tab 1 current, so Right asks for 2 and Left for 0, both counted from 1.
  EXPECT_EQ(f.asked, (std::vector<int>{2, 2, 0, 1}));

  f.veto = false;
  f.asked.clear();
  f.click(2);
  EXPECT_EQ(f.tabs.currentIndex(), 2);
  f.key(Qt::Key_Right);  // the last tab: nothing to ask
  EXPECT_EQ(f.tabs.currentIndex(), 2);
  f.bar()->setTabEnabled(1, false);
  f.key(Qt::Key_Left);  // skips the disabled tab
  EXPECT_EQ(f.tabs.currentIndex(), 0);
  EXPECT_EQ(f.asked, (std::vector<int>{2, 0}));
}

TEST_F(TabWidgetsTest, ARightButtonOfTheSwitchingKindAlsoAsks) {
  VetoFixture f;
  f.click(0, Qt::RightButton);
  // The index stays 1 under the veto, so this list is what shows that the right button asked.
  EXPECT_EQ(f.asked, (std::vector<int>{0}));
  EXPECT_EQ(f.tabs.currentIndex(), 1);
}

TEST_F(TabWidgetsTest, CornerButtonIsSizedFromTheFirstTab) {
  struct Case {
    int barHeight;  // the style's tab height; the bar adds 2
    QSize holder;
    QSize button;
  };
  // Heights 28 and 16 give hints of 30 and 18. The tall bar expects a holder 22 high, the short
  // one 17, one less than its hint; the button is 2 lower than the holder in both.
  for (const Case& c : {Case{28, {25, 22}, {20, 20}}, Case{16, {25, 17}, {20, 15}}}) {
    QWidget window;
    auto* tabs = new CheckableTabsWidget(&window);
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: %1px; padding: 0px; margin: 0px; border: 0px; }")
                                      .arg(c.barHeight));
    tabs->addTab(new QLabel, QStringLiteral("Simple"));
    // The cast reaches tabSizeHint, which QTabBar keeps protected. If the style height did not
    // take effect, the sizes below would mean nothing.
    ASSERT_EQ(static_cast<CheckableTabsTabBar*>(tabs->tabBar())->tabSizeHint(0).height(), c.barHeight + 2);
    tabs->setTopRightButtonEnabled(false);  // before the button: nothing
    tabs->addTopRightButton();
    EXPECT_EQ(tabs->topRightHolder()->size(), c.holder);
    EXPECT_EQ(tabs->topRightHolder()->sizeHint(), c.holder);
    EXPECT_EQ(tabs->topRightButton()->size(), c.button);
    EXPECT_EQ(tabs->cornerWidget(Qt::TopRightCorner), tabs->topRightHolder());
    EXPECT_TRUE(tabs->tabBar()->font().bold());
  }
}

TEST_F(TabWidgetsTest, TheDarkThemeSwapsTheCornerButton) {
  QWidget window;
  auto* tabs = new CheckableTabsWidget(&window);
  tabs->addTab(new QLabel, QStringLiteral("Simple"));
  tabs->addTopRightButton();
  // Spies on the tab widget rather than the button, so it keeps counting after the button is
  // replaced.
  QSignalSpy clicks(tabs, &CheckableTabsWidget::topRightButtonClicked);
  auto* push = qobject_cast<QPushButton*>(tabs->topRightButton());
  ASSERT_NE(push, nullptr);
  EXPECT_TRUE(push->isFlat());
  EXPECT_EQ(push->objectName(), QStringLiteral("navigateButton"));
  // Disabled before the switch, so the enabled state checked later must come from the new button.
  tabs->setTopRightButtonEnabled(false);

  options.ColorTheme = 1;
  stylist->setDarkStyle(nullptr, 0.2f);
  stylist->apply(nullptr);
  // Fetched again because apply() replaced the button; push must not be used from here on.
  auto* tool = qobject_cast<QToolButton*>(tabs->topRightButton());
  ASSERT_NE(tool, nullptr);
  EXPECT_TRUE(tool->isEnabled());  // re-created enabled
  // QIcon has no equality operator, so both icons are compared as rendered 12 by 12 images.
  const QImage light = DPICapable::icon(QStringLiteral("SidePanelMenuPopupButtonLight.png")).pixmap(12, 12).toImage();
  EXPECT_EQ(tool->icon().pixmap(12, 12).toImage(), light);
  tool->click();
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(TabWidgetsTest, ComboBoxReportsThePreviousIndex) {
  AdvancedComboBox combo(nullptr);
  // The cast picks the overload carrying the new and the previous index.
  QSignalSpy changes(&combo, static_cast<void (AdvancedComboBox::*)(int, int)>(&AdvancedComboBox::currentIndexChanged));
  combo.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  combo.setCurrentIndex(2);
  combo.setCurrentIndex(0);
  // Filling the empty box selects item 0, the first change (0, -1); then come (2, 0) and (0, 2).
  ASSERT_EQ(changes.count(), 3);
  EXPECT_EQ(changes.at(0), (QList<QVariant>{0, -1}));
  EXPECT_EQ(changes.at(2), (QList<QVariant>{0, 2}));
}

}  // namespace
