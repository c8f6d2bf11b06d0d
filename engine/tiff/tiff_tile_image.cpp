/*
 * Serves images stored in tiles, asking the directory for tile sizes and counts and using the
 * bytes of one full tile as the unit.
 */
#include "engine/tiff/tiff_tile_image.h"

#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"

#include <limits>

TiffTileImage::TiffTileImage(TiffDirectory* directory, TiffIO* io) : TiffImage(directory, io, true) {
  loadedStrip_ = -1;
  loadedTile_ = -1;
}

// The constructor body leaves unitSize_ alone; a size above 2147483647 raises here before the
// member changes.
void TiffTileImage::computeUnitSize() {
  const uint32_t bytes = tileSize();
  if (bytes > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw TiffError(1, formatTiffMessage("Tile size too large: %lu", static_cast<unsigned long>(bytes)));
  }
  unitSize_ = static_cast<int32_t>(bytes);
}

uint32_t TiffTileImage::tileSize() const { return tileSizeForRows(directory_->tileLength()); }

uint32_t TiffTileImage::tileSizeForRows(uint32_t rows) const { return directory_->vTileSize(rows); }

uint32_t TiffTileImage::tileCount() const { return directory_->numberOfTiles(); }
