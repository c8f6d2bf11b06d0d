/*
 * Runs the life of the editing window: swapping its task, telling pages and panels about changes
 * through signals, and closing. Most emit functions just raise the signal of the same name so that
 * other objects can trigger it. runModal blocks in a local event loop, which closeEvent ends once
 * no listener has vetoed the closing.
 */
#include "ui/editor/base_filtration_task_editor_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>

#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"
#include "ui/editor/force_tool_tip_event.h"
#include "ui/editor/gpu_contexts.h"
#include "ui/editor/main_menu.h"
#include "ui/editor/widget_helpers.h"
#include "ui/widgets/application_stylist.h"

BaseFiltrationTaskEditorForm::BaseFiltrationTaskEditorForm(QWidget* parent, VITask* task, int openMode)
    : QMainWindow(messageBoxParent(parent, false)), DPICapable(this), openModeValue(openMode), currentTask(task) {}

BaseFiltrationTaskEditorForm::~BaseFiltrationTaskEditorForm() {
  if (applicationStylist) applicationStylist->setNativeStyle();
}

// currentTask is replaced before the first signal, so listeners that call task() already get the
// new one and reach the old one through the argument of taskChanged. That signal must precede the
// source-image one: pages move their connections to the new task first and load its image
// afterwards.
void BaseFiltrationTaskEditorForm::setTask(VITask* newTask) {
  VITask* oldTask = currentTask;
  currentTask = newTask;
  emit taskChanged(oldTask, newTask);
  if (newTask) newTask->applied = false;
  // The task's page selector: 1 the noise profile page, 2 the filter
  // settings page; anything else leaves the current page.
  viewIndexRestorePending = newTask && newTask->editorMode > 0;
  emitSrcImageChanged(true);
  setTitleStatus(QString(), -1);
  updateControlsState();
  if (viewIndexRestorePending) {
    setCurrentViewIndex(newTask->editorMode);
    viewIndexRestorePending = false;
  }
  emit afterTaskChanged();
}

void BaseFiltrationTaskEditorForm::setEditorMode(int mode) {
  // Repeating the current mode emits nothing, so listeners do not rebuild their panels and items
  // for no change.
  if (mode == editorModeValue) return;
  editorModeValue = mode;
  emit editorModeChanged();
}

void BaseFiltrationTaskEditorForm::updateControlsState() {
  emit controlsStateChanged();
  if (mainMenu) {
    mainMenu->updateItemsState();
    mainMenu->hideRedundantSeparators();
  }
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanging(Bool& allow) { emit srcImageChanging(allow); }
void BaseFiltrationTaskEditorForm::emitBeforeSrcImageChanged() { emit beforeSrcImageChanged(); }
void BaseFiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) { emit srcImageChanged(mainImageChanged); }
void BaseFiltrationTaskEditorForm::emitApplyFilterStarted() { emit applyFilterStarted(); }
void BaseFiltrationTaskEditorForm::emitApplyFilterFinished(VITask* task, Bool success) {
  emit applyFilterFinished(task, success);
}

void BaseFiltrationTaskEditorForm::emitOptionsChanged() {
  setTitleStatus(QString(), -1);
  emit optionsChanged();
}

bool BaseFiltrationTaskEditorForm::isTuningAssistUsed() {
  // The question is asked by signal: a directly connected listener writes its answer into the
  // local variable before emit returns. With no listener the answer is false.
  Bool used = false;
  emit getTuningAssistUsed(used);
  return used;
}

void BaseFiltrationTaskEditorForm::emitTaskChangedEmittedByQueue() { emit taskChangedEmittedByQueue(); }

void BaseFiltrationTaskEditorForm::runModal() {
  modal = true;
  show();
  QEventLoop loop;
  // The pointer refers to a loop on the stack, so it is reset as soon as exec returns.
  modalLoop = &loop;
  loop.exec();
  modalLoop = nullptr;
  modal = false;
  releaseParkedGpuContexts();
}

void BaseFiltrationTaskEditorForm::closeEvent(QCloseEvent* event) {
  Bool allow = true;
  emit formClosing(allow);
  // Ignoring the event first means that a veto leaves the window open through the early return.
  // formClosed goes out before the loop is told to exit, while the window still exists. Outside a
  // modal run, the application's own loop is ended instead.
  event->ignore();
  if (!allow) return;
  emit formClosed();
  if (modal) {
    if (modalLoop) modalLoop->exit(0);
  } else {
    QCoreApplication::exit(0);
  }
  event->accept();
}

// Returning true swallows the tool tip. A QForceToolTipEvent passes even when hints are off.
bool BaseFiltrationTaskEditorForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && globalOptions && !globalOptions->ShowToolHints &&
      !dynamic_cast<QForceToolTipEvent*>(event))
    return true;
  return QMainWindow::eventFilter(watched, event);
}

BaseFiltrationTaskEditorForm* openEditorForm = nullptr;

void setOpenEditorForm(BaseFiltrationTaskEditorForm* form) {
  openEditorForm = form;
  openEditorFormWidget = form;
}
