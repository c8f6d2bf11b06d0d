/*
 * Holds a range, a value and a hint, and turns them into a painted bar and a tool tip. setValue
 * checks and stores the numbers and schedules a repaint, which computes the bar's length afresh
 * from the current width.
 */
#include "ui/widgets/histogram_widget.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

#include "ui/widgets/application_stylist.h"

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {}

void HistogramWidget::setValue(QColor color, double newMinimum, double newMaximum, double newValue) {
  // NaN passes every comparison below, so non-finite values are refused first.
  if (!std::isfinite(newMinimum) || !std::isfinite(newMaximum) || !std::isfinite(newValue)) return;
  // A refused call leaves the previous gauge standing. Equal limits are accepted, but paintEvent
  // then draws no bar.
  if (newMinimum > newMaximum || newMinimum > newValue || newValue > newMaximum) return;
  bar = color;
  minimum = newMinimum;
  maximum = newMaximum;
  value = newValue;
  update();
}

void HistogramWidget::setHintText(const QString& text) {
  hintText = text;
  if (text.isEmpty())
    unsetCursor();
  else
    setCursor(Qt::WhatsThisCursor);
}

bool HistogramWidget::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && !hintText.isEmpty()) {
    // Passing rect() makes the tip disappear once the pointer leaves the gauge.
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), hintText, this, rect());
    return true;
  }
  return QWidget::event(e);
}

void HistogramWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (hintText.isEmpty()) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  QToolTip::showText(e->globalPos(), hintText, this, rect());
  e->accept();
}

void HistogramWidget::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  const double range = maximum - minimum;
  // Also covers the initial 0 to 0 range and prevents a division by zero.
  if (range <= 0.0) return;
  QPainter painter(this);
  painter.setPen(QPen(colorThemePreference() == 1 ? QColor(0, 0, 0) : QColor(96, 96, 96), 1));
  painter.setBrush(QBrush(bar, Qt::SolidPattern));
  // Rounded down: at width 101, a value of 25 between 0 and 50 gives 100 * 25 / 50 = 50.
  const int t = static_cast<int>((width() - 1) * (value - minimum) / range);
  // t pixels wide and H - 1 high; the outline adds one column and one row.
  painter.drawRect(QRect(QPoint(0, 0), QPoint(t - 1, height() - 2)));
}
