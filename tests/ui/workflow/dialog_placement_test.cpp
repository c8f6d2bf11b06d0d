// Where the windows open, under a real X server of the test's own with a
// window manager that frames them (title bar and borders), as users' desktops
// do: the editing window opened again and again where it was left; the
// Preferences (opened with F10), the profile viewer and the preset
// description centred on the screen of the window that opened them (the
// frame's top left at the centre the screen gives the frameless size), the
// update offer centred on the window at the size it grows to, the
// Preferences' GPU Troubleshooting and best combination search centred on
// the Preferences, each wholly on the screen, with the window in a corner,
// in the other corner and partly beyond the screen's left edge; a
// best-combination size kept from a larger screen is brought onto this one.
// Skipped, saying why, where no X server or window manager can start.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "host/shell/settings_store.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"
#include "ui/dialogs/preset_info_dialog.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/update/update_available_dialog.h"
#include "ui/dialogs/window_placement.h"
#include "ui/pages/profile/profile_viewer_dialog.h"

namespace {

using namespace workflow_fixtures;

// The logical screen: 1920 x 1080 at every density.
int scaleFactor() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  const int n = factor ? std::atoi(factor) : 1;
  return n > 0 ? n : 1;
}

std::string physicalScreen() {
  return std::to_string(1920 * scaleFactor()) + "x" + std::to_string(1080 * scaleFactor()) + "x24";
}

// Run once by the next application object the editor opener brings up (it
// makes one per opening), before the window's start-up prompts.
std::function<void()> placementAtStart;
void runPlacementAtStart() {
  if (std::function<void()> steps = std::exchange(placementAtStart, nullptr)) steps();
}

class DialogPlacement : public WorkflowTest {
 protected:
  DialogPlacement() : server(physicalScreen()) {}

  void SetUp() override {
    if (!server.running()) GTEST_SKIP() << "no X server for the placement test: " << server.why();
    manager = std::make_unique<vvtest::WindowManager>(server.display());
    if (!manager->running()) GTEST_SKIP() << "no window manager for the placement test: " << manager->why();
    static const bool registered = (qAddPreRoutine(runPlacementAtStart), true);
    (void)registered;
    platform = qgetenv("QT_QPA_PLATFORM");
    display = qgetenv("DISPLAY");
    WorkflowTest::SetUp();
    // The window comes up on the X server, not on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    // The window keeps the size it is given; fitting it to the frame would move it.
    if (globalOptions) globalOptions->FitWindowToFrame = false;
  }

  void TearDown() override {
    placementAtStart = nullptr;
    if (!server.running() || !manager || !manager->running()) return;
    WorkflowTest::TearDown();
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
  }

  vvtest::XServer server;
  std::unique_ptr<vvtest::WindowManager> manager;

 private:
  QByteArray platform, display;
};

std::string shown(const QRect& r) { return ::testing::PrintToString(r); }

int distance(const QPoint& a, const QPoint& b) { return std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())); }

bool validMargins(const QMargins& m) {
  return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

// Shown by the window system and framed by the window manager.
bool framed(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle && handle->isExposed() && !handle->frameMargins().isNull();
}

// The frame as the window manager draws it around the client area. While
// it maps a window under load the toolkit may keep margins that are none
// (negative, as if the frame were a pixel); the window manager frames all
// windows alike, so then the margins last seen on another window count.
QRect frameOf(const QWidget* window) {
  static QMargins lastValid;
  const QWindow* handle = window->windowHandle();
  const QMargins own = handle ? handle->frameMargins() : QMargins();
  if (validMargins(own)) lastValid = own;
  return window->geometry().marginsAdded(validMargins(own) ? own : lastValid);
}

// The frame moved the least needed to lie wholly inside the area.
QRect keptWithin(QRect frame, const QRect& area) {
  frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
  frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  return frame;
}

const QScreen* screenOf(const QWidget* widget) {
  const QScreen* screen =
      widget ? QGuiApplication::screenAt(widget->mapToGlobal(widget->rect().center())) : QGuiApplication::screenAt(QCursor::pos());
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Where the dialog's parent's screen puts it: the frame's top left at the
// centre of the screen's whole geometry for the frameless size, moved by
// adjust when given, then kept inside the screen's available area.
QRect onParentScreen(const QWidget* dialog, const std::function<QPoint(const QRect&)>& adjust = {}) {
  const QScreen* screen = screenOf(qobject_cast<const QWidget*>(dialog->parent()));
  const QRect whole = screen->geometry();
  QRect frame(QPoint(whole.left() + (whole.width() - dialog->width()) / 2,
                     whole.top() + (whole.height() - dialog->height()) / 2),
              frameOf(dialog).size());
  if (adjust) frame.moveTopLeft(adjust(frame));
  return keptWithin(frame, screen->availableGeometry());
}

// Where the opener puts it: centred on the opener's frame, kept inside the
// available area of the opener's screen.
QRect onOpener(const QWidget* dialog, const QWidget* opener) {
  const QRect around = frameOf(opener);
  const QSize size = frameOf(dialog).size();
  const QRect frame(QPoint(around.left() + (around.width() - size.width()) / 2,
                           around.top() + (around.height() - size.height()) / 2),
                    size);
  return keptWithin(frame, screenOf(opener)->availableGeometry());
}

// Once the window manager has framed the window: its frame within a pixel
// of where wanted (recomputed while the window still grows) puts it, and
// (onScreen) wholly on the screen.
// With VV_PLACEMENT_SHOTS naming a folder, the screen as the check saw it
// is saved there (numbered in order, named after the window's class).
void saveScreenShot(const QWidget* window) {
  static int count = 0;
  const QString folder = qEnvironmentVariable("VV_PLACEMENT_SHOTS");
  if (folder.isEmpty()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QString name = QStringLiteral("%1/placement-%2-%3.png")
                           .arg(folder)
                           .arg(++count, 2, 10, QLatin1Char('0'))
                           .arg(QString::fromLatin1(window->metaObject()->className()));
  if (screen) screen->grabWindow(0).save(name);
}

void expectFramedAt(const QWidget* window, const std::function<QRect()>& wanted, bool onScreen = true) {
  ASSERT_TRUE(waitUntil([window] { return framed(window); }, 30000)) << "the window was not shown framed";
  waitUntil([&] { return distance(frameOf(window).topLeft(), wanted().topLeft()) <= 1; }, 20000);
  saveScreenShot(window);
  const QRect frame = frameOf(window), want = wanted();
  EXPECT_LE(distance(frame.topLeft(), want.topLeft()), 1) << shown(frame) << ", wanted at " << shown(want);
  const QRect area = screenOf(window)->availableGeometry();
  if (onScreen) {
    EXPECT_TRUE(area.contains(frame)) << shown(frame) << " is not within " << shown(area);
  }
}

// Clicks the button and checks the dialog of type T it opens, centred on
// the opener; whether it opened.
template <class T>
bool opensOnOpener(QAbstractButton* button, QWidget* opener, const char* name) {
  const auto opened = whenShown<T>([opener, name](T& dialog) {
    SCOPED_TRACE(name);
    expectFramedAt(&dialog, [&] { return onOpener(&dialog, opener); });
  });
  click(button);
  EXPECT_TRUE(*opened) << name << " did not open";
  return *opened;
}

bool noDialogShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w) && w->isVisible()) return false;
  return true;
}

// Back in the window, as a click on it does (the keyboard goes to the
// window's view).
QWidget* focusView(FiltrationTaskEditorForm& form) {
  form.activateWindow();
  waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000);
  QWidget* view = form.page(form.currentViewIndex())->mainView();
  view->setFocus(Qt::MouseFocusReason);
  return view;
}

TEST_F(DialogPlacement, TheEditingWindowOpensAgainWhereItWasLeft) {
  // Moved by the user at the first opening, then closed and opened four times.
  const QPoint spot(300, 200);
  for (int opening = 0; opening < 5; ++opening) {
    SCOPED_TRACE(::testing::Message() << "opening " << opening + 1);
    openWindow([&](FiltrationTaskEditorForm& form) {
      ASSERT_TRUE(waitUntil([&] { return framed(&form); }, 30000)) << "the window was not shown framed";
      if (opening == 0) form.move(spot);
      expectFramedAt(&form, [&] { return QRect(spot, frameOf(&form).size()); }, false);
    });
  }
}

TEST_F(DialogPlacement, DialogsOpenOnTheWindowsScreenAndTheUpdateOfferOnTheWindow) {
  ASSERT_TRUE(userSettings);
  // Long release notes: the offer grows as it shows, up to two thirds of the screen.
  QString notes;
  for (int i = 0; i < 80; ++i) notes += QStringLiteral("<p>Faster temporal filter, item %1.</p>").arg(i);
  viewerRunner = &ProfileViewerDialog::run;
  QMargins margins;  // the window manager's frame, as the first opening shows it
  const QSize client(1200, 800);
  for (int corner = 0; corner < 3; ++corner) {
    const QSize frameSize = client.grownBy(margins);
    const QPoint at = corner == 0 ? QPoint(0, 0)
                      : corner == 1 ? QPoint(1920 - frameSize.width(), 1080 - frameSize.height())
                                    : QPoint(-500, 150);
    SCOPED_TRACE(::testing::Message() << "window at " << at.x() << ", " << at.y());
    // Where the window was left, and what the last update check found.
    const QByteArray placement = geometryBlob(false, at.x(), at.y(), client.width(), client.height(), 1.0, 1.0);
    writeBlobSetting(*userSettings, "JobWin", placement.constData(), placement.size());
    // The size the best combination dialog kept on a larger screen.
    const QByteArray kept = sizeBlob(false, 2400, 1400, 1.0, 1.0);
    writeBlobSetting(*userSettings, "DetectBestParametersDialog", kept.constData(), kept.size());
    globalOptions->CheckForUpdates = true;
    globalOptions->NextAvailableUpdateVer = QStringLiteral("4.9.0");
    globalOptions->NextAvailableReleaseNotesVer = QStringLiteral("4.9.0");
    globalOptions->NextAvailableReleaseNotes = notes;
    globalOptions->LastSkippedReleaseNotesVer.clear();
    globalOptions->LastReleaseNotesShownTime = 0;

    auto offered = std::make_shared<bool>(false);
    placementAtStart = [&offered] {
      offered = whenShown<UpdateAvailableDialog>([](UpdateAvailableDialog& dialog) {
        SCOPED_TRACE("Software Update");
        auto* window = qobject_cast<QWidget*>(dialog.parent());
        ASSERT_TRUE(window);
        expectFramedAt(&dialog, [&] { return onOpener(&dialog, window); });
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Ok);
      });
    };
    openWindow([&](FiltrationTaskEditorForm& form) {
      EXPECT_TRUE(waitUntil([&] { return *offered && noDialogShown(); }, 30000)) << "no update offer";
      globalOptions->CheckForUpdates = false;
      ASSERT_TRUE(waitUntil([&] { return framed(&form); }, 30000));
      if (corner == 0) {
        const QRect frame = frameOf(&form), inner = form.geometry();
        margins = QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
      }
      expectFramedAt(&form, [&] { return QRect(at, frameOf(&form).size()); }, false);

      // The Preferences with F10, and the two dialogs they open.
      int opened = 0;
      const auto preferences = whenShown<OptionsDialog>([&opened](OptionsDialog& dialog) {
        SCOPED_TRACE("Preferences");
        expectFramedAt(&dialog, [&] { return onParentScreen(&dialog); });
        clickTab(dialog.optionsPageControl, QStringLiteral("Performance"));
        opened += opensOnOpener<GPUDetectionLogDialog>(dialog.gpuLogButton, &dialog, "GPU Troubleshooting");
        opened += opensOnOpener<DetectBestParametersDialog>(dialog.detectBestCombinationButton, &dialog,
                                                            "best combination");
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Cancel);
      });
      QTest::keyClick(focusView(form), Qt::Key_F10);
      EXPECT_TRUE(waitUntil([&] { return *preferences; }, 30000)) << "F10 did not open the Preferences";
      EXPECT_TRUE(waitUntil(noDialogShown, 30000));
      EXPECT_EQ(opened, 2);

      // The profile viewer from the Profile menu.
      const auto viewer = whenShown<ProfileViewerDialog>([](ProfileViewerDialog& dialog) {
        SCOPED_TRACE("Profile Viewer");
        expectFramedAt(&dialog, [&] { return onParentScreen(&dialog); });
      });
      focusView(form);
      MainMenu* bar = form.menu();
      ASSERT_TRUE(pickMenuItem(bar, {plainText(bar->profileMenu->menuAction()), plainText(bar->profileViewerAction)}));
      EXPECT_TRUE(waitUntil([&] { return *viewer && noDialogShown(); }, 30000)) << "the profile viewer did not open";

      // The preset description from the Filter menu of the filter settings
      // page, moved left off the page's side panel.
      clickTab(form.modeTabs, form.modeTabs->tabText(form.modeTabs->indexOf(form.previewTab)));
      const auto description = whenShown<PresetInfoDialog>([&form](PresetInfoDialog& dialog) {
        SCOPED_TRACE("Preset Description");
        const int sidePanel = form.sidePanelScreenX();
        expectFramedAt(&dialog, [&] {
          return onParentScreen(&dialog, [sidePanel](const QRect& frame) {
            const int over = frame.right() - sidePanel;
            return QPoint(over > 0 ? std::max(0, frame.left() - over) : frame.left(), frame.top());
          });
        });
      });
      focusView(form);
      ASSERT_TRUE(
          pickMenuItem(bar, {plainText(bar->filterMenu->menuAction()), plainText(bar->presetDescriptionAction)}));
      EXPECT_TRUE(waitUntil([&] { return *description && noDialogShown(); }, 30000))
          << "the preset description did not open";
    });
  }
}

}  // namespace
