#pragma once
// Renders any rectangle of a planar engine Image at a zoom scale into a
// 32-bit QImage by nearest-sample resampling with integer error stepping
// (no per-pixel division, no averaging). Handles 8-bit, 16-bit and float
// planes, the 19 channel display modes of ZoomView, a filtered preview laid
// over part of the source, an optional mask blending the preview into the
// source, and per-channel gains and offsets (brightness and the modes'
// tints). Float rows of a draw come from a GrowingMemoryStack that is reused
// from draw to draw. Interface thread only; the images are not owned.
#include <QRect>
#include <cstdint>

#include "ui/viewer/abstract_drawer.h"

class GrowingMemoryStack;
class Image;
class ImageWithLevels;

class BresenhamDrawer : public AbstractDrawer {
 public:
  // A null scratch makes the drawer own a stack of its own.
  BresenhamDrawer(const Image* source, GrowingMemoryStack* scratch);
  ~BresenhamDrawer() override;
  BresenhamDrawer(const BresenhamDrawer&) = delete;
  BresenhamDrawer& operator=(const BresenhamDrawer&) = delete;

  void draw(QImage* target, const QRectF& rect, double scale) override;
  void pixelAt(int column, int row, float* r, float* g, float* b, float* a, int* sampleType) override;

  // The gains and offsets of a channel mode at brightness level 0..100 over
  // this drawer's source and frequency image (ZoomView::updateLevels stores them).
  void computeLevels(int mode, int level, float gains[3], float offsets[3]) const;

  // The part of the source the preview overlay covers in draw and pixelAt:
  // previewRect, narrowed by the mask's rectangle when a mask holds pixels,
  // kept inside the source, the preview and the mask; empty without overlay.
  QRect overlayRegion() const;

  const Image* source;
  const Image* preview = nullptr;
  const ImageWithLevels* freqImage = nullptr;
  const ImageWithLevels* previewFreqImage = nullptr;
  const Image* mask = nullptr;
  QRect maskRect;
  QRect previewRect;
  int channelMode = 0;
  int freqImageMode = 0;
  uint32_t previewSignature = 0;
  float gain[3] = {1.0f, 1.0f, 1.0f};
  float offset[3] = {0.0f, 0.0f, 0.0f};
  bool overlayEnabled = true;
  GrowingMemoryStack* scratch;
  bool ownsScratch;

 private:
  bool maskActive() const;
};
