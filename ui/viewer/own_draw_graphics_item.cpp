/*
 * Paints the exposed part of an item by having render() fill an image of exactly the view pixels
 * it covers. The exposed rectangle is clipped, mapped and rounded, and the image is then drawn
 * with the transform reset, so one image pixel lands on one view pixel.
 */
#include "ui/viewer/own_draw_graphics_item.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>

#include "ui/viewer/round_half_up.h"

void OwnDrawGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
  const QRectF exposed = option->exposedRect;
  // One unit of margin covers rounding at the edges. The clip starts at 0, so bounds is expected
  // to begin at the origin.
  const double left = std::max(exposed.x() - 1.0, 0.0);
  const double top = std::max(exposed.y() - 1.0, 0.0);
  const double right = std::min(exposed.x() + exposed.width() + 1.0, bounds.right());
  const double bottom = std::min(exposed.y() + exposed.height() + 1.0, bounds.bottom());
  if (right <= left || bottom <= top) return;
  const QTransform world = painter->worldTransform();
  const QPointF topLeft = world.map(QPointF(left, top)), bottomRight = world.map(QPointF(right, bottom));
  const int dl = roundHalfUp(topLeft.x()), dt = roundHalfUp(topLeft.y());
  const int dr = roundHalfUp(bottomRight.x()), db = roundHalfUp(bottomRight.y());
  if (dr <= dl || db <= dt) return;
  QImage image(dr - dl, db - dt, QImage::Format_RGB32);
  if (image.isNull()) return;
  render(&image, QRectF(left, top, right - left, bottom - top), world.m11());
  painter->save();
  painter->resetTransform();
  painter->drawImage(QRect(dl, dt, image.width(), image.height()), image, image.rect());
  painter->restore();
}
