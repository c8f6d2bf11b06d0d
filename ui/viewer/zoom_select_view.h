#pragma once
// A ZoomView with one rubber-band selection in image pixels, drawn, moved
// and resized with the left button and placed at a point by a double-click
// or a menu command. The state list (smallest first) limits the size a user
// draws and gives the derived views their pens. Hit zones: -1 outside the
// image, 1 image, 2 inside the selection, 3 left, 4 right, 5 top, 6 bottom
// edge, 7 top-left, 8 top-right, 9 bottom-left, 10 bottom-right corner.
#include <list>

#include "ui/viewer/selection_state.h"
#include "ui/viewer/zoom_view.h"

class ZoomSelectView : public ZoomView {
  Q_OBJECT

 public:
  ZoomSelectView(QWidget* parent, bool mainView);

  void setSelection(const QRect& rect, bool marker);
  void clearSelection();
  bool isSelectionCentreVisible() const;
  bool lastStateMaxSize(int* width, int* height) const;
  QPoint clampedTopLeft(const QPoint& topLeft) const;
  static int clampSpan(int low, int range, int start, int size);

  int hitTest(const QPointF& scenePos) override;
  void cursorForZone(int* shape, QString* pixmapName, int* hotX, int* hotY) override;
  void applyZoomTransform() override;
  bool isIdle() const override;
  bool isSelectionEditing() const override;
  QSize selectionSize() const override;
  bool hasSelection() const override;
  bool followsPointer() const override;
  void syncStateFrom(ZoomView* source, const DependencyLink& link) override;
  QPoint alignmentAnchor(ZoomView* source, int mode) override;
  void handleMousePress(QMouseEvent* event, bool* handled) override;
  void setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) override;
  bool isQuiescent() const override;
  QRect selectionRect() const override;
  QColor selectionColor() const override;

  virtual bool keepsSelectionInView() = 0;
  virtual int minimumSelectionWidth() { return 1; }
  virtual int minimumSelectionHeight() { return 1; }
 protected Q_SLOTS:
  virtual void onSelectionChanged(Bool inProgress);

 public:
  virtual void addSelectionState(const SelectionState& state) { selectionStates.push_back(state); }
  virtual void clearSelectionStates() { selectionStates.clear(); }

 public Q_SLOTS:
  virtual void putSelection(QPoint viewportPos) = 0;
  void onPutSelectionActionTriggered();

 Q_SIGNALS:
  void selectionAboutToBeResetOnLeftPress();
  void selectionMoved();

 public:
  QPoint anchor{0, 0};
  bool selectionInProgress = false;
  bool selectionEditable = true;
  std::list<SelectionState> selectionStates;
  QRect selection{QPoint(0, 0), QPoint(-1, -1)};
  bool selectionSet = false;
  bool sizing = false;
  bool dragging = false;
  bool dragMoved = false;
  bool creating = false;
  bool selectionMarker = false;

 protected:
  bool event(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void moveOrResize(const QPoint& imagePixel);

 private:
  // The image pixel of a viewport position (both roundings a half up).
  QPoint imagePixelAt(const QPointF& viewportPos) const;
  QSize imageSize() const;
  void centreOnSelection();
};
