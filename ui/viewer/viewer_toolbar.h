#pragma once
// The strip under the image views of every editor page: the zoom and
// viewer-mode menu buttons, the brightness slider with its reset button, the
// W and H readouts of the selection, the R, G and B readouts under the mouse
// pointer, the description of the frame and a hidden ISO readout and
// information button. It follows the editor window's and the task's signals
// to describe the task's working image. Interface thread only.
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "host/task/vi_task.h"

#include "host/task/bool.h"
#include "ui/widgets/dpi_capable.h"
#include "ui_viewer_toolbar.h"

class BaseFiltrationTaskEditorForm;
class QLabel;

class ViewerToolbar : public QWidget, public Ui::ViewerToolbar, public DPICapable {
  Q_OBJECT

 public:
  explicit ViewerToolbar(QWidget* parent);
  ~ViewerToolbar() override;

  void screenDpiChanged(bool flag) override;

  void addZoomItem(int code, bool separators, double factor);
  void setViewerModeItemsVisible(const QList<QPair<int, int>>& items, bool visible);
  void setViewerModeItemText(int code, const QString& text);
  void setViewerLayoutItemsEnabled(bool enabled);
  void setViewerModeButtonEnabled(bool enabled);
  void connectFormSignals();

  // The description of the working image ("Frame: 1920x1080, 8-bit RGB").
  QString imageDescription(int sampleType, bool withSize) const;

  QAction* zoomToFitAction = nullptr;
  QFont smallFont;
  BaseFiltrationTaskEditorForm* editorForm = nullptr;  // not owned

 Q_SIGNALS:
  void zoomToFitTriggered();
  void zoomIndexChanged(int index);
  void viewerModeChanged(int viewerMode, int viewerLayout);
  void levelAdjustmentChanged(int level);
  void needToSetFocusOnViewerArea();

 private Q_SLOTS:
  void onImageInfoButtonClicked();
  void onImageChanged();
  void onResetLevelAdjustmentButtonClicked();
  void onTaskChanged(VITask* oldTask, VITask* newTask);
  void onAfterTaskChanged();
  void onViewerModeCurrentChanged();
  void onEditorModeChanged();
  void onStylistStyleChanged();

 public Q_SLOTS:
  void setZoomIndex(int index);
  void setViewerMode(int viewerMode, int viewerLayout);
  void setLevelAdjustment(int level);
  void updateCoordsOrSize(Bool inside, QPoint position, QSize selection, float r, float g, float b, float a,
                          QSize imageSize, int sampleType);

 private:
  const Image* workingImage() const;
  bool workingImageHasPixels() const;
  void updateThemeParts();
  void setSectionsVisible(bool readouts, bool viewerMode, bool imageInformation);
  void fitNumberLabel(const QString& prefix, QLabel* label, int value, int decimals, bool extra);
  void fitSizeLabel(const QString& prefix, QLabel* label, int64_t width, int64_t height);
  // Re-entrancy guard of the menu buttons' own signals.
  int viewerModeSignalsSuppressed = 0;
  int zoomSignalsSuppressed = 0;
};
