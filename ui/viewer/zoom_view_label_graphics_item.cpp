/*
 * Draws a short caption over an image at a constant screen size while its place follows an image
 * point. The setters store text, corner, anchor and scale; textRect turns them into a box in image
 * units for the scene, and paint works out the same place in device pixels. The two agree only
 * while the stored scale equals the view's zoom, so the scale has to follow each zoom change.
 */
#include "ui/viewer/zoom_view_label_graphics_item.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>
#include <cmath>

#include "ui/viewer/round_half_up.h"

ZoomViewLabelGraphicsItem::ZoomViewLabelGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : QAbstractGraphicsShapeItem(parent) {
  if (scene) scene->addItem(this);
}

QString ZoomViewLabelGraphicsItem::captionText(bool unfiltered, const QString& name) {
  if (unfiltered) return tr("Original");
  if (!name.isEmpty()) return tr("Filtered (") + name + QStringLiteral(")");
  return tr("Filtered");
}

void ZoomViewLabelGraphicsItem::setCaption(bool unfiltered, const QString& name) {
  setText(captionText(unfiltered, name));
}

void ZoomViewLabelGraphicsItem::setText(const QString& value) {
  if (value == text) return;
  // The bounding box is derived from the text, so the scene must be told before the change or it
  // would keep a stale extent.
  prepareGeometryChange();
  text = value;
  update();
}

void ZoomViewLabelGraphicsItem::setAnchor(int newCorner, const QPointF& pos) {
  if (newCorner == corner && std::fabs(pos.x() - anchorPos.x()) <= 1e-12 && std::fabs(pos.y() - anchorPos.y()) <= 1e-12)
    return;
  prepareGeometryChange();
  corner = newCorner;
  anchorPos = pos;
  update();
}

void ZoomViewLabelGraphicsItem::setScale(double value) {
  if (value == scale) return;
  prepareGeometryChange();
  scale = value;
  update();
}

QRectF ZoomViewLabelGraphicsItem::textRect(const QString& value) const {
  const QFontMetrics metrics(font);
  const double s = scale > 0 ? scale : 1.0;
  // Screen pixels divided by the scale give image units. The 16 and 10 cover both sides: 7 or 4
  // pixels of inset plus 1 of halo each. An advance of 84 at scale 2 gives (84 + 16) / 2 = 50.
  const double b = (metrics.horizontalAdvance(value) + 16) / s, d = (metrics.height() + 10) / s;
  const double left = (corner == 1 || corner == 3) ? anchorPos.x() - b : anchorPos.x();
  const double top = (corner == 2 || corner == 3) ? anchorPos.y() - d : anchorPos.y();
  return QRectF(left, top, b, d);
}

QRectF ZoomViewLabelGraphicsItem::boundingRect() const { return textRect(text); }

QRectF ZoomViewLabelGraphicsItem::largestCaptionRect() const {
  return textRect(captionText(true, QString())).united(textRect(captionText(false, QString())));
}

void ZoomViewLabelGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QFontMetrics metrics(font);
  const QTransform world = painter->worldTransform();
  const int x = roundHalfUp(anchorPos.x() * scale + world.dx());
  const int y = roundHalfUp(anchorPos.y() * scale + world.dy());
  const int width = metrics.horizontalAdvance(text);
  const bool right = corner == 1 || corner == 3, bottom = corner == 2 || corner == 3;
  const QPoint at(right ? x - width - 7 : x + 7, bottom ? y - metrics.descent() - 4 : y + metrics.ascent() + 4);
  painter->save();
  // The anchor is already in device pixels, so dropping the transform keeps the text the same size
  // at every zoom.
  painter->resetTransform();
  painter->setFont(font);
  painter->setPen(Qt::black);
  for (int oy = -1; oy <= 1; ++oy)
    for (int ox = -1; ox <= 1; ++ox) painter->drawText(at + QPoint(ox, oy), text);
  painter->setPen(Qt::white);
  painter->drawText(at, text);
  painter->restore();
}
