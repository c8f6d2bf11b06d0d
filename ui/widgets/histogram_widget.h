#pragma once
// A small gauge: one value as a horizontal bar in a caller-chosen colour,
// as long as the value's place between a minimum and a maximum. An optional
// hint (warnings about a measured level) shows as a tool tip when the
// pointer rests on the gauge and at once on a click; a gauge with a hint
// shows the what's-this cursor. Interface thread only.
#include <QColor>
#include <QString>
#include <QWidget>

class HistogramWidget : public QWidget {
  Q_OBJECT

 public:
  explicit HistogramWidget(QWidget* parent);

  // Ignored unless minimum <= value <= maximum, all three finite.
  void setValue(QColor color, double minimum, double maximum, double value);
  // An empty text clears the hint and the what's-this cursor.
  void setHintText(const QString& text);

  QColor barColor() const { return bar; }
  double minimumValue() const { return minimum; }
  double maximumValue() const { return maximum; }
  double currentValue() const { return value; }
  QString hint() const { return hintText; }

 protected:
  bool event(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QColor bar;
  double minimum = 0.0;
  double maximum = 0.0;
  double value = 0.0;
  QString hintText;
};
