#pragma once
// The codec of one TIFF image: moves the image data between the raw bytes of
// a strip or tile (the encoded buffer, filled and emptied by the image) and
// the caller's rows. The codec never seeks, reads or writes the file itself.
//
// The image and its codec share the raw-buffer fields below: the image
// supplies the buffer and starts each strip (cursor at the buffer, the
// strip's byte count left, the strip's first row); the codec consumes or
// produces bytes from the cursor on.
#include <cstdint>

class TiffDirectory;
class TiffIO;
class TiffImage;

class TiffCodec {
 public:
  TiffCodec() = default;
  // Frees the raw buffer when the library allocated it.
  virtual ~TiffCodec();
  TiffCodec(const TiffCodec&) = delete;
  TiffCodec& operator=(const TiffCodec&) = delete;

  // Binds the codec once; later calls change nothing. True on success.
  virtual bool attach(TiffDirectory* directory, TiffIO* io, TiffImage* image) = 0;
  virtual bool prepareDecoding() = 0;
  virtual bool prepareEncoding() = 0;
  virtual bool beginDecodingPlane(uint16_t sample) = 0;
  virtual bool beginEncodingPlane(uint16_t sample) = 0;
  virtual bool finishEncoding() = 0;
  // With byte swapping in force, 16- and 32-bit samples are brought into
  // host order in place; other widths, and an empty BitsPerSample list, stay.
  virtual void fixDecodedBytes(void* buffer, int32_t size);
  // Decoders answer true or raise code 1 on short data; encoders answer 1,
  // or -1 when the raw buffer cannot be flushed.
  virtual bool decodeRows(void* buffer, int32_t size, uint16_t sample) = 0;
  virtual int32_t encodeRows(const void* data, int32_t size, uint16_t sample) = 0;
  virtual bool decodeStripBytes(void* buffer, int32_t size, uint16_t sample) = 0;
  virtual int32_t encodeStripBytes(const void* data, int32_t size, uint16_t sample) = 0;
  virtual bool decodeTileBytes(void* buffer, int32_t size, uint16_t sample) = 0;
  virtual int32_t encodeTileBytes(const void* data, int32_t size, uint16_t sample) = 0;
  virtual void closeCodec();
  // Skips rows of the current strip; here a refusal (code 1).
  virtual bool skipRows(uint32_t rows);
  virtual void releaseCodec() = 0;
  // A positive request as it is, else strips of about 8 KiB.
  virtual uint32_t defaultRowsPerStrip(uint32_t requested);
  // Values below 1 become 256; each is rounded up to a multiple of 16.
  virtual void defaultTileDimensions(uint32_t& width, uint32_t& length);

  TiffDirectory* directory = nullptr;  // not owned
  TiffIO* io = nullptr;                // not owned
  TiffImage* image = nullptr;          // the owner
  int32_t currentRow = -1;             // the row the decoder delivers next
  uint8_t* encodedBuffer = nullptr;
  int32_t encodedBufferSize = 0;
  uint8_t* encodedCursor = nullptr;  // next byte to decode, or next free byte
  int32_t encodedLeft = 0;           // bytes left to decode, or buffered unwritten
  bool ownsEncodedBuffer = false;    // the buffer was allocated by the library

 protected:
  bool storeBinding(TiffDirectory* directory, TiffIO* io, TiffImage* image);
};

// Reverses the bit order of the first n raw bytes (at most the buffer).
void reverseBitsOfRawBytes(TiffCodec& codec, int32_t n);
// The same for the encodedLeft bytes from the buffer's start.
void reverseBitsOfRawBytes(TiffCodec& codec);
