/*
 * Keeps the level triples in step with the planes: a new or freed image has unset levels, and a
 * copy takes both from its source.
 */
#include "host/task/image_with_levels.h"

#include <algorithm>
#include <iterator>

ImageWithLevels::ImageWithLevels() { clearLevels(); }

// Named with its class because a virtual call made in a destructor does not reach a derived
// override.
ImageWithLevels::~ImageWithLevels() { ImageWithLevels::freeBuffers(); }

void ImageWithLevels::freeBuffers() {
  Image::freeBuffers();
  clearLevels();
}

void ImageWithLevels::clearLevels() {
  std::fill(std::begin(lowLevels), std::end(lowLevels), kLevelNotSet);
  std::fill(std::begin(highLevels), std::end(highLevels), kLevelNotSet);
}

void ImageWithLevels::copyFrom(const ImageWithLevels& other) {
  if (&other == this) return;
  Image::copyFrom(other);
  std::copy(std::begin(other.lowLevels), std::end(other.lowLevels), lowLevels);
  std::copy(std::begin(other.highLevels), std::end(other.highLevels), highLevels);
}

void ImageWithLevels::levels(float* low, float* high) const {
  if (low) std::copy(std::begin(lowLevels), std::end(lowLevels), low);
  if (high) std::copy(std::begin(highLevels), std::end(highLevels), high);
}
