#pragma once
// An image stored in strips: the only kind that can be read row by row.
#include "engine/tiff/tiff_image.h"

class TiffStripImage final : public TiffImage {
 public:
  // Takes the strip count and scanline size of the directory; their errors
  // (3003 for a missing ImageLength, for example) leave the constructor.
  TiffStripImage(TiffDirectory* directory, TiffIO* io);

  void computeUnitSize() override;
  int32_t unitSize() const override { return unitSize_; }

  // The buffer size a caller of readRow needs.
  uint32_t scanlineSize() const;
  uint32_t stripCount() const;
};
