/*
 * Holds what the codecs have in common: one-time binding to a directory, in-place swapping of
 * decoded samples, default strip and tile sizes, and bit reversal of the raw buffer. A derived
 * codec binds through storeBinding and replaces the virtual methods its compression handles
 * differently; a codec that leaves skipRows alone throws there.
 */
#include "engine/tiff/tiff_codec.h"

#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::array<uint8_t, 256> makeReversedBytes() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Bit k lands at position 7 - k: 0x01 becomes 0x80 and 0x06 becomes 0x60.
      if (i & (1 << bit)) reversed |= 0x80 >> bit;
    }
    table[static_cast<size_t>(i)] = static_cast<uint8_t>(reversed);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kReversedBytes = makeReversedBytes();

}  // namespace

TiffCodec::~TiffCodec() {
  if (ownsEncodedBuffer) std::free(encodedBuffer);
  encodedBuffer = nullptr;
}

bool TiffCodec::storeBinding(TiffDirectory* d, TiffIO* i, TiffImage* owner) {
  if (!directory) {
    directory = d;
    io = i;
    image = owner;
  }
  return true;
}

void TiffCodec::fixDecodedBytes(void* buffer, int32_t size) {
  if (!io || !io->needsSwap() || size <= 0) return;
  const std::vector<uint16_t> bits = directory->bitsPerSample();
  if (bits.empty()) return;
  // The first sample's width decides for the whole buffer; a trailing partial sample is left
  // unswapped by the division.
  if (bits[0] == 16) {
    swapBytes16Array(static_cast<uint16_t*>(buffer), size / 2);
  } else if (bits[0] == 32) {
    swapBytes32Array(static_cast<uint32_t*>(buffer), size / 4);
  }
}

void TiffCodec::closeCodec() {}

bool TiffCodec::skipRows(uint32_t) { throw TiffError(1, "Compression algorithm does not support random access"); }

uint32_t TiffCodec::defaultRowsPerStrip(uint32_t requested) {
  // The signed comparison treats 4294967295 as -1, so that value also gets a computed strip
  // height. A scanline of 3000 bytes gives 2 rows; one of 10000 gives 0, raised to 1.
  if (static_cast<int32_t>(requested) >= 1) return requested;
  uint32_t scanline = directory->scanlineSize();
  if (scanline == 0) scanline = 1;
  const uint32_t rows = 8192 / scanline;
  return rows == 0 ? 1 : rows;
}

void TiffCodec::defaultTileDimensions(uint32_t& width, uint32_t& length) {
  for (uint32_t* value : {&width, &length}) {
    if (static_cast<int32_t>(*value) < 1) *value = 256;
    if (*value % 16 != 0) *value += 16 - *value % 16;
  }
}

void reverseBitsOfRawBytes(TiffCodec& codec, int32_t n) {
  if (!codec.encodedBuffer || n <= 0) return;
  // Keeps a count larger than the buffer from running past its end.
  if (n > codec.encodedBufferSize) n = codec.encodedBufferSize;
  uint8_t* p = codec.encodedBuffer;
  int32_t left = n;
  for (; left >= 8; left -= 8, p += 8) {
    p[0] = kReversedBytes[p[0]];
    p[1] = kReversedBytes[p[1]];
    p[2] = kReversedBytes[p[2]];
    p[3] = kReversedBytes[p[3]];
    p[4] = kReversedBytes[p[4]];
    p[5] = kReversedBytes[p[5]];
    p[6] = kReversedBytes[p[6]];
    p[7] = kReversedBytes[p[7]];
  }
  for (; left > 0; --left, ++p) *p = kReversedBytes[*p];
}

void reverseBitsOfRawBytes(TiffCodec& codec) { reverseBitsOfRawBytes(codec, codec.encodedLeft); }
