/*
 * Shows a small picture of the bound view's image with frames for the visible area and the
 * selection, and pans and zooms the view from it. The source is reduced to a thumbnail inside a
 * fixed box, then to the widget's size, and drawn into a picture that painting only copies. Mouse
 * drags set the view's visible origin, and the view's signals bring the new frames back. Frames
 * are kept relative to the picture's corner, and one scale converts between image and widget
 * pixels. Until a picture exists, mouse and wheel events go to the base class.
 */
#include "ui/viewer/zoom_view_navigator.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/round_half_up.h"
#include "ui/viewer/zoom_view.h"

namespace {

constexpr int kThumbBoxWidth = 480;
constexpr int kThumbBoxHeight = 360;
constexpr int kSmallestSide = 40;

// A signature that identifies content: 0 (never computed) and 1 (pixels
// changed since) do not.
bool identifiesContent(uint32_t signature) { return signature != 0 && signature != kSignatureStale; }

}  // namespace

ZoomViewNavigator::ZoomViewNavigator(QWidget* parent) : QFrame(parent), DPIReady(this) {
  // Moves must arrive with no button held, or the cursor shape would not follow a hovering
  // pointer.
  setAttribute(Qt::WA_MouseTracking, true);
}

ZoomViewNavigator::~ZoomViewNavigator() { disconnectView(); }

void ZoomViewNavigator::disconnectView() {
  if (!zoomView) return;
  disconnect(zoomView, &ZoomView::srcImageChanged, this, &ZoomViewNavigator::onZoomViewSrcImageChanged);
  disconnect(zoomView, &ZoomView::visibleAreaChanged, this, &ZoomViewNavigator::onZoomViewVisibleAreaChanged);
  disconnect(zoomView, &ZoomView::selectionChanged, this, &ZoomViewNavigator::onZoomViewSelectionChanged);
  disconnect(this, &ZoomViewNavigator::zoomedIn, zoomView, &ZoomView::zoomIn);
  disconnect(this, &ZoomViewNavigator::zoomedOut, zoomView, &ZoomView::zoomOut);
  // This connection ends in a lambda, which has no member pointer to name, so it is removed
  // through its stored handle.
  disconnect(viewGone);
}

void ZoomViewNavigator::setZoomView(ZoomView* view) {
  if (zoomView) {
    disconnectView();
    zoomView = nullptr;
  }
  if (!view) return;
  // The view is stored first because building the thumbnail below also computes the frames from
  // it.
  zoomView = view;
  connect(view, &ZoomView::srcImageChanged, this, &ZoomViewNavigator::onZoomViewSrcImageChanged);
  connect(view, &ZoomView::visibleAreaChanged, this, &ZoomViewNavigator::onZoomViewVisibleAreaChanged);
  connect(view, &ZoomView::selectionChanged, this, &ZoomViewNavigator::onZoomViewSelectionChanged);
  connect(this, &ZoomViewNavigator::zoomedIn, view, &ZoomView::zoomIn);
  connect(this, &ZoomViewNavigator::zoomedOut, view, &ZoomView::zoomOut);
  // A view that goes away first leaves the navigator unbound, never dangling.
  viewGone = connect(view, &QObject::destroyed, this, [this](QObject* gone) {
    // When destroyed is emitted the ZoomView part of the object is already gone, so only the
    // addresses are compared.
    if (gone == zoomView) zoomView = nullptr;
  });
  buildThumbnail(view->srcImage());
  // An unchanged image keeps the thumbnail, but the frames and the outline
  // colour are this view's, never those of the view bound before.
  if (rendered && zoomView) {
    visibleFrame = frameFromVisibleArea();
    selectionFrame = frameFromSelection().intersected(thumbRect);
    selectionOutlineColor = zoomView->selectionColor();
    refreshCursor(lastMousePos);
    update();
  }
}

void ZoomViewNavigator::onZoomViewSrcImageChanged(const Image* image) { buildThumbnail(image); }

void ZoomViewNavigator::buildThumbnail(const Image* image) {
  if (!image || image->width == 0 || image->height == 0) return;
  // Known content that already has a thumbnail is not reduced again. A signature of 0 or the stale
  // mark leads to a rebuild each time.
  if (identifiesContent(image->signature) && static_cast<int32_t>(image->signature) == sourceSignature &&
      thumbnail.hasBuffers)
    return;
  // The side that meets the box first is fixed and the other follows the proportions. For 6000 x
  // 3000, r is 0.5 and 480 * 0.5 = 240 is under 360, giving 480 x 240. For 1000 x 2000, r is 2 and
  // 960 is too tall, giving 360 / 2 = 180 by 360.
  const double r = static_cast<double>(image->height) / static_cast<double>(image->width);
  int64_t width, height;
  if (kThumbBoxWidth * r < kThumbBoxHeight) {
    width = kThumbBoxWidth;
    height = static_cast<int64_t>(kThumbBoxWidth * r + 0.5);
  } else {
    width = static_cast<int64_t>(kThumbBoxHeight / r + 0.5);
    height = kThumbBoxHeight;
  }
  // A very flat image can round to nothing: 10000 x 5 gives 0.24 + 0.5, cut to 0. Each side is
  // therefore held at 1 or more.
  image->downscaleTo(thumbnail, std::max<int64_t>(width, 1), std::max<int64_t>(height, 1));
  sourceSignature = static_cast<int32_t>(image->signature);
  // Taken from the longer side, where rounding weighs least: 480 / 6000 = 0.08 thumbnail pixels
  // per image pixel.
  thumbScale = image->width > image->height ? static_cast<double>(thumbnail.width) / static_cast<double>(image->width)
                                            : static_cast<double>(thumbnail.height) / static_cast<double>(image->height);
  renderThumbnail();
}

QRect ZoomViewNavigator::frameFromVisibleArea() const {
  if (!zoomView) return visibleFrame;
  const QRectF v = zoomView->visibleImageRect(0);
  return QRect(roundHalfUp(v.x() * drawScale), roundHalfUp(v.y() * drawScale), roundHalfUp(v.width() * drawScale),
               roundHalfUp(v.height() * drawScale));
}

QRect ZoomViewNavigator::frameFromSelection() const {
  if (!zoomView) return selectionFrame;
  const QRect s = zoomView->selectionRect();
  // The right and bottom of a QRect are inclusive, hence the + 1: columns 100 to 299 are 200
  // pixels, or 8 at a draw scale of 0.04.
  return QRect(roundHalfUp(s.left() * drawScale), roundHalfUp(s.top() * drawScale),
               roundHalfUp((s.right() - s.left() + 1) * drawScale), roundHalfUp((s.bottom() - s.top() + 1) * drawScale));
}

void ZoomViewNavigator::renderThumbnail() {
  // Returning before the reset keeps the previous picture and frames while the widget is too
  // small.
  if (width() < kSmallestSide || height() < kSmallestSide) return;
  rendered.reset();
  if (!thumbnail.hasBuffers || thumbnail.width <= 0 || thumbnail.height <= 0) return;
  // Reduced to the inner size; the side panel gives the navigator the image's proportions.
  thumbnail.downscaleTo(fittedThumbnail, width() - 2, height() - 2);
  if (!fittedThumbnail.hasBuffers) return;
  const int w = static_cast<int>(fittedThumbnail.width), h = static_cast<int>(fittedThumbnail.height);
  auto picture = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
  picture->fill(Qt::black);
  BresenhamDrawer drawer(&fittedThumbnail, nullptr);
  drawer.draw(picture.get(), QRectF(0, 0, w, h), 1.0);
  rendered = std::move(picture);
  thumbRect = QRect(1, 1, w, h);

  // Widget pixels per image pixel, through both reductions: 240 of 480 thumbnail pixels times 0.08
  // is 0.04. It must be set before the frames below, which are computed with it.
  drawScale = thumbnail.width > thumbnail.height
                  ? static_cast<double>(thumbRect.width()) / static_cast<double>(thumbnail.width) * thumbScale
                  : static_cast<double>(thumbRect.height()) / static_cast<double>(thumbnail.height) * thumbScale;
  visibleFrame = frameFromVisibleArea();
  selectionFrame = frameFromSelection().intersected(thumbRect);
  if (zoomView) selectionOutlineColor = zoomView->selectionColor();
  refreshCursor(lastMousePos);
  update();
}

void ZoomViewNavigator::onZoomViewVisibleAreaChanged(Bool) {
  if (!rendered || !zoomView || !zoomView->srcImage()) return;
  const QRect old = visibleFrame;
  visibleFrame = frameFromVisibleArea();
  refreshCursor(lastMousePos);
  // The frames are relative to the picture, so they are moved to widget coordinates. Joining old
  // and new erases the former place and paints the present one.
  update(old.united(visibleFrame).translated(thumbRect.topLeft()).adjusted(-1, -1, 1, 1));
}

void ZoomViewNavigator::onZoomViewSelectionChanged() {
  if (!zoomView) return;
  const QRect old = selectionFrame;
  selectionFrame = frameFromSelection();
  selectionOutlineColor = zoomView->selectionColor();
  // The extra pixel on each side covers the outline, which drawRect lets run one pixel past the
  // right and bottom edges.
  update(old.united(selectionFrame).translated(thumbRect.topLeft()).adjusted(-1, -1, 1, 1));
}

void ZoomViewNavigator::refreshCursor(const QPoint& pos) {
  const QRect frame = QRect(QPoint(thumbRect.left() + visibleFrame.left(), thumbRect.top() + visibleFrame.top()),
                            QPoint(thumbRect.left() + visibleFrame.right(), thumbRect.top() + visibleFrame.bottom()))
                          .intersected(thumbRect);
  // The order of the tests matters: a frame that covers the whole picture leaves nothing to pan,
  // and a running drag keeps the closed hand even when the pointer leaves the frame.
  if (frame == thumbRect)
    setCursor(Qt::ArrowCursor);
  else if (dragActive)
    setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
  else if (frame.contains(pos))
    setCursor(DPICapable::cursor(Qt::OpenHandCursor));
  else
    setCursor(Qt::PointingHandCursor);
}

QPoint ZoomViewNavigator::imagePointAt(const QPoint& pos) const {
  const double scale = drawScale > 0 ? drawScale : 1.0;
  // The inverse of the frame computation: pointer x 61 less a grab offset of 20 and a left edge of
  // 1 is 40, and 40 / 0.04 is image column 1000.
  return QPoint(roundHalfUp((pos.x() - dragOffset.x() - thumbRect.left()) / scale),
                roundHalfUp((pos.y() - dragOffset.y() - thumbRect.top()) / scale));
}

// ---- events

void ZoomViewNavigator::mousePressEvent(QMouseEvent* event) {
  if (!rendered) {
    QFrame::mousePressEvent(event);
    return;
  }
  const QPoint p = roundedPos(event->localPos());
  // Set before the cursor refresh, so the closed hand shows at the press and not at the first
  // move.
  dragActive = true;
  refreshCursor(p);
  if (visibleFrame.translated(thumbRect.topLeft()).contains(p))
    dragOffset = p - thumbRect.topLeft() - visibleFrame.topLeft();  // the grab point keeps its place
  else
    dragOffset = QPoint(visibleFrame.width() / 2, visibleFrame.height() / 2);  // the frame centres on the pointer
  if (zoomView) {
    zoomView->setPanning(true);
    zoomView->setVisibleAreaOrigin(imagePointAt(p));
  }
  lastMousePos = p;
  event->accept();
}

void ZoomViewNavigator::mouseMoveEvent(QMouseEvent* event) {
  if (!rendered) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  const QPoint p = roundedPos(event->localPos());
  refreshCursor(p);
  if (dragActive && zoomView) zoomView->setVisibleAreaOrigin(imagePointAt(p));
  lastMousePos = p;
  event->accept();
}

void ZoomViewNavigator::mouseReleaseEvent(QMouseEvent* event) {
  if (!rendered) {
    QFrame::mouseReleaseEvent(event);
    return;
  }
  const QPoint p = roundedPos(event->localPos());
  dragActive = false;
  refreshCursor(p);
  if (zoomView) {
    // Panning ends before the last origin is set, the reverse of the press, which switches it on
    // first.
    zoomView->setPanning(false);
    zoomView->setVisibleAreaOrigin(imagePointAt(p));
  }
  event->accept();
}

void ZoomViewNavigator::wheelEvent(QWheelEvent* event) {
  if (!rendered) {
    QFrame::wheelEvent(event);
    return;
  }
  const QPoint p = roundedPos(event->position());
  refreshCursor(p);
  // One event is one zoom step, whatever the size of its delta. The signals reach the view through
  // the connections made in setZoomView.
  if (event->angleDelta().y() > 0)
    Q_EMIT zoomedIn();
  else
    Q_EMIT zoomedOut();
  lastMousePos = p;
  event->accept();
}

void ZoomViewNavigator::resizeEvent(QResizeEvent* event) {
  // Works from the stored thumbnail, so a resize does not read the full source image again.
  renderThumbnail();
  QFrame::resizeEvent(event);
}

void ZoomViewNavigator::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!rendered) return;
  QPainter painter(this);
  const QRect c = event->rect().intersected(thumbRect);
  // Copies just the damaged part; shifting it by the picture's corner turns widget coordinates
  // into picture coordinates.
  painter.drawImage(c, *rendered, c.translated(-thumbRect.topLeft()));

  QPen pen;
  pen.setWidth(1);
  pen.setCapStyle(Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setBrush(Qt::NoBrush);

  const QPoint origin = thumbRect.topLeft();
  const QRect selected = QRect(origin + selectionFrame.topLeft(), origin + selectionFrame.bottomRight()).intersected(thumbRect);
  if (selected.intersects(event->rect())) {
    pen.setBrush(QBrush(selectionOutlineColor));
    painter.setPen(pen);
    painter.drawRect(selected);
  }

  // Painted after the selection, so the translucent tint lies over its outline. It is left out
  // when the whole picture is visible.
  const QRect seen = QRect(origin + visibleFrame.topLeft(), origin + visibleFrame.bottomRight()).intersected(thumbRect);
  if (seen != thumbRect && seen.intersects(event->rect())) {
    painter.fillRect(seen, QColor(255, 74, 74, 127));
    pen.setBrush(QBrush(QColor(255, 74, 74, 210)));
    painter.setPen(pen);
    painter.drawLine(seen.bottomRight(), seen.topRight());
    painter.drawLine(seen.bottomRight(), seen.bottomLeft());
    pen.setBrush(QBrush(QColor(255, 127, 127, 210)));
    painter.setPen(pen);
    painter.drawLine(seen.topLeft(), seen.bottomLeft());
    painter.drawLine(seen.topLeft(), seen.topRight());
  }
}
