// The editing window on screens of different sizes, under a real X server of
// the test's own, with a window manager that frames windows (openbox) and
// with none: a window left partly beyond an edge of the screen reopens
// wholly on it, frame and all; a window left on the screen reopens where it
// was. And the keyboard after a dialog or a menu: Preferences opened with F10
// and closed with Escape or Cancel leave the keys with the window, so F10
// opens them again; Alt+T opens the Filter menu (the Task menu, which shares
// its letter, is hidden) and Escape closes it, again and again; Alt+F opens
// the Effect menu.
// Skipped, saying why, where the X server or the window manager cannot start.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/window_placement.h"

namespace window_on_screen {

using namespace workflow_fixtures;

struct Desktop {
  const char* name;
  QSize screen;  // logical pixels
  bool windowManager;
};

void PrintTo(const Desktop& d, std::ostream* out) { *out << d.name; }

int scaleFactor() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  const int n = factor ? std::atoi(factor) : 1;
  return n > 0 ? n : 1;
}

class WindowOnScreen : public WorkflowTest, public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    const Desktop& desktop = GetParam();
    const int scale = scaleFactor();
    server = std::make_unique<vvtest::XServer>(std::to_string(desktop.screen.width() * scale) + "x" +
                                               std::to_string(desktop.screen.height() * scale) + "x24");
    if (!server->running()) GTEST_SKIP() << "no X server: " << server->why();
    if (desktop.windowManager) {
      manager = std::make_unique<vvtest::WindowManager>(server->display());
      if (!manager->running()) GTEST_SKIP() << "no window manager: " << manager->why();
    }
    platform = qgetenv("QT_QPA_PLATFORM");
    display = qgetenv("DISPLAY");
    WorkflowTest::SetUp();
    started = true;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
    // As a new user has it: the window sized to show the whole frame.
    if (globalOptions) globalOptions->FitWindowToFrame = true;
  }

  void TearDown() override {
    if (!started) return;
    WorkflowTest::TearDown();
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
  }

  std::unique_ptr<vvtest::XServer> server;
  std::unique_ptr<vvtest::WindowManager> manager;
  bool started = false;

 private:
  QByteArray platform, display;
};

// The frame as the window system draws it around the client area (the
// client area itself without a window manager).
QRect frameOf(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  QMargins m = handle ? handle->frameMargins() : QMargins();
  if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) m = QMargins();
  return window->geometry().marginsAdded(m);
}

// Shown, and framed where a window manager frames windows.
bool shownAsDrawn(const QWidget* window, bool windowManager) {
  const QWindow* handle = window->windowHandle();
  return handle && handle->isExposed() && (!windowManager || !handle->frameMargins().isNull());
}

QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

void saveJobWin(const QPoint& frameAt, const QSize& client) {
  const QByteArray blob = geometryBlob(false, frameAt.x(), frameAt.y(), client.width(), client.height(), 1.0, 1.0);
  ASSERT_TRUE(writeBlobSetting(*userSettings, "JobWin", blob.constData(), blob.size()));
}

std::string shown(const QRect& r) { return ::testing::PrintToString(r); }

TEST_P(WindowOnScreen, ReopensWhollyOnTheScreenAndWhereItWasLeftOnIt) {
  ASSERT_TRUE(userSettings);
  const bool wm = GetParam().windowManager;
  // The first opening of the program: left partly beyond the bottom right
  // corner, before any window of the program has been framed. Then the size
  // it opens with, the one it keeps at every opening.
  const QSize screen = GetParam().screen;
  saveJobWin(QPoint(screen.width() - 500, screen.height() - 300), QSize(900, 560));
  QSize client;
  QRect area;  // the screen's available area (there is a screen while the window is open)
  openWindow(
      [&](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitUntil([&] { return shownAsDrawn(&form, wm); }, 30000)) << "the window was not shown";
        area = availableArea();
        waitUntil([&] { return area.contains(frameOf(&form)); }, 5000);
        settle(300);
        client = form.size();
        EXPECT_TRUE(area.contains(frameOf(&form))) << shown(frameOf(&form)) << " is not within " << shown(area);
      },
      Opening::ProfileButton, QSize());
  ASSERT_FALSE(client.isEmpty());

  // Left by the user a third of its size beyond each edge (its centre still
  // on the screen), then on the screen.
  const int w = client.width(), h = client.height();
  const struct {
    const char* where;
    QPoint frameAt;
    bool onScreen;
  } cases[] = {
      {"beyond the left edge", QPoint(area.left() - w / 3, area.top() + 40), false},
      {"beyond the top edge", QPoint(area.left() + 40, area.top() - h / 3), false},
      {"beyond the right edge", QPoint(area.right() + 1 - 2 * w / 3, area.top() + 40), false},
      {"beyond the bottom edge", QPoint(area.left() + 40, area.bottom() + 1 - 2 * h / 3), false},
      {"beyond the bottom right corner", QPoint(area.right() + 1 - 2 * w / 3, area.bottom() + 1 - 2 * h / 3),
       false},
      {"on the screen", QPoint(area.left() + 20, area.top() + 10), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    saveJobWin(c.frameAt, client);
    openWindow(
        [&](FiltrationTaskEditorForm& form) {
          ASSERT_TRUE(waitUntil([&] { return shownAsDrawn(&form, wm); }, 30000)) << "the window was not shown";
          waitUntil([&] { return area.contains(frameOf(&form)); }, 5000);
          settle(300);
          const QRect frame = frameOf(&form);
          EXPECT_TRUE(area.contains(frame)) << shown(frame) << " is not within " << shown(area);
          EXPECT_EQ(form.size(), client);
          if (c.onScreen) {
            EXPECT_EQ(frame.topLeft(), c.frameAt) << shown(frame);
          }
        },
        Opening::ProfileButton, QSize());
  }
}

TEST_P(WindowOnScreen, PreferencesClosedByEscapeOrCancelLeaveTheKeysWithTheWindow) {
  const bool wm = GetParam().windowManager;
  openWindow(
      [&](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitUntil([&] { return shownAsDrawn(&form, wm); }, 30000)) << "the window was not shown";
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000))
            << "the window is not active as it opens";
        // Closed by Escape, then by a click on Cancel; the last F10 shows the
        // keys came back after the click.
        for (int round = 0; round < 3; ++round) {
          SCOPED_TRACE(::testing::Message() << "F10 press " << round + 1);
          const bool byClick = round == 1;
          const auto closed = whenShown<OptionsDialog>([byClick](OptionsDialog& dialog) {
            ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &dialog; }, 10000));
            if (byClick) {
              clickButtonBox(dialog.buttonBox, QDialogButtonBox::Cancel);
            } else {
              QTest::keyClick(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_Escape);
            }
          });
          QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
          QTest::keyClick(target, Qt::Key_F10);
          ASSERT_TRUE(waitUntil([&] { return *closed; }, 30000)) << "F10 did not open the Preferences";
          // Long enough for the window system to have moved the keyboard.
          settle(500);
          EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 5000))
              << "the keyboard did not come back to the window";
        }
      },
      Opening::ProfileButton, QSize());
}

TEST_P(WindowOnScreen, AltTOpensTheFilterMenuAndEscapeClosesIt) {
  const bool wm = GetParam().windowManager;
  openWindow(
      [&](FiltrationTaskEditorForm& form) {
        ASSERT_TRUE(waitUntil([&] { return shownAsDrawn(&form, wm); }, 30000)) << "the window was not shown";
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000));
        MainMenu* bar = form.menu();
        // Hidden by the window's start-up pass over the menu.
        ASSERT_TRUE(waitUntil([&] { return !bar->taskMenu->menuAction()->isVisible(); }, 10000));
        auto keysTo = [&form] { return QApplication::focusWidget() ? QApplication::focusWidget() : &form; };
        for (int round = 0; round < 3; ++round) {
          SCOPED_TRACE(::testing::Message() << "Alt+T press " << round + 1);
          QTest::keyClick(keysTo(), Qt::Key_T, Qt::AltModifier);
          ASSERT_TRUE(waitUntil([&] { return bar->filterMenu->isVisible(); }, 5000)) << "the Filter menu did not open";
          QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
          EXPECT_TRUE(waitUntil([&] { return !bar->filterMenu->isVisible(); }, 5000)) << "Escape left it open";
          // The second Escape leaves the menu bar, as after any menu opened by its letter.
          QTest::keyClick(keysTo(), Qt::Key_Escape);
          settle(30);
        }
        // A letter of one title only: Alt+F opens the Effect menu.
        QTest::keyClick(keysTo(), Qt::Key_F, Qt::AltModifier);
        EXPECT_TRUE(waitUntil([&] { return bar->effectMenu->isVisible(); }, 5000))
            << "Alt+F did not open the Effect menu";
        if (QWidget* popup = QApplication::activePopupWidget()) QTest::keyClick(popup, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !bar->effectMenu->isVisible(); }, 5000)) << "Escape left it open";
        QTest::keyClick(keysTo(), Qt::Key_Escape);
        settle(30);
        // The keys are the window's again.
        const auto preferences = whenShown<OptionsDialog>([](OptionsDialog&) {});
        QTest::keyClick(keysTo(), Qt::Key_F10);
        EXPECT_TRUE(waitUntil([&] { return *preferences; }, 10000)) << "F10 did not open the Preferences";
      },
      Opening::ProfileButton, QSize());
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowOnScreen,
                         ::testing::Values(Desktop{"1280x800_openbox", QSize(1280, 800), true},
                                           Desktop{"1920x1200_openbox", QSize(1920, 1200), true},
                                           Desktop{"1280x800_no_window_manager", QSize(1280, 800), false},
                                           Desktop{"1920x1200_no_window_manager", QSize(1920, 1200), false}),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace window_on_screen
