#pragma once
// A test editor window with one plain page, a task with a small frame,
// recorders for the dialog runners and the desktop's URL handler, and a
// wait that runs the event loop.
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/base_filtration_task_editor_form.h"
#include "ui/editor/common_editor_page.h"
#include "ui/editor/dialog_runners.h"
#include "ui/editor/main_menu.h"
#include "ui/viewer/zoom_view.h"

// A page with a settable mode cap and navigator stand-in.
class TestPage : public CommonEditorPage {
 public:
  explicit TestPage(QWidget* parent) : CommonEditorPage(parent) {}
  int maxViewerMode() override { return maxMode; }
  void requestViewUpdate() override { ++viewUpdates; }
  int navigatorPanelHeight() override { return panelHeight; }
  bool navigatorPanelReady() override { return panelHeight >= 0; }
  int maxMode = 6;
  int viewUpdates = 0;
  int panelHeight = -1;
};

class TestEditorForm : public BaseFiltrationTaskEditorForm {
 public:
  explicit TestEditorForm(VITask* task) : BaseFiltrationTaskEditorForm(nullptr, task, 2) {
    auto* menuBar = new MainMenu(this);
    mainMenu = menuBar;
    setMenuBar(menuBar);
    menuBar->createActions();
    menuBar->createMenus();
    page = new TestPage(this);
    setCentralWidget(page);
    page->setEditorForm(this);
    // What the editor window connects: Apply, the navigator and split items.
    connect(menuBar->applyAction, &QAction::triggered, this, [] {});
    connect(menuBar->navigatorTopLeftAction, &QAction::triggered, this, [] {});
    connect(menuBar->navigatorBottomLeftAction, &QAction::triggered, this, [] {});
    connect(menuBar->showNavigatorAction, &QAction::triggered, this, [] {});
  }
  QString composeWindowTitle() override { return QStringLiteral("test"); }
  void setTitleStatus(const QString&, int64_t) override { ++titleRefreshes; }
  int currentViewIndex() override { return viewIndex; }
  void setCurrentViewIndex(int index) override {
    viewIndex = index;
    viewIndexLog.append(index);
  }
  bool isCurrentPage(CommonEditorPage* p) override { return p == page; }
  ZoomView* currentZoomView() override { return page->mainView(); }
  void setScanTypeQuestionForced(bool) override {}
  int distinctFrameRatioPercent() override { return 100; }
  int distinctFrameDistance(const FilterSettings&) override { return 1; }
  int distinctFrameDistanceProgressive(const FilterSettings&) override { return 1; }
  int sidePanelScreenX() override { return 0; }
  void toggleNavigator() override { ++navigatorToggles; }
  void onNavigatorPositionChangedFromMenu() override {}
  void onNavigatorPositionChangedFromNavigator() override {}

  TestPage* page;
  int viewIndex = -1;
  QList<int> viewIndexLog;
  int titleRefreshes = 0;
  int navigatorToggles = 0;
};

// A task whose working frame is w x h (0 x 0: no pixels).
inline std::unique_ptr<VITask> makeTask(int w, int h, int sampleType = 0, bool grey = false) {
  auto task = std::make_unique<VITask>();
  if (w > 0 && h > 0) task->workingImage.allocate(w, h, sampleType, grey, false, true);
  return task;
}

// Preferences for the test run; restores the previous record.
struct OptionsScope {
  OptionsScope() : previous(globalOptions) { globalOptions = &options; }
  ~OptionsScope() { globalOptions = previous; }
  OptionsDefaults defaults{0, 0};
  VornVideoOptions options{&defaults};
  VornVideoOptions* previous;
};

// Records the dialogs the shell runs.
struct DialogRecorder {
  DialogRecorder() {
    saved = editorDialogRunners();
    editorDialogRunners().about = [this](QWidget*, int mode) { about.append(mode); };
    editorDialogRunners().unableToOpenUrl = [this](QWidget*, const QString& a) { failedAddresses.append(a); };
    editorDialogRunners().pluginDisabled = [this](QWidget*, int mode) {
      skipped.append(mode);
      return 1;
    };
    editorDialogRunners().options = [this](QWidget*, int mode) {
      options.append(mode);
      return optionsResult;
    };
  }
  ~DialogRecorder() { editorDialogRunners() = saved; }
  EditorDialogRunners saved;
  QList<int> about, skipped, options;
  QStringList failedAddresses;
  int optionsResult = 0;
};

namespace shell_fixtures {

// Runs the event loop for ms milliseconds.
inline void waitMs(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace shell_fixtures
