/*
 * Serves images stored in strips, taking the strip count and scanline size from the directory and
 * keeping them as signed 32-bit numbers.
 */
#include "engine/tiff/tiff_strip_image.h"

#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"

#include <limits>

namespace {

// 2147483647 passes; 2147483648 raises error 1, where the bare cast would turn it negative.
int32_t narrowSize(uint32_t value, const char* what) {
  if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw TiffError(1, formatTiffMessage("%s too large: %lu", what, static_cast<unsigned long>(value)));
  }
  return static_cast<int32_t>(value);
}

}  // namespace

TiffStripImage::TiffStripImage(TiffDirectory* directory, TiffIO* io) : TiffImage(directory, io, false) {
  stripsPerPlane_ = narrowSize(directory->numberOfStrips(), "Strip count");
  unitSize_ = narrowSize(directory->scanlineSize(), "Scanline size");
  // -1 matches no strip index, so no strip counts as loaded yet.
  loadedStrip_ = -1;
}

void TiffStripImage::computeUnitSize() { unitSize_ = narrowSize(scanlineSize(), "Scanline size"); }

uint32_t TiffStripImage::scanlineSize() const { return directory_->scanlineSize(); }

uint32_t TiffStripImage::stripCount() const { return directory_->numberOfStrips(); }
