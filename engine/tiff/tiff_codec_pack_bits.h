#pragma once
// The codec of PackBits data (Compression 32773): a header byte n, read as
// signed, copies the next n + 1 bytes (0..127), repeats the next byte 1 - n
// times (-1..-127) or is skipped (-128).
#include "engine/tiff/tiff_codec.h"

class TiffCodecPackBits final : public TiffCodec {
 public:
  bool attach(TiffDirectory* directory, TiffIO* io, TiffImage* image) override;
  bool prepareDecoding() override { return true; }
  bool prepareEncoding() override { return true; }
  // Each strip starts without a run or literal carried over.
  bool beginDecodingPlane(uint16_t sample) override;
  // Takes the row size the encoder splits strips and tiles into.
  bool beginEncodingPlane(uint16_t sample) override;
  bool finishEncoding() override { return true; }
  bool decodeRows(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeRows(const void* data, int32_t size, uint16_t sample) override;
  bool decodeStripBytes(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeStripBytes(const void* data, int32_t size, uint16_t sample) override;
  bool decodeTileBytes(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeTileBytes(const void* data, int32_t size, uint16_t sample) override;
  void releaseCodec() override {}

  int32_t rowSize = 0;  // bytes per row while encoding

  // What a decode that filled its buffer left of a run or literal, so that
  // the next decode of the strip goes on with it (a run may cross rows).
  int32_t pendingRun = 0;
  uint8_t pendingRunByte = 0;
  int32_t pendingLiteral = 0;
};

// Decodes size bytes from the raw cursor on, carrying a cut run or literal
// over to the next call; never writes more than size bytes nor reads beyond
// the raw bytes left. Code 1 "PackBitsDecode: Not enough data for scanline
// %d" when the raw bytes run out first (what was decoded stays).
bool PackBitsDecode(TiffCodecPackBits& codec, void* buffer, int32_t size, uint16_t sample);
// Encodes one row; runs and literals never span two calls. -1 when the raw
// buffer cannot be flushed or a flush frees no room.
int32_t PackBitsEncode(TiffCodecPackBits& codec, const void* data, int32_t size);
// Encodes consecutive rows of rowSize bytes (the whole data when rowSize is
// not positive; the last row may be shorter).
int32_t PackBitsEncodeChunk(TiffCodecPackBits& codec, const void* data, int32_t size);
