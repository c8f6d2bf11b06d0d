/*
 * Keeps a filtered overlay matched to the rectangle that needs it. Changes of the selection or the
 * visible area end in setPreviewRect, which records the rectangle, drops an outdated overlay and
 * lets the main view ask for a result; setPreviewImage installs the answer. The overlay itself
 * lives in the drawer, while updateSceneItems derives the outline, caption, selection box and
 * progress bar from the current fields. A change is therefore made in the fields first, then
 * repainted, synced and shown.
 */
#include "ui/viewer/preview_page_view.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "engine/runtime/image.h"
#include "host/task/image_with_levels.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/hint_graphics_item.h"
#include "ui/viewer/round_half_up.h"
#include "ui/viewer/src_image_graphics_item.h"
#include "ui/viewer/zoom_view_label_graphics_item.h"
#include "ui/viewer/zoom_view_progress_bar.h"
#include "ui/widgets/application_stylist.h"

namespace {

// Corners are inclusive, so the width is -1 - 0 + 1 = 0. QRect::contains is false for such a
// rectangle, which makes the first request after it count as a change.
QRect noRect() { return QRect(QPoint(0, 0), QPoint(-1, -1)); }

// An inclusive image rectangle as the area it covers.
QRectF coveredArea(const QRect& r) {
  // Inclusive corners 2 and 5 cover the pixels 2, 3, 4 and 5, hence 5 - 2 + 1 = 4.
  return QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1);
}

// Returns a hidden, empty item owned by the scene; updateSceneItems later supplies its rectangle,
// pen width and visibility. White dashes over a solid black line stay visible on both dark and
// bright images.
QGraphicsRectItem* makeOutline(QGraphicsScene* scene, const QColor& color, bool dashed) {
  auto* item = new QGraphicsRectItem(0, 0, 0, 0);
  QPen pen(color);
  pen.setCapStyle(Qt::FlatCap);
  if (dashed) {
    pen.setStyle(Qt::CustomDashLine);
    // Dash lengths count in pen widths. Once updateSceneItems sets the width to 1 / zoom, each
    // dash and gap stays 5 view pixels long; flat caps keep the dashes from growing into the gaps.
    pen.setDashPattern({5, 5});
  }
  item->setPen(pen);
  item->setBrush(Qt::NoBrush);
  item->hide();
  scene->addItem(item);
  return item;
}

}  // namespace

// The items start without a parent and are attached to the image item by setSrcImage.
PreviewPageView::PreviewPageView(QWidget* parent, bool mainView) : ZoomSelectView(parent, mainView) {
  selectionBox = new HintGraphicsItem(nullptr, scene);
  selectionBox->hide();
  outlineItem = makeOutline(scene, Qt::black, false);
  dashedOutlineItem = makeOutline(scene, Qt::white, true);
  selectionPen.setJoinStyle(Qt::MiterJoin);
  captionItem = new ZoomViewLabelGraphicsItem(nullptr, scene);
  captionItem->hide();

  QColor frame(110, 110, 0), bar(240, 240, 0);
  if (applicationStylist) applicationStylist->previewSelectionColors(frame, bar);
  progressBar->setColors(frame, bar);

  connect(this, &ZoomSelectView::selectionAboutToBeResetOnLeftPress, this,
          &PreviewPageView::onSelectionAboutToBeResetOnLeftPress);
  connect(this, &ZoomSelectView::selectionMoved, this, &PreviewPageView::onSelectionMoved);
}

// The scene owns the items and goes with the base.
PreviewPageView::~PreviewPageView() = default;

const SelectionState* PreviewPageView::stateForSize(int width, int height) const {
  // The first match wins, and one dimension is enough. With limits 8 x 8 and then 100 x 100, a 200
  // x 5 selection gets the first state because 5 is within 8. States must therefore run from small
  // to large, which putSelection also relies on when it reads the front and back.
  for (const SelectionState& state : selectionStates)
    if (state.maxWidth >= width || state.maxHeight >= height) return &state;
  return nullptr;
}

void PreviewPageView::dropOverlay() {
  if (!drawer) return;
  // Clearing previewRect also stops hitTest from reporting the pointer over an overlay. Repainting
  // and syncing are left to the caller.
  drawer->previewRect = noRect();
  drawer->preview = nullptr;
  drawer->previewFreqImage = nullptr;
  drawer->previewSignature = 0;
}

void PreviewPageView::repaintImage() {
  if (imageItem) imageItem->update();
}

// ---- the requested rectangle

QRect PreviewPageView::imageRectFromVisible(const QRectF& r) const {
  const int64_t width = drawer && drawer->source ? drawer->source->width : 0;
  const int64_t height = drawer && drawer->source ? drawer->source->height : 0;
  // For x = 10.6 and width 20.5, left is 10 and right is ceil(31.1) = 32, or 29 in an image 30
  // pixels wide. Without a source the right and bottom become -1.
  const int left = std::max(0, static_cast<int>(r.x()));
  const int top = std::max(0, static_cast<int>(r.y()));
  const int right = static_cast<int>(std::min<double>(std::ceil(r.x() + r.width()), static_cast<double>(width - 1)));
  const int bottom =
      static_cast<int>(std::min<double>(std::ceil(r.y() + r.height()), static_cast<double>(height - 1)));
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool PreviewPageView::requestVisibleAreaPreview(bool force, bool forceSame) {
  if (!drawer) return false;
  const QRect r = imageRectFromVisible(visibleImageRect(8));
  // An identical rectangle is decided by forceSame alone; force matters only for a different one.
  // Without force, a rectangle inside the requested one, as after zooming in, needs no new
  // request.
  if (r == requestedRectValue) {
    if (!forceSame) return false;
    setPreviewRect(r);
    return true;
  }
  if (!force && requestedRectValue.contains(r)) return false;
  setPreviewRect(r);
  return true;
}

void PreviewPageView::setPreviewRect(QRect rect) {
  const QRect old = requestedRectValue;
  requestedRectValue = rect;
  const QRectF outline(rect.left(), rect.top(), rect.right() - rect.left(), rect.bottom() - rect.top());
  outlineItem->setRect(outline);
  dashedOutlineItem->setRect(outline);

  // A selection must match exactly. Without one, a rectangle inside the old one leaves the overlay
  // in place until the new result arrives.
  const bool changed = selectionSet ? old != rect : !old.contains(rect);
  if (changed && drawer) {
    dropOverlay();
    setUseAlt(previewEnabled);
    repaintImage();
    syncDependentViews();
  }
  // Stays set until setPreviewImage accepts a result, so enablePreview can make up for requests
  // that came while the preview was off. It is set before the signal because a directly connected
  // slot may answer, and clear it, before the emit returns.
  previewPending = true;

  // A press that reset the selection may still become a double-click.
  bool delayed = false;
  int remaining = 0;
  if (pressSeen && pressTime.isValid() && !selectionSet) {
    // With an interval of 400 ms and a press 150 ms ago, 250 ms remain and the request goes out
    // marked as delayed.
    remaining = QApplication::doubleClickInterval() -
                static_cast<int>(pressTime.msecsTo(QDateTime::currentDateTime()));
    delayed = remaining > 0;
    if (!delayed) remaining = 0;
  }

  // With the preview off nothing is emitted; the request survives only as previewPending.
  if (previewEnabled) {
    if (mainView) Q_EMIT previewRectChanged(delayed);
    updateSceneItems(false);
  } else if (changed) {
    updateSceneItems(false);
  }

  // Dependent views copy previewDelayed, which hides their progress bar, so they are synced when
  // it flips.
  const bool wasDelayed = previewDelayed;
  previewDelayed = delayed;
  if (delayed && mainView) QTimer::singleShot(remaining, this, &PreviewPageView::onDelayedPreviewRequest);
  if (wasDelayed != delayed) syncDependentViews();
}

void PreviewPageView::onDelayedPreviewRequest() {
  // A double-click or a later undelayed request clears previewDelayed, which turns a timer that is
  // still running into a no-op.
  if (!previewDelayed || !pressTime.isValid()) return;
  const int64_t passed = pressTime.msecsTo(QDateTime::currentDateTime());
  const int interval = QApplication::doubleClickInterval();
  if (passed < interval) {
    // The wall clock lagged the timer: ask again when the interval is over,
    // so that the waiting request is never lost.
    QTimer::singleShot(static_cast<int>(interval - passed), this, &PreviewPageView::onDelayedPreviewRequest);
    return;
  }
  // The interval has passed, so setPreviewRect finds no time remaining and sends the request
  // undelayed instead of starting another wait.
  previewDelayed = false;
  if (!drawer) return;
  if (selectionSet)
    setPreviewRect(selection);
  else
    requestVisibleAreaPreview(true, true);
}

void PreviewPageView::rerequestPreview() {
  // Both flags are true so that an unchanged rectangle is asked for again. The old overlay then
  // stays visible until the new result replaces it.
  if (!drawer) return;
  if (selectionSet)
    setPreviewRect(selection);
  else
    requestVisibleAreaPreview(true, true);
}

// ---- the filtered image

void PreviewPageView::setPreviewImage(QRect rect, const Image* image, const ImageWithLevels* freqImage,
                                      QString caption) {
  if (!drawer) return;
  // A result for a rectangle that is no longer requested, or one arriving while the preview is
  // off, takes the path below and leaves previewPending untouched. A null image for the right
  // rectangle still counts as an answer.
  if (rect == requestedRectValue && previewEnabled) {
    previewPending = false;
    drawer->previewRect = rect;
    drawer->preview = image;
    drawer->previewSignature = image ? image->signature : 0;
    drawer->previewFreqImage = freqImage;
    repaintImage();
    filteredCaption = caption;
    updateSceneItems(false);
    // The pointer may now lie over the overlay without having moved, and the cursor shape depends
    // on that.
    updateCursor(true, cursorScenePos());
    syncDependentViews();
    return;
  }
  dropOverlay();
  setUseAlt(previewEnabled);
  repaintImage();
  syncDependentViews();
  updateSceneItems(false);
}

void PreviewPageView::setFilteredCaption(QString caption) {
  if (caption == filteredCaption) return;
  filteredCaption = caption;
  updateSceneItems(false);
  syncDependentViews();
}

void PreviewPageView::disablePreview() {
  if (!drawer) return;
  // The overlay is only switched off, not dropped, so enablePreview can show it again without a
  // new request if nothing is pending.
  previewEnabled = false;
  setUseAlt(false);
  repaintImage();
  updateSceneItems(true);
  syncDependentViews();
}

void PreviewPageView::enablePreview() {
  if (!drawer) return;
  previewEnabled = true;
  setUseAlt(true);
  repaintImage();
  // The rectangle may have changed while the preview was off, so the request is made now from the
  // current selection or visible area.
  if (previewPending) {
    if (selectionSet)
      setPreviewRect(selection);
    else
      requestVisibleAreaPreview(true, true);
  }
  updateSceneItems(true);
  syncDependentViews();
}

// ---- signals of the selection view

void PreviewPageView::onSelectionAboutToBeResetOnLeftPress() {
  // Starts the double-click wait that setPreviewRect measures. pressSeen lasts until the button is
  // released.
  pressSeen = true;
  pressTime = QDateTime::currentDateTime();
}

void PreviewPageView::onSelectionMoved() {
  if (!mainView) return;
  // Remembered until the left button is released: after this announcement a request must follow
  // even if the rectangle ends up unchanged.
  recalcAnnounced = true;
  Q_EMIT previewWillNeedToBeRecalculated();
}

void PreviewPageView::onSelectionChanged(Bool inProgress) {
  ZoomSelectView::onSelectionChanged(inProgress);
  selectionBox->setVisible(selectionSet);
  selectionBox->setAnchorRect(selection);
  // No request goes out during a drag or while setSrcImage runs, when the scene items are
  // detached. If the selection is gone and a recalculation was announced, forceSame repeats the
  // request for an identical visible area that is still pending.
  if (!installingImage && !inProgress) {
    if (selectionSet)
      setPreviewRect(selection);
    else
      requestVisibleAreaPreview(false, recalcAnnounced && previewPending);
  }
  updateSceneItems(true);
}

void PreviewPageView::onVisibleAreaChanged(Bool inMotion) {
  ZoomSelectView::onVisibleAreaChanged(inMotion);
  if (!drawer) return;
  // With a selection the requested rectangle does not depend on scrolling, so only the scene items
  // need updating.
  if (!selectionSet) {
    if (inMotion) {
      // The filtered overlay steps aside while the user scrolls or pans.
      if (drawer->overlayEnabled && drawer->preview) {
        setUseAlt(false);
        repaintImage();
        syncDependentViews();
      }
    } else if (!requestVisibleAreaPreview(!drawer->preview || previewPending, false)) {
      setUseAlt(previewEnabled);
      repaintImage();
      syncDependentViews();
    }
  }
  updateSceneItems(true);
}

// ---- mouse

void PreviewPageView::handleMousePress(QMouseEvent* event, bool* handled) {
  ZoomSelectView::handleMousePress(event, handled);
  if (*handled) return;
  const bool noPanning = !panning && scrollBarPressCount <= 0;
  // Without a selection, a left press shows the source even when it starts a pan. With one,
  // nothing may be panning, and zone 1 counts only if the selection is editable.
  if (event->button() == Qt::LeftButton && (!selectionSet || (noPanning && (selectionEditable || hitZone != 1)))) {
    // The unfiltered image while the button is held.
    setUseAlt(false);
    repaintImage();
    refreshMouseReadout();
    syncDependentViews();
    updateSceneItems(true);
  } else {
    updateSceneItems(false);
  }
  event->accept();
}

void PreviewPageView::mouseReleaseEvent(QMouseEvent* event) {
  // Read before the base handles the release, since that may end the pan this test is about.
  const bool noPanning = !panning && scrollBarPressCount <= 0;
  if (event->button() == Qt::LeftButton && (!selectionSet || noPanning)) {
    setUseAlt(previewEnabled);
    repaintImage();
    refreshMouseReadout();
    syncDependentViews();
  }
  ZoomSelectView::mouseReleaseEvent(event);
  // Cleared only after the base call, so that a request made during it can still be delayed for a
  // possible double-click. recalcAnnounced is cleared last for the same reason: onSelectionChanged
  // reads it.
  if (pressSeen) {
    pressSeen = false;
    syncDependentViews();
  }
  updateSceneItems(true);
  if (event->button() == Qt::LeftButton) recalcAnnounced = false;
}

void PreviewPageView::mouseDoubleClickEvent(QMouseEvent* event) {
  ZoomSelectView::mouseDoubleClickEvent(event);
  // Cancels the waiting request: onDelayedPreviewRequest returns at once when the flag is clear.
  // It comes after the base call because a request made there could set the flag.
  previewDelayed = false;
}

int PreviewPageView::hitTest(const QPointF& scenePos) {
  const int zone = ZoomSelectView::hitTest(scenePos);
  // Stored as a side effect for cursorForZone, so the hit test has to run before the cursor is
  // chosen.
  pointerOverOverlay = zone == 1 && drawer &&
                       drawer->previewRect.contains(QPoint(roundHalfUp(scenePos.x()), roundHalfUp(scenePos.y())));
  return zone;
}

void PreviewPageView::cursorForZone(int* shape, QString* pixmapName, int* hotX, int* hotY) {
  if ((hitZone == 2 || pointerOverOverlay) && !panKeyHeld && !panning && scrollBarPressCount <= 0 && !dragMoved &&
      previewEnabled) {
    *shape = Qt::PointingHandCursor;
    return;
  }
  ZoomSelectView::cursorForZone(shape, pixmapName, hotX, hotY);
}

// ---- scene items

void PreviewPageView::updateSceneItems(bool withProgress) {
  // Recomputes the items from the current fields, so it can be called after any state change. With
  // withProgress false the progress bar is left as it was.
  const double zoom = currentZoomFactor();
  selectionBox->setScale(zoom);
  const SelectionState* state =
      stateForSize(selection.right() - selection.left() + 1, selection.bottom() - selection.top() + 1);
  const Qt::PenStyle style = state ? static_cast<Qt::PenStyle>(state->penStyle) : Qt::SolidLine;
  const int width = state ? state->penWidth : 1;
  const QColor color = state ? state->penColor : QColor();
  if (style != selectionPen.style() || width != selectionPen.width() || color != selectionPen.color()) {
    selectionPen.setStyle(style);
    selectionPen.setWidth(width);
    selectionPen.setColor(color);
    selectionBox->setPen(selectionPen);
    selectionBox->setOutlineColor(state ? state->outlineColor : QColor());
    selectionBox->setOutlined(state && state->outlined);
  }

  // The outline stays one view pixel wide.
  if (outlineItem->pen().widthF() != 1.0 / zoom) {
    for (QGraphicsRectItem* item : {outlineItem, dashedOutlineItem}) {
      QPen pen = item->pen();
      pen.setWidthF(1.0 / zoom);
      item->setPen(pen);
    }
  }
  const QRect& r = requestedRectValue;
  const QRectF outline(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top());
  outlineItem->setRect(outline);
  dashedOutlineItem->setRect(outline);

  const bool noPanning = !panning && scrollBarPressCount <= 0;
  const QRectF visible = visibleImageRect(0);
  const QRectF requested = coveredArea(r);
  // If the requested area covers everything visible, the outline would lie at or beyond the view's
  // edge, so it is hidden.
  const bool outlined = !selectionSet && noPanning && !dragMoved && !requested.contains(visible);
  outlineItem->setVisible(outlined);
  dashedOutlineItem->setVisible(outlined);

  // The bar shows only while a result is unfinished, and not during a drag, a pan or the
  // double-click wait.
  if (withProgress)
    updateProgressBar(!dragMoved && noPanning && progress != 100 && !previewDelayed && previewEnabled, requested);

  if (!drawer) {
    captionItem->hide();
    return;
  }
  captionItem->setScale(zoom);
  // Anchors the caption at the top right corner of the requested area, pulled into view. With
  // r.right() = 500 and a visible range of 100 to 400, the anchor is at 400.
  captionItem->setAnchor(1, QPointF(std::min<double>(r.right(), visible.left() + visible.width()),
                                    std::max<double>(visible.top(), r.top())));
  // Asked for after scale and anchor are set. The caption is hidden when this room does not fit
  // into the selection or, without one, the requested area.
  const QRectF room = captionItem->largestCaptionRect();
  const bool fits = selectionSet ? coveredArea(selection).contains(room) : requested.contains(room);
  captionItem->setCaption(!drawer->overlayEnabled || !drawer->preview, filteredCaption);
  captionItem->setVisible(!dragMoved && noPanning && fits);
}

void PreviewPageView::updateCaption() {
  ZoomSelectView::updateCaption();
  updateSceneItems(true);
}

void PreviewPageView::pixelValueAt(const QPoint& imagePos, float* r, float* g, float* b, float* a, int* sampleType) {
  ZoomSelectView::pixelValueAt(imagePos, r, g, b, a, sampleType);
  // The readout keeps the source's sample type over the overlay too.
  if (drawer && drawer->source) *sampleType = drawer->source->sampleType;
}

void PreviewPageView::syncStateFrom(ZoomView* source, const DependencyLink& link) {
  auto* other = dynamic_cast<PreviewPageView*>(source);
  if (!other) {
    ZoomSelectView::syncStateFrom(source, link);
    return;
  }
  // Copied before the base call, so that handlers running during it already see the source view's
  // press and delay state.
  pressSeen = other->pressSeen;
  pressTime = other->pressTime;
  previewDelayed = other->previewDelayed;
  ZoomSelectView::syncStateFrom(source, link);
  // Assigned directly instead of through setPreviewRect, which would start a request. Without a
  // synced image the pixel coordinates could belong to another picture.
  if (link.syncImage) requestedRectValue = other->requestedRectValue;
  filteredCaption = other->filteredCaption;
  previewEnabled = other->previewEnabled;
  previewPending = other->previewPending;
  updateSceneItems(true);
}

void PreviewPageView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) {
  // The items leave the old image item before the base may delete it.
  if (imageItem) {
    // Deleting a QGraphicsItem deletes its children too; an item left attached would be destroyed
    // while the pointer here still refers to it.
    selectionBox->setParentItem(nullptr);
    outlineItem->setParentItem(nullptr);
    dashedOutlineItem->setParentItem(nullptr);
    captionItem->setParentItem(nullptr);
    progressBar->setParentItem(nullptr);
    if (!keepItems) requestedRectValue = noRect();
  }
  // The base may change the selection while it swaps images; the flag keeps onSelectionChanged
  // from requesting a preview in that state.
  installingImage = true;
  ZoomSelectView::setSrcImage(image, mask, maskRect, keepItems);
  installingImage = false;
  if (image && imageItem) {
    // Stacking from bottom to top: progress bar, caption, selection box, solid outline, dashes.
    // Without an image the items stay parentless.
    outlineItem->setParentItem(imageItem);
    outlineItem->setZValue(5.0);
    dashedOutlineItem->setParentItem(imageItem);
    dashedOutlineItem->setZValue(5.5);
    selectionBox->setParentItem(imageItem);
    selectionBox->setZValue(4.0);
    progressBar->setParentItem(imageItem);
    progressBar->setZValue(2.0);
    captionItem->setParentItem(imageItem);
    captionItem->setZValue(3.0);
  }
}

QColor PreviewPageView::selectionColor() const { return selectionPen.color(); }

int PreviewPageView::minimumSelectionWidth() {
  // Sizes up to the first state's limit are too small: a maxWidth of 15 gives a minimum of 16.
  // putSelection applies the same rule.
  return selectionStates.empty() ? 1 : selectionStates.front().maxWidth + 1;
}

int PreviewPageView::minimumSelectionHeight() {
  return selectionStates.empty() ? 1 : selectionStates.front().maxHeight + 1;
}

void PreviewPageView::addSelectionState(const SelectionState& state) {
  ZoomSelectView::addSelectionState(state);
  // The current selection may now fall under another state and need a different pen.
  updateSceneItems(false);
}

void PreviewPageView::clearSelectionStates() {
  ZoomSelectView::clearSelectionStates();
  updateSceneItems(false);
}

void PreviewPageView::putSelection(QPoint viewportPos) {
  const QRect old = selectionSet ? selection : noRect();
  const QRectF visible = visibleImageRect(0);
  int w = roundHalfUp(visible.width()), h = roundHalfUp(visible.height());
  QSize smallest = size();
  // Finds the smallest visible area among this view and its dependents, so the new selection can
  // fit into each of them. Width and height are taken over together when either is smaller.
  for (const DependencyLink& link : dependents) {
    ZoomView* other = link.view;
    if (!other || other == this) continue;
    const QRectF seen = other->visibleImageRect(0);
    const int ow = roundHalfUp(seen.width()), oh = roundHalfUp(seen.height());
    if (ow < w || oh < h) {
      w = ow;
      h = oh;
    }
    if (other->width() < smallest.width() || other->height() < smallest.height()) smallest = other->size();
  }
  // No smaller dependent view (a single view or the 2 x 2 layout): half the area.
  if (width() <= smallest.width() + 1 && height() <= smallest.height() + 1) {
    w /= 2;
    h /= 2;
  }
  int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
  if (!selectionStates.empty()) {
    w0 = selectionStates.front().maxWidth;
    h0 = selectionStates.front().maxHeight;
    w1 = selectionStates.back().maxWidth;
    h1 = selectionStates.back().maxHeight;
  }
  // The lower limit wins over the upper one. A single view showing 800 x 600 starts from 400 x
  // 300; with a last state of 500 x 200 that becomes 400 x 200. Without states the limits are 0
  // and the result is 1 x 1.
  int selWidth = std::max(std::min(w, w1), w0 + 1);
  int selHeight = std::max(std::min(h, h1), h0 + 1);
  const int imageWidth = drawer && drawer->source ? static_cast<int>(drawer->source->width) : 0;
  const int imageHeight = drawer && drawer->source ? static_cast<int>(drawer->source->height) : 0;
  // The image size has the last word, even below the minimum selection size.
  if (selWidth >= imageWidth) selWidth = imageWidth;
  if (selHeight >= imageHeight) selHeight = imageHeight;

  const QPointF c = mapToScene(viewportPos);
  const int left = static_cast<int>(c.x() - selWidth / 2);
  const int top = static_cast<int>(c.y() - selHeight / 2);
  // The rectangle as it will be placed, moved inside the image.
  const QRect placed(clampSpan(0, imageWidth, left, selWidth), clampSpan(0, imageHeight, top, selHeight), selWidth,
                     selHeight);
  // Placing the same selection again would only repeat the signal and the preview request.
  if (selectionSet && placed == old) return;
  selection = placed;
  // The drag flags are reset before the signal, because updateSceneItems hides the caption and
  // progress bar while dragMoved is set.
  dragging = dragMoved = creating = false;
  selectionSet = true;
  updateCursor(true, c);
  Q_EMIT selectionChanged(false);
  syncDependentViews();
}
