#pragma once
// The abstract editing window: the task being edited and the protocol for
// swapping it, the editor mode (0 beginner, 1 advanced), the open mode, the
// private event loop of the modal run, the close protocol with its veto, the
// application-wide filter that hides tool tips when hints are off, and the
// signals through which pages, panels, toolbars and the menu follow the
// editing. What depends on the concrete pages is virtual. Interface thread
// only.
#include <QMainWindow>

#include "host/task/bool.h"
#include "host/task/vi_task.h"
#include "ui/widgets/dpi_capable.h"

class CommonEditorPage;
struct FilterSettings;
class MainMenu;
class NavigatorSidePanel;
class QEventLoop;
class ZoomView;

class BaseFiltrationTaskEditorForm : public QMainWindow, public DPICapable {
  Q_OBJECT

 public:
  BaseFiltrationTaskEditorForm(QWidget* parent, VITask* task, int openMode);
  ~BaseFiltrationTaskEditorForm() override;

  virtual void setTask(VITask* newTask);
  virtual QString composeWindowTitle() = 0;
  virtual void setTitleStatus(const QString& status, int64_t value) = 0;
  virtual int currentViewIndex() = 0;
  virtual void setCurrentViewIndex(int index) = 0;
  virtual bool isCurrentPage(CommonEditorPage* page) = 0;
  virtual ZoomView* currentZoomView() = 0;
  virtual void setEditorMode(int mode);
  virtual void setScanTypeQuestionForced(bool forced) = 0;
  virtual int distinctFrameRatioPercent() = 0;
  virtual int distinctFrameDistance(const FilterSettings& settings) = 0;
  virtual int distinctFrameDistanceProgressive(const FilterSettings& settings) = 0;
  virtual int sidePanelScreenX() = 0;

  // Shows the window and runs a private loop until an allowed close.
  void runModal();
  VITask* task() const { return currentTask; }
  int editorMode() const { return editorModeValue; }
  int openMode() const { return openModeValue; }
  bool isModal() const { return modal; }
  NavigatorSidePanel* navigatorPanel() const { return navigator; }
  MainMenu* menu() const { return mainMenu; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 public Q_SLOTS:
  virtual void updateControlsState();
  virtual void emitSrcImageChanging(Bool& allow);
  virtual void emitBeforeSrcImageChanged();
  virtual void emitSrcImageChanged(bool mainImageChanged);
  virtual void emitApplyFilterStarted();
  virtual void emitApplyFilterFinished(VITask* task, Bool success);
  virtual void emitOptionsChanged();
  virtual bool isTuningAssistUsed();
  virtual void emitTaskChangedEmittedByQueue();
  virtual void toggleNavigator() = 0;
  virtual void onNavigatorPositionChangedFromMenu() = 0;
  virtual void onNavigatorPositionChangedFromNavigator() = 0;

 Q_SIGNALS:
  void taskChanged(VITask* oldTask, VITask* newTask);
  void afterTaskChanged();
  void controlsStateChanged();
  void srcImageChanging(Bool& allow);
  void beforeSrcImageChanged();
  void srcImageChanged(bool mainImageChanged);
  void applyFilterStarted();
  void applyFilterFinished(VITask* task, Bool success);
  void optionsChanged();
  void taskChangedEmittedByQueue();
  void getTuningAssistUsed(Bool& used);
  void editorModeChanged();
  void currentViewIndexChanging(int index, bool& locked);
  void currentViewIndexChanged();
  void formClosing(Bool& allow);
  void formClosed();

 protected:
  void closeEvent(QCloseEvent* event) override;

  int editorModeValue = 1;
  bool modal = false;
  QEventLoop* modalLoop = nullptr;
  // Inside setTask between the source-image notification and the switch to
  // the task's initial page.
  bool viewIndexRestorePending = false;
  int openModeValue;
  NavigatorSidePanel* navigator = nullptr;  // owned by the subclass
  VITask* currentTask;
  ZoomView* previousMainView = nullptr;
  MainMenu* mainMenu = nullptr;  // set by the subclass, owned by the window
};

// The editor window that is open (set by the host glue for its whole run and
// by the window's constructor while it is built); null otherwise. The main
// menu's mode items, skip item and preferences reach the window through it.
extern BaseFiltrationTaskEditorForm* openEditorForm;
// Sets openEditorForm and the message-box parent's view of it.
void setOpenEditorForm(BaseFiltrationTaskEditorForm* form);
