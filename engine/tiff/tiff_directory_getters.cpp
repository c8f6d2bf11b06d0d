// Typed getters of the baseline tags, the strip and tile geometry and the
// split of a single uncompressed strip.
#include "engine/tiff/tiff_directory.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <algorithm>
#include <limits>

namespace {

// Serves both cases, an absent entry and one that holds another value type, so callers get the
// same error for either. Since it never returns, non-void getters can end with this call.
[[noreturn]] void tagNotFound(int32_t tag) {
  throw TiffError(3003, formatTiffMessage("Tag %d not found.", static_cast<int>(tag)));
}

// findEntry looks at the directory's own entries, with no default. A dynamic_cast of a null
// pointer gives null, so an absent entry and one of the wrong type both reach tagNotFound. T must
// be the exact stored type: an unsigned short entry is not found as unsigned int. The result is a
// reference, so don't keep it past a change to the entry.
template <class T>
const T& ownValue(const TiffDirectory& directory, int32_t tag) {
  const auto* entry = dynamic_cast<const TiffTagEntryT<T>*>(directory.findEntry(tag));
  if (!entry) tagNotFound(tag);
  return entry->value();
}

// Differs from ownValue in the lookup and in returning a copy. It still throws when the lookup
// yields nothing or an entry of another type.
template <class T>
T valueOrDefault(const TiffDirectory& directory, int32_t tag) {
  const auto* entry = dynamic_cast<const TiffTagEntryT<T>*>(directory.findEntryOrDefault(tag));
  if (!entry) tagNotFound(tag);
  return entry->value();
}

// Held in 64 bits, so that comparisons with 64-bit sums, and kU32Max + 1 in splitSingleStrip, do
// not wrap.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// The last step of the size and count getters, which calculate in 64 bits. 4294967295 still
// passes; 4294967296 throws instead of being cut to 0.
uint32_t narrow(uint64_t value, const char* what) {
  if (value > kU32Max) throw TiffError(1, formatTiffMessage("Integer overflow in %s", what));
  return static_cast<uint32_t>(value);
}

uint64_t multiply(uint64_t a, uint64_t b, const char* what) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw TiffError(1, formatTiffMessage("Integer overflow in %s", what));
  return product;
}

// Tests the remainder instead of adding b - 1 first, which could overflow. 10 by 4 gives 2 + 1 =
// 3, 8 by 4 gives 2. b must not be 0; callers rule that out beforehand.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

const uint32_t& TiffDirectory::imageWidth() const { return ownValue<unsigned int>(*this, 256); }
const uint32_t& TiffDirectory::imageLength() const { return ownValue<unsigned int>(*this, 257); }

// Both forms occur because makeTyped stores a count of 1 as a plain value and other counts as a
// list. No default is used here.
std::vector<uint16_t> TiffDirectory::bitsPerSample() const {
  const TiffTagEntry* entry = findEntry(258);
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(entry)) {
    return list->value();
  }
  if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return {one->value()};
  tagNotFound(258);
}

uint16_t TiffDirectory::compression() const { return valueOrDefault<unsigned short>(*this, 259); }
const uint16_t& TiffDirectory::photometricInterpretation() const { return ownValue<unsigned short>(*this, 262); }
uint16_t TiffDirectory::fillOrder() const { return valueOrDefault<unsigned short>(*this, 266); }
uint16_t TiffDirectory::samplesPerPixel() const { return valueOrDefault<unsigned short>(*this, 277); }
uint32_t TiffDirectory::rowsPerStrip() const { return valueOrDefault<unsigned int>(*this, 278); }
const float& TiffDirectory::xResolution() const { return ownValue<float>(*this, 282); }
const float& TiffDirectory::yResolution() const { return ownValue<float>(*this, 283); }

// An int entry is accepted too and keeps its low 16 bits, so 65537 reads as 1. The value 2
// multiplies the strip and tile counts by the samples per pixel, while 1 multiplies the row sizes
// instead.
uint16_t TiffDirectory::planarConfiguration() const {
  const TiffTagEntry* entry = findEntryOrDefault(284);
  if (const auto* value = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return value->value();
  if (const auto* value = dynamic_cast<const TiffTagEntryT<int>*>(entry)) {
    return static_cast<uint16_t>(value->value() & 0xFFFF);
  }
  tagNotFound(284);
}

const uint16_t& TiffDirectory::resolutionUnit() const { return ownValue<unsigned short>(*this, 296); }
const uint32_t& TiffDirectory::tileWidth() const { return ownValue<unsigned int>(*this, 322); }
const uint32_t& TiffDirectory::tileLength() const { return ownValue<unsigned int>(*this, 323); }
uint32_t TiffDirectory::imageDepth() const { return valueOrDefault<unsigned int>(*this, 32997); }
uint32_t TiffDirectory::tileDepth() const { return valueOrDefault<unsigned int>(*this, 32998); }

// Offsets and byte counts as unsigned 32-bit values, from LONG entries and
// from SHORT ones (a TileOffsets stored as SHORT stays SHORT).
std::vector<uint32_t> TiffDirectory::uint32Values(int32_t tag) const {
  const TiffTagEntry* entry = findEntry(tag);
  if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned int>*>(entry)) return {one->value()};
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(entry)) {
    return list->value();
  }
  if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return {one->value()};
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(entry)) {
    // SHORT values are widened one by one, which loses nothing.
    return std::vector<uint32_t>(list->value().begin(), list->value().end());
  }
  tagNotFound(tag);
}

std::vector<uint32_t> TiffDirectory::stripOffsets() const { return uint32Values(273); }
std::vector<uint32_t> TiffDirectory::stripByteCounts() const { return uint32Values(279); }
std::vector<uint32_t> TiffDirectory::tileOffsets() const { return uint32Values(324); }
std::vector<uint32_t> TiffDirectory::tileByteCounts() const { return uint32Values(325); }

// Partly covered tiles count as whole ones. A 100 by 50 image of depth 1 with 64 by 64 tiles of
// depth 1 gives 2 * 1 * 1 = 2 tiles; with planar configuration 2 and 3 samples it gives 6.
uint32_t TiffDirectory::numberOfTiles() const {
  if (!isTiled()) throw TiffError(1, "No number of tiles for strip image");
  const uint64_t tw = tileWidth();
  const uint64_t tl = tileLength();
  const uint64_t td = tileDepth();
  // Keeps zero divisors away from ceilDiv. The answer is 0 here, whereas numberOfStrips throws for
  // zero rows.
  if (tw == 0 || tl == 0 || td == 0) return 0;
  const uint64_t across = ceilDiv(imageWidth(), tw);
  const uint64_t down = ceilDiv(imageLength(), tl);
  const uint64_t deep = ceilDiv(imageDepth(), td);
  uint64_t tiles = multiply(multiply(across, down, "numberOfTiles"), deep, "numberOfTiles");
  if (planarConfiguration() == 2) tiles = multiply(tiles, samplesPerPixel(), "numberOfTiles");
  return narrow(tiles, "numberOfTiles");
}

uint32_t TiffDirectory::numberOfStrips() const {
  if (isTiled()) throw TiffError(1, "No number of strips for tile image");
  const uint32_t rows = rowsPerStrip();
  const uint64_t length = imageLength();
  uint64_t strips = 0;
  // The largest 32-bit value means that one strip holds the whole image, so the count is 1, or 0
  // for an image without rows.
  if (rows == std::numeric_limits<uint32_t>::max()) {
    strips = length != 0 ? 1 : 0;
  } else {
    if (rows == 0) throw TiffError(1, "Invalid RowsPerStrip 0");
    strips = ceilDiv(length, rows);
  }
  if (planarConfiguration() == 2) strips = multiply(strips, samplesPerPixel(), "numberOfStrips");
  return narrow(strips, "numberOfStrips");
}

namespace {

// Row sizes rest on the first sample's depth alone and take the other samples to have the same.
// The list can be empty, since an entry with count 0 is stored as an empty list.
uint16_t firstBitsPerSample(const TiffDirectory& directory) {
  const std::vector<uint16_t> bits = directory.bitsPerSample();
  if (bits.empty()) tagNotFound(258);
  return bits[0];
}

}  // namespace

// Rows are padded to whole bytes: 10 pixels of 1 bit take 10 bits, so 2 bytes. With 8 bits, 3
// samples and a width of 100, planar configuration 1 gives 300 bytes and 2 gives 100.
uint32_t TiffDirectory::scanlineSize() const {
  if (isTiled()) throw TiffError(1, "No scanline size for tile image");
  const uint64_t bps = firstBitsPerSample(*this);
  uint64_t bits = multiply(bps, imageWidth(), "scanlineSize");
  if (planarConfiguration() == 1) bits = multiply(bits, samplesPerPixel(), "scanlineSize");
  return narrow(bits / 8 + (bits % 8 != 0 ? 1 : 0), "scanlineSize");
}

// Goes by the tile width, not the image width, so a tile that overhangs the image edge has full
// rows. A zero tile dimension returns 0 before BitsPerSample is needed.
uint32_t TiffDirectory::tileRowSize() const {
  if (!isTiled()) throw TiffError(1, "No tile row size for strip image");
  const uint64_t tl = tileLength();
  const uint64_t tw = tileWidth();
  if (tl == 0 || tw == 0) return 0;
  const uint64_t bps = firstBitsPerSample(*this);
  uint64_t bits = multiply(bps, tw, "tileRowSize");
  if (planarConfiguration() == 1) bits = multiply(bits, samplesPerPixel(), "tileRowSize");
  return narrow(bits / 8 + (bits % 8 != 0 ? 1 : 0), "tileRowSize");
}

uint32_t TiffDirectory::vStripSize(uint32_t rows) const {
  if (isTiled()) throw TiffError(1, "No vStripsize for tile image");
  // The largest 32-bit value stands for all rows of the image, as in numberOfStrips.
  const uint64_t n = rows == std::numeric_limits<uint32_t>::max() ? imageLength() : rows;
  return narrow(multiply(n, scanlineSize(), "vStripSize"), "vStripSize");
}

uint32_t TiffDirectory::vTileSize(uint32_t rows) const {
  if (!isTiled()) throw TiffError(1, "vTileSize for strip image");
  const uint64_t bytes = multiply(multiply(rows, tileRowSize(), "vTileSize"), tileDepth(), "vTileSize");
  return narrow(bytes, "vTileSize");
}

// One uncompressed strip (or tile) of R-byte rows becomes strips of
// 8192 / R rows (one row when R is larger). Left unchanged when that is not
// fewer rows than now, when the offsets or byte counts are not single values,
// or when the strip does not lie inside the structure.
void TiffDirectory::splitSingleStrip() {
  const bool tiled = isTiled();
  const int32_t offsetsTag = tiled ? 324 : 273;
  const int32_t countsTag = tiled ? 325 : 279;
  TiffTagEntry* offsetsEntry = findEntry(offsetsTag);
  TiffTagEntry* countsEntry = findEntry(countsTag);
  // One row is the smallest piece a strip can be cut into. For tiles, vTileSize(1) also multiplies
  // by the tile depth.
  const uint64_t rowBytes = tiled ? vTileSize(1) : vStripSize(1);
  if (!offsetsEntry) tagNotFound(offsetsTag);
  if (!countsEntry) tagNotFound(countsTag);
  if (rowBytes == 0) throw TiffError(1, "Zero row size in the single strip");

  const std::vector<uint32_t> offsets = uint32Values(offsetsTag);
  const std::vector<uint32_t> counts = uint32Values(countsTag);
  if (offsets.size() != 1 || counts.size() != 1) return;

  uint64_t rows = 1;
  uint64_t pieceBytes = rowBytes;
  // With rows of 300 bytes, 8192 / 300 gives 27 rows and pieces of 8100 bytes. With rows of 10000
  // bytes the initial values stay: one row per piece.
  if (rowBytes <= 8192) {
    rows = 8192 / rowBytes;
    pieceBytes = rowBytes * rows;
  }
  if (rows >= rowsPerStrip()) return;

  uint64_t offset = offsets[0];
  uint64_t remaining = counts[0];
  // The end may equal 4294967296, as the last byte then lies at 4294967295. Every start computed
  // below therefore fits in 32 bits.
  if (remaining == 0 || offset + remaining > kU32Max + 1) return;
  if (io_) {
    const int64_t size = io_->size();
    if (size < 0 || offset + remaining > static_cast<uint64_t>(size)) return;
  }
  const uint64_t pieces = ceilDiv(remaining, pieceBytes);
  // Each piece costs 8 bytes, a 32-bit offset and a 32-bit count. The charge comes before the
  // vectors are allocated.
  if (io_) io_->chargeDirectoryRead(8 * pieces);

  std::vector<unsigned int> starts;
  std::vector<unsigned int> sizes;
  starts.reserve(pieces);
  sizes.reserve(pieces);
  for (uint64_t i = 0; i < pieces; ++i) {
    // The last piece takes what is left. 20000 bytes at offset 1000 in pieces of 8100 become 8100,
    // 8100 and 3800 bytes at 1000, 9100 and 17200.
    const uint64_t piece = std::min(pieceBytes, remaining);
    starts.push_back(static_cast<unsigned int>(offset));
    sizes.push_back(static_cast<unsigned int>(piece));
    offset += piece;
    remaining -= piece;
  }
  // pieceBytes is at least 4097 and the byte count is below 2^32, so there are little more than a
  // million pieces at most and the cast holds.
  const auto n = static_cast<int32_t>(pieces);
  if (n == 1) {
    addEntry(TiffTagEntryT<unsigned int>(offsetsTag, tftLong, 1, starts[0]));
    addEntry(TiffTagEntryT<unsigned int>(countsTag, tftLong, 1, sizes[0]));
  } else {
    addEntry(TiffTagEntryT<std::vector<unsigned int>>(offsetsTag, tftLong, n, starts));
    addEntry(TiffTagEntryT<std::vector<unsigned int>>(countsTag, tftLong, n, sizes));
  }
  // A LONG entry of the directory's own is changed in place; if it is absent or of another type, a
  // new one is added. rows is at most 8192 here.
  if (auto* own = dynamic_cast<TiffTagEntryT<unsigned int>*>(findEntry(278))) {
    own->setValue(static_cast<unsigned int>(rows));
  } else {
    addEntry(TiffTagEntryT<unsigned int>(278, tftLong, 1, static_cast<unsigned int>(rows)));
  }
}
