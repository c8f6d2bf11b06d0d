#pragma once
// A caption pinned by one of its corners to an image point, drawn in white
// with a one-pixel black halo at a constant size on screen.
#include <QAbstractGraphicsShapeItem>
#include <QCoreApplication>
#include <QFont>
#include <QPointF>
#include <QString>

class QGraphicsScene;

class ZoomViewLabelGraphicsItem : public QAbstractGraphicsShapeItem {
  Q_DECLARE_TR_FUNCTIONS(ZoomViewLabelGraphicsItem)

 public:
  ZoomViewLabelGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // "Original" when unfiltered, else "Filtered (name)" or "Filtered".
  static QString captionText(bool unfiltered, const QString& name);
  void setCaption(bool unfiltered, const QString& name);
  void setText(const QString& value);
  // corner: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right of the caption at pos.
  void setAnchor(int corner, const QPointF& pos);
  void setScale(double value);
  // The caption's box for a text, in image pixels.
  QRectF textRect(const QString& value) const;
  // The union of the boxes of "Original" and "Filtered".
  QRectF largestCaptionRect() const;

  QString text;
  QPointF anchorPos{0, 0};
  QFont font;
  int corner = 0;
  double scale = 1.0;
};
