#pragma once
// An Image with two per-plane display-level triples: the black and white
// points the viewer stretches a frequency band image between. -999.0 in
// every element means "not set".
#include "engine/runtime/image.h"

class ImageWithLevels : public Image {
 public:
  static constexpr float kLevelNotSet = -999.0f;

  ImageWithLevels();
  ~ImageWithLevels() override;

  // Frees the planes, then forgets the levels.
  void freeBuffers() override;
  // Planes and levels of other.
  void copyFrom(const ImageWithLevels& other);
  // The two triples into the outputs that are not null.
  void levels(float* low, float* high) const;
  void clearLevels();

  float lowLevels[3];
  float highLevels[3];
};
