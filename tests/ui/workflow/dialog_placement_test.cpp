// Where the dialogs of the Preferences road open, under a real X server of
// the test's own, where windows have positions on a screen: the Preferences
// (opened with F10), its GPU Troubleshooting and its best combination search,
// each centred on the window or dialog that opened it and wholly on the
// screen, with the editing window moved by the user to a corner, to the
// other corner and partly beyond the screen's left edge; a best-combination
// size kept from a larger screen is brought onto this one. Skipped, saying
// why, where no X server can start.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/shell/settings_store.h"
#include "tests/support/x_server.h"
#include "tests/ui/workflow/workflow_fixtures.h"
#include "ui/dialogs/benchmark/detect_best_parameters_dialog.h"
#include "ui/dialogs/preferences/gpu_detection_log_dialog.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/window_placement.h"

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

class DialogPlacement : public WorkflowTest {
 protected:
  DialogPlacement() : server(physicalScreen()) {}

  void SetUp() override {
    if (!server.running()) GTEST_SKIP() << "no X server for the placement test: " << server.why();
    platform = qgetenv("QT_QPA_PLATFORM");
    display = qgetenv("DISPLAY");
    WorkflowTest::SetUp();
    // The window comes up on the X server, not on the offscreen platform.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
  }

  void TearDown() override {
    if (!server.running()) return;
    WorkflowTest::TearDown();
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("DISPLAY", display);
  }

  vvtest::XServer server;

 private:
  QByteArray platform, display;
};

// Once the window system shows the dialog: its frame lies wholly in the
// available area of a screen, and its centre is the opener's centre, or
// where the screen's edge stopped it on the way there.
void expectPlacedOn(QWidget* dialog, QWidget* opener) {
  ASSERT_TRUE(waitUntil([dialog] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }, 20000))
      << "the dialog was not shown";
  settle(20);
  const QRect frame = dialog->frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  ASSERT_TRUE(screen) << "the dialog's centre is on no screen: " << ::testing::PrintToString(frame);
  const QRect area = screen->availableGeometry();
  EXPECT_TRUE(area.contains(frame)) << ::testing::PrintToString(frame) << " is not within "
                                    << ::testing::PrintToString(area);
  const QPoint wanted = opener->frameGeometry().center();
  if (!area.contains(wanted)) return;
  const int x = std::clamp(wanted.x(), area.left() + frame.width() / 2, area.right() - frame.width() / 2);
  const int y = std::clamp(wanted.y(), area.top() + frame.height() / 2, area.bottom() - frame.height() / 2);
  EXPECT_LE(std::abs(frame.center().x() - x), 1) << ::testing::PrintToString(frame) << ", opener at " << wanted.x();
  EXPECT_LE(std::abs(frame.center().y() - y), 1) << "centre " << frame.center().y() << ", opener at " << wanted.y();
}

// Clicks the button and checks the dialog of type T it opens; whether it opened.
template <class T>
bool opensPlacedOn(QAbstractButton* button, QWidget* opener, const char* name) {
  const auto shown = whenShown<T>([opener, name](T& dialog) {
    SCOPED_TRACE(name);
    expectPlacedOn(&dialog, opener);
  });
  click(button);
  EXPECT_TRUE(*shown) << name << " did not open";
  return *shown;
}

TEST_F(DialogPlacement, ThePreferencesRoadOpensOnItsOpenerAndOnTheScreen) {
  openWindow([](FiltrationTaskEditorForm& form) {
    ASSERT_TRUE(userSettings);
    for (const QPoint corner : {QPoint(0, 0), QPoint(1920 - 1200, 1080 - 800), QPoint(-500, 150)}) {
      SCOPED_TRACE(::testing::Message() << "window at " << corner.x() << ", " << corner.y());
      // The size the best combination dialog kept on a larger screen.
      const QByteArray kept = sizeBlob(false, 2400, 1400, 1.0, 1.0);
      writeBlobSetting(*userSettings, "DetectBestParametersDialog", kept.constData(), kept.size());

      form.move(corner);
      ASSERT_TRUE(waitUntil([&] { return form.frameGeometry().topLeft() == corner; }, 10000))
          << "the window did not move";
      // Back in the window, as a click on it does (no window manager here
      // gives it the keyboard again when a dialog closes).
      form.activateWindow();
      ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &form; }, 10000));
      QWidget* view = form.page(form.currentViewIndex())->mainView();
      view->setFocus(Qt::MouseFocusReason);
      int opened = 0;
      const auto preferences = whenShown<OptionsDialog>([&form, &opened](OptionsDialog& dialog) {
        SCOPED_TRACE("Preferences");
        expectPlacedOn(&dialog, &form);
        clickTab(dialog.optionsPageControl, QStringLiteral("Performance"));
        opened += opensPlacedOn<GPUDetectionLogDialog>(dialog.gpuLogButton, &dialog, "GPU Troubleshooting");
        opened += opensPlacedOn<DetectBestParametersDialog>(dialog.detectBestCombinationButton, &dialog,
                                                           "best combination");
        clickButtonBox(dialog.buttonBox, QDialogButtonBox::Cancel);
      });
      QTest::keyClick(view, Qt::Key_F10);
      EXPECT_TRUE(waitUntil([&] { return *preferences; }, 30000)) << "F10 did not open the Preferences";
      EXPECT_TRUE(waitUntil(
          [] {
            for (QWidget* w : QApplication::topLevelWidgets())
              if (qobject_cast<QDialog*>(w) && w->isVisible()) return false;
            return true;
          },
          30000));
      EXPECT_EQ(opened, 2);
    }
  });
}

}  // namespace

