#pragma once
// A scene item that paints only the exposed part of itself, at view
// resolution, through render(); nothing is scaled by the painter.
#include <QGraphicsItem>
#include <QRectF>

class QImage;

class OwnDrawGraphicsItem : public QGraphicsItem {
 public:
  explicit OwnDrawGraphicsItem(QGraphicsItem* parent = nullptr) : QGraphicsItem(parent) {}

  QRectF boundingRect() const override { return bounds; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  // Renders rect (item coordinates) at scale into target, which is in view pixels.
  virtual void render(QImage* target, const QRectF& rect, double scale) = 0;

  QRectF bounds;
};
