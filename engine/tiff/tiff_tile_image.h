#pragma once
// An image stored in tiles. Its geometry is known, but its rows cannot be
// read (readRow refuses tiled images).
#include "engine/tiff/tiff_image.h"

class TiffTileImage final : public TiffImage {
 public:
  TiffTileImage(TiffDirectory* directory, TiffIO* io);

  void computeUnitSize() override;
  int32_t unitSize() const override { return unitSize_; }

  uint32_t tileSize() const;
  uint32_t tileSizeForRows(uint32_t rows) const;
  uint32_t tileCount() const;
  int32_t loadedTile() const { return loadedTile_; }

 protected:
  int32_t pendingIndex() const override { return loadedTile_; }

 private:
  int32_t loadedTile_ = -1;
};
