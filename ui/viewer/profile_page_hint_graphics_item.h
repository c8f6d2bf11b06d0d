#pragma once
// The selection item of the noise profile page's view: the frame and hint
// text of HintGraphicsItem plus a bold caption (one or more lines) centred
// above the frame, or below it (and below the hint text) when there is no
// room above in the viewport. The caption is drawn in its colour over a
// one-pixel black outline.
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include "ui/viewer/hint_graphics_item.h"

class QTransform;

class ProfilePageHintGraphicsItem : public HintGraphicsItem {
 public:
  ProfilePageHintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene);
  ~ProfilePageHintGraphicsItem() override;

  // The base's area grown by the room the caption can take above or below.
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  void setCaption(const QColor& color, const QString& text);
  void setCaptionShown(bool shown);
  // Where paint puts the caption block: its top-left in view pixels for a
  // painter whose world translation is (dx, dy) and whose viewport is
  // viewport; maxWidth receives the widest line.
  QPoint captionTopLeft(double dx, double dy, const QRect& viewport, int* maxWidth) const;

  QString hintCaption;
  QColor captionColor;
  bool captionShown = false;
};
