/*
 * Packs and unpacks byte runs between the caller's data and the raw buffer. Decoding works as a
 * stream: a run or literal cut off by a full output buffer is kept in the codec and finished by
 * the next call, so beginDecodingPlane has to clear that state before a new strip. Encoding keeps
 * its state within one call and works row by row; strips and tiles are cut by rowSize, which
 * beginEncodingPlane must set first. Both directions share the cursor and encodedLeft with the
 * image.
 */
#include "engine/tiff/tiff_codec_pack_bits.h"

#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_image.h"
#include "engine/tiff/tiff_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

bool TiffCodecPackBits::attach(TiffDirectory* d, TiffIO* i, TiffImage* owner) { return storeBinding(d, i, owner); }

bool TiffCodecPackBits::beginDecodingPlane(uint16_t) {
  pendingRun = 0;
  pendingLiteral = 0;
  return true;
}

bool TiffCodecPackBits::beginEncodingPlane(uint16_t) {
  const uint32_t bytes = (io && (io->flags() & TiffIO::Tiled)) ? directory->tileRowSize() : directory->scanlineSize();
  // Capped because rowSize is signed: a larger value would turn negative and make
  // PackBitsEncodeChunk take the whole data as one row.
  rowSize = static_cast<int32_t>(std::min<uint32_t>(bytes, std::numeric_limits<int32_t>::max()));
  return true;
}

bool TiffCodecPackBits::decodeRows(void* buffer, int32_t size, uint16_t sample) {
  return PackBitsDecode(*this, buffer, size, sample);
}
int32_t TiffCodecPackBits::encodeRows(const void* data, int32_t size, uint16_t) {
  return PackBitsEncode(*this, data, size);
}
bool TiffCodecPackBits::decodeStripBytes(void* buffer, int32_t size, uint16_t sample) {
  return PackBitsDecode(*this, buffer, size, sample);
}
int32_t TiffCodecPackBits::encodeStripBytes(const void* data, int32_t size, uint16_t) {
  return PackBitsEncodeChunk(*this, data, size);
}
bool TiffCodecPackBits::decodeTileBytes(void* buffer, int32_t size, uint16_t sample) {
  return PackBitsDecode(*this, buffer, size, sample);
}
int32_t TiffCodecPackBits::encodeTileBytes(const void* data, int32_t size, uint16_t) {
  return PackBitsEncodeChunk(*this, data, size);
}

bool PackBitsDecode(TiffCodecPackBits& codec, void* buffer, int32_t size, uint16_t) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t wanted = size;
  if (wanted <= 0) return true;

  // Leftovers come before any new header. At most one of the two is non-zero, since a further
  // header is read only once both are used up.
  if (codec.pendingRun > 0) {
    const int32_t n = std::min(codec.pendingRun, wanted);
    std::memset(out, codec.pendingRunByte, static_cast<size_t>(n));
    out += n;
    wanted -= n;
    codec.pendingRun -= n;
  }
  if (codec.pendingLiteral > 0 && wanted > 0) {
    const int32_t n = std::min({codec.pendingLiteral, wanted, std::max(codec.encodedLeft, 0)});
    std::memcpy(out, codec.encodedCursor, static_cast<size_t>(n));
    out += n;
    wanted -= n;
    codec.encodedCursor += n;
    codec.encodedLeft -= n;
    codec.pendingLiteral -= n;
  }

  while (wanted > 0 && codec.encodedLeft > 0) {
    const int header = static_cast<int8_t>(*codec.encodedCursor++);
    --codec.encodedLeft;
    if (header == -128) continue;
    if (header < 0) {
      // The header is already consumed here; the missing byte then shows up as short data below.
      if (codec.encodedLeft < 1) break;  // a run without its byte
      const int32_t count = 1 - header;
      const uint8_t value = *codec.encodedCursor++;
      --codec.encodedLeft;
      // Header 0xFE is -2, a run of 3. If only 2 bytes are wanted, pendingRun keeps 1 and the next
      // call starts with it.
      const int32_t n = std::min(count, wanted);
      std::memset(out, value, static_cast<size_t>(n));
      out += n;
      wanted -= n;
      codec.pendingRun = count - n;
      codec.pendingRunByte = value;
    } else {
      const int32_t count = header + 1;
      // Header 4 announces 5 bytes; with 3 wanted, pendingLiteral keeps 2. When the raw bytes are
      // the limit instead, the loop ends and the shortage is raised below.
      const int32_t n = std::min({count, wanted, codec.encodedLeft});
      std::memcpy(out, codec.encodedCursor, static_cast<size_t>(n));
      out += n;
      wanted -= n;
      codec.encodedCursor += n;
      codec.encodedLeft -= n;
      codec.pendingLiteral = count - n;
    }
  }
  if (wanted > 0) {
    throw TiffError(1, formatTiffMessage("PackBitsDecode: Not enough data for scanline %d", codec.currentRow));
  }
  return true;
}

namespace {

// What the last output allows next. Base has nothing open, Literal has a header that can still
// grow, Run has just written a run, and LiteralRun has a run behind a literal that may yet absorb
// it.
enum class EncodeState { Base, Literal, Run, LiteralRun };

}  // namespace

// Output goes from the cursor on; positions are offsets into the raw buffer.
// An open literal's header grows with the literal until it is closed.
int32_t PackBitsEncode(TiffCodecPackBits& codec, const void* data, int32_t size) {
  if (size <= 0) return 1;
  if (!codec.encodedBuffer || !codec.encodedCursor) return -1;
  const auto* in = static_cast<const uint8_t*>(data);
  uint8_t* const raw = codec.encodedBuffer;
  const int64_t end = codec.encodedBufferSize;
  int64_t callStart = codec.encodedCursor - raw;  // first byte written by this call
  int64_t op = callStart;
  int64_t literal = -1;  // header of the open literal
  EncodeState state = EncodeState::Base;

  // Neither encodedLeft nor the cursor follows op during the call, so the bytes written since
  // callStart are added here before the image empties the buffer. Bytes from keepFrom on are not
  // counted; the caller has to move them to the new callStart.
  auto flush = [&](int64_t keepFrom) -> bool {
    codec.encodedLeft += static_cast<int32_t>(keepFrom - callStart);
    if (!codec.image || !codec.image->flushPending()) return false;
    callStart = codec.encodedCursor - raw;
    return true;
  };

  int32_t i = 0;
  while (i < size) {
    const uint8_t b = in[i++];
    int32_t n = 1;
    while (i < size && in[i] == b) {
      ++n;
      ++i;
    }
    bool repeat = true;
    while (repeat) {
      repeat = false;
      // One pass writes at most two bytes, so their room is secured before the state is looked at.
      if (op + 2 >= end) {
        if (state == EncodeState::Literal || state == EncodeState::LiteralRun) {
          // Flush up to the open literal, then move it to the emptied buffer.
          const int64_t slop = op - literal;
          if (!flush(literal)) return -1;
          // The kept bytes may overlap their new place. With the literal at 90, op at 98 and a
          // flush back to 0, 8 bytes move and op becomes 8.
          std::memmove(raw + callStart, raw + literal, static_cast<size_t>(slop));
          literal = callStart;
          op = callStart + slop;
        } else {
          if (!flush(op)) return -1;
          op = callStart;
        }
        if (op + 2 >= end) return -1;
      }
      auto writeRuns = [&] {
        // A run of 300 is written as 128, 128 and 44, with headers 0x81, 0x81 and 0xD5. The repeat
        // passes through the state switch again, so a remainder of 1 starts a literal instead of a
        // run.
        if (n > 128) {
          raw[op++] = static_cast<uint8_t>(1 - 128);
          raw[op++] = b;
          n -= 128;
          repeat = true;
          return;
        }
        raw[op++] = static_cast<uint8_t>(1 - n);
        raw[op++] = b;
      };
      auto startLiteral = [&] {
        literal = op;
        raw[op++] = 0;
        raw[op++] = b;
        state = EncodeState::Literal;
      };
      switch (state) {
        case EncodeState::Base:
          if (n > 1) {
            state = EncodeState::Run;
            writeRuns();
          } else {
            startLiteral();
          }
          break;
        case EncodeState::Literal:
          if (n > 1) {
            state = EncodeState::LiteralRun;
            writeRuns();
          } else {
            raw[literal] = static_cast<uint8_t>(raw[literal] + 1);
            raw[op++] = b;
            // Header 127 stands for 128 bytes, the longest literal; one more step would turn it
            // into the skipped header.
            if (raw[literal] == 127) state = EncodeState::Base;
          }
          break;
        case EncodeState::Run:
          if (n > 1) {
            writeRuns();
          } else {
            startLiteral();
          }
          break;
        case EncodeState::LiteralRun:
          // A run of two right after the literal joins it.
          if (n == 1 && raw[op - 2] == 0xFF && raw[literal] < 126) {
            // Header 0xFF is a run of two. Literal A B, run C C and then a single D first give 3 A
            // B C C, and the repeated pass makes it 4 A B C C D: 6 bytes instead of 7. The limit
            // of 126 keeps the header from passing 127.
            raw[literal] = static_cast<uint8_t>(raw[literal] + 2);
            state = raw[literal] == 127 ? EncodeState::Base : EncodeState::Literal;
            // The run's header byte becomes the first of its two literal bytes, so op stays where
            // it is.
            raw[op - 2] = raw[op - 1];
          } else {
            state = EncodeState::Run;
          }
          // Only the state has changed so far; the current byte still has to be written by another
          // pass.
          repeat = true;
          break;
      }
    }
  }
  // Adds only what followed the last flush, as the flushes counted the rest.
  codec.encodedLeft += static_cast<int32_t>(op - callStart);
  codec.encodedCursor = raw + op;
  return 1;
}

int32_t PackBitsEncodeChunk(TiffCodecPackBits& codec, const void* data, int32_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  // The fallback to size also keeps the loop going forward: a row of 0 bytes would never reduce
  // size.
  const int32_t row = codec.rowSize > 0 ? codec.rowSize : size;
  while (size > 0) {
    const int32_t n = std::min(row, size);
    if (PackBitsEncode(codec, in, n) < 0) return -1;
    in += n;
    size -= n;
  }
  return 1;
}
