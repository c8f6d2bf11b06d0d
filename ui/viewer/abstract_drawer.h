#pragma once
// Base of the objects that render a source image into view pixels.
#include <QRectF>

class QImage;

class AbstractDrawer {
 public:
  virtual ~AbstractDrawer() = default;
  // Renders rect (source pixels) at scale into target.
  virtual void draw(QImage* target, const QRectF& rect, double scale) = 0;
  // Channel values (0..255 scale) at a source pixel and the sample type they come from.
  virtual void pixelAt(int column, int row, float* r, float* g, float* b, float* a, int* sampleType) = 0;
};
