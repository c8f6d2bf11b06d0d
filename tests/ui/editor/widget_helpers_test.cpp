// The editor's widget helpers and the viewer mode tables.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QFile>

#include "platform/desktop/command_key.h"
#include "ui/editor/viewer_mode_tables.h"
#include "ui/editor/widget_helpers.h"

namespace {

TEST(WidgetHelpers, GaugeIconNames) {
  const struct {
    float value;
    const char* name;
  } cases[] = {{0.5f, "y07.png"}, {0.0f, "y15.png"},   {1.2f, "y00.png"},
               {1.0f, "y00.png"}, {-1.0f, "y_hole.png"}, {-2.0f, "y_hole_start.png"},
               {-3.0f, ""},       {-0.5f, "y15.png"},  {0.8f, "y03.png"}};
  for (const auto& c : cases) EXPECT_EQ(gaugeIconFileName(QStringLiteral("y"), c.value), QLatin1String(c.name)) << c.value;
}

// Visible separators of a menu built from a pattern: '|' separator, a letter an action, '-' an invisible action.
QString separatorsShown(const QString& pattern) {
  QMenu menu;
  for (QChar c : pattern) {
    if (c == QLatin1Char('|')) {
      menu.addSeparator();
    } else {
      QAction* action = menu.addAction(QString(c));
      // The '-' action stays in the menu's action list and is merely invisible, so the helper has
      // to look past it when it decides which separators still divide something.
      action->setVisible(c != QLatin1Char('-'));
    }
  }
  hideRedundantMenuSeparators(&menu);
  QString shown;
  // A hidden separator leaves no trace in the result, but an invisible action still contributes
  // its '-', so the string shows where the remaining separators stand among all actions.
  for (QAction* action : menu.actions())
    shown += action->isSeparator() ? (action->isVisible() ? QStringLiteral("|") : QString()) : action->text();
  return shown;
}

TEST(WidgetHelpers, RedundantSeparatorsHidden) {
  // The leading and trailing separators go, and of the adjacent pair one survives.
  EXPECT_EQ(separatorsShown(QStringLiteral("|A||B|")), QStringLiteral("A|B"));
  // An invisible action does not count as content: the separators around '-' all lead up to B and
  // are hidden with the trailing one.
  EXPECT_EQ(separatorsShown(QStringLiteral("|-||B|")), QStringLiteral("-B"));
}

TEST(WidgetHelpers, EqualButtonWidthsInOneRow) {
  QWidget container;
  QPushButton* buttons[4];
  for (int i = 0; i < 4; ++i) {
    buttons[i] = new QPushButton(QStringLiteral("B%1").arg(i), &container);
    // Creation order runs against screen order: the x positions are 300, 210, 120 and 30. The row
    // must therefore be rebuilt by position, with button 3 first and button 0 last.
    buttons[i]->setGeometry(300 - 90 * i, 3, 50, 20);
  }
  buttons[1]->hide();
  // Button 1 sits between buttons 2 and 0, so its old geometry shows both that it is left alone
  // and that it takes no slot in the row.
  const QRect hidden = buttons[1]->geometry();
  equalizeChildButtonWidths(&container, 80);
  EXPECT_EQ(buttons[3]->geometry(), QRect(0, 3, 80, 20));
  // Each slot is the width of 80 plus a gap of 4, giving 0, 84 and 168. The container's 252 is
  // three slots, so the gap after the last button is included.
  EXPECT_EQ(buttons[2]->x(), 84);
  EXPECT_EQ(buttons[0]->x(), 168);
  EXPECT_EQ(container.width(), 252);
  EXPECT_EQ(buttons[1]->geometry(), hidden);
  int widest = 0;
  maxChildButtonWidth(&container, widest);
  EXPECT_EQ(widest, preferredButtonWidth(buttons[0]));
}

TEST(WidgetHelpers, PaddingPutsTheOddBlankRight) {
  QPushButton button(QStringLiteral("Go"));
  const QFontMetrics metrics = button.fontMetrics();
  const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
  // Measures in the button's own font to leave room for exactly five blanks beside icon, text and
  // the 16 pixels of margin. Five split as two on the left and three on the right, whatever font
  // is in use.
  button.resize(16 + button.iconSize().width() + metrics.horizontalAdvance(button.text()) + 5 * blank, 20);
  padButtonTextWithSpaces(&button);
  EXPECT_EQ(button.text(), QStringLiteral("  Go   "));
}

TEST(WidgetHelpers, SmallFontsSkipListedSubtrees) {
  QWidget parent;
  auto* label = new QLabel(QStringLiteral("a"), &parent);
  auto* skipped = new QWidget(&parent);
  auto* inner = new QLabel(QStringLiteral("b"), skipped);
  // Compared only for equality, because Qt reports -1 here for a font whose size was set in
  // points.
  const int before = inner->font().pixelSize();
  // With no widget kind selected the call must leave even the label alone.
  setSmallFontOnChildren(&parent, 0);
  EXPECT_NE(label->font().pixelSize(), 11);
  // Only the container is listed, yet the label inside it must keep its font: an excluded widget
  // shields its descendants too.
  setSmallFontOnChildren(&parent, sfLabel, {skipped});
  EXPECT_EQ(label->font().pixelSize(), 11);
  EXPECT_EQ(inner->font().pixelSize(), before);
}

TEST(WidgetHelpers, FileChooserIsReplaceable) {
  FilePathRequest seen{};
  setFilePathChooser([&](const FilePathRequest& request) {
    seen = request;
    // Blanks and the newline around the path must be trimmed, while the blank inside the file name
    // has to survive.
    return QStringLiteral("  /tmp/a preset.vvp \n");
  });
  QString filter = QStringLiteral("Presets (*.vvp)");
  EXPECT_EQ(getSaveFilePath(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp"), filter, &filter, {}),
            QStringLiteral("/tmp/a preset.vvp"));
  EXPECT_TRUE(seen.save);
  EXPECT_EQ(seen.caption, QStringLiteral("Save"));
  // Compares addresses, not text: the chooser needs the caller's own string to be able to report
  // the filter picked.
  EXPECT_EQ(seen.selectedFilter, &filter);
  EXPECT_EQ(getOpenFilePath(nullptr, QString(), QString(), QString(), nullptr, {}), QStringLiteral("/tmp/a preset.vvp"));
  EXPECT_FALSE(seen.save);
  // The chooser captures a local by reference, so it must be removed before this test returns.
  setFilePathChooser(nullptr);
  // Offscreen nobody can answer the toolkit's dialog: cancelled.
  EXPECT_EQ(getOpenFilePath(nullptr, QString(), QString(), QString(), nullptr, {}), QString());
}

TEST(WidgetHelpers, CommandKeyAndEventTypes) {
  setCommandKeyDownOverride(1);
  EXPECT_TRUE(isCommandKeyPressed());
  setCommandKeyDownOverride(0);
  EXPECT_FALSE(isCommandKeyPressed());
  setCommandKeyDownOverride(-1);
  int type = 0;
  registerCustomEventType(type);
  const int first = type;
  // A type that is already nonzero must be kept; a second registration would otherwise separate
  // events already using the first number from their handlers.
  registerCustomEventType(type);
  EXPECT_NE(first, 0);
  EXPECT_EQ(type, first);
}

TEST(WidgetHelpers, MessageBoxParentFallsBackToTheHostWindow) {
  QWidget some;
  EXPECT_EQ(messageBoxParent(&some), &some);
  EXPECT_EQ(messageBoxParent(nullptr, true), nullptr);
  QWidget host;
  // The host is never passed in; it is found through this object name.
  host.setObjectName(QStringLiteral("HostWidget"));
  EXPECT_EQ(messageBoxParent(nullptr), &host);
  QWidget editor;
  // The open editor takes precedence over the host window, which still exists here. The pointer is
  // global and the widget local, so it is reset before the test ends.
  openEditorFormWidget = &editor;
  EXPECT_EQ(messageBoxParent(nullptr), &editor);
  openEditorFormWidget = nullptr;
}

TEST(WidgetHelpers, ScreenIndices) {
  // The two lookups fail differently: no widget means the first screen, but a point outside all
  // screens gives -1.
  EXPECT_EQ(screenIndexOfWidget(nullptr), 0);
  EXPECT_EQ(screenIndexAt(QPoint(-100000, -100000)), -1);
  QWidget window;
  window.resize(200, 100);
  centerOnScreenOf(&window, nullptr);
  // Centring uses the full screen geometry, not the area left by panels, and a null reference
  // widget selects the first screen.
  const QRect screen = QGuiApplication::screens().at(0)->geometry();
  EXPECT_EQ(window.pos(), QPoint(screen.left() + (screen.width() - 200) / 2, screen.top() + (screen.height() - 100) / 2));
}

TEST(ViewerModeTables, ChannelsAndIcons) {
  // Modes 1 and 4 map to each other's number, 5 and 6 give 2 and 3, and the rest give 0, including
  // the out-of-range -1 and 7.
  const int channels[][2] = {{1, 4}, {4, 1}, {6, 3}, {0, 0}, {2, 0}, {3, 0}, {7, 0}, {-1, 0}, {5, 2}};
  for (const auto& c : channels) EXPECT_EQ(freqChannelOfViewerMode(c[0]), c[1]) << c[0];
  EXPECT_EQ(ViewerModeTables::layoutIconFile(2), QStringLiteral("Mode1+3r.png"));
  EXPECT_EQ(ViewerModeTables::modeIconFile(3), QStringLiteral("ChannelYCrCb.png"));
  EXPECT_EQ(ViewerModeTables::modeNames[4], QStringLiteral("Y Freq"));
  EXPECT_EQ(ViewerModeTables::layoutNames[1], QStringLiteral("1+3 Bottom"));
  EXPECT_EQ(ViewerModeTables::dependentChannelMode(2, 0, 1), 2);
  EXPECT_EQ(ViewerModeTables::dependentChannelMode(2, 1, 1), 1);
  EXPECT_EQ(ViewerModeTables::dependentChannelMode(5, 1, 3), 12);
  EXPECT_EQ(ViewerModeTables::dependentChannelMode(0, 1, 1), -1);
  // Every icon the tables name is compiled in.
  for (int mode = 0; mode < ViewerModeTables::kModeCount; ++mode)
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/small/") + ViewerModeTables::modeIconFile(mode))) << mode;
  for (int layout = 0; layout < ViewerModeTables::kLayoutCount; ++layout)
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/small/") + ViewerModeTables::layoutIconFile(layout)));
}

}  // namespace
