/*
 * Keeps one box item in step with the selection that ZoomSelectView maintains. Each
 * selectionChanged signal reaches onSelectionChanged, which places the box and lets
 * applySelectionPens choose its look from the size, the states and the marker. Hint and caption
 * calls go straight to the same box. The box and the progress bar are children of the current
 * image item, so setSrcImage detaches them before the base swaps images and attaches them again
 * afterwards. A double-click ends in putSelection, which places a whole selection at once.
 */
#include "ui/viewer/profile_page_view.h"

#include <algorithm>
#include <cmath>

#include "engine/runtime/image.h"
#include "ui/viewer/bresenham_drawer.h"
#include "ui/viewer/profile_page_hint_graphics_item.h"
#include "ui/viewer/src_image_graphics_item.h"
#include "ui/viewer/zoom_view_progress_bar.h"
#include "ui/widgets/application_stylist.h"

namespace {
// Half-transparent red, the frame colour when the marker is off and no state fits the size.
const QColor kUnmarkedFrame(255, 15, 15, 127);
}  // namespace

ProfilePageView::ProfilePageView(QWidget* parent, bool mainView) : ZoomSelectView(parent, mainView) {
  boxPen.setJoinStyle(Qt::MiterJoin);
  outlinePen.setWidth(1);
  outlinePen.setCosmetic(true);
  // The box starts without a parent and hidden. setSrcImage hangs it under the image item, and the
  // first selection makes it visible.
  selectionBox = new ProfilePageHintGraphicsItem(nullptr, scene);
  selectionBox->hide();
  selectionBox->setPen(boxPen);
  selectionBox->setBrush(boxBrush);
  QFont font = selectionBox->font;
  font.setPixelSize(11);
  selectionBox->setFont(font);

  QColor frame(0, 110, 110), bar(0, 240, 240);
  if (applicationStylist) applicationStylist->profileSelectionColors(frame, bar);
  progressBar->setColors(frame, bar);
}

// The scene owns the box and goes with the base.
ProfilePageView::~ProfilePageView() = default;

void ProfilePageView::showHint(QColor textColor, QColor backgroundColor, QString text) {
  selectionBox->setText(text);
  selectionBox->setTextColor(textColor);
  selectionBox->setTextBackground(QBrush(backgroundColor));
  selectionBox->setTextVisible(true);
}

void ProfilePageView::hideHint() { selectionBox->setTextVisible(false); }

void ProfilePageView::setHintAnchor(QColor color, QString text) { selectionBox->setCaption(color, text); }

void ProfilePageView::clearHintAnchor() { selectionBox->setCaptionShown(false); }

void ProfilePageView::setPrimarySelectionColor(QColor color) {
  primarySelectionColor = color;
  applySelectionPens();
}

void ProfilePageView::setSecondarySelectionColor(QColor color) {
  secondarySelectionColor = color;
  applySelectionPens();
}

const SelectionState* ProfilePageView::stateForSize(int width, int height) const {
  // One fitting side is enough. With states of 100x100 and 200x200, a 150x90 selection takes the
  // first because 100 >= 90, so the order of the list matters.
  for (const SelectionState& state : selectionStates)
    if (state.maxWidth >= width || state.maxHeight >= height) return &state;
  return nullptr;
}

void ProfilePageView::applySelectionPens() {
  // QRect edges are inclusive, hence the + 1. An empty selection gives 0.
  const int w = selection.right() - selection.left() + 1, h = selection.bottom() - selection.top() + 1;
  const bool marked = selectionMarker;
  const SelectionState* state = stateForSize(w, h);
  const Qt::PenStyle style = state ? static_cast<Qt::PenStyle>(state->penStyle) : Qt::SolidLine;
  const int width = state ? state->penWidth : 1;
  // The marker replaces the colour alone; style and width still come from the state.
  const QColor color = marked ? primarySelectionColor : (state ? state->penColor : kUnmarkedFrame);
  // Only the frame pen decides whether anything changes.
  if (boxPen.style() == style && boxPen.width() == width && boxPen.color() == color) return;
  boxPen.setStyle(style);
  boxPen.setWidth(width);
  boxPen.setColor(color);
  if (state && state->outlined) {
    outlinePen.setStyle(Qt::SolidLine);
    outlinePen.setColor(marked ? secondarySelectionColor : state->outlineColor);
  } else {
    outlinePen.setStyle(Qt::NoPen);
  }
  selectionBox->setPen(boxPen);
  selectionBox->setOutlineColor(outlinePen.color());
  selectionBox->setOutlined(outlinePen.style() != Qt::NoPen);
}

void ProfilePageView::onSelectionChanged(Bool inProgress) {
  // The base runs first because it may centre the view and pass the state on; the pens come last
  // because they depend on the new rectangle.
  ZoomSelectView::onSelectionChanged(inProgress);
  selectionBox->setVisible(selectionSet);
  selectionBox->setAnchorRect(selection);
  applySelectionPens();
}

void ProfilePageView::addSelectionState(const SelectionState& state) {
  ZoomSelectView::addSelectionState(state);
  applySelectionPens();
}

void ProfilePageView::clearSelectionStates() {
  ZoomSelectView::clearSelectionStates();
  applySelectionPens();
}

void ProfilePageView::updateSceneItems(bool withProgress) {
  if (!withProgress) return;
  // The bar stays away while the user pans or holds a scroll bar, and once progress reaches 100.
  updateProgressBar(!panning && scrollBarPressCount <= 0 && progress != 100, visibleImageRect(0));
}

void ProfilePageView::updateCaption() {
  ZoomSelectView::updateCaption();
  selectionBox->setScale(currentZoomFactor());
  updateSceneItems(true);
}

void ProfilePageView::syncStateFrom(ZoomView* source, const DependencyLink& link) {
  ZoomSelectView::syncStateFrom(source, link);
  updateSceneItems(true);
}

void ProfilePageView::setSrcImage(const Image* image, const Image* mask, const QRect& maskRect, bool keepItems) {
  // The box and the bar leave the old image item before the base may delete it.
  if (imageItem) {
    selectionBox->setParentItem(nullptr);
    progressBar->setParentItem(nullptr);
  }
  ZoomSelectView::setSrcImage(image, mask, maskRect, keepItems);
  if (image && imageItem) {
    selectionBox->setParentItem(imageItem);
    // The box lies above the progress bar, 4 against 2, so the bar does not cover the frame or the
    // hint.
    selectionBox->setZValue(4.0);
    progressBar->setParentItem(imageItem);
    progressBar->setZValue(2.0);
  }
  updateSceneItems(true);
}

QColor ProfilePageView::selectionColor() const { return boxPen.color(); }

void ProfilePageView::putSelection(QPoint viewportPos) {
  int w = 0, h = 0;
  // Both sides must be set. The default of -1 by -1 falls through to the last state's maximum, or
  // to 0x0 when there are no states.
  if (putSelectionSize.width() > 0 && putSelectionSize.height() > 0) {
    w = putSelectionSize.width();
    h = putSelectionSize.height();
  } else {
    lastStateMaxSize(&w, &h);
  }
  const int imageWidth = drawer && drawer->source ? static_cast<int>(drawer->source->width) : 0;
  const int imageHeight = drawer && drawer->source ? static_cast<int>(drawer->source->height) : 0;
  const QPointF c = mapToScene(viewportPos);
  // Half the size is taken off so that the pointer ends up in the middle: at x 200 a width of 101
  // starts at 150.
  const int left = static_cast<int>(c.x() - w / 2);
  const int top = static_cast<int>(c.y() - h / 2);
  // clampSpan needs a size no larger than the image, so the size is cut first. In an image 640
  // wide, a width of 128 starting at 600 then moves back to 512.
  if (w >= imageWidth) w = imageWidth;
  if (h >= imageHeight) h = imageHeight;
  selection = QRect(clampSpan(0, imageWidth, left, w), clampSpan(0, imageHeight, top, h), w, h);
  // Any edit under way ends here, so the button release that follows has nothing to finish.
  dragging = dragMoved = creating = false;
  selectionSet = true;
  updateCursor(true, c);
  Q_EMIT selectionChanged(false);
  syncDependentViews();
  // The size readout shows the placed selection at once, as for one set in code.
  refreshMouseReadout();
}
