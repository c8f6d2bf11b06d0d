/*
 * Moves bytes unchanged between the caller's memory and the raw buffer. The row, strip and tile
 * methods forward to the same free functions, which work on the codec's cursor and encodedLeft.
 * Decoding and skipping count encodedLeft down; encoding counts it up until the buffer is full and
 * the image flushes it. Cursor and count must move together, or the next call starts at the wrong
 * byte.
 */
#include "engine/tiff/tiff_codec_none.h"

#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_image.h"

#include <algorithm>
#include <cstring>

bool TiffCodecNone::attach(TiffDirectory* d, TiffIO* i, TiffImage* owner) { return storeBinding(d, i, owner); }

bool TiffCodecNone::decodeRows(void* buffer, int32_t size, uint16_t sample) {
  return DumpModeDecode(*this, buffer, size, sample);
}
int32_t TiffCodecNone::encodeRows(const void* data, int32_t size, uint16_t sample) {
  return rawEncode(*this, data, size, sample);
}
bool TiffCodecNone::decodeStripBytes(void* buffer, int32_t size, uint16_t sample) {
  return DumpModeDecode(*this, buffer, size, sample);
}
int32_t TiffCodecNone::encodeStripBytes(const void* data, int32_t size, uint16_t sample) {
  return rawEncode(*this, data, size, sample);
}
bool TiffCodecNone::decodeTileBytes(void* buffer, int32_t size, uint16_t sample) {
  return DumpModeDecode(*this, buffer, size, sample);
}
int32_t TiffCodecNone::encodeTileBytes(const void* data, int32_t size, uint16_t sample) {
  return rawEncode(*this, data, size, sample);
}
bool TiffCodecNone::skipRows(uint32_t rows) { return rawSkip(*this, rows); }

bool DumpModeDecode(TiffCodec& codec, void* buffer, int32_t size, uint16_t) {
  if (codec.encodedLeft < size) {
    throw TiffError(1, formatTiffMessage("DumpModeDecode: Not enough data for scanline %d", codec.currentRow));
  }
  if (size <= 0) return true;
  // A caller may pass the cursor itself as the buffer; the bytes are then already in place and
  // only the position moves.
  if (buffer != codec.encodedCursor) std::memcpy(buffer, codec.encodedCursor, static_cast<size_t>(size));
  codec.encodedCursor += size;
  codec.encodedLeft -= size;
  return true;
}

int32_t rawEncode(TiffCodec& codec, const void* data, int32_t size, uint16_t) {
  const auto* from = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // No room: a flush failed or left the buffer full, and the rest would never fit.
    const int32_t room = codec.encodedBufferSize - codec.encodedLeft;
    if (room <= 0 || !codec.encodedCursor) return -1;
    const int32_t n = std::min(room, size);
    // The source may lie inside the raw buffer, so the copy has to allow overlap.
    if (from != codec.encodedCursor) std::memmove(codec.encodedCursor, from, static_cast<size_t>(n));
    codec.encodedCursor += n;
    codec.encodedLeft += n;
    from += n;
    size -= n;
    // A full buffer is flushed at once, even when no data is left. With 90 of 100 bytes taken and
    // 25 to write, 10 are copied, the buffer is flushed and the other 15 follow, provided the
    // flush reset cursor and count.
    if (codec.encodedLeft >= codec.encodedBufferSize) {
      if (!codec.image || !codec.image->flushPending()) return -1;
    }
  }
  return 1;
}

bool rawSkip(TiffCodec& codec, uint32_t rows) {
  const int64_t bytes = static_cast<int64_t>(rows) * codec.directory->scanlineSize();
  // Ten rows of 300 bytes with 2000 left move the cursor by 2000; a negative encodedLeft moves it
  // by nothing.
  const int64_t step = std::clamp<int64_t>(bytes, 0, std::max(codec.encodedLeft, 0));
  codec.encodedCursor += step;
  codec.encodedLeft -= static_cast<int32_t>(step);
  return true;
}
