/*
 * Lets the user draw, move and resize one rectangle over the zoomed image and keeps linked views
 * in step. A press picks a zone with hitTest and starts creating or dragging, moves update the
 * rectangle in image pixels, and the release ends the edit or drops a rectangle that is too small.
 * Changes are announced through selectionChanged, with true while an edit runs and false when it
 * is finished; the constructor ties that signal to onSelectionChanged, which syncs dependent
 * views. Whether a selection exists is told by selectionSet, not by the rectangle.
 */
#include "ui/viewer/zoom_select_view.h"

#include <QAction>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "engine/runtime/image.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/round_half_up.h"

namespace {

// Inclusive edges make this 0 wide and 0 high, with right() one less than left().
QRect noSelection() { return QRect(QPoint(0, 0), QPoint(-1, -1)); }

// Zones as hitTest numbers them: 1 outside, 2 inside, 3 left, 4 right, 5 top, 6 bottom, 7 top
// left, 8 top right, 9 bottom left, 10 bottom right.
int mirrorAcross(int zone) {  // left and right swapped
  switch (zone) {
    case 3: return 4;
    case 4: return 3;
    case 7: return 8;
    case 8: return 7;
    case 9: return 10;
    case 10: return 9;
    default: return zone;
  }
}

int mirrorUpDown(int zone) {  // top and bottom swapped
  switch (zone) {
    case 5: return 6;
    case 6: return 5;
    case 7: return 9;
    case 9: return 7;
    case 8: return 10;
    case 10: return 8;
    default: return zone;
  }
}

}  // namespace

ZoomSelectView::ZoomSelectView(QWidget* parent, bool mainView) : ZoomView(parent, mainView) {
  // During construction a virtual call does not reach a derived override, so derived parts need
  // not be ready yet.
  clearSelectionStates();
  // The slot is virtual, so this one connection also runs a derived version. A derived class that
  // connected it again would get each change twice.
  connect(this, &ZoomView::selectionChanged, this, &ZoomSelectView::onSelectionChanged);
}

QSize ZoomSelectView::imageSize() const {
  if (!drawer || !drawer->source) return QSize(0, 0);
  return QSize(static_cast<int>(drawer->source->width), static_cast<int>(drawer->source->height));
}

QPoint ZoomSelectView::imagePixelAt(const QPointF& viewportPos) const {
  // The pointer is rounded to a view pixel first, then its scene position to an image coordinate:
  // 12.4 gives 12 and 12.5 gives 13.
  const QPointF scenePos = mapToScene(roundedViewportPos(viewportPos));
  return QPoint(roundHalfUp(scenePos.x()), roundHalfUp(scenePos.y()));
}

void ZoomSelectView::centreOnSelection() {
  // Counts the inclusive right edge in: left 10 and right 19 give a centre of 15.
  centerOn(selection.left() + (selection.right() - selection.left() + 1) / 2.0,
           selection.top() + (selection.bottom() - selection.top() + 1) / 2.0);
}

// ---- public operations

void ZoomSelectView::setSelection(const QRect& rect, bool marker) {
  // The fields are set before the signal because its receivers read them. The rectangle is taken
  // as given, without clamping to the image.
  selectionSet = true;
  selection = rect;
  selectionMarker = marker;
  Q_EMIT selectionChanged(false);
  refreshMouseReadout();
}

void ZoomSelectView::clearSelection() {
  // The rectangle keeps its old value; readers have to ask hasSelection first.
  selectionSet = false;
  Q_EMIT selectionChanged(false);
}

bool ZoomSelectView::isSelectionCentreVisible() const {
  if (!selectionSet) return false;
  const QPointF centre((selection.left() + selection.right()) / 2, (selection.top() + selection.bottom()) / 2);
  const QPointF first = mapToScene(QPoint(0, 0));
  const QPointF second = mapToScene(QPoint(viewport()->width(), viewport()->height()));
  return centre.x() >= first.x() && centre.x() <= second.x() && centre.y() >= first.y() && centre.y() <= second.y();
}

bool ZoomSelectView::lastStateMaxSize(int* width, int* height) const {
  // Both outputs are written even when there is no state, so callers may use them without checking
  // the result.
  if (selectionStates.empty()) {
    *width = *height = 0;
    return false;
  }
  *width = selectionStates.back().maxWidth;
  *height = selectionStates.back().maxHeight;
  return true;
}

int ZoomSelectView::clampSpan(int low, int range, int start, int size) {
  // Needs size <= range, or the second case would return a start below low. With low 0 and range
  // 100, a span of 20 starting at 95 moves back to 80.
  if (start < low) return low;
  if (low + range < start + size) return low + range - size;
  return start;
}

QPoint ZoomSelectView::clampedTopLeft(const QPoint& topLeft) const {
  const QSize image = imageSize();
  return QPoint(clampSpan(0, image.width(), topLeft.x(), selection.width()),
                clampSpan(0, image.height(), topLeft.y(), selection.height()));
}

void ZoomSelectView::onPutSelectionActionTriggered() {
  // sender() is set only while a signal is being delivered, so a direct call does nothing. The
  // action's data holds the viewport point.
  if (auto* action = qobject_cast<QAction*>(sender())) putSelection(action->data().toPoint());
}

// ---- zones and cursors

int ZoomSelectView::hitTest(const QPointF& scenePos) {
  // Every other result is also stored in hitZone, which the cursor choice and moveOrResize read
  // later.
  if (ZoomView::hitTest(scenePos) == -1) return -1;
  if (!selectionSet) return hitZone = 1;
  const QTransform toView = viewportTransform();
  const QRectF view = toView.mapRect(QRectF(selection.left(), selection.top(), selection.right() - selection.left() + 1,
                                            selection.bottom() - selection.top() + 1));
  // The grips are measured in view pixels, so they feel the same at any zoom: 10 outside each edge
  // and 10 inside. A side of 20 pixels or less gets no inner grip, which leaves room to grab the
  // middle.
  const double mx = view.width() > 20 ? 10 : 0, my = view.height() > 20 ? 10 : 0;
  const QTransform toScene = toView.inverted();
  const QRectF outer = toScene.mapRect(view.adjusted(-10, -10, 10, 10));
  const QRectF inner = toScene.mapRect(view.adjusted(mx, my, -mx, -my));
  const double x = scenePos.x(), y = scenePos.y();
  if (inner.contains(scenePos)) return hitZone = 2;
  if (!outer.contains(scenePos)) return hitZone = 1;
  // The inner rectangle decides the corners: above it and to its left is 7, above it and level
  // with it is 5.
  if (y < inner.top()) return hitZone = x < inner.left() ? 7 : (x > inner.right() ? 8 : 5);
  if (y > inner.bottom()) return hitZone = x < inner.left() ? 9 : (x > inner.right() ? 10 : 6);
  return hitZone = x < inner.left() ? 3 : 4;
}

void ZoomSelectView::cursorForZone(int* shape, QString* pixmapName, int* hotX, int* hotY) {
  ZoomView::cursorForZone(shape, pixmapName, hotX, hotY);
  // A hand cursor already chosen by the base wins over the zone cursors.
  if (*shape == Qt::OpenHandCursor || *shape == Qt::ClosedHandCursor || !selectionEditable) return;
  if (creating) {
    *shape = Qt::CrossCursor;
    return;
  }
  switch (hitZone) {
    case 1: *shape = Qt::CrossCursor; break;
    case 2: *shape = dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor; break;
    case 3: case 4: *shape = Qt::SizeHorCursor; break;
    case 5: case 6: *shape = Qt::SizeVerCursor; break;
    case 7: case 10: *shape = Qt::SizeFDiagCursor; break;
    case 8: case 9: *shape = Qt::SizeBDiagCursor; break;
    default: break;
  }
}

// ---- editing

void ZoomSelectView::handleMousePress(QMouseEvent* event, bool* handled) {
  ZoomView::handleMousePress(event, handled);
  if (*handled || !isIdle() || !selectionEditable) return;
  const QPoint p = imagePixelAt(event->localPos());
  // The zone is tested at the unrounded scene position, as rounding to image pixels would shift
  // the grips at high zoom.
  const int zone = hitTest(mapToScene(roundedViewportPos(event->localPos())));
  if (event->button() == Qt::LeftButton && zone != -1) {
    if (zone == 1) {
      if (sceneRect().contains(QPointF(p))) {
        // Sent while the old rectangle is still in place, so receivers can read it.
        if (selectionSet) Q_EMIT selectionAboutToBeResetOnLeftPress();
        creating = true;
        sizing = true;
        // Must be read before the rectangle is overwritten below. Replacing a non-empty selection
        // counts as movement straight away.
        dragMoved = selection.left() <= selection.right() && selection.top() <= selection.bottom();
        anchor = p;
        selectionSet = false;
        // An empty rectangle at the pressed point; selectionSet stays false until the first mouse
        // move.
        selection = QRect(p, QPoint(p.x() - 1, p.y() - 1));
        selectionMarker = false;
        Q_EMIT selectionChanged(true);
        if (dragMoved) Q_EMIT selectionMoved();
        emitMouseCoords(QPointF(p));
      }
    } else if (zone == 2) {
      sizing = false;
      dragging = true;
      // Stores where the rectangle was grabbed, so that it does not jump its corner to the pointer
      // when moved.
      anchor = p - selection.topLeft();
      updateCursor(false, QPointF(p));
    } else {
      sizing = true;
      dragging = true;
    }
  }
  syncDependentViews();
  event->accept();
}

void ZoomSelectView::mouseMoveEvent(QMouseEvent* event) {
  ZoomView::mouseMoveEvent(event);
  if (!dragging && !creating) return;
  const QPoint p = imagePixelAt(event->localPos());
  // While a rectangle is moved, this offset equals anchor until the pointer reaches another pixel.
  // A plain click inside therefore does not count as movement.
  if (!dragMoved && p - selection.topLeft() != anchor) {
    dragMoved = true;
    updateCursor(false, QPointF(p));
    syncDependentViews();
    Q_EMIT selectionMoved();
  }
  if (dragging) {
    moveOrResize(p);
    selectionMarker = false;
  }
  if (creating) {
    const QSize image = imageSize();
    int maxWidth = 0, maxHeight = 0;
    int x, y;
    if (lastStateMaxSize(&maxWidth, &maxHeight)) {
      // Wide arithmetic: the last state may stand for "no bound" with the largest int.
      auto reach = [](int at, int limit, int bound, int extent) {
        const int64_t low = std::max<int64_t>(int64_t(bound) - limit, 0);
        // Keeps high from falling below low, which std::clamp requires. With the anchor at 10, a
        // limit of 50 and an extent of 640, the pointer is held between 0 and 60.
        const int64_t high = std::max<int64_t>(low, std::min<int64_t>(int64_t(bound) + limit, extent));
        return int(std::clamp<int64_t>(at, low, high));
      };
      x = reach(p.x(), maxWidth, anchor.x(), image.width());
      y = reach(p.y(), maxHeight, anchor.y(), image.height());
    } else {
      x = std::clamp(p.x(), 0, image.width());
      y = std::clamp(p.y(), 0, image.height());
    }
    // Minimum and absolute difference make every drag direction valid: from 100 back to 60 gives
    // left 60 and width 40.
    selection = QRect(std::min(anchor.x(), x), std::min(anchor.y(), y), std::abs(x - anchor.x()), std::abs(y - anchor.y()));
    selectionSet = true;
  }
  Q_EMIT selectionChanged(true);
  emitMouseCoords(QPointF(p));
}

void ZoomSelectView::moveOrResize(const QPoint& p) {
  const QSize image = imageSize();
  if (hitZone == 2) {
    // Moving keeps the size and stops at the image edges.
    const int width = selection.width(), height = selection.height();
    selection.moveTo(clampSpan(0, image.width(), p.x() - anchor.x(), width),
                     clampSpan(0, image.height(), p.y() - anchor.y(), height));
    return;
  }
  int maxWidth = 0, maxHeight = 0;
  const bool limited = lastStateMaxSize(&maxWidth, &maxHeight);
  int left = selection.left(), top = selection.top();
  // Exclusive edges make the crossing tests and swaps below plain comparisons; they turn inclusive
  // again at the end.
  int right = selection.right() + 1, bottom = selection.bottom() + 1;  // exclusive
  const int zone = hitZone;
  int newZone = zone;
  auto limit = [](int value, int64_t low, int64_t high) { return int(std::max(low, std::min<int64_t>(value, high))); };
  // Bounds in wide arithmetic: the last state may stand for "no bound" with the largest int.
  const int64_t spanW = maxWidth, spanH = maxHeight;
  if (zone == 3 || zone == 7 || zone == 9) {
    const int64_t low = limited ? std::max<int64_t>(0, selection.right() + 2 - spanW) : 0;
    const int64_t high = limited ? std::min<int64_t>(image.width() - 1, selection.right() + spanW) : image.width() - 1;
    left = limit(p.x(), low, high);
    // The dragged edge has crossed the fixed one. For pixels 10 to 19 with the left edge pulled to
    // 30, the edges become 20 and 30, so pixels 20 to 29 are selected.
    if (left > right) {
      std::swap(left, right);
      // The zone flips too, so the next move goes on dragging the edge under the pointer.
      newZone = mirrorAcross(newZone);
    }
  } else if (zone == 4 || zone == 8 || zone == 10) {
    const int64_t low = limited ? std::max<int64_t>(0, selection.left() - spanW + 1) : 0;
    const int64_t high = limited ? std::min<int64_t>(image.width() - 1, selection.left() + spanW - 1) : image.width() - 1;
    right = limit(p.x(), low, high);
    if (right < left) {
      std::swap(left, right);
      newZone = mirrorAcross(newZone);
    }
  }
  // Corners take part in both chains and can flip both ways in one move: 7 becomes 8, then 10.
  if (zone == 5 || zone == 7 || zone == 8) {
    const int64_t low = limited ? std::max<int64_t>(0, selection.bottom() + 2 - spanH) : 0;
    const int64_t high = limited ? std::min<int64_t>(image.height() - 1, selection.bottom() + spanH) : image.height() - 1;
    top = limit(p.y(), low, high);
    if (top > bottom) {
      std::swap(top, bottom);
      newZone = mirrorUpDown(newZone);
    }
  } else if (zone == 6 || zone == 9 || zone == 10) {
    const int64_t low = limited ? std::max<int64_t>(0, selection.top() - spanH + 1) : 0;
    const int64_t high = limited ? std::min<int64_t>(image.height() - 1, selection.top() + spanH - 1) : image.height() - 1;
    bottom = limit(p.y(), low, high);
    if (bottom < top) {
      std::swap(top, bottom);
      newZone = mirrorUpDown(newZone);
    }
  }
  selection = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  if (newZone != zone) {
    hitZone = newZone;
    updateCursor(false, QPointF(p));
  }
}

void ZoomSelectView::mouseReleaseEvent(QMouseEvent* event) {
  ZoomView::mouseReleaseEvent(event);
  if (!selectionEditable) return;
  if (event->button() == Qt::LeftButton && (dragging || creating)) {
    // A creation announced its start; its end is announced even without movement.
    const bool changed = dragMoved || creating;
    // Cleared before the cursor update and the signal, so both find the view idle.
    sizing = dragging = dragMoved = creating = false;
    // Falling short on one side is enough to drop the selection; the signal below then reports
    // that none is set.
    if (selection.width() < minimumSelectionWidth() || selection.height() < minimumSelectionHeight()) {
      selectionSet = false;
      selection = noSelection();
    }
    updateCursor(true, mapToScene(roundedViewportPos(event->localPos())));
    if (changed) Q_EMIT selectionChanged(false);
  }
  syncDependentViews();
  event->accept();
}

void ZoomSelectView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (selectionEditable && event->button() == Qt::LeftButton) {
    putSelection(roundedViewportPos(event->localPos()));
    event->accept();
  }
}

// ---- view behaviour with a selection

void ZoomSelectView::applyZoomTransform() {
  if (!selectionSet) {
    ZoomView::applyZoomTransform();
    return;
  }
  const double f = currentZoomFactor();
  updateScrollBarPolicies();
  // scale multiplies the current transform, so the old zoom has to go first. The selection, not
  // the previous view centre, is then brought to the middle.
  resetTransform();
  scale(f, f);
  centreOnSelection();
}

void ZoomSelectView::onSelectionChanged(Bool inProgress) {
  selectionInProgress = inProgress;
  // Centring waits for the end of an edit, as the image would otherwise slide under the pointer
  // during a drag.
  if (!inProgress && !panEnabled && selectionSet) centreOnSelection();
  syncDependentViews();
}

bool ZoomSelectView::isIdle() const { return ZoomView::isIdle() && !dragging && !creating; }
bool ZoomSelectView::isQuiescent() const { return isIdle(); }
bool ZoomSelectView::isSelectionEditing() const { return dragging || creating; }
QSize ZoomSelectView::selectionSize() const {
  return QSize(selection.right() - selection.left() + 1, selection.bottom() - selection.top() + 1);
}
bool ZoomSelectView::hasSelection() const { return selectionSet; }
bool ZoomSelectView::followsPointer() const { return isIdle() && !selectionSet; }
QRect ZoomSelectView::selectionRect() const { return selection; }
QColor ZoomSelectView::selectionColor() const {
  return selectionStates.empty() ? QColor(0, 0, 0, 0) : selectionStates.front().penColor;
}

void ZoomSelectView::syncStateFrom(ZoomView* source, const DependencyLink& link) {
  ZoomView::syncStateFrom(source, link);
  // A source of another view type shares just the base state.
  auto* other = dynamic_cast<ZoomSelectView*>(source);
  if (!other) return;
  // Compared before copying. onSelectionChanged syncs dependent views again, so announcing an
  // equal state could send linked views round in circles.
  const bool changed = selection != other->selection || selectionInProgress != other->selectionInProgress ||
                       selectionSet != other->selectionSet;
  selection = other->selection;
  selectionMarker = other->selectionMarker;
  selectionSet = other->selectionSet;
  selectionInProgress = other->selectionInProgress;
  dragging = other->dragging;
  sizing = other->sizing;
  dragMoved = other->dragMoved;
  creating = other->creating;
  if (changed) Q_EMIT selectionChanged(selectionInProgress);
}

QPoint ZoomSelectView::alignmentAnchor(ZoomView* source, int mode) {
  auto* other = dynamic_cast<ZoomSelectView*>(source);
  // The selection centre serves as the anchor for mode 1 with panning off; other cases keep the
  // base's anchor.
  if (mode != 1 || !other || !other->selectionSet || panEnabled) return ZoomView::alignmentAnchor(source, mode);
  const QRect& s = other->selection;
  QPoint point = other->mapFromScene(QPointF(s.left() + (s.right() - s.left() + 1) / 2.0,
                                             s.top() + (s.bottom() - s.top() + 1) / 2.0));
  // mapFromScene gives viewport coordinates; adding the scroll positions turns them into a place
  // in the scrolled content.
  point += QPoint(other->horizontalScrollBar()->value(), other->verticalScrollBar()->value());
  const QPoint origin = other->mapFromScene(QPointF(0, 0));
  // A positive origin is the empty margin beside an image that does not fill the view. With a
  // margin of 40, 40 is taken off.
  if (origin.x() > 0) point.rx() -= origin.x();
  if (origin.y() > 0) point.ry() -= origin.y();
  return point;
}

bool ZoomSelectView::event(QEvent* event) {
  if (event->type() == syncEventType() && selectionSet) {
    auto* sync = static_cast<SyncDependentViewsStateEvent*>(event);
    // Value 1 centres only if the view wants the selection kept visible and no part of it is seen;
    // value 0 centres regardless. The base handles the event afterwards in either case.
    if (sync->value == 1) {
      const QRectF seen(mapToScene(QPoint(0, 0)), mapToScene(QPoint(viewport()->width() - 1, viewport()->height() - 1)));
      const QRectF chosen(selection.left(), selection.top(), selection.right() - selection.left() + 1,
                          selection.bottom() - selection.top() + 1);
      if (keepsSelectionInView() && !seen.intersects(chosen)) centreOnSelection();
    } else if (sync->value == 0) {
      centreOnSelection();
    }
  }
  return ZoomView::event(event);
}

void ZoomSelectView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) {
  // A new image drops the old selection unless the items are kept. The signal goes out before the
  // base changes the image, so receivers still see the old one.
  if (imageItem && !keepItems) {
    selectionSet = false;
    selection = noSelection();
    Q_EMIT selectionChanged(false);
  }
  ZoomView::setSrcImage(image, mask, maskRect, keepItems);
}
