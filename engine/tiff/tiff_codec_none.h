#pragma once
// The codec of uncompressed image data (Compression 1): rows, strips and
// tiles are copied as they are.
#include "engine/tiff/tiff_codec.h"

class TiffCodecNone final : public TiffCodec {
 public:
  bool attach(TiffDirectory* directory, TiffIO* io, TiffImage* image) override;
  bool prepareDecoding() override { return true; }
  bool prepareEncoding() override { return true; }
  bool beginDecodingPlane(uint16_t) override { return true; }
  bool beginEncodingPlane(uint16_t) override { return true; }
  bool finishEncoding() override { return true; }
  bool decodeRows(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeRows(const void* data, int32_t size, uint16_t sample) override;
  bool decodeStripBytes(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeStripBytes(const void* data, int32_t size, uint16_t sample) override;
  bool decodeTileBytes(void* buffer, int32_t size, uint16_t sample) override;
  int32_t encodeTileBytes(const void* data, int32_t size, uint16_t sample) override;
  bool skipRows(uint32_t rows) override;
  void releaseCodec() override {}
};

// Copies size raw bytes to the buffer; code 1 "DumpModeDecode: Not enough
// data for scanline %d" (consuming nothing) when fewer are left.
bool DumpModeDecode(TiffCodec& codec, void* buffer, int32_t size, uint16_t sample);
// Appends the bytes to the raw buffer, flushing it through the image each
// time it is full; -1 when a flush fails or frees no room.
int32_t rawEncode(TiffCodec& codec, const void* data, int32_t size, uint16_t sample);
// Moves past rows whole scanlines, at most to the end of the raw bytes; a
// following decode then reports the short data.
bool rawSkip(TiffCodec& codec, uint32_t rows);
