#pragma once
// A thin progress bar over the image: a frame rectangle and a filled bar,
// 8 view pixels high at every zoom. A finished bar that is hidden stays up
// for 30 ms more. The two items belong to the bar object; they live in the
// scene while parented.
#include <QObject>
#include <QRectF>
#include <QTimer>

class QColor;
class QGraphicsItem;
class QGraphicsRectItem;

class ZoomViewProgressBar : public QObject {
  Q_OBJECT

 public:
  // Both items become children of parentItem; watched's destruction stops the delay timer.
  ZoomViewProgressBar(QGraphicsItem* parentItem, QObject* watched);
  ~ZoomViewProgressBar() override;

  void setGeometry(const QRectF& rect, double scale);
  void setValue(double percent);
  void setColors(const QColor& frameColor, const QColor& barColor);
  void setVisible(bool show);
  void setZValue(double z);
  void setParentItem(QGraphicsItem* parent);
  bool isVisible() const;

  QTimer hideDelayTimer;
  QGraphicsRectItem* bar;
  QGraphicsRectItem* frame;
  QRectF barRect;
  double scale = 1.0;
  double value = 0.0;

 private Q_SLOTS:
  void onHideDelayTimerTick();
  void onParentWidgetDestroyed();

 private:
  void layout();
};
