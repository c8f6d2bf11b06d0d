/*
 * Exercises a popup menu that keeps its entries by group, section and integer code, and a button
 * that shows the current entry as its text. A test adds a group, then entries, and chooses one by
 * code, index, trigger or wheel. Choices come back through the menu's currentChanged, which
 * carries the code and the group, and through the button's currentIndexChanged, which carries the
 * new and the old value. Tests that open a menu close it from a timer.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "ui/widgets/actions_menu.h"
#include "ui/widgets/menu_button.h"
#include "tests/ui/widgets/control_events.h"

namespace {


void wheel(QWidget* target, int delta) { EXPECT_TRUE(sendWheel(target, delta)); }

QAction* add(ActionsMenu& menu, int code, const char* text, int group = 0, int section = 0) {
  return menu.addAction(nullptr, code, QString::fromLatin1(text), false, false, QString(), group, section,
                        QKeySequence());
}

TEST(ActionsMenu, CurrentEntryChangesAreReportedOnce) {
  ActionsMenu menu(nullptr);
  menu.addGroup(0, true);
  menu.addSection(0, 0, QString());
  add(menu, 0, "Low");
  QAction* mid = add(menu, 1, "Mid");
  add(menu, 2, "High");
  QSignalSpy changes(&menu, &ActionsMenu::currentChanged);
  menu.setCurrentAction(1, -1);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 1);
  // The second argument is the group, not the former code: the -1 passed above comes back as group
  // 0.
  EXPECT_EQ(changes.at(0).at(1).toInt(), 0);
  EXPECT_EQ(menu.checkedAction(), mid);
  menu.setCurrentAction(1);
  mid->trigger();
  EXPECT_EQ(changes.count(), 1);

  // An unknown code unchecks the current entry silently.
  menu.setCurrentAction(7);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(menu.checkedAction(), nullptr);
  // currentAction() gives 0 here although no entry is checked, so checkedAction() is what tells
  // this state from a real choice of code 0.
  EXPECT_EQ(menu.currentAction(), 0);
  menu.actionOf(2, 0)->trigger();
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(menu.currentAction(), 2);
}

TEST(ActionsMenu, MissingGroupsAndEntriesDoNothing) {
  ActionsMenu menu(nullptr);
  EXPECT_EQ(add(menu, 0, "orphan"), nullptr);
  EXPECT_EQ(menu.currentAction(), ActionsMenu::NoCurrentAction);
  menu.addGroup(0, true);
  EXPECT_EQ(menu.currentAction(), ActionsMenu::NoCurrentAction);  // empty
  menu.addGroup(1, false);
  QAction* command = add(menu, 5, "Command", 1);
  EXPECT_FALSE(command->isCheckable());
  EXPECT_EQ(menu.currentAction(1), ActionsMenu::NoCurrentAction);  // plain
  QSignalSpy changes(&menu, &ActionsMenu::currentChanged);
  menu.setCurrentAction(5, 1);  // a plain group still records and reports
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 1);
  menu.setCurrentAction(1, 9);
  // Group 9 does not exist, and code 4 is missing from group 0, which exists but is empty. Both
  // are passed over without a report.
  menu.setActionsVisible({{3, 9}, {4, 0}}, false);
  menu.setActionText({3, 9}, QStringLiteral("x"));
  menu.setGroupEnabled(9, false);
  EXPECT_FALSE(menu.isActionAvailable(5, 9));
  EXPECT_TRUE(menu.isActionAvailable(5, 1));
  EXPECT_EQ(changes.count(), 1);
}

TEST(ActionsMenu, GroupMinusOneIsGroupZeroEverywhere) {
  ActionsMenu menu(nullptr);
  menu.addGroup(0, true);
  QAction* a = add(menu, 0, "A", -1, -1);
  menu.setGroupEnabled(-1, false);
  EXPECT_FALSE(a->isEnabled());
  EXPECT_FALSE(menu.isActionAvailable(0, -1));
}

TEST(ActionsMenu, ReadyMadeActionsCountDownAcrossClear) {
  ActionsMenu menu(nullptr);
  menu.addGroup(0, true);
  auto* first = new QAction(QStringLiteral("first"), &menu);
  auto* second = new QAction(QStringLiteral("second"), &menu);
  // Ready-made actions are added without a code and get negative ones in order of adding, so
  // second, the second one added, reports -2.
  menu.addExistingAction(nullptr, first, false, false, 0, 0);
  menu.addExistingAction(nullptr, second, false, false, 0, 0);
  QSignalSpy changes(&menu, &ActionsMenu::currentChanged);
  second->trigger();
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), -2);
  // A QMenu deletes the actions it owns when cleared, so first and second must not be used from
  // here on. The count is not reset, which gives third the code -3 rather than one used before.
  menu.clear();
  EXPECT_TRUE(menu.actions().isEmpty());
  menu.addGroup(0, true);
  auto* third = new QAction(QStringLiteral("third"), &menu);
  menu.addExistingAction(nullptr, third, false, false, 0, 0);
  third->trigger();
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(1).at(0).toInt(), -3);
}

TEST(ActionsMenu, SectionTitlesFollowTheirVisibleEntries) {
  ActionsMenu menu(nullptr);
  menu.addGroup(0, true);
  menu.addSection(0, 0, QString());
  add(menu, 0, "plain");
  menu.addSection(0, 1, QStringLiteral("Presets"));
  QAction* title = menu.actions().last();
  QAction* p1 = add(menu, 10, "one", 0, 1);
  QAction* p2 = add(menu, 11, "two", 0, 1);
  QAction* tail = add(menu, 1, "tail");
  // The title stays at index 1, so tail, though it is in section 0, was added behind it rather
  // than next to plain.
  ASSERT_EQ(menu.actions().indexOf(title), 1);

  menu.setActionsVisible({{10, 0}}, false);
  EXPECT_TRUE(menu.actions().contains(title));
  // The title stays as long as one entry of its section shows. With the last one hidden it is
  // taken out of the action list, not just made invisible.
  menu.setActionsVisible({{11, 0}}, false);
  EXPECT_FALSE(menu.actions().contains(title));

  // Moving the second entry to the end: the title returns before it.
  menu.removeAction(p2);
  // A null position appends, so two now stands behind tail. As one is still hidden, the title has
  // to come back in front of two and not at its old place.
  menu.insertAction(nullptr, p2);
  menu.setActionsVisible({{11, 0}}, true);
  const QList<QAction*> all = menu.actions();
  ASSERT_TRUE(all.contains(title));
  EXPECT_EQ(all.indexOf(title) + 1, all.indexOf(p2));
  EXPECT_GT(all.indexOf(title), all.indexOf(tail));
  // one stands earlier in the list than two, so the title moves back in front of it.
  menu.setActionsVisible({{10, 0}}, true);
  EXPECT_EQ(menu.actions().indexOf(title) + 1, menu.actions().indexOf(p1));
}

TEST(StyledMenu, ChosenIconSizeOverridesTheStyle) {
  ActionsMenu menu(nullptr);
  const int own = menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu);
  EXPECT_EQ(own, QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize));
  menu.setSmallIconSize(own + 7);
  EXPECT_EQ(menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu), own + 7);
}

// A menu destroyed with no event loop to follow leaves its style, whose
// deletion waits for the loop, to the application, which deletes it at the
// latest when it ends.
TEST(StyledMenu, ItsStyleIsLeftToTheApplication) {
  QPointer<QStyle> style;
  {
    ActionsMenu menu(nullptr);
    style = menu.style();
  }
  ASSERT_FALSE(style.isNull());
  EXPECT_EQ(style->parent(), QCoreApplication::instance());
  delete style.data();
}

// Fills the button with codes 0, 1, 2 and 4, so that 3 is a gap. Code 1 alone has a button text of
// its own, "One"; the others show their menu text on the button.
class MenuButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button.actionsMenu()->addGroup(0, true);
    button.actionsMenu()->addSection(0, 0, QString());
    for (int code : {0, 1, 2, 4})
      button.addAction(nullptr, code, QStringLiteral("Entry %1").arg(code), QString(), false, false, QString(), 0, 0,
                       code == 1 ? QStringLiteral("One") : QString(), QKeySequence());
    button.resize(80, 22);
  }
  MenuButton button{nullptr};
};

TEST_F(MenuButtonTest, WheelStepsByCode) {
  struct Case {
    int from;
    int delta;
    bool inverted;
    int hidden;  // -1: none
    int to;
  };
  // A delta of 120 adds 1 to the code and -120 subtracts 1, swapped when inverted. From 2 the step
  // asks for code 3, which does not exist, so the button stays at 2 instead of jumping on to 4. A
  // hidden 1 stops the step from 0 in the same way.
  const Case cases[] = {
      {1, 120, false, -1, 2}, {1, -120, false, -1, 0}, {1, 120, true, -1, 0}, {1, -120, true, -1, 2},
      {2, 120, false, -1, 2},  // gap before 4
      {0, 120, false, 1, 0},   // hidden neighbour
      {0, -120, false, -1, 0}, {4, 120, false, -1, 4},
  };
  for (const Case& c : cases) {
    button.setCurrentAction(c.from);
    button.invertWheel = c.inverted;
    if (c.hidden >= 0) button.setActionsVisible({{c.hidden, 0}}, false);
    wheel(&button, c.delta);
    EXPECT_EQ(button.currentAction(), c.to) << c.from << " " << c.delta << " " << c.inverted;
    // The cases share one button, so the entry is shown again before the next case.
    if (c.hidden >= 0) button.setActionsVisible({{c.hidden, 0}}, true);
  }
  button.wheelEnabled = false;
  button.setCurrentAction(1);
  wheel(&button, 120);
  EXPECT_EQ(button.currentAction(), 1);
}

TEST_F(MenuButtonTest, SignalsBracketTheTextChange) {
  QStringList seen;
  QList<QPair<int, int>> indexes;
  QObject::connect(&button, &MenuButton::currentIndexChanged, [&](int now, int old) {
    indexes.append({now, old});
    seen.append(QStringLiteral("index:") + button.text());
  });
  QObject::connect(&button, &MenuButton::currentChanged, [&](int, int) { seen.append(QStringLiteral("current:") + button.text()); });
  button.setTextSuffix(QStringLiteral(" "));
  button.setCurrentIndex(1);
  button.setCurrentAction(2);
  ASSERT_EQ(indexes.size(), 2);
  EXPECT_EQ(indexes[0], qMakePair(1, -1));
  EXPECT_EQ(indexes[1], qMakePair(2, 1));
  // currentIndexChanged comes before the text is replaced and currentChanged after it, so the
  // former still sees the old text. The first string holds just the suffix, as no entry had been
  // shown yet.
  EXPECT_EQ(seen, QStringList({QStringLiteral("index: "), QStringLiteral("current:One "),
                               QStringLiteral("index:One "), QStringLiteral("current:Entry 2 ")}));
  EXPECT_EQ(button.buttonText(1), QStringLiteral("One"));
  EXPECT_EQ(button.buttonText(0), QStringLiteral("Entry 0"));

  button.showCurrentAction = false;
  button.setCurrentAction(0);
  EXPECT_EQ(button.text(), QStringLiteral("Entry 2 "));
  EXPECT_EQ(indexes.size(), 3);
}

TEST_F(MenuButtonTest, RightClickOpensTheMenuWithTheButtonDown) {
  button.show();
  bool downWhileOpen = false;
  bool opened = false;
  // Started before the click, so it can fire even if the open menu runs an event loop of its own.
  // It notes the state while the menu is open and then closes it.
  QTimer::singleShot(50, [&] {
    opened = button.actionsMenu()->isVisible();
    downWhileOpen = button.isDown();
    button.actionsMenu()->close();
  });
  QTest::mouseClick(&button, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(button.isDown());
  QTest::qWait(200);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(downWhileOpen);
  EXPECT_FALSE(button.isDown());
}

TEST(MenuButton, ButtonDeletedWhileItsMenuIsOpenIsNotTouched) {
  auto* button = new MenuButton(nullptr);
  button->actionsMenu()->addGroup(0, true);
  button->addAction(nullptr, 0, QStringLiteral("A"), QString(), false, false, QString(), 0, 0, QString(),
                    QKeySequence());
  button->show();
  // The button is destroyed while its popup event may still be in progress, so the handler must
  // not touch it once the menu has closed. The menu is closed first, while the button still
  // exists.
  QTimer::singleShot(50, [button] {
    button->actionsMenu()->close();
    delete button;
  });
  QEvent popup(static_cast<QEvent::Type>(MenuButton::popupEventType()));
  QPointer<MenuButton> watch(button);
  QApplication::sendEvent(button, &popup);
  QTest::qWait(100);
  EXPECT_TRUE(watch.isNull());
}

}  // namespace
