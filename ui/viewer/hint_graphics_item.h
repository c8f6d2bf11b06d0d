#pragma once
// A frame around an image rectangle with an optional multi-line text box
// below it (or above it near the bottom of the viewport). Positions come
// from image pixels; pen widths, margins and text stay constant on screen:
// the owning view hands its zoom factor in as the item's scale.
#include <QAbstractGraphicsShapeItem>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QGraphicsScene;

class HintGraphicsItem : public QAbstractGraphicsShapeItem {
 public:
  HintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  void setAnchorRect(const QRect& rect);
  void setTextVisible(bool visible);
  void setText(const QString& text);
  void setFont(const QFont& font);
  void setTextColor(const QColor& color);
  void setTextBackground(const QBrush& brush);
  void setOutlineColor(const QColor& color);
  void setOutlined(bool on);
  void setScale(double scale);
  // before = -m, after = m with m = pen width (+ 2 when outlined); divided by the scale when scaled.
  void frameMargins(double* before, double* after, bool scaled) const;

  QRect anchorRect{QPoint(0, 0), QPoint(-1, -1)};
  bool textVisible = false;
  QString text;
  QFont font;
  QColor textColor;
  QBrush textBackground;
  QColor outlineColor;
  bool outlined = false;
  double scale = 1.0;
};
