/*
 * Scales an offered source into one small image under the lock, asking fit for the size only when
 * the stamps differ or no pixels are held.
 */
#include "host/task/thumbnail.h"

#include <QMutexLocker>
#include <algorithm>

Thumbnail::Thumbnail(QObject* parent) : QObject(parent) {
  sourceStamp.clear();
  imageStamp.clear();
}

Thumbnail::~Thumbnail() = default;

// A 1900 x 1000 source gives 190 * 0.526 = 100, below 140, so it fits to 190 x 100. A 1000 x 2000
// source gives 380, so the height rules: 70 x 140.
ThumbnailSize Thumbnail::fit(int64_t sourceWidth, int64_t sourceHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return {};
  const float r = static_cast<float>(sourceHeight) / static_cast<float>(sourceWidth);
  ThumbnailSize size;
  if (static_cast<float>(kBoxWidth) * r >= static_cast<float>(kBoxHeight)) {
    size.width = static_cast<int64_t>(static_cast<float>(kBoxHeight) / r);
    size.height = kBoxHeight;
  } else {
    size.width = kBoxWidth;
    size.height = static_cast<int64_t>(static_cast<float>(kBoxWidth) * r);
  }
  // A 10000 x 10 source would otherwise get a height of 0.19, cut to 0.
  size.width = std::max<int64_t>(size.width, 1);
  size.height = std::max<int64_t>(size.height, 1);
  return size;
}

void Thumbnail::update(const SourceFileStamp& stamp, const Image& source) {
  QMutexLocker guard(&lock);
  if (&stamp != &sourceStamp) sourceStamp = stamp;
  if (source.hasBuffers) {
    if (image.hasBuffers && sourceStamp == imageStamp) return;
    const ThumbnailSize size = fit(source.width, source.height);
    if (size.width > 0) {
      source.downscaleTo(image, size.width, size.height);
    } else {
      image.freeBuffers();
    }
    imageStamp = sourceStamp;
  } else if (image.hasBuffers) {
    image.freeBuffers();
    imageStamp.clear();
  }
}
