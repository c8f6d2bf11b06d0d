#pragma once
// The base of the page toolbars shown above a page's views: it knows its page
// and through it the editor window and the task, and paints right-aligned
// state pictures whose tool tips follow their texts while the mouse rests.
// Interface thread only.
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "host/task/vi_task.h"

#include "ui/widgets/dpi_capable.h"

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;

struct CommonToolbarItem {
  QPixmap picture;  // with its device pixel ratio
  QString text;     // not used by the base
  QString toolTip;
};

class CommonToolbar : public QWidget, public DPICapable {
  Q_OBJECT

 public:
  explicit CommonToolbar(QWidget* parent);
  ~CommonToolbar() override;

  BaseFiltrationTaskEditorForm* form() const;
  VITask* task() const;
  // The widget holding the toolbar's push buttons, or null.
  virtual QWidget* buttonsWidget();
  virtual void connectFormSignals();
  // The top-left corner of item key in toolbar coordinates.
  QPoint itemPosition(int key) const;

  QMap<int, CommonToolbarItem> items;
  QPoint lastToolTipPosition{0, 0};
  CommonEditorPage* page = nullptr;

 protected Q_SLOTS:
  virtual void updateControlsState();

 private Q_SLOTS:
  void onRefreshToolTipTimeout();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
