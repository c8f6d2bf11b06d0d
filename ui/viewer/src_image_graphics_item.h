#pragma once
// The image item of a ZoomView: renders the view's source image through its drawer.
#include "ui/viewer/own_draw_graphics_item.h"

class BresenhamDrawer;
class QGraphicsScene;

class SrcImageGraphicsItem : public OwnDrawGraphicsItem {
 public:
  // bounds cover the drawer's source; added to scene when given.
  SrcImageGraphicsItem(BresenhamDrawer* drawer, QGraphicsItem* parent, QGraphicsScene* scene);
  void render(QImage* target, const QRectF& rect, double scale) override;

  BresenhamDrawer* drawer;  // not owned
};
