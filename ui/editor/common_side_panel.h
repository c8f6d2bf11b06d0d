#pragma once
// The base of the side panels a page shows on its right: it knows its page
// and through it the editor window and the task, and hooks itself to the
// window's signals when the page attaches it. Interface thread only.
#include <QWidget>

#include "host/task/vi_task.h"

#include "ui/widgets/dpi_capable.h"

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;

class CommonSidePanel : public QWidget, public DPICapable {
  Q_OBJECT

 public:
  explicit CommonSidePanel(QWidget* parent);
  ~CommonSidePanel() override;

  BaseFiltrationTaskEditorForm* form() const;
  VITask* task() const;
  virtual void connectFormSignals();

  CommonEditorPage* page = nullptr;  // set by the page's setEditorForm

 Q_SIGNALS:
  void switchToAdvancedModeRequested();

 protected Q_SLOTS:
  virtual void onTaskChanged(VITask* oldTask, VITask* newTask);
  virtual void onAfterTaskChanged();
  virtual void updateControlsState();
};
