#pragma once
// The real editing window as a user meets it: opened through the editor
// opener from the stand-in host (the entry function in-process) on a
// generated clip with a flat patch and a ready default profile, the test's
// steps run while the window is shown, and the window ended as the steps
// left it (Cancel unless they pressed Apply). Message boxes, file dialogs,
// the views' context menu and the profile viewer go through the
// replaceable runners and are recorded; the update check stays off. The
// helpers give input as a user does: clicks on widgets and tabs, drags on a
// view's viewport given in image pixels, menu items picked from the menu bar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTabBar>
#include <QTimer>
#include <QtTest/QTest>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

#include "host/editor_opener.h"
#include "host/task/ve_thread.h"
#include "host/task/vi_preview.h"
#include "host/task/vi_task.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tests/ui/pages/panel_fixtures.h"
#include "tools/shots/user_input.h"
#include "tools/shots/window_state.h"
#include "ui/dialogs/preferences/options_dialog.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/filtration_task_editor_form.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/message_boxes.h"
#include "ui/editor/widget_helpers.h"
#include "ui/pages/preview_page.h"
#include "ui/pages/profile/profile_page.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/preview_page_view.h"
#include "ui/viewer/profile_page_view.h"
#include "ui/viewer/viewer_toolbar.h"
#include "ui/viewer/zoom_view.h"

// Readable failures.
inline void PrintTo(const QRect& r, std::ostream* out) {
  *out << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }

namespace workflow_fixtures {

using panel_fixtures::settle;
using panel_fixtures::waitUntil;

// The clip: 640 x 360, still, with a flat 160 x 160 patch in the middle.
inline constexpr int32_t kClipWidth = 640;
inline constexpr int32_t kClipHeight = 360;
inline constexpr int32_t kPatchSide = 160;
inline QRect patchRect() {
  return QRect((kClipWidth - kPatchSide) / 2, (kClipHeight - kPatchSide) / 2, kPatchSide, kPatchSide);
}

// The host's buttons and command that open the window.
enum class Opening { ProfileButton, FilterSettingsButton, OptionsCommand };

// ---- input

using user_input::actionNamed;
using user_input::handleCentre;
using user_input::plainText;
using user_input::sendMouse;
using user_input::viewportPosOf;

inline void click(QWidget* widget, QPoint at = QPoint()) {
  ASSERT_TRUE(widget);
  ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
  ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
  user_input::click(widget, at);
}

// Clicks the tab whose text is title.
inline void clickTab(QTabWidget* tabs, const QString& title) {
  ASSERT_TRUE(tabs);
  const int index = user_input::tabIndex(tabs, title);
  ASSERT_GE(index, 0) << "no tab " << title.toStdString();
  click(tabs->tabBar(), tabs->tabBar()->tabRect(index).center());
}

// Picks an item through the window's menu bar (user_input::pickMenuItem); an
// item's absence is reported with the items shown.
inline bool pickMenuItem(QMenuBar* bar, const QStringList& path) {
  QString why;
  const bool picked = user_input::pickMenuItem(bar, path, &why);
  if (!why.isEmpty()) ADD_FAILURE() << why.toStdString();
  return picked;
}

// A left-button drag on the view from one image pixel to another, in
// steps moves, as a hand does it; the points must be on the viewport.
inline void dragInImage(ZoomView* view, QPoint fromPixel, QPoint toPixel, int steps = 8,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* viewport = view->viewport();
  const QPoint from = viewportPosOf(view, fromPixel), to = viewportPosOf(view, toPixel);
  ASSERT_TRUE(viewport->rect().contains(from)) << "start pixel not on the viewport";
  ASSERT_TRUE(viewport->rect().contains(to)) << "end pixel not on the viewport";
  user_input::drag(viewport, from, to, steps, modifiers);
}

// A left click on the view at an image pixel.
inline void clickInImage(ZoomView* view, QPoint pixel) {
  QWidget* viewport = view->viewport();
  const QPoint at = viewportPosOf(view, pixel);
  ASSERT_TRUE(viewport->rect().contains(at)) << "pixel not on the viewport";
  user_input::pressAndRelease(viewport, at);
}

// A right click on the view at an image pixel: the pointer moves there,
// the button goes down and up, and the view is asked for its context menu.
inline void rightClickInImage(ZoomView* view, QPoint pixel) {
  QWidget* viewport = view->viewport();
  const QPoint at = viewportPosOf(view, pixel);
  ASSERT_TRUE(viewport->rect().contains(at));
  sendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at), Qt::NoModifier);
  QApplication::sendEvent(viewport, &menu);
  sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
  QApplication::processEvents();
}

// ---- dialogs

// Runs steps on the dialog of type T once it is shown, from inside the
// dialog's own loop as a user acts on it; a dialog the steps left open is
// rejected. The flag returned tells whether it showed (within 30 s).
template <class T>
inline std::shared_ptr<bool> whenShown(std::function<void(T&)> steps) {
  auto ran = std::make_shared<bool>(false);
  auto* timer = new QTimer(QCoreApplication::instance());
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, steps, ran] {
    T* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) dialog = d;
    if (!dialog) {
      if (clock->elapsed() > 30000) {
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    *ran = true;
    QPointer<T> guard(dialog);
    steps(*dialog);
    if (guard && guard->isVisible()) guard->reject();
  });
  timer->start(20);
  return ran;
}

// Opens the Preferences through the window's menu bar and runs steps on them.
inline void inPreferences(FiltrationTaskEditorForm& form, std::function<void(OptionsDialog&)> steps) {
  const std::shared_ptr<bool> ran = whenShown<OptionsDialog>(std::move(steps));
  MainMenu* bar = form.menu();
  ASSERT_TRUE(pickMenuItem(bar, {plainText(bar->toolsMenu->menuAction()), plainText(bar->optionsAction)}));
  EXPECT_TRUE(*ran) << "the Preferences did not show";
}

inline void clickButtonBox(QDialogButtonBox* box, QDialogButtonBox::StandardButton which) {
  ASSERT_TRUE(box);
  click(box->button(which));
}

// ---- what the user sees

using shots::previewShown;
using shots::sizeCaption;

inline ProfilePage* profilePageOf(FiltrationTaskEditorForm& form) { return static_cast<ProfilePage*>(form.page(1)); }
inline PreviewPage* previewPageOf(FiltrationTaskEditorForm& form) { return static_cast<PreviewPage*>(form.page(2)); }

inline bool waitForPreview(FiltrationTaskEditorForm& form, int ms = 120000) {
  return waitUntil([&form] { return previewShown(form); }, ms);
}

// Waits until no engine operation runs (profiling, fine-tuning) and the
// last one's result has reached the task.
inline bool waitUntilIdle(FiltrationTaskEditorForm& form, int ms = 120000) {
  return waitUntil(
      [&form] {
        VITask* t = form.task();
        return form.isIdle() && (!t || !t->thread || t->threadIdle || t->thread->func == VEThread::funcSpatialPreview);
      },
      ms);
}

// ---- the window through the opener

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousBoxes = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.text() + QLatin1Char('|') + box.informativeText());
      if (boxAnswers.empty()) return int(QMessageBox::Ok);
      const int answer = boxAnswers.front();
      boxAnswers.pop_front();
      return answer;
    });
    previousChooser = setFilePathChooser([this](const FilePathRequest& request) {
      fileRequests.append(request.caption);
      return fileAnswer;
    });
    previousMenu = ProfilePage::setContextMenuRunner([this](QMenu& menu, const QPoint&) {
      contextMenuItems.clear();
      QAction* chosen = nullptr;
      for (QAction* a : menu.actions()) {
        if (a->isSeparator()) continue;
        contextMenuItems.append(plainText(a));
        if (a->isEnabled() && plainText(a) == contextMenuChoice) chosen = a;
      }
      if (chosen) chosen->trigger();
    });
    previousViewer = ProfilePage::setProfileViewerRunner([this](QWidget* parent, VITask* task) {
      ++viewerRuns;
      if (viewerRunner) viewerRunner(parent, task);
    });
    previousUpdateCheck = FiltrationTaskEditorForm::setUpdateCheckRequester([this](bool) { ++updateChecks; });
    host = std::make_unique<render_fixtures::PluginHost>(true, true);
    // The update check stays off in these windows.
    if (globalOptions) globalOptions->CheckForUpdates = false;
    GeneratedClipSettings settings;
    settings.width = kClipWidth;
    settings.height = kClipHeight;
    settings.motionX = 0;
    settings.motionY = 0;
    settings.flatPatchSide = kPatchSide;
    clip = host->sim.addGeneratedClip(settings);
    ASSERT_EQ(host->sim.sequenceSetup(clip), 0);
  }

  void TearDown() override {
    setEditorRunner(nullptr);
    host.reset();
    FiltrationTaskEditorForm::setUpdateCheckRequester(previousUpdateCheck);
    ProfilePage::setProfileViewerRunner(previousViewer);
    ProfilePage::setContextMenuRunner(previousMenu);
    setFilePathChooser(previousChooser);
    setMessageBoxRunner(previousBoxes);
  }

  // Opens the window as the host's button or command does, at time 5, and
  // runs steps once it is shown and idle at the given size (an invalid size
  // keeps the one it opened with); a window the
  // steps left open is then ended with its Cancel button. Returns the
  // host's result of the command; opened tells whether the steps ran.
  int32_t openWindow(const std::function<void(FiltrationTaskEditorForm&)>& steps,
                     Opening opening = Opening::ProfileButton, QSize size = QSize(1200, 800)) {
    opened = false;
    setEditorRunner([this, &steps, size](VITask& task) {
      QTimer::singleShot(0, [this, &steps, size, &task] {
        auto* form = dynamic_cast<FiltrationTaskEditorForm*>(openEditorForm);
        if (!form) return;
        if (!waitUntil([form] { return form->isVisible() && form->isIdle(); })) {
          ADD_FAILURE() << "the window did not come up";
        } else {
          if (size.isValid()) form->resize(size);
          settle(50);
          opened = true;
          steps(*form);
        }
        // Ended as a user would, unless the steps ended it.
        if (openEditorForm == form && form->isVisible() && form->cancelButton->isVisible() &&
            form->cancelButton->isEnabled()) {
          QTest::mouseClick(form->cancelButton, Qt::LeftButton);
        }
        (void)task;
      });
      runEditorWindow(task);
    });
    int32_t result = 0;
    switch (opening) {
      case Opening::ProfileButton:
        result = host->sim.userChangedParam(clip, 2, 5);
        break;
      case Opening::FilterSettingsButton:
        result = host->sim.userChangedParam(clip, 3, 5);
        break;
      case Opening::OptionsCommand:
        result = host->sim.doDialog(clip, 5);
        break;
    }
    setEditorRunner(nullptr);
    EXPECT_TRUE(opened) << "the window's steps did not run";
    return result;
  }

  std::unique_ptr<render_fixtures::PluginHost> host;
  int32_t clip = -1;
  bool opened = false;

  QStringList boxes;  // "text|informative text" of each box shown
  std::deque<int> boxAnswers;
  QStringList fileRequests;
  QString fileAnswer;
  QStringList contextMenuItems;
  QString contextMenuChoice;  // the item the context menu picks, when set
  int viewerRuns = 0;
  std::function<void(QWidget*, VITask*)> viewerRunner;  // what else the profile viewer does
  int updateChecks = 0;

 private:
  MessageBoxRunner previousBoxes;
  FilePathChooser previousChooser;
  ProfilePage::ContextMenuRunner previousMenu;
  ProfilePage::ProfileViewerRunner previousViewer;
  FiltrationTaskEditorForm::UpdateCheckRequester previousUpdateCheck;
};

}  // namespace workflow_fixtures
