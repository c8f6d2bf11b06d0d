/*
 * Passes each render request for the image item on to the view's drawer and takes the item's
 * bounds from the source size.
 */
#include "ui/viewer/src_image_graphics_item.h"

#include <QGraphicsScene>

#include "engine/runtime/image.h"
#include "ui/viewer/bresenham_drawer.h"

SrcImageGraphicsItem::SrcImageGraphicsItem(BresenhamDrawer* drawer, QGraphicsItem* parent, QGraphicsScene* scene)
    : OwnDrawGraphicsItem(parent), drawer(drawer) {
  // Qt then fills in the exact exposed area for painting instead of the whole bounding rectangle.
  setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true);
  if (scene) scene->addItem(this);
  if (drawer && drawer->source)
    bounds = QRectF(0, 0, static_cast<double>(drawer->source->width), static_cast<double>(drawer->source->height));
}

void SrcImageGraphicsItem::render(QImage* target, const QRectF& rect, double scale) {
  if (drawer) drawer->draw(target, rect, scale);
}
