#pragma once
// A small frame with a thumbnail of the whole image of one bound ZoomView,
// the part the view shows (a red frame) and the view's selection. Dragging
// pans the view, the wheel zooms it. The thumbnail (fit into 480 x 360) is
// rebuilt only when the image's content signature changes, then reduced to
// the navigator's inner size. Interface thread only.
#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QRect>
#include <memory>

#include "engine/runtime/image.h"
#include "host/task/bool.h"
#include "ui/widgets/dpi_ready.h"

class QImage;
class ZoomView;

class ZoomViewNavigator : public QFrame, public DPIReady {
  Q_OBJECT

 public:
  explicit ZoomViewNavigator(QWidget* parent);
  ~ZoomViewNavigator() override;

  // Binds the navigator to a view (null unbinds); the old view is
  // disconnected both ways.
  void setZoomView(ZoomView* view);
  ZoomView* boundView() const { return zoomView; }

  ZoomView* zoomView = nullptr;
  int32_t sourceSignature = 0;
  Image thumbnail;
  Image fittedThumbnail;
  std::unique_ptr<QImage> rendered;
  QRect thumbRect{QPoint(0, 0), QPoint(-1, -1)};
  QRect visibleFrame{QPoint(0, 0), QPoint(-1, -1)};
  QRect selectionFrame;
  QColor selectionOutlineColor{0, 0, 0, 0};
  QPoint dragOffset{0, 0};
  double thumbScale = 1.0;
  double drawScale = 1.0;
  bool dragActive = false;
  QPoint lastMousePos{0, 0};

 Q_SIGNALS:
  void zoomedIn();
  void zoomedOut();

 public Q_SLOTS:
  void onZoomViewSrcImageChanged(const Image* image);
  void onZoomViewVisibleAreaChanged(Bool inMotion);
  void onZoomViewSelectionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void buildThumbnail(const Image* image);
  void renderThumbnail();
  void refreshCursor(const QPoint& pos);
  QRect frameFromVisibleArea() const;
  QRect frameFromSelection() const;
  QPoint imagePointAt(const QPoint& pos) const;
  void disconnectView();

  QMetaObject::Connection viewGone;
};
