/*
 * Draws progress as two graphics items, a frame and a filled bar stacked one step above it.
 * Geometry and value changes both end in layout(), which sizes the items in scene units from the
 * current scale. Hiding goes through setVisible(), which puts off the hiding of a finished bar
 * with a timer whose tick does the rest.
 */
#include "ui/viewer/zoom_view_progress_bar.h"

#include <QBrush>
#include <QColor>
#include <QGraphicsRectItem>
#include <QPen>

ZoomViewProgressBar::ZoomViewProgressBar(QGraphicsItem* parentItem, QObject* watched)
    : bar(new QGraphicsRectItem(parentItem)), frame(new QGraphicsRectItem(parentItem)) {
  connect(&hideDelayTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
  if (watched) connect(watched, &QObject::destroyed, this, &ZoomViewProgressBar::onParentWidgetDestroyed);
  setZValue(0);
}

ZoomViewProgressBar::~ZoomViewProgressBar() {
  hideDelayTimer.stop();
  delete bar;
  delete frame;
}

void ZoomViewProgressBar::setGeometry(const QRectF& rect, double newScale) {
  // The height of rect is never used; layout() sets its own.
  if (rect == barRect && newScale == scale) return;
  barRect = rect;
  scale = newScale;
  layout();
}

void ZoomViewProgressBar::setValue(double percent) {
  if (percent == value) return;
  value = percent;
  layout();
}

void ZoomViewProgressBar::setColors(const QColor& frameColor, const QColor& barColor) {
  frame->setBrush(QBrush(frameColor));
  frame->setPen(Qt::NoPen);
  bar->setBrush(QBrush(barColor));
  bar->setPen(Qt::NoPen);
}

void ZoomViewProgressBar::setVisible(bool show) {
  // A repeated hide request restarts the 30 ms. A value below 100 skips the delay and hides at
  // once.
  if (!show && bar->isVisible() && value == 100.0) {
    hideDelayTimer.start(30);
    return;
  }
  // A bar shown again outlives a pending delayed hide.
  if (show) hideDelayTimer.stop();
  bar->setVisible(show);
  frame->setVisible(show);
}

void ZoomViewProgressBar::setZValue(double z) {
  frame->setZValue(z);
  bar->setZValue(z + 1);
}

void ZoomViewProgressBar::setParentItem(QGraphicsItem* parent) {
  frame->setParentItem(parent);
  bar->setParentItem(parent);
}

bool ZoomViewProgressBar::isVisible() const { return bar->isVisible(); }

void ZoomViewProgressBar::onHideDelayTimerTick() {
  // The timer repeats by default, so it is stopped by hand. If the value has left 100 meanwhile,
  // the bar stays up until the next setVisible(false).
  hideDelayTimer.stop();
  if (value == 100.0) {
    bar->setVisible(false);
    frame->setVisible(false);
  }
}

void ZoomViewProgressBar::onParentWidgetDestroyed() {
  hideDelayTimer.stop();
  // With the tick disconnected, a timer started later by setVisible() no longer touches the items.
  disconnect(&hideDelayTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
}

void ZoomViewProgressBar::layout() {
  // Dividing by the scale cancels the zoom. At scale 2, width 100 and value 50 the frame is 4 high
  // and the bar is (100 - 1) * 50 / 100 = 49.5 wide and 3 high, inset by 0.5.
  const double s = scale > 0 ? scale : 1.0;
  frame->setRect(barRect.x(), barRect.y(), barRect.width(), 8 / s);
  bar->setRect(barRect.x() + 1 / s, barRect.y() + 1 / s, (barRect.width() - 2 / s) * value / 100.0, 6 / s);
  frame->update();
  bar->update();
}
