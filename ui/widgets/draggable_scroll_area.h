#pragma once
// DraggableScrollArea: a vertical scroll area whose contents scroll by
// dragging with the left button on any non-interactive spot (open hand over
// such spots, closed hand while dragging; the first 3 pixels do not scroll).
// It tells when scrolling up or down may have become possible or impossible
// and offers 20-pixel steps for a panel's own scroll buttons. Base of the
// side panel's scroll area. Interface thread only.
#include <QScrollArea>

#include "ui/widgets/dpi_ready.h"

class QKeyEvent;

class DraggableScrollArea : public QScrollArea, public DPIReady {
  Q_OBJECT

 public:
  explicit DraggableScrollArea(QWidget* parent);

  bool canScrollUp() const;
  bool canScrollDown() const;
  // Makes every descendant widget feed its mouse events to the area; call
  // after the contents are built and again when widgets are added.
  void installDragFilters();

  bool isDragScrolling() const { return dragScrolling; }

 signals:
  void scrollAvailabilityMayBeChanged();

 public slots:
  void scrollUp();
  void scrollDown();

 private slots:
  void onScrollBarMoved();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  bool contentsTaller() const;
  bool isInteractive(const QWidget* widget) const;
  static bool editorKeepsKey(const QKeyEvent* key);

  bool armed = false;
  bool dragScrolling = false;
  bool movedPastThreshold = false;
  int dragStartRow = 0;
  int dragStartScrollValue = 0;

  static int customEventType;
};
