/*
 * Keeps a small floating panel in a left corner of the bound view's parent, sized to the image's
 * aspect ratio. Setting up, binding a view, a new image and a parent resize lead to sizeFromImage,
 * which derives limits and size through fitSize and then calls placeInCorner. Mouse handling
 * classifies the pointer into zone bits, and a press then folds the panel, switches the corner or
 * starts a resize that uses the same limits. The view's navigatorRect mirrors the area the panel
 * covers and is emptied on folding. The posted set-up event has to arrive before the panel fits
 * itself to an image or saves its state.
 */
#include "ui/editor/navigator_side_panel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/runtime/image.h"
#include "ui/dialogs/base_options.h"
#include "ui/dialogs/settings_storage.h"
#include "ui/dialogs/vorn_video_options.h"
#include "host/shell/settings_store.h"
#include "ui/editor/widget_helpers.h"
#include "ui/viewer/round_half_up.h"
#include "ui/viewer/zoom_view.h"
#include "ui/widgets/viewer_frame.h"

namespace {

// Shared by all panels, so an event made by postSetUp is recognised by whichever panel receives
// it.
int setUpEventTypeValue = 0;

// The default of 160 x 120 has a diagonal of exactly 200, so it just meets kSmallestDiagonal.
constexpr int kDefaultWidth = 160;
constexpr int kDefaultHeight = 120;
constexpr int kSmallestLimit = 99;
constexpr double kSmallestDiagonal = 200;
constexpr double kLargestDiagonal = 600;

// Logical size of a pixmap drawn at its own device pixel ratio.
QSize logicalSize(const QPixmap& pixmap) {
  // A pixmap 32 pixels wide at ratio 2 counts as 16. A ratio of 0 or less is taken as 1 to avoid
  // dividing by it.
  const double ratio = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
  return QSize(static_cast<int>(pixmap.width() / ratio), static_cast<int>(pixmap.height() / ratio));
}

}  // namespace

int NavigatorSidePanel::setUpEventType() {
  registerCustomEventType(&setUpEventTypeValue);
  return setUpEventTypeValue;
}

NavigatorSidePanel::NavigatorSidePanel(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint), DPIReady(this) {
  setupUi(this);
  hideTab = DPICapable::pixmap(QStringLiteral("HideNavigatorL.png"));
  moveToTopButton = DPICapable::pixmap(QStringLiteral("MoveNavigatorTL.png"));
  moveToBottomButton = DPICapable::pixmap(QStringLiteral("MoveNavigatorBL.png"));
  // An explicit hide keeps Qt from showing the panel together with its parent. It appears through
  // setUnfolded, sizeFromImage or setUp.
  hide();
  setUpEventType();
  navigatorFrame->installEventFilter(this);
  // Without tracking Qt reports moves only while a button is down, and the hover cursor would not
  // follow the pointer. The frame needs it too because it lies over the panel.
  setMouseTracking(true);
  navigatorFrame->setMouseTracking(true);
}

NavigatorSidePanel::~NavigatorSidePanel() {
  // A panel that never restored its state leaves the stored one alone.
  QSettings* store = userSettings;
  if (setUpDone && store) {
    // Two 16-bit values make the 4 bytes that storedSizeChoice expects when setUp reads them back.
    const int16_t blob[2] = {static_cast<int16_t>(width()), static_cast<int16_t>(height())};
    writeBlobSetting(*store, "NavigatorSidePanel", blob, static_cast<int>(sizeof blob));
    writeBoolSetting(*store, "NavigatorVisible", unfolded);
  }
  zoomViewNavigator->setZoomView(nullptr);
  // The view may outlive the panel, so the covered area is withdrawn. A view that died first has
  // already been cleared by the destroyed handler.
  if (view) view->navigatorRect = QRect();
}

bool NavigatorSidePanel::isBottomPosition() const { return globalOptions && globalOptions->NavigatorPosition == 1; }

// The aspect ratio applies to the inner area, so callers subtract these amounts before scaling and
// add them again afterwards. Side margins of 5 and 5 give an edgeW of 12.
void NavigatorSidePanel::edgeAllowances(int* edgeW, int* edgeH) const {
  const QMargins m = navigatorFrameLayout->contentsMargins();
  *edgeW = m.left() + m.right() + 2;
  *edgeH = m.top() + m.bottom() + 2;
}

// ---- sizes

QSize NavigatorSidePanel::fitSize(int minW, int minH, int edgeW, int edgeH, int maxW, int maxH, double aspect,
                                  double diagonal) {
  // Solves for the inner height from diagonal² = (ih * aspect)² + ih². Aspect 4:3 with diagonal
  // 200 gives 200 / (5/3) = 120, so the inner width is 160 and edges of 12 make the panel 172 x
  // 132.
  const double ih = diagonal / std::sqrt(aspect * aspect + 1);
  int w = roundHalfUp(ih * aspect + edgeW);
  int h;
  if (w < minW) {
    h = roundHalfUp(ih + edgeH);
    // An inner width of 0 (an extremely tall frame) cannot be scaled up: the size stays.
    if (w - edgeW != 0) {
      // The product is formed in 64 bits because a very tall frame could overflow int. The whole
      // height, edge included, is scaled by the ratio of the inner widths.
      h = static_cast<int>(static_cast<int64_t>(minW - edgeW) * h / (w - edgeW));
      w = minW;
    }
  } else {
    h = roundHalfUp(ih + edgeH);
  }
  // The upper limit is raised to the lower one when the parent is small, so the two cannot
  // contradict each other.
  const int largestH = std::max(minH, maxH);
  if (h < minH) {
    // Likewise an inner height of 0 (an extremely wide frame).
    if (h - edgeH != 0) {
      w = static_cast<int>(static_cast<int64_t>(minH - edgeH) * w / (h - edgeH));
      h = minH;
    }
  } else if (h > largestH) {
    h = largestH;
    // The other side is recomputed from the inner area to keep the aspect. With 4:3, edges of 12
    // and a largest height of 100, the width is 12 + 88 * 4/3, cut to 129.
    w = static_cast<int>(edgeW + (largestH - edgeH) * aspect);
  }
  // The width limit comes last and therefore wins. It can pull the height below minH.
  const int largestW = std::max(minW, maxW);
  if (w > largestW) {
    w = largestW;
    h = static_cast<int>(edgeH + (largestW - edgeW) / aspect);
  }
  // Edges larger than the limits could give a negative side, which is cut to 0.
  return QSize(std::max(w, 0), std::max(h, 0));
}

QSize NavigatorSidePanel::storedSizeChoice(int byteCount, int width, int height, bool commandKeyHeld) {
  const QSize fallback(kDefaultWidth, kDefaultHeight);
  if (byteCount != 4) return fallback;
  if (commandKeyHeld || width < 0 || height < 0) return fallback;
  // The fraction is dropped before comparing, so a diagonal of 600.9 still counts as 600. A stored
  // 300 x 200 gives 360 and is kept, while 800 x 600 gives 1000 and becomes 480 x 360.
  const int diagonal = static_cast<int>(std::sqrt(double(width) * width + double(height) * height));
  if (diagonal < kSmallestDiagonal) return fallback;
  if (diagonal <= kLargestDiagonal) return QSize(width, height);
  return QSize(480, 360);
}

void NavigatorSidePanel::placeInCorner(int w, int h) {
  const int parentHeight = parentWidget() ? parentWidget()->height() : 0;
  // In a parent 800 high, a panel 200 high goes to y = 800 - 200 - 25 = 575 in the bottom position
  // and to y = 0 in the top one.
  setGeometry(0, isBottomPosition() ? parentHeight - h - kCornerMargin : 0, w, h);
  // A hidden panel covers nothing, so its rectangle is not published here. Callers that show the
  // panel afterwards publish it themselves.
  if (!isHidden() && view) view->navigatorRect = geometry();
}

// w and h are the wanted outer size. Their inner diagonal is preserved while the aspect changes,
// so a new image alters the panel's shape but roughly keeps its scale.
void NavigatorSidePanel::sizeFromImage(const Image* image, int w, int h) {
  // Hidden while limits and geometry change. It is shown again at the end only when unfolded with
  // a usable image, and unfolded itself stays as it was.
  hide();
  QSize size(w, h);
  // Before setUp has run, or without an image, the limits and the aspect stay untouched and the
  // panel is merely placed.
  const bool fitted = setUpDone && image && image->width > 0 && image->height > 0;
  if (fitted) {
    int edgeW, edgeH;
    edgeAllowances(&edgeW, &edgeH);
    aspect = static_cast<double>(image->width) / static_cast<double>(image->height);
    const int parentWidth = parentWidget() ? parentWidget()->width() : 0;
    const int parentHeight = parentWidget() ? parentWidget()->height() : 0;
    // At most half the parent in each direction, less the corner margin in height. A parent of
    // 1000 x 800 allows 500 x 375. mouseMoveEvent applies the same limits.
    const int maxW = parentWidth / 2, maxH = parentHeight / 2 - kCornerMargin;
    minimumSizeValue =
        fitSize(kSmallestLimit, kSmallestLimit, edgeW, edgeH, maxW, maxH, aspect, kSmallestDiagonal);
    maximumSizeValue = fitSize(kSmallestLimit, kSmallestLimit, edgeW, edgeH, maxW, maxH, aspect, kLargestDiagonal);
    setMinimumSize(minimumSizeValue);
    setMaximumSize(maximumSizeValue);
    const double diagonal =
        std::max(kSmallestDiagonal, std::sqrt(double(w - edgeW) * (w - edgeW) + double(h - edgeH) * (h - edgeH)));
    size = fitSize(kSmallestLimit, kSmallestLimit, edgeW, edgeH, maxW, maxH, aspect, diagonal);
  }
  placeInCorner(size.width(), size.height());
  if (unfolded && fitted) {
    show();
    if (view) view->navigatorRect = geometry();
  }
}

// ---- binding and folding

void NavigatorSidePanel::setZoomView(ZoomView* newView) {
  // Detached first so that the panel no longer belongs to the old page. Changing the parent also
  // hides a widget in Qt, and sizeFromImage below decides whether it reappears.
  setParent(nullptr);
  hide();
  if (view) {
    if (auto* frame = qobject_cast<ViewerFrame*>(view->parentWidget()))
      disconnect(frame, &ViewerFrame::resized, this, &NavigatorSidePanel::onParentWidgetResized);
    disconnect(view, &ZoomView::srcImageChanged, this, &NavigatorSidePanel::onZoomViewSrcImageChanged);
    disconnect(view, &ZoomView::visibleAreaChanged, this, &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
    // Removes the lambda connected below, which has no slot name to disconnect by.
    disconnect(view, &QObject::destroyed, this, nullptr);
    view = nullptr;
  }
  if (!newView) {
    zoomViewNavigator->setZoomView(nullptr);
    return;
  }
  view = newView;
  setParent(newView->parentWidget());
  hide();
  zoomViewNavigator->setZoomView(newView);
  placeInCorner(width(), height());
  if (auto* frame = qobject_cast<ViewerFrame*>(newView->parentWidget()))
    connect(frame, &ViewerFrame::resized, this, &NavigatorSidePanel::onParentWidgetResized);
  connect(newView, &ZoomView::srcImageChanged, this, &NavigatorSidePanel::onZoomViewSrcImageChanged);
  connect(newView, &ZoomView::visibleAreaChanged, this, &NavigatorSidePanel::onZoomViewVisibleAreaChanged);
  // A page that deletes its view first leaves the panel without one.
  connect(newView, &QObject::destroyed, this, [this](QObject* gone) {
    // The signal comes from the QObject destructor, when the ZoomView part is already gone, so the
    // pointer is compared and not used. The comparison also ignores a view that has since been
    // replaced.
    if (gone == view) view = nullptr;
  });
  sizeFromImage(newView->srcImage(), width(), height());
  newView->navigatorRect = unfolded && newView->srcImage() ? geometry() : QRect();
}

void NavigatorSidePanel::setUnfolded(bool on) {
  if (on == unfolded) return;
  // Unfolding without an image leaves the panel hidden but still records the state below, so
  // sizeFromImage shows it when an image arrives.
  if (on && view && view->srcImage()) {
    show();
    view->navigatorRect = geometry();
  } else {
    if (view) view->navigatorRect = QRect();
    hide();
  }
  // Set before the signal, so that receivers reading isUnfolded() get the new state.
  unfolded = on;
  Q_EMIT unfoldStateChanged();
}

void NavigatorSidePanel::postSetUp(QObject* panel) {
  // The event queue takes ownership of the event. Delivery waits for the event loop, so setUp runs
  // after the caller's current work.
  if (panel) QCoreApplication::postEvent(panel, new QEvent(static_cast<QEvent::Type>(setUpEventType())));
}

void NavigatorSidePanel::setUp() {
  // Must come first, because sizeFromImage fits the size only when this is set.
  setUpDone = true;
  QSettings* store = userSettings;
  // The buffer is twice as large as the value the destructor writes, while storedSizeChoice
  // accepts a count of exactly 4.
  int16_t blob[4] = {};
  const int count = store ? readBlobSetting(*store, "NavigatorSidePanel", blob, static_cast<int>(sizeof blob)) : 0;
  const QSize size = storedSizeChoice(count, blob[0], blob[1], isCommandKeyPressed());
  if (view)
    sizeFromImage(view->srcImage(), size.width(), size.height());
  else
    placeInCorner(size.width(), size.height());
  // Follows the sizing, so the panel unfolds with its restored size and position.
  if (store && readBoolSetting(*store, "NavigatorVisible", false)) setUnfolded(true);
  if (!unfolded) {
    // Showing makes Qt polish the widget and activate its layout, even though it is hidden again
    // at once.
    show();
    hide();
  }
}

// ---- slots

void NavigatorSidePanel::onUnfoldButtonClicked() { setUnfolded(!unfolded); }

void NavigatorSidePanel::onZoomViewSrcImageChanged(const Image* image) { sizeFromImage(image, width(), height()); }

// The size stays. Placing the panel again refreshes the view's navigatorRect.
void NavigatorSidePanel::onZoomViewVisibleAreaChanged(Bool) { placeInCorner(width(), height()); }

void NavigatorSidePanel::onParentWidgetResized() {
  if (view)
    sizeFromImage(view->srcImage(), width(), height());
  else
    placeInCorner(width(), height());
}

// ---- events

bool NavigatorSidePanel::event(QEvent* event) {
  if (event->type() == setUpEventType()) {
    // A second set-up event is swallowed without restoring the stored size over the current one.
    if (!setUpDone) setUp();
    return true;
  }
  return QWidget::event(event);
}

bool NavigatorSidePanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == navigatorFrame && event->type() == QEvent::Paint) {
    paintFrame();
    // Returning true keeps the frame's own paint handler from drawing over this picture. Painting
    // happens inside the frame's paint event, as QPainter on a widget requires.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Used for both drawing and hit testing, so the picture and its sensitive area stay together. With
// a height of 200 and a 16-pixel button the lower one starts at y = 183.
QRect NavigatorSidePanel::moveButtonRect() const {
  if (isBottomPosition()) return QRect(QPoint(1, 1), logicalSize(moveToTopButton));
  const QSize size = logicalSize(moveToBottomButton);
  return QRect(QPoint(1, height() - size.height() - 1), size);
}

void NavigatorSidePanel::paintFrame() {
  QPainter painter(navigatorFrame);
  QStyleOptionFrame option;
  option.initFrom(navigatorFrame);
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.frameShape = QFrame::Panel;
  style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, navigatorFrame);
  const QSize tab = logicalSize(hideTab);
  painter.drawPixmap(1, static_cast<int>(height() * 0.5 - tab.height() * 0.5 + 0.5), hideTab);
  painter.drawPixmap(moveButtonRect().topLeft(), isBottomPosition() ? moveToTopButton : moveToBottomButton);
}

// Edge bits add up at the corners, for example top and right give 1 | 4 = 5, and the interior
// gives 0. The button is tested first because it lies within the corner and would otherwise count
// as an edge.
void NavigatorSidePanel::computeZone(const QPointF& pos) {
  zone = 0;
  const QPoint p = roundedPos(pos);
  if (moveButtonRect().contains(p)) {
    zone = isBottomPosition() ? zMoveToTopButton : zMoveToBottomButton;
    return;
  }
  const QMargins m = navigatorFrameLayout->contentsMargins();
  if (p.x() > width() - m.right()) zone |= zRightEdge;
  if (p.y() > height() - m.bottom()) zone |= zBottomEdge;
  if (p.x() <= m.left()) zone |= zLeftEdge;
  if (p.y() <= m.top()) zone |= zTopEdge;
}

// Exact comparisons give a resize cursor just to the edges away from the parent's corner: top and
// right in the bottom position, right and bottom in the top one.
void NavigatorSidePanel::updateCursor() {
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (isBottomPosition()) {
    if (zone == (zTopEdge | zRightEdge))
      shape = Qt::SizeBDiagCursor;
    else if (zone == zRightEdge)
      shape = Qt::SizeHorCursor;
    else if (zone == zTopEdge)
      shape = Qt::SizeVerCursor;
  } else {
    if (zone == (zRightEdge | zBottomEdge))
      shape = Qt::SizeFDiagCursor;
    else if (zone == zRightEdge)
      shape = Qt::SizeHorCursor;
    else if (zone == zBottomEdge)
      shape = Qt::SizeVerCursor;
  }
  setCursor(shape);
}

void NavigatorSidePanel::mousePressEvent(QMouseEvent* event) {
  // The zone is frozen during a drag, so the edge that was grabbed keeps control even when the
  // pointer leaves it.
  if (!dragging) {
    computeZone(event->localPos());
    updateCursor();
  }
  if (!(event->buttons() & Qt::LeftButton)) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // Equality, not a bit test: a press on the left edge folds the panel, but one in a left corner,
  // where two bits are set, starts a drag.
  if (zone == zLeftEdge) {
    setUnfolded(!unfolded);
  } else if (zone == zMoveToBottomButton || zone == zMoveToTopButton) {
    if (globalOptions) globalOptions->NavigatorPosition = zone == zMoveToBottomButton ? 1 : 0;
    // Runs after the option is changed, since placeInCorner reads the position from it. The frame
    // is then repainted with the other button.
    placeInCorner(width(), height());
    navigatorFrame->update();
    Q_EMIT positionChanged();
  } else {
    dragging = true;
    // Screen coordinates are used because the panel moves under the pointer when its top edge is
    // dragged. Each move is measured from this start, so rounding does not accumulate.
    dragStart = roundedPos(event->screenPos());
    dragStartSize = size();
  }
}

void NavigatorSidePanel::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) {
    computeZone(event->localPos());
    updateCursor();
    QWidget::mouseMoveEvent(event);
    return;
  }
  if (!(event->buttons() & Qt::LeftButton)) return;
  event->accept();
  int edgeW, edgeH;
  edgeAllowances(&edgeW, &edgeH);
  const QPoint mouse = roundedPos(event->screenPos());
  // Dragging outwards counts as positive on either side, and an edge that was not grabbed
  // contributes 0.
  const int dx = (zone & zRightEdge) ? mouse.x() - dragStart.x() : ((zone & zLeftEdge) ? dragStart.x() - mouse.x() : 0);
  const int dy = (zone & zTopEdge) ? dragStart.y() - mouse.y() : ((zone & zBottomEdge) ? mouse.y() - dragStart.y() : 0);
  const double a = aspect > 0 ? aspect : 1.0;
  // Two candidate sizes, each with one side following the mouse and the other derived from the
  // aspect. With 4:3, edges of 12 and a start of 172 x 132, moving right by 40 gives a
  // width-driven 212 x 162.
  const int heightDrivenH = dragStartSize.height() + dy;
  const int heightDrivenW = static_cast<int>(edgeW + (heightDrivenH - edgeH) * a);
  const int widthDrivenW = dragStartSize.width() + dx;
  const int widthDrivenH = static_cast<int>(edgeH + (widthDrivenW - edgeW) / a);
  int w, h;
  if (zone == zTopEdge || zone == zBottomEdge) {
    w = heightDrivenW;
    h = heightDrivenH;
  } else if (zone == zLeftEdge || zone == zRightEdge) {
    w = widthDrivenW;
    h = widthDrivenH;
  } else {
    // At a corner the candidate with the longer diagonal wins, so the stronger outward movement
    // leads.
    const double byHeight = double(heightDrivenW) * heightDrivenW + double(heightDrivenH) * heightDrivenH;
    const double byWidth = double(widthDrivenW) * widthDrivenW + double(widthDrivenH) * widthDrivenH;
    if (byWidth > byHeight) {
      w = widthDrivenW;
      h = widthDrivenH;
    } else {
      w = heightDrivenW;
      h = heightDrivenH;
    }
  }
  const int parentWidth = parentWidget() ? parentWidget()->width() : 0;
  const int parentHeight = parentWidget() ? parentWidget()->height() : 0;
  // std::clamp needs an upper bound not below the lower one, which the std::max ensures.
  h = std::clamp(h, minimumHeight(), std::max(minimumHeight(), maximumHeight()));
  const int heightLimit = parentHeight / 2 - kCornerMargin;
  if (h > heightLimit) {
    h = heightLimit;
    w = static_cast<int>(edgeW + (heightLimit - edgeH) * a);
  } else {
    w = std::clamp(w, minimumWidth(), std::max(minimumWidth(), maximumWidth()));
  }
  // Applied after the height limit, so the final width fits half the parent, and the height
  // follows it to keep the aspect.
  const int widthLimit = parentWidth / 2;
  if (w > widthLimit) {
    w = widthLimit;
    h = static_cast<int>(edgeH + (widthLimit - edgeW) / a);
  }
  if (QSize(w, h) != size()) placeInCorner(w, h);
}

void NavigatorSidePanel::mouseReleaseEvent(QMouseEvent* event) {
  dragging = false;
  // The panel's edges may have moved during the drag, so the zone is worked out again for the new
  // size.
  computeZone(event->localPos());
  updateCursor();
  event->accept();
}
