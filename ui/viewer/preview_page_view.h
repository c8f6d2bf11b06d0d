#pragma once
// The image view of the filter settings page: shows the source frame and,
// over the rectangle that needs a preview (the selection, else the visible
// area widened by 8 view pixels on each side), the filtered image the page
// computes. The main view asks for a preview with previewRectChanged and
// takes the result with setPreviewImage only while it still matches the
// requested rectangle; an outline, a caption ("Original" or "Filtered (name)")
// and a progress bar are drawn around it. Holding the left button shows the
// unfiltered image. Dependent views follow the main view through the state
// syncing of ZoomView and never ask for a preview. Interface thread only.
#include <QDateTime>
#include <QPen>
#include <QRect>
#include <QString>

#include "ui/viewer/zoom_select_view.h"

class HintGraphicsItem;
class ImageWithLevels;
class QGraphicsRectItem;
class ZoomViewLabelGraphicsItem;

class PreviewPageView : public ZoomSelectView {
  Q_OBJECT

 public:
  PreviewPageView(QWidget* parent, bool mainView);
  ~PreviewPageView() override;

  QRect requestedRect() const { return requestedRectValue; }
  bool isPreviewEnabled() const { return previewEnabled; }
  // Installs a filtered image of rect when rect is the requested rectangle
  // and the preview is on; otherwise drops the overlay.
  void setPreviewImage(QRect rect, const Image* image, const ImageWithLevels* freqImage, QString caption);
  void setFilteredCaption(QString caption);
  void disablePreview();
  void enablePreview();
  void rerequestPreview();

  // The state of the given selection size: the first whose maxWidth is at
  // least width or whose maxHeight is at least height; null for none.
  const SelectionState* stateForSize(int width, int height) const;

  // ZoomView.
  int hitTest(const QPointF& scenePos) override;
  void cursorForZone(int* shape, QString* pixmapName, int* hotX, int* hotY) override;
  void updateSceneItems(bool withProgress) override;
  void updateCaption() override;
  void pixelValueAt(const QPoint& imagePos, float* r, float* g, float* b, float* a, int* sampleType) override;
  void syncStateFrom(ZoomView* source, const DependencyLink& link) override;
  void handleMousePress(QMouseEvent* event, bool* handled) override;
 protected Q_SLOTS:
  void onVisibleAreaChanged(Bool inMotion) override;

 public:
  void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) override;
  QColor selectionColor() const override;
  // ZoomSelectView.
  bool keepsSelectionInView() override { return true; }
  int minimumSelectionWidth() override;
  int minimumSelectionHeight() override;
 protected Q_SLOTS:
  void onSelectionChanged(Bool inProgress) override;

 public:
  void addSelectionState(const SelectionState& state) override;
  void clearSelectionStates() override;
 public Q_SLOTS:
  void putSelection(QPoint viewportPos) override;

 Q_SIGNALS:
  void previewRectChanged(Bool delayed);
  void previewWillNeedToBeRecalculated();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

  void setPreviewRect(QRect rect);
  // Returns whether a request was made.
  bool requestVisibleAreaPreview(bool force, bool forceSame);
  // The image pixels that r covers: its left and top truncated and its
  // right and bottom rounded up, kept inside the image (inclusive corners).
  QRect imageRectFromVisible(const QRectF& r) const;

 private Q_SLOTS:
  void onSelectionAboutToBeResetOnLeftPress();
  void onSelectionMoved();
  void onDelayedPreviewRequest();

 private:
  void dropOverlay();
  void repaintImage();

 public:
  // State, in the order of the data model; tests and the page read it.
  HintGraphicsItem* selectionBox = nullptr;
  QGraphicsRectItem* outlineItem = nullptr;
  QGraphicsRectItem* dashedOutlineItem = nullptr;
  QPen selectionPen;
  QRect requestedRectValue{QPoint(0, 0), QPoint(-1, -1)};
  bool previewDelayed = false;
  bool pressSeen = false;
  QDateTime pressTime;
  bool pointerOverOverlay = false;
  ZoomViewLabelGraphicsItem* captionItem = nullptr;
  bool previewEnabled = true;
  bool previewPending = false;
  bool installingImage = false;
  bool recalcAnnounced = false;
  QString filteredCaption;
};
