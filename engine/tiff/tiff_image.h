#pragma once
// The pixel data of one directory: chooses the codec from Compression, knows
// the strip counts, and reads the image row by row: finds the strip that
// holds a row, loads that strip's raw bytes into the codec's buffer once and
// lets the codec decode rows out of it. Made by TiffDirectory::getImage and
// owned by the directory.
//
// It also holds the writing of raw bytes to the end of a strip, which the
// encoders reach through flushPending; nothing in the library starts image
// writing, so that path writes only when a caller has set WritingStarted.
#include <cstdint>
#include <functional>
#include <memory>

class TiffCodec;
class TiffDirectory;
class TiffIO;

class TiffImage {
 public:
  // Receives the raw bytes a flush would write (tests collect encoder output
  // with it); answers whether the flush succeeded.
  using FlushHook = std::function<bool(const uint8_t* bytes, int32_t size)>;

  virtual ~TiffImage();
  TiffImage(const TiffImage&) = delete;
  TiffImage& operator=(const TiffImage&) = delete;

  virtual void computeUnitSize() = 0;
  virtual int32_t unitSize() const = 0;

  // Counts the strips and creates and binds the codec; raises code 1 for an
  // unsupported compression, a refused codec or counts that cannot be used.
  bool prepare();
  // Reads one row of one sample plane into buffer (unitSize() bytes): 1 when
  // decoded, -1 when a step answered false; errors pass through.
  int32_t readRow(void* buffer, uint32_t row, uint16_t sample);

  // Supplies the raw buffer (a given one of size bytes, or a new one of size
  // rounded up to 1024 and never beyond the structure's size); the cursor
  // starts at the buffer with nothing in it.
  bool prepareRawBuffer(uint8_t* buffer, int64_t size);
  // Writes the buffered raw bytes; false unless image writing has started
  // (or a flush hook is set).
  bool flushPending();
  void setFlushHook(FlushHook hook) { flushHook_ = std::move(hook); }

  bool isTiled() const { return tiled_; }
  TiffCodec* codec() const { return codec_.get(); }
  TiffDirectory* directory() const { return directory_; }
  int32_t stripsPerPlane() const { return stripsPerPlane_; }
  int32_t totalStrips() const { return totalStrips_; }
  int32_t loadedStrip() const { return loadedStrip_; }
  bool decoderReady() const { return decoderReady_; }

 protected:
  TiffImage(TiffDirectory* directory, TiffIO* io, bool tiled);

  void verifyReadable(bool tiles) const;
  bool positionAtRow(uint32_t row, uint16_t sample);
  bool loadStrip(uint64_t strip);
  int64_t readStripBytes(uint64_t strip, uint8_t* buffer, int32_t size);
  bool beginStrip(uint64_t strip);
  bool writePendingBytes();
  bool appendStripBytes(int32_t index, const uint8_t* data, int32_t size);
  virtual int32_t pendingIndex() const { return loadedStrip_; }
  // Whether raw bytes of this directory are bit-reversed on load and write.
  bool needsBitReversal() const;

  TiffDirectory* directory_;  // not owned; the directory owns the image
  TiffIO* io_;                // not owned
  std::unique_ptr<TiffCodec> codec_;
  int32_t stripsPerPlane_ = 0;
  int32_t totalStrips_ = 0;
  bool decoderReady_ = false;
  bool encoderFinishPending_ = false;
  bool tiled_;
  int32_t unitSize_ = 0;
  int32_t loadedStrip_ = -1;
  FlushHook flushHook_;
};

// Whether the fill order's bit is set in the state flags of the directory's
// I/O object (1 FillOrderMsbToLsb, 2 FillOrderLsbToMsb).
bool hasFillOrder(const TiffDirectory& directory, uint16_t fillOrder);
