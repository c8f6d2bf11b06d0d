#pragma once
// The base of every page of the editing window: an area of image views in a
// frame, the viewer toolbar under them, an optional page toolbar above and up
// to two side panels on the right (the editor mode picks one). Attached once
// to the window (setEditorForm), it follows the window's signals about the
// task, the source image, the editor mode and the current page, switches the
// viewer modes and split layouts, forwards the task's frequency images to its
// views, keeps the brightness level and draws the side button that shows the
// navigator panel. Interface thread only.
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "host/task/vi_task.h"

#include "host/task/bool.h"
#include "host/task/freq_image.h"
#include "host/task/image_with_levels.h"
#include "ui/widgets/dpi_capable.h"
#include "ui_common_editor_page.h"

class BaseFiltrationTaskEditorForm;
class CommonSidePanel;
class CommonToolbar;
class QGridLayout;
class QVBoxLayout;
class ViewerToolbar;
class ZoomView;

class CommonEditorPage : public QWidget, public Ui::commonEditorPage, public DPICapable {
  Q_OBJECT

 public:
  explicit CommonEditorPage(QWidget* parent);
  ~CommonEditorPage() override;

  static int freqChannelOfViewerMode(int mode);

  virtual ZoomView* createZoomView(bool mainView);
  virtual void requestViewUpdate();
  virtual FreqImage::Mode freqImageMode();
  virtual bool canShowFreqImage();
  virtual void updateViewerModeItems();
  virtual bool isCalculationInProgress();
  virtual int maxViewerMode();
  virtual void setEditorForm(BaseFiltrationTaskEditorForm* form);
  virtual void loadViewerState();
  virtual void saveViewerState();

  // 1 the page toolbar, 2 the main view, 4 the viewer toolbar, 8 both side panels.
  void setPartsEnabled(int mask, bool enabled);
  void restoreRequestedViewerMode();

  BaseFiltrationTaskEditorForm* form() const { return editorForm; }
  VITask* task() const;
  bool isCurrent() const;
  ZoomView* mainView() const { return mainViewPtr; }
  const QList<ZoomView*>& views() const { return viewList; }
  ViewerToolbar* toolbar() const { return viewerToolbar; }
  QGridLayout* grid() const { return viewsGrid; }
  int currentViewerMode() const { return viewerMode; }
  int currentViewerLayout() const { return viewerLayout; }
  int levelAdjustment() const { return level; }
  // The navigator side button as composed now: its pixmap and its rectangle
  // in viewer-frame coordinates.
  void composeSideButton(QPixmap* pixmap, QRect* rect);

  // Set by the derived page before setEditorForm; either may be null.
  CommonSidePanel* beginnerSidePanel = nullptr;
  CommonSidePanel* advancedSidePanel = nullptr;
  CommonToolbar* pageToolbar = nullptr;

 Q_SIGNALS:
  void viewerModeChanged(int viewerMode, int viewerLayout);
  void levelAdjustmentChanged(int levelAdjustment);

 private Q_SLOTS:
  void onViewerModeChanged(int viewerMode, int viewerLayout);
  void resizeWatchTimerTimeout();
  void drawSideButtons(QWidget* widget);
  void onSideButtonPressed(QWidget* sender, QMouseEvent* event, bool& handled);
  void onFreqImageAllocateFailed();
  void onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool& deny);
  void onSwitchToAdvancedModeRequested();

 protected Q_SLOTS:
  void embedSidePanelAccordingToEditorMode();
  virtual void onTaskChanged(VITask* oldTask, VITask* newTask);
  virtual void onAfterTaskChanged();
  virtual void onEditorModeChanged();
  virtual void updateMenuItemsState();
  virtual void onSrcImageChanged(bool mainImageChanged);
  virtual void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                     const ImageWithLevels* freqImg);
  virtual void onCurrentViewIndexChanged();
  virtual void zoomViewContextMenuRequested(const QPoint& pos);
  void onBGCalculationStatusChanged();
  virtual void onEditorFormClosed();

 public Q_SLOTS:
  void setViewerMode(int viewerMode, int viewerLayout, Bool skipCurrentModeCheck);
  void setViewerMode(int viewerMode, int viewerLayout);
  void setViewerMode(int viewerMode);
  void setLevelAdjustment(int level);
  virtual void copy();
  virtual void paste();

 protected:
  // The texts of viewer modes 0 and 1 on the toolbar and, on the current
  // page, in the main menu's viewer-mode menu.
  void setViewerModeItemTexts(const QString& normal, const QString& assist);
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void requestFreqImage();

  // The navigator panel as the side button sees it (the panel of the editor
  // window): its height (-1 without a panel), whether it has been set up and
  // whether it is unfolded.
  virtual int navigatorPanelHeight();
  virtual bool navigatorPanelReady();
  virtual bool navigatorPanelUnfolded();

  QVBoxLayout* sidePanelLayout = nullptr;
  QVBoxLayout* viewAreaLayout = nullptr;
  QGridLayout* viewsGrid = nullptr;
  int requestedViewerMode = 0;
  int requestedViewerLayout = 1;
  int level = 50;
  bool resizing = false;
  QTimer resizeWatchTimer;
  QPixmap sideButtonArrow;
  QPixmap sideButtonFiller;
  QPixmap sideButtonTop;
  QPixmap sideButtonBottom;
  bool formClosed = false;
  ZoomView* mainViewPtr = nullptr;
  QList<ZoomView*> viewList;
  ViewerToolbar* viewerToolbar = nullptr;
  BaseFiltrationTaskEditorForm* editorForm = nullptr;
  int viewerMode = 0;
  int viewerLayout = 1;
  ImageWithLevels freqImageCopy;

  static int freqImageRequestEventType;

 private:
  void applyViewerModeItemsVisibility(const QList<QPair<int, int>>& items, bool visible);
  const Image* sourceFrame() const;
};
