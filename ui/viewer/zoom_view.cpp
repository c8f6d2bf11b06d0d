/*
 * Shows one image at one of thirteen fixed zoom factors, with panning, a pixel readout, a channel
 * caption and linked views that mirror its state. Mouse, wheel, gesture and menu zooming end in
 * setZoomIndex, which runs applyZoom; scrolling ends in checkVisibleArea, which signals real
 * changes. Both then call syncDependentViews, which pushes the state into each linked view through
 * syncStateFrom, with counters that stop views from echoing each other. The drawer holds the
 * image, levels and overlay, and is created and deleted together with the scene's image item.
 * Selection queries are virtual and answer "none" here, so derived views can add a selection.
 */
#include "ui/viewer/zoom_view.h"

#include <QApplication>
#include <QCursor>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/runtime/image.h"
#include "host/task/image_with_levels.h"
#include "ui/editor/layout_helpers.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/round_half_up.h"
#include "ui/viewer/src_image_graphics_item.h"
#include "ui/viewer/zoom_view_label_graphics_item.h"
#include "ui/viewer/zoom_view_progress_bar.h"
#include "ui/widgets/application_stylist.h"

namespace {

int syncEventTypeValue = 0;

// Gives 0 x 0 without a drawer or source, so callers can do their arithmetic without testing for
// an image first.
QSize imageSizeOf(const BresenhamDrawer* drawer) {
  if (!drawer || !drawer->source) return QSize(0, 0);
  return QSize(static_cast<int>(drawer->source->width), static_cast<int>(drawer->source->height));
}

// True for sizes that differ by at most one pixel each way but are not equal, such as 400 and 401
// wide halves of a split window. Equal sizes are left out because they need no correction when
// views are aligned.
bool nearSize(const QWidget* a, const QWidget* b) {
  return std::abs(a->width() - b->width()) <= 1 && std::abs(a->height() - b->height()) <= 1 && a->size() != b->size();
}

}  // namespace

ZoomView::SyncDependentViewsStateEvent::SyncDependentViewsStateEvent(int value, const QList<ZoomView*>& views)
    : QEvent(static_cast<QEvent::Type>(ZoomView::syncEventType())), value(value), views(views) {}

// The number sits in one static shared by all views, so an event built for one view is recognised
// by another. That works only while the registration call leaves an already registered number
// unchanged, since event() asks again for each event it gets.
int ZoomView::syncEventType() {
  registerCustomEventType(&syncEventTypeValue);
  return syncEventTypeValue;
}

ZoomView::ZoomView(QWidget* parent, bool mainView)
    : QGraphicsView(parent), DPICapable(this), mainView(mainView), scene(new QGraphicsScene) {
  registerBoolMetaType();
  setScene(scene);
  caption = new ZoomViewLabelGraphicsItem(nullptr, scene);
  caption->hide();
  progressBar = new ZoomViewProgressBar(nullptr, this);
  progressBar->setVisible(false);

  // Without tracking, move events arrive only while a button is down, and the readout and the
  // hover cursor would stand still.
  setMouseTracking(true);
  // The gestures are grabbed on the viewport, so they arrive in viewportEvent and not in event.
  viewport()->grabGesture(Qt::PanGesture);
  viewport()->grabGesture(Qt::PinchGesture);
  // Qt must not move the content by itself on a transform or resize: applyZoomTransform keeps the
  // point under the pointer by setting the scroll bars, and a second correction would add to it.
  setTransformationAnchor(QGraphicsView::NoAnchor);
  setResizeAnchor(QGraphicsView::NoAnchor);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // With no frame, width() is the viewport width plus any vertical scroll bar, which the centring
  // sums in alignScrollWith and alignmentAnchor rely on.
  setFrameShape(QFrame::NoFrame);
  onStylistStyleChanged();
  updateScrollBarPolicies();
  syncEventType();

  for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
    connect(bar, &QScrollBar::sliderPressed, this, &ZoomView::onScrollBarPressed);
    connect(bar, &QScrollBar::sliderReleased, this, &ZoomView::onScrollBarReleased);
  }
  connect(this, &ZoomView::visibleAreaChanged, this, &ZoomView::onVisibleAreaChanged);
  if (applicationStylist)
    connect(applicationStylist, &ApplicationStylist::styleApplied, this, &ZoomView::onStylistStyleChanged);
}

// The scene has no parent object, so it is deleted here, last, and takes the items still in it
// along.
ZoomView::~ZoomView() {
  delete drawer;
  drawer = nullptr;
  // The item lives on until the scene is deleted, so it must not keep a pointer to the deleted
  // drawer.
  if (imageItem) imageItem->drawer = nullptr;
  // Detaching the scene can still move the scroll bars; this flag makes checkVisibleArea return
  // before it signals or syncs from a half-destroyed view.
  destroying = true;
  delete progressBar;
  progressBar = nullptr;
  dependents.clear();
  setScene(nullptr);
  delete scene;
}

// The factors rise with the index, and index 8 is 1:1. zoomFit, zoomIn and zoomOut depend on that
// order. An index outside 0 to 12 gives -1.
double ZoomView::zoomFactor(int index) {
  static constexpr double factors[13] = {0.05, 0.1, 0.125, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.5, 1, 2, 3, 4, 8};
  return index >= 0 && index < 13 ? factors[index] : -1.0;
}

// The position in the list is the channel mode, so the order must not change: updateCaption also
// treats every mode from 7 ("Y High") up as one that can be updating. An unknown mode gives a null
// string.
QString ZoomView::channelName(int mode) {
  static const QStringList names = {
      QStringLiteral("Normal"),  QStringLiteral("R"),       QStringLiteral("G"),         QStringLiteral("B"),
      QStringLiteral("Y"),       QStringLiteral("Cr"),      QStringLiteral("Cb"),        QStringLiteral("Y High"),
      QStringLiteral("Y Mid"),   QStringLiteral("Y Low"),   QStringLiteral("Cr High"),   QStringLiteral("Cr Mid"),
      QStringLiteral("Cr Low"),  QStringLiteral("Cb High"), QStringLiteral("Cb Mid"),    QStringLiteral("Cb Low"),
      QStringLiteral("Y Assist"), QStringLiteral("Cr Assist"), QStringLiteral("Cb Assist")};
  return mode >= 0 && mode < names.size() ? names[mode] : QString();
}

// Picks the factor nearest to the start factor times the pinch scale. From index 8 (factor 1) with
// scale 1.6 the target is 1.6, 0.6 away from 1 and 0.4 from 2, so the result is index 9. On a tie,
// as with 1.5, the strict comparison keeps the smaller factor.
int ZoomView::pinchZoomIndex(double totalScaleFactor, int startIndex) {
  const double target = totalScaleFactor * zoomFactor(std::clamp(startIndex, 0, 12));
  int best = 0;
  double bestDistance = std::fabs(zoomFactor(0) - target);
  for (int i = 1; i < 13; ++i) {
    const double distance = std::fabs(zoomFactor(i) - target);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// ---- zoom

void ZoomView::setZoomIndex(int index) {
  // Returning on an unchanged index also ends the recursion when linked views copy each other's
  // zoom.
  if (index < 0 || index > 12 || index == zoomIndexValue) return;
  zoomIndexValue = index;
  Q_EMIT zoomIndexChanged(index);
  applyZoom();
}

void ZoomView::zoomIn() {
  if (zoomIndexValue <= 11) setZoomIndex(zoomIndexValue + 1);
}

void ZoomView::zoomOut() {
  if (zoomIndexValue > 0) setZoomIndex(zoomIndexValue - 1);
}

void ZoomView::changeZoom(int index) { setZoomIndex(index); }

void ZoomView::zoomFit() { zoomFit(true); }

// Tries the factors from large to small and takes the first at which the whole image fits the
// widget. A 1000 x 500 image in a 600 x 400 view fails at 1 and fits at 0.5 as 500 x 250, giving
// index 7. If none fits, index 0 is used.
void ZoomView::zoomFit(bool allowZoomIn) {
  if (!imageItem) return;
  // A hidden view may not have its final size yet, so the request is stored and run by showEvent
  // or resizeEvent.
  if (!isVisible()) {
    fitPending = true;
    fitAllowZoomIn = allowZoomIn;
    return;
  }
  const QSize image = imageSizeOf(drawer);
  int chosen = 0;
  for (int i = 12; i >= 0; --i) {
    // Indices from 9 up enlarge the image (factor 2 and more); without allowZoomIn the search
    // starts at 1:1.
    if (!allowZoomIn && i >= 9) continue;
    const double f = zoomFactor(i);
    if (width() >= f * image.width() && height() >= f * image.height()) {
      chosen = i;
      break;
    }
  }
  setZoomIndex(chosen);
}

void ZoomView::copyZoomFrom(ZoomView* other) {
  if (other) setZoomIndex(other->zoomIndexValue);
}

// Brings transform, pointer state, caption and linked views in line with the current index. While
// the depth counter is up, checkVisibleArea is mute, so the scrolling done on the way gives one
// signal at the end, not one for each step.
void ZoomView::applyZoom() {
  if (!imageItem) return;
  ++applyZoomDepth;
  applyZoomTransform();
  const QPoint global = QCursor::pos();
  // The mouse has not moved but the image under it has. A made-up move event refreshes the last
  // scene position, the readout and the cursor, and as the handler is virtual a derived view
  // reacts too.
  QMouseEvent move(QEvent::MouseMove, viewport()->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  mouseMoveEvent(&move);
  updateCaption();
  --applyZoomDepth;
  checkVisibleArea();
  syncDependentViews();
}

// For a wheel zoom with the pointer over the viewport, the scene point last under the mouse stays
// where it is; otherwise the view centre does. Example at scroll 40: scene x 100 is at viewport x
// 60 with factor 1 and at 160 with factor 2, so the bar moves by 100 to 140 and the point is back
// at 60, scroll range permitting.
void ZoomView::applyZoomTransform() {
  const double f = currentZoomFactor();
  const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
  // Must be taken before the transform changes, as it is the position the point has to return to.
  const QPoint before = mapFromScene(lastMouseScenePos);
  if (zoomAtPointer && QRect(0, 0, viewport()->width(), viewport()->height()).contains(p)) {
    updateScrollBarPolicies();
    resetTransform();
    scale(f, f);
    const QPoint after = mapFromScene(lastMouseScenePos);
    QScrollBar* h = horizontalScrollBar();
    // In a right-to-left layout the horizontal bar runs the other way, so the difference is
    // negated. Panning in mouseMoveEvent does the same.
    h->setValue(h->value() + (isRightToLeft() ? before.x() - after.x() : after.x() - before.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + after.y() - before.y());
  } else {
    const ViewportAnchor anchor = transformationAnchor();
    // The anchor is switched to the centre just for this transform and then restored, so later
    // changes are again left to this class.
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    updateScrollBarPolicies();
    resetTransform();
    scale(f, f);
    setTransformationAnchor(anchor);
  }
}

void ZoomView::wheelEvent(QWheelEvent* event) {
  if (!imageItem) {
    QGraphicsView::wheelEvent(event);
    return;
  }
  zoomAtPointer = true;
  // Fine-grained wheels send small deltas, which add up until a full notch of 120 is reached:
  // three events of 40 zoom once. The remainder keeps its sign, and one event moves at most one
  // index however large its delta.
  const int sum = wheelRemainder + event->angleDelta().y();
  wheelRemainder = sum % 120;
  if (sum >= 120) {
    if (zoomIndexValue <= 11) setZoomIndex(zoomIndexValue + 1);
  } else if (sum <= -120) {
    if (zoomIndexValue > 0) setZoomIndex(zoomIndexValue - 1);
  }
  zoomAtPointer = false;
  event->accept();
}

// The total scale factor counts from the start of the gesture, so it is applied to the index
// stored at the start, not to the current one, which would compound the scaling. Cancelling
// returns to the stored index.
void ZoomView::handlePinch(Qt::GestureState state, bool scaleChanged, double totalScaleFactor) {
  switch (state) {
    case Qt::GestureStarted:
      pinchStartZoomIndex = zoomIndexValue;
      break;
    case Qt::GestureCanceled:
      setZoomIndex(pinchStartZoomIndex);
      return;
    case Qt::NoGesture:
      return;
    default:
      break;
  }
  if (scaleChanged) setZoomIndex(pinchZoomIndex(totalScaleFactor, pinchStartZoomIndex));
}

void ZoomView::handlePanGesture(QGesture* gesture) {
  auto* pan = static_cast<QPanGesture*>(gesture);
  // panSource tells who owns a pan: 0 left button with Space, 1 middle button, 2 gesture. A
  // gesture may not take over a pan begun with the mouse.
  if (!imageItem || !panEnabled || (panning && panSource != 2)) return;
  if (pan->state() == Qt::GestureStarted) {
    panSource = 2;
    panning = true;
    updateCursor(true, lastMouseScenePos);
  } else if (pan->state() == Qt::GestureFinished || pan->state() == Qt::GestureCanceled) {
    panning = false;
    updateCursor(true, lastMouseScenePos);
  }
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(pan->delta().x()));
  verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(pan->delta().y()));
  // scrollContentsBy stays quiet while panning, so the move of both bars is reported here once.
  checkVisibleArea();
}

bool ZoomView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    // Unhandled without an image, as there is nothing to pan or zoom.
    if (!imageItem) return false;
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (QGesture* pan = gestures->gesture(Qt::PanGesture)) handlePanGesture(pan);
    if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture)))
      handlePinch(pinch->state(), (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) != 0,
                  pinch->totalScaleFactor());
    return true;
  }
  return QGraphicsView::viewportEvent(event);
}

// ---- scrolling and the visible area

void ZoomView::updateScrollBarPolicies() {
  // Setting a policy resizes the viewport, which asks again: the outer call decides.
  if (policyUpdating) return;
  policyUpdating = true;
  applyScrollBarPolicies();
  policyUpdating = false;
}

// Decides both bars itself, as always on or always off. One bar takes room from the other
// direction, hence the second pair of tests. With a bar extent of 16, a free area of 500 x 400 and
// content of 490 x 450, the vertical bar is needed, which leaves a width of 484, so the horizontal
// one is needed too.
void ZoomView::applyScrollBarPolicies() {
  if (!imageItem || scrollBarsOff) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return;
  }
  const int e = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const QSize image = imageSizeOf(drawer);
  const double f = currentZoomFactor();
  const double w = image.width() * f, h = image.height() * f;
  // Adds back the room taken by a bar that is on now, so the result does not depend on the present
  // state and cannot flip between two layouts.
  const int availableWidth = viewport()->width() + (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
  const int availableHeight = viewport()->height() + (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
  bool horizontal = w > availableWidth, vertical = h > availableHeight;
  if (horizontal && h > availableHeight - e) vertical = true;
  if (vertical && w > availableWidth - e) horizontal = true;
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// Maps the first and last viewport pixel to the scene and limits them to pixel positions 0 to size
// - 1. The width is thus last minus first: a fully visible 100 pixel row gives 99. The margin is
// in viewport pixels. Without an image the width and height come out negative.
QRectF ZoomView::visibleImageRect(int margin) const {
  const QPointF first = mapToScene(QPoint(-margin, -margin));
  const QPointF second = mapToScene(QPoint(margin + viewport()->width() - 1, margin + viewport()->height() - 1));
  const QSize image = imageSizeOf(drawer);
  const double left = std::max(first.x(), 0.0), top = std::max(first.y(), 0.0);
  const double right = std::min(second.x(), image.width() - 1.0), bottom = std::min(second.y(), image.height() - 1.0);
  return QRectF(left, top, right - left, bottom - top);
}

// The one place that compares the visible part with the last one reported. A change of the motion
// state alone also counts, so listeners get a final signal with false when a drag ends without
// further scrolling.
void ZoomView::checkVisibleArea() {
  if (applyZoomDepth > 0 || destroying) return;
  const QRectF r = visibleImageRect(0);
  const bool inMotion = panning || scrollBarPressCount > 0;
  // qFuzzyCompare accepts a match with 0 only for exactly 0, which at worst causes an extra
  // signal, not a missed one.
  const bool same = qFuzzyCompare(r.x(), lastVisibleRect.x()) && qFuzzyCompare(r.y(), lastVisibleRect.y()) &&
                    qFuzzyCompare(r.width(), lastVisibleRect.width()) &&
                    qFuzzyCompare(r.height(), lastVisibleRect.height());
  if (same && inMotion == lastInMotion) return;
  lastVisibleRect = r;
  lastInMotion = inMotion;
  Q_EMIT visibleAreaChanged(inMotion);
  syncDependentViews();
}

void ZoomView::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  // During a pan the handlers call checkVisibleArea themselves after moving both bars, so one step
  // does not signal twice.
  if (!panning) checkVisibleArea();
}

void ZoomView::onScrollBarPressed() {
  ++scrollBarPressCount;
  checkVisibleArea();
}

void ZoomView::onScrollBarReleased() {
  --scrollBarPressCount;
  checkVisibleArea();
}

// Takes an image position and scales it to the scroll range: the largest origin, image size minus
// visible size, corresponds to the bar's maximum. With a span of 800 pixels and a maximum of 1600,
// x 100 gives value 200.
void ZoomView::setVisibleAreaOrigin(const QPoint& p) {
  const QRectF v = visibleImageRect(0);
  const QSize image = imageSizeOf(drawer);
  const double spanX = image.width() - v.width(), spanY = image.height() - v.height();
  if (spanX > 0) horizontalScrollBar()->setValue(static_cast<int>(p.x() * horizontalScrollBar()->maximum() / spanX));
  if (spanY > 0) verticalScrollBar()->setValue(static_cast<int>(p.y() * verticalScrollBar()->maximum() / spanY));
  checkVisibleArea();
}

// Ending a running pan syncs after the flag is cleared, because linked views copy the flag and
// would otherwise stay in the panning state.
void ZoomView::setPanning(bool on) {
  if (!on && panning && imageItem) {
    Q_EMIT visibleAreaChanged(false);
    panning = false;
    syncDependentViews();
  }
  panning = on;
}

void ZoomView::onVisibleAreaChanged(Bool) {
  updateCaption();
  updateSceneItems(true);
}

// ---- mouse and keys

QPoint ZoomView::roundedViewportPos(const QPointF& pos) { return QPoint(roundHalfUp(pos.x()), roundHalfUp(pos.y())); }

QPointF ZoomView::cursorScenePos() const {
  return mapToScene(roundedViewportPos(QPointF(viewport()->mapFromGlobal(QCursor::pos()))));
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
  bool handled = false;
  handleMousePress(event, &handled);
  if (handled) event->accept();
}

// Qt sends the second press of a quick pair as a double-click, so it takes the same path and can
// start a pan too.
void ZoomView::mouseDoubleClickEvent(QMouseEvent* event) {
  bool handled = false;
  handleMousePress(event, &handled);
  if (handled) event->accept();
}

void ZoomView::handleMousePress(QMouseEvent* event, bool* handled) {
  Q_EMIT mousePressed(this, event, *handled);
  // The flag is read again after the signal: a listener that sets it takes the press, and no pan
  // starts.
  if (*handled) return;
  if (!imageItem || !panEnabled) {
    QGraphicsView::mousePressEvent(event);
    return;
  }
  event->accept();
  // isIdle is virtual, so a derived view that is busy with its own drag keeps a pan from starting.
  if (!isIdle() || panning) return;
  const bool middle = event->button() == Qt::MiddleButton;
  if (middle || (event->button() == Qt::LeftButton && panKeyHeld)) {
    viewport()->setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
    lastPanPoint = roundedViewportPos(event->localPos());
    panSource = middle ? 1 : 0;
    panning = true;
    checkVisibleArea();
  }
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
  if (!imageItem) {
    QGraphicsView::mouseMoveEvent(event);
    return;
  }
  event->accept();
  const QPoint p = roundedViewportPos(event->localPos());
  // Stored on each move because wheel zoom and pointer alignment of linked views both work from
  // this position.
  lastMouseScenePos = mapToScene(p);
  emitMouseCoords(lastMouseScenePos);
  if (isIdle()) {
    updateCursor(true, lastMouseScenePos);
    // Linked views may follow the pointer, so even a move without scrolling is passed on.
    syncDependentViews();
  } else if (panning && panSource != 2) {
    QScrollBar* h = horizontalScrollBar();
    h->setValue(h->value() + (isRightToLeft() ? p.x() - lastPanPoint.x() : lastPanPoint.x() - p.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lastPanPoint.y() - p.y());
    // The next step is measured from here; keeping the first point would add the whole distance
    // again on each move.
    lastPanPoint = p;
    checkVisibleArea();
  }
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
  if (!imageItem || !panEnabled) {
    QGraphicsView::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  // Only the button that began the pan ends it. Letting go of Space in the middle of a pan does
  // not.
  if (panning && ((panSource == 1 && event->button() == Qt::MiddleButton) ||
                  (panSource == 0 && event->button() == Qt::LeftButton))) {
    panning = false;
    updateCursor(true, mapToScene(roundedViewportPos(event->localPos())));
    checkVisibleArea();
  }
}

void ZoomView::keyPressEvent(QKeyEvent* event) {
  if (!imageItem || event->key() != Qt::Key_Space) {
    event->ignore();
    return;
  }
  event->accept();
  // A held key repeats; the repeats are accepted but change nothing, so they cost no cursor update
  // or sync.
  if (event->isAutoRepeat()) return;
  panKeyHeld = true;
  updateCursor(true, cursorScenePos());
  syncDependentViews();
}

void ZoomView::keyReleaseEvent(QKeyEvent* event) {
  if (!imageItem || event->key() != Qt::Key_Space) {
    event->ignore();
    return;
  }
  event->accept();
  if (event->isAutoRepeat()) return;
  panKeyHeld = false;
  updateCursor(true, cursorScenePos());
  syncDependentViews();
}

void ZoomView::enterEvent(QEvent* event) {
  ++pointerInsideCount;
  QGraphicsView::enterEvent(event);
}

void ZoomView::leaveEvent(QEvent* event) {
  --pointerInsideCount;
  // The position (-1, -1) stands for "no pixel" and clears the readout.
  if (imageItem) emitMouseCoords(QPointF(-1, -1));
  QGraphicsView::leaveEvent(event);
}

void ZoomView::dragEnterEvent(QDragEnterEvent* event) { event->ignore(); }
void ZoomView::dropEvent(QDropEvent* event) { event->ignore(); }

// Virtual hitTest stores the zone and virtual cursorForZone turns it into a shape. A hot spot left
// at -1 makes Qt use the middle of the pixmap.
void ZoomView::updateCursor(bool recomputeZone, const QPointF& scenePos) {
  if (recomputeZone) hitTest(scenePos);
  int shape = Qt::ArrowCursor, hotX = -1, hotY = -1;
  QString name;
  cursorForZone(&shape, &name, &hotX, &hotY);
  if (shape == Qt::BitmapCursor)
    viewport()->setCursor(QCursor(DPICapable::pixmap(name), hotX, hotY));
  else
    viewport()->setCursor(DPICapable::cursor(static_cast<Qt::CursorShape>(shape)));
}

// ---- readout

void ZoomView::emitMouseCoords(const QPointF& scenePos) {
  // Rounding makes pixel n cover about n - 0.5 to n + 0.5. In an image 100 wide, x 99.4 reads
  // pixel 99, while 99.6 becomes 100 and is reported as (-1, -1).
  QPoint p(roundHalfUp(scenePos.x()), roundHalfUp(scenePos.y()));
  const QSize image = imageSizeOf(drawer);
  if (p.x() < 0 || p.y() < 0 || p.x() > image.width() - 1 || p.y() > image.height() - 1 || pointerInsideCount < 1)
    p = QPoint(-1, -1);
  float r, g, b, a;
  int sampleType;
  pixelValueAt(p, &r, &g, &b, &a, &sampleType);
  Q_EMIT mouseCoordsChanged(isSelectionEditing(), p, selectionSize(), r, g, b, a, image, sampleType);
}

void ZoomView::refreshMouseReadout() { emitMouseCoords(cursorScenePos()); }

void ZoomView::pixelValueAt(const QPoint& p, float* r, float* g, float* b, float* a, int* sampleType) {
  *r = *g = *b = *a = 0.0f;
  *sampleType = 0;
  if (!drawer) return;
  // For "no pixel" the colour stays 0, but the sample type below is still given so that the
  // readout can keep its format.
  if (p.x() != -1 || p.y() != -1) {
    int ignored;
    drawer->pixelAt(p.x(), p.y(), r, g, b, a, &ignored);
  }
  // The type follows what is on display: the preview's while the overlay is on and a preview
  // exists, else the source's.
  const Image* typed = drawer->overlayEnabled && drawer->preview ? drawer->preview : drawer->source;
  *sampleType = typed ? typed->sampleType : 0;
}

// ---- images, modes and levels

void ZoomView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) {
  // With keepItems and an existing item, just the drawer's source and mask are swapped and the
  // zoom stays. Otherwise drawer and item are rebuilt. Callers must keep the image and mask alive
  // while they are shown, as the drawer holds plain pointers.
  bool barAttached = false;
  // A view without an image keeps no drawer over the old one.
  if (imageItem && (!keepItems || !image)) {
    // Deleting a graphics item deletes its children, so caption and progress bar are unhooked
    // first; both outlive the image item.
    caption->setParentItem(nullptr);
    barAttached = progressBar->frame->parentItem() == imageItem;
    if (barAttached) {
      progressBar->setParentItem(nullptr);
      scene->removeItem(progressBar->frame);
      scene->removeItem(progressBar->bar);
    }
    scene->removeItem(imageItem);
    delete imageItem;
    imageItem = nullptr;
    delete drawer;
    drawer = nullptr;
  }
  if (image) {
    if (drawer) {
      drawer->source = image;
    } else {
      drawer = new BresenhamDrawer(image, nullptr);
      drawer->channelMode = channelModeValue;
      drawer->freqImageMode = freqImageMode;
      drawer->freqImage = freqImage;
      // The levels come after the frequency image is set, as they can depend on its planes, and
      // before the item exists, so its first paint already uses them.
      updateLevels();
      imageItem = new SrcImageGraphicsItem(drawer, nullptr, scene);
      if (barAttached) progressBar->setParentItem(imageItem);
    }
    drawer->mask = mask;
    drawer->maskRect = maskRect;
  }
  const QSize size = imageSizeOf(drawer);
  scene->setSceneRect(0, 0, size.width(), size.height());
  updateScrollBarPolicies();
  // The pixel last reported belonged to the old image.
  emitMouseCoords(QPointF(-1, -1));
  if (image) {
    caption->setParentItem(imageItem);
    caption->setZValue(6);
    // An unchanged zoom needs just a sync; applyZoom does one itself at its end.
    if (keepItems)
      syncDependentViews();
    else
      applyZoom();
    sourceImage = image;
  } else {
    sourceImage = nullptr;
    syncDependentViews();
  }
  Q_EMIT srcImageChanged(image);
  if (!keepItems) updateCaption();
  if (imageItem) imageItem->update();
}

void ZoomView::setFreqImage(const ImageWithLevels* image) {
  // Kept even without a drawer: setSrcImage hands it to the next one. The channel mode is treated
  // the same way.
  freqImage = image;
  if (!drawer) return;
  drawer->freqImage = image;
  // The new image's levels are those of its planes.
  updateLevels();
  imageItem->update();
  syncDependentViews();
  updateCaption();
}

// The mode is not passed on, and syncStateFrom does not copy it here, so linked views can show
// different channels of one image.
void ZoomView::setChannelMode(int mode, int newFreqImageMode) {
  if (mode == channelModeValue && newFreqImageMode == freqImageMode) return;
  channelModeValue = mode;
  freqImageMode = newFreqImageMode;
  if (!drawer) return;
  drawer->channelMode = mode;
  drawer->freqImageMode = newFreqImageMode;
  updateLevels();
  imageItem->update();
  updateCaption();
}

void ZoomView::setLevelAdjustment(int level) {
  if (level == levelAdjustment) return;
  levelAdjustment = level;
  if (updateLevels() && imageItem) imageItem->update();
  syncDependentViews();
}

// Returns true only if a gain or offset differs from the drawer's, so callers can skip a repaint.
bool ZoomView::updateLevels() {
  if (!drawer) return false;
  float gains[3], offsets[3];
  drawer->computeLevels(channelModeValue, levelAdjustment, gains, offsets);
  bool changed = false;
  for (int c = 0; c < 3; ++c) changed = changed || gains[c] != drawer->gain[c] || offsets[c] != drawer->offset[c];
  if (!changed) return false;
  for (int c = 0; c < 3; ++c) {
    drawer->gain[c] = gains[c];
    drawer->offset[c] = offsets[c];
  }
  return true;
}

void ZoomView::setUpdating(bool on) {
  updating = on;
  if (!drawer) return;
  syncDependentViews();
  updateCaption();
}

void ZoomView::setUseAlt(bool on) {
  // The flag lives in the drawer, so without an image the request is dropped, not remembered.
  if (!drawer || drawer->overlayEnabled == on) return;
  drawer->overlayEnabled = on;
  Q_EMIT useAltToggled(on);
}

void ZoomView::setProgress(int percent) {
  // -1 means "no progress" and hides the bar. It passes even when unchanged, so the scene items
  // are refreshed each time.
  if (percent == progress && percent != -1) return;
  progress = percent;
  updateSceneItems(true);
  syncDependentViews();
}

void ZoomView::setPanEnabled(bool on) {
  // Cannot be turned off during a pan: mouseReleaseEvent ignores releases while panning is
  // disabled, and the pan would never end.
  if (on == panEnabled || (!on && panning)) return;
  panEnabled = on;
  updateCursor(true, cursorScenePos());
}

// Pins the caption to the bottom right corner of the visible part, so it must run again after each
// scroll or zoom. It stays hidden for mode 0, during a pan and while a scroll bar is held.
void ZoomView::updateCaption() {
  if (!drawer) {
    caption->hide();
    return;
  }
  const QRectF v = visibleImageRect(0);
  const QSize image = imageSizeOf(drawer);
  const double x = std::clamp(v.left() + v.width(), 0.0, image.width() - 1.0);
  const double y = std::clamp(v.top() + v.height(), 0.0, image.height() - 1.0);
  caption->setScale(currentZoomFactor());
  caption->setAnchor(3, QPointF(x, y));
  if (channelModeValue == 0) {
    caption->hide();
    return;
  }
  QString text = channelName(channelModeValue);
  if (updating && channelModeValue >= 7) text = tr("Updating - ") + text;
  caption->setText(text);
  caption->setVisible(!panning && scrollBarPressCount == 0);
}

void ZoomView::updateProgressBar(bool show, const QRectF& area) {
  if (!drawer) {
    progressBar->setVisible(false);
    return;
  }
  const double f = currentZoomFactor();
  QRectF r = visibleImageRect(0).intersected(area);
  // Eight viewport pixels high at any zoom: at factor 0.5 that is 16 scene units.
  r.setHeight(8 / f);
  if (!navigatorRect.isNull()) {
    const QRectF navigator(mapToScene(navigatorRect.topLeft()), mapToScene(navigatorRect.bottomRight()));
    // Keeps the bar clear of the navigator: it ends at the navigator's left edge if there is room
    // before it, else it starts at the right edge. A bar from 0 to 500 with a navigator from 400
    // is cut to width 400.
    if (r.intersects(navigator)) {
      if (navigator.left() > r.left())
        r.setWidth(navigator.left() - r.left());
      else
        r.setLeft(navigator.right());
    }
  }
  progressBar->setGeometry(r, f);
  if (show && progress != -1) {
    progressBar->setValue(progress);
    viewport()->update();
    progressBar->setVisible(true);
  } else {
    progressBar->setVisible(false);
  }
}

// ---- dependent views

void ZoomView::syncDependentViews() {
  if (syncSuppressCount > 0) return;
  // Works on a copy, because the signals sent during a sync may lead to changes in the list.
  const std::vector<DependencyLink> links = dependents;
  for (const DependencyLink& link : links) {
    ZoomView* view = link.view;
    if (!view || view == this || view->syncSuppressCount > 0) continue;
    // While its count is up, the receiving view's own syncDependentViews returns at once. This
    // stops two views linked to each other from looping, and also means that a sync is not handed
    // on along a chain.
    ++view->syncSuppressCount;
    view->syncStateFrom(this, link);
    --view->syncSuppressCount;
  }
}

// The order matters: image first, then zoom, then scrolling, because alignScrollWith does nothing
// unless image size and factor already agree. Preview and overlay follow, and one repaint at the
// end covers them all.
void ZoomView::syncStateFrom(ZoomView* source, const DependencyLink& link) {
  if (!source) return;
  bool changed = false;
  BresenhamDrawer* from = source->drawer;
  if (link.syncImage) {
    if (drawer) {
      if (!from)
        setSrcImage(nullptr, nullptr, QRect(), false);
      else if (from->source != drawer->source)
        setSrcImage(from->source, from->mask, from->maskRect, false);
    } else if (from) {
      setSrcImage(from->source, from->mask, from->maskRect, false);
    }
    if (drawer && from) {
      freqImage = source->freqImage;
      drawer->freqImage = from->freqImage;
      changed = true;
    }
  }
  levelAdjustment = source->levelAdjustment;
  if (updateLevels()) changed = true;
  // Copied straight, without starting a pan here, so that cursor, caption and motion state match
  // the source.
  panKeyHeld = source->panKeyHeld;
  panning = source->panning;
  scrollBarPressCount = source->scrollBarPressCount;
  if (link.syncProgress && progress != source->progress) {
    progress = source->progress;
    updateSceneItems(true);
  }
  setZoomIndex(source->zoomIndexValue);

  // Scroll values or centres are aligned when the link does not follow the pointer or the source
  // has a selection. Otherwise the pointer position is aligned, but only while the source allows
  // it.
  if (!link.alignToPointer || source->hasSelection()) {
    if ((link.alignWhenSteady && !source->inResize) || link.alignAlways)
      alignScrollWith(source, link.copyScrollValues ? 0 : 1);
  } else if (source->followsPointer()) {
    alignScrollWith(source, 2);
  }

  if (link.syncImage && drawer && from) {
    // The signature catches a preview whose pointer is the same but whose content is new.
    const bool previewDiffers = drawer->preview != from->preview || drawer->previewRect != from->previewRect ||
                                (from->preview && from->preview->signature != drawer->previewSignature);
    if (previewDiffers) {
      drawer->preview = from->preview;
      drawer->previewRect = from->preview ? from->previewRect : QRect();
      drawer->previewSignature = from->preview ? from->preview->signature : 0;
      drawer->previewFreqImage = nullptr;
      changed = true;
    }
    if (drawer->previewFreqImage != from->previewFreqImage) {
      drawer->previewFreqImage = from->previewFreqImage;
      changed = true;
    }
    if (updating != source->updating) {
      updating = source->updating;
      changed = true;
    }
  }
  // The overlay switch is shared even over links that do not share the image.
  if (drawer && from && drawer->overlayEnabled != from->overlayEnabled) {
    drawer->overlayEnabled = from->overlayEnabled;
    Q_EMIT useAltToggled(drawer->overlayEnabled);
    changed = true;
  }
  if (changed && imageItem) {
    imageItem->update();
    updateCaption();
  }
  updateCursor(true, cursorScenePos());
  checkVisibleArea();
}

// Mode 0 copies the scroll values, mode 1 aligns the centres, mode 2 brings the source's pointer
// position to the centre of this view.
void ZoomView::alignScrollWith(ZoomView* source, int mode) {
  if (!source) return;
  if (imageSizeOf(drawer) != imageSizeOf(source->drawer) || currentZoomFactor() != source->currentZoomFactor()) return;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  if (mode == 0) {
    h->setValue(std::clamp(source->horizontalScrollBar()->value(), 0, std::max(0, h->maximum())));
    v->setValue(std::clamp(source->verticalScrollBar()->value(), 0, std::max(0, v->maximum())));
    return;
  }
  const QPoint t = alignmentAnchor(source, mode);
  int W = width(), H = height();
  std::vector<ZoomView*> near;
  for (const DependencyLink& link : dependents)
    if (link.view && nearSize(link.view, this)) {
      near.push_back(link.view);
      W = std::min(W, link.view->width());
      H = std::min(H, link.view->height());
    }
  // Puts the anchor in the middle of the smallest of the nearly equal views, so all round alike.
  // With width and W at 401 and a 16 pixel bar, half is (401 + 385 - 401 - 1) / 2 = 192, and
  // anchor 500 gives value 308.
  int hv = std::clamp(t.x() - (W + viewport()->width() - width() - 1) / 2, 0, std::max(0, h->maximum()));
  int vv = std::clamp(t.y() - (H + viewport()->height() - height() - 1) / 2, 0, std::max(0, v->maximum()));
  for (ZoomView* view : near) {
    // For equal content this is the other view's own maximum. With content 1000 and viewports of
    // 500 and 501 the maxima are 500 and 499, so both stop at 499 and stay in step at the far
    // edge.
    hv = std::min(hv, h->maximum() + viewport()->width() - view->viewport()->width());
    vv = std::min(vv, v->maximum() + viewport()->height() - view->viewport()->height());
  }
  if (h->value() != hv) h->setValue(hv);
  if (v->value() != vv) v->setValue(vv);
}

// Returns a point of the source in zoomed pixels counted from the image's top left corner, which
// is also how scroll values count.
QPoint ZoomView::alignmentAnchor(ZoomView* source, int mode) {
  QPoint point;
  if (mode == 2) {
    point = source->mapFromScene(source->lastMouseScenePos);
  } else {
    int W = source->width(), H = source->height();
    for (const DependencyLink& link : dependents)
      if (link.view && nearSize(link.view, source)) {
        W = std::min(W, link.view->width());
        H = std::min(H, link.view->height());
      }
    point = QPoint((W + source->viewport()->width() - source->width() - 1) / 2,
                   (H + source->viewport()->height() - source->height() - 1) / 2);
  }
  point += QPoint(source->horizontalScrollBar()->value(), source->verticalScrollBar()->value());
  const QPoint origin = source->mapFromScene(QPointF(0, 0));
  // An image smaller than the viewport starts at a positive offset, which is no scroll distance.
  // If it starts at 100 in a 300 wide viewport, the centre 149 becomes 49, the middle of a 100
  // wide image.
  if (origin.x() > 0) point.rx() -= origin.x();
  if (origin.y() > 0) point.ry() -= origin.y();
  return point;
}

// The sync runs later from the event loop, and Qt then deletes the event. The views are plain
// pointers, so they must still exist when it is delivered.
void ZoomView::postSyncDependentViewsEvent(QObject* target, int value, const QList<ZoomView*>& views) {
  if (target) QCoreApplication::postEvent(target, new SyncDependentViewsStateEvent(value, views), Qt::NormalEventPriority);
}

bool ZoomView::event(QEvent* event) {
  if (event->type() == syncEventType()) {
    auto* sync = static_cast<SyncDependentViewsStateEvent*>(event);
    // Value 0 also releases one suppression on each listed view, for a poster that raised the
    // counts beforehand. The release comes first, or the sync below would skip those views.
    if (sync->value == 0)
      for (ZoomView* view : sync->views)
        if (view && view->syncSuppressCount > 0) --view->syncSuppressCount;
    syncDependentViews();
    return true;
  }
  return QGraphicsView::event(event);
}

// ---- widget events

void ZoomView::paintEvent(QPaintEvent* event) {
  QGraphicsView::paintEvent(event);
  // Once the view has painted, a fit still waiting is out of date and is dropped.
  fitPending = false;
  fitAllowZoomIn = false;
  Q_EMIT painted(this);
}

void ZoomView::resizeEvent(QResizeEvent* event) {
  // Linked views that align only when steady check this flag, so they do not chase the source
  // through a resize.
  inResize = true;
  QGraphicsView::resizeEvent(event);
  updateScrollBarPolicies();
  if (fitPending) zoomFit(fitAllowZoomIn);
  checkVisibleArea();
  inResize = false;
}

void ZoomView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  if (fitPending) zoomFit(fitAllowZoomIn);
}

void ZoomView::onStylistStyleChanged() {
  const QColor colour =
      applicationStylist ? applicationStylist->backgroundColor(palette()) : palette().color(QPalette::Window);
  setBackgroundBrush(QBrush(colour));
}

// ---- virtual operations of the plain view

int ZoomView::hitTest(const QPointF& scenePos) {
  hitZone = scene->sceneRect().contains(scenePos) ? 0 : -1;
  return hitZone;
}

// The pixmap name and hot spot matter only for a bitmap cursor, so this version leaves them alone.
void ZoomView::cursorForZone(int* shape, QString*, int*, int*) {
  if (panning)
    *shape = Qt::ClosedHandCursor;
  else if (panKeyHeld && panEnabled)
    *shape = Qt::OpenHandCursor;
  else
    *shape = Qt::ArrowCursor;
}

void ZoomView::updateSceneItems(bool) {}
bool ZoomView::isIdle() const { return !panning; }
bool ZoomView::isSelectionEditing() const { return false; }
QSize ZoomView::selectionSize() const { return QSize(0, 0); }
bool ZoomView::hasSelection() const { return false; }
bool ZoomView::followsPointer() const { return isIdle(); }
bool ZoomView::isQuiescent() const { return isIdle(); }
// A negative size makes the rectangle invalid, which marks "no selection".
QRect ZoomView::selectionRect() const { return QRect(0, 0, -1, -1); }
QColor ZoomView::selectionColor() const { return QColor(0, 0, 0, 0); }
