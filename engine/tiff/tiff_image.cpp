/*
 * Turns strips of raw bytes into decoded rows, and appends encoded bytes to strips or tiles.
 * prepare must come first, as it sets the counts and creates the codec. readRow then goes through
 * positionAtRow, which loads another strip, rewinds the current one or skips forward before the
 * codec decodes. loadedStrip_ and the codec's currentRow, encodedCursor and encodedLeft together
 * describe what the raw buffer holds and must change together. Writing runs from flushPending
 * through writePendingBytes to a hook or to appendStripBytes.
 */
#include "engine/tiff/tiff_image.h"

#include "engine/tiff/tiff_codec_none.h"
#include "engine/tiff/tiff_codec_pack_bits.h"
#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Widening through uint32_t keeps a negative row within 32 bits: -1 prints as 4294967295 even
// where unsigned long has 64 bits.
unsigned long asUnsigned(int32_t value) { return static_cast<uint32_t>(value); }

[[noreturn]] void invalidStripByteCount(uint32_t byteCount, uint64_t strip) {
  throw TiffError(1004, formatTiffMessage("%lu: Invalid strip byte count, strip %lu",
                                          static_cast<unsigned long>(byteCount), static_cast<unsigned long>(strip)));
}

}  // namespace

// The fill order value itself serves as the flag mask, so 0 never matches. A directory without an
// I/O object answers false.
bool hasFillOrder(const TiffDirectory& directory, uint16_t fillOrder) {
  return directory.io() && (directory.io()->flags() & fillOrder) != 0;
}

TiffImage::TiffImage(TiffDirectory* directory, TiffIO* io, bool tiled)
    : directory_(directory), io_(io), tiled_(tiled) {}

TiffImage::~TiffImage() = default;

bool TiffImage::prepare() {
  const char* name = io_->fileName().c_str();
  // Without tag 323 or 278 the image counts one piece per sample.
  uint64_t pieces = 0;
  if (tiled_) {
    pieces = directory_->findEntry(323) ? directory_->numberOfTiles() : directory_->samplesPerPixel();
  } else {
    pieces = directory_->findEntry(278) ? directory_->numberOfStrips() : directory_->samplesPerPixel();
  }
  // The counts are kept as int32_t, so a larger number is refused before the cast.
  if (pieces > static_cast<uint64_t>(kInt32Max)) {
    throw TiffError(1, formatTiffMessage("%s: Too many strips in the image", name));
  }
  totalStrips_ = static_cast<int32_t>(pieces);
  // With separate planes the strips of one sample follow those of the previous one: 12 strips and
  // 3 samples give 4 per plane, and plane 1 starts at strip 4.
  if (directory_->planarConfiguration() == 2) {
    const uint16_t samples = directory_->samplesPerPixel();
    if (samples == 0) throw TiffError(1, formatTiffMessage("%s: SamplesPerPixel 0 with separate planes", name));
    stripsPerPlane_ = static_cast<int32_t>(pieces / samples);
  } else {
    stripsPerPlane_ = totalStrips_;
  }

  const uint16_t compression = directory_->compression();
  if (compression == 32773) {
    codec_ = std::make_unique<TiffCodecPackBits>();
  } else if (compression == 1) {
    codec_ = std::make_unique<TiffCodecNone>();
  } else {
    throw TiffError(1, formatTiffMessage("%s: Unsupported tiff compression in file ;", name));
  }
  if (!codec_->attach(directory_, io_, this)) {
    throw TiffError(1, formatTiffMessage("%s: Problem intializing codec in;", name));
  }
  computeUnitSize();
  return true;
}

// Positions the codec, decodes one row and corrects the bytes only if decoding succeeded. The row
// must belong to a stripped image, and a false from positioning ends the call before the buffer is
// touched here.
int32_t TiffImage::readRow(void* buffer, uint32_t row, uint16_t sample) {
  verifyReadable(false);
  if (!codec_) throw TiffError(1, formatTiffMessage("%s: Image not prepared", io_->fileName().c_str()));
  if (!positionAtRow(row, sample)) return -1;
  const bool decoded = codec_->decodeRows(buffer, unitSize(), sample);
  // The row counts as consumed even when decoding failed. Asking for it again then finds it behind
  // currentRow, which makes positionAtRow restart the strip.
  codec_->currentRow += 1;
  if (decoded) codec_->fixDecodedBytes(buffer, unitSize());
  return decoded ? 1 : -1;
}

void TiffImage::verifyReadable(bool tiles) const {
  if (tiled_ && !tiles) throw TiffError(1, io_->fileName() + ": Can not read scanlines from a tiled image");
  if (!tiled_ && tiles) throw TiffError(1, io_->fileName() + ": Can not read tiles from a stripped image");
}

bool TiffImage::positionAtRow(uint32_t row, uint16_t sample) {
  const uint32_t length = directory_->imageLength();
  // currentRow is an int32_t, so rows from 2147483647 on are refused even if the image claims to
  // be longer.
  if (row >= length || row >= kInt32Max) {
    throw TiffError(1, formatTiffMessage("%lu: Row out of range, max %lu", static_cast<unsigned long>(row),
                                         static_cast<unsigned long>(std::min<int64_t>(length, kInt32Max))));
  }
  const uint32_t rowsPerStrip = directory_->rowsPerStrip();
  if (rowsPerStrip == 0) throw TiffError(1, formatTiffMessage("%s: Invalid RowsPerStrip 0", io_->fileName().c_str()));
  // With 10 rows per strip, row 25 lies in strip 2. In separate planes with 4 strips each, the
  // same row of sample 1 is strip 2 + 1 * 4 = 6. For other layouts sample does not affect the
  // strip.
  uint64_t strip = row / rowsPerStrip;
  if (directory_->planarConfiguration() == 2) {
    const uint16_t samples = directory_->samplesPerPixel();
    if (sample >= samples) {
      throw TiffError(1, formatTiffMessage("%lu: Sample out of range, max %lu", static_cast<unsigned long>(sample),
                                           static_cast<unsigned long>(samples)));
    }
    strip += static_cast<uint64_t>(sample) * static_cast<uint64_t>(std::max(stripsPerPlane_, 0));
  }

  TiffCodec& codec = *codec_;
  // Another strip has to be read from the file. An earlier row of the loaded strip only needs
  // decoding restarted from the buffer, and a later row needs neither.
  if (static_cast<int64_t>(strip) != loadedStrip_) {
    if (!loadStrip(strip)) return false;
  } else if (static_cast<int64_t>(row) < codec.currentRow) {
    if (!beginStrip(strip)) return false;
  }
  // Rows are decoded in sequence, so those in between have to be passed over: for row 25 in a
  // strip that starts at row 20, skip is 5.
  const int64_t skip = static_cast<int64_t>(row) - codec.currentRow;
  if (skip < 0) {
    throw TiffError(1, formatTiffMessage("%lu: Row out of range, max %lu", static_cast<unsigned long>(row),
                                         static_cast<unsigned long>(length)));
  }
  if (skip > 0) {
    if (!codec.skipRows(static_cast<uint32_t>(skip))) return false;
    codec.currentRow = static_cast<int32_t>(row);
  }
  return true;
}

// The strip's bytes are checked against the lists and the structure before
// any buffer is sized for them: the byte counts come from the file.
bool TiffImage::loadStrip(uint64_t strip) {
  // Until beginStrip sets the number again, a failure leaves -1, so the next row request reloads
  // instead of using a partly replaced buffer.
  loadedStrip_ = -1;  // the buffer is about to change
  const std::vector<uint32_t> counts = directory_->stripByteCounts();
  const std::vector<uint32_t> offsets = directory_->stripOffsets();
  if (strip >= counts.size() || strip >= offsets.size()) invalidStripByteCount(0, strip);
  // Counts above 2147483647 turn negative in the cast and are refused together with 0.
  const auto byteCount = static_cast<int32_t>(counts[strip]);
  if (byteCount <= 0) invalidStripByteCount(counts[strip], strip);

  TiffCodec& codec = *codec_;
  // A buffer that is already large enough is reused. One supplied by a caller is never replaced,
  // so a strip that does not fit it raises an error.
  if (byteCount > codec.encodedBufferSize) {
    const char* name = io_->fileName().c_str();
    if (!(io_->flags() & TiffIO::OwnRawBuffer)) {
      throw TiffError(
          1, formatTiffMessage("%s: Data buffer too small to hold strip %lu", name, static_cast<unsigned long>(strip)));
    }
    // Checked before allocating, so a false count cannot ask for a huge buffer: a strip at offset
    // 1000 with 5000 bytes is refused in a file of 4096.
    if (static_cast<int64_t>(offsets[strip]) + byteCount > io_->size()) {
      throw TiffError(4002, formatTiffMessage("%s: Read error at scanline %lu", name, asUnsigned(codec.currentRow)));
    }
    if (!prepareRawBuffer(nullptr, byteCount)) return false;
  }
  if (readStripBytes(strip, codec.encodedBuffer, byteCount) != byteCount) return false;
  // The reversal works in place and belongs to loading. beginStrip must not repeat it, because a
  // rewind reuses the same bytes and a second reversal would undo the first.
  if (needsBitReversal()) reverseBitsOfRawBytes(codec, byteCount);
  return beginStrip(strip);
}

// Releases the old buffer if the codec owns it and clears the related fields before anything can
// fail, so an error leaves no stale pointer behind. A new buffer of size 0 is not allocated and
// ends in error 1001.
bool TiffImage::prepareRawBuffer(uint8_t* buffer, int64_t size) {
  TiffCodec& codec = *codec_;
  if (codec.ownsEncodedBuffer) std::free(codec.encodedBuffer);
  codec.encodedBuffer = nullptr;
  codec.ownsEncodedBuffer = false;
  codec.encodedBufferSize = 0;
  codec.encodedCursor = nullptr;
  codec.encodedLeft = 0;

  size = std::clamp<int64_t>(size, 0, kInt32Max);
  if (buffer) {
    codec.encodedBuffer = buffer;
    codec.encodedBufferSize = static_cast<int32_t>(size);
    // With this flag cleared, loadStrip will not swap the caller's buffer for a larger one.
    io_->flags() &= ~TiffIO::OwnRawBuffer;
  } else {
    // The result is never below size. For 1200 bytes from a file of 1500, rounding gives 2048 and
    // the file size cuts it to 1500.
    const int64_t rounded = (size + 1023) / 1024 * 1024;
    const int64_t capacity = std::min({rounded, std::max(size, io_->size()), kInt32Max});
    if (capacity > 0) codec.encodedBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (codec.encodedBuffer) {
      codec.encodedBufferSize = static_cast<int32_t>(capacity);
      codec.ownsEncodedBuffer = true;
    }
    io_->flags() |= TiffIO::OwnRawBuffer;
  }
  if (!codec.encodedBuffer) {
    throw TiffError(1001, formatTiffMessage("%s: No space for data buffer at scanline %ld", io_->fileName().c_str(),
                                            static_cast<long>(codec.currentRow)));
  }
  codec.encodedCursor = codec.encodedBuffer;
  return true;
}

// Either fills the buffer with exactly size bytes or throws; a short read is an error here, not a
// partial result.
int64_t TiffImage::readStripBytes(uint64_t strip, uint8_t* buffer, int32_t size) {
  const std::vector<uint32_t> offsets = directory_->stripOffsets();
  if (strip >= offsets.size()) invalidStripByteCount(0, strip);
  const char* name = io_->fileName().c_str();
  const int32_t row = codec_->currentRow;
  const auto offset = static_cast<int64_t>(offsets[strip]);
  if (io_->seek(offset, 0) != offset) {
    throw TiffError(4004, formatTiffMessage("%s: Seek error at scanline %lu, strip %lu", name, asUnsigned(row),
                                            static_cast<unsigned long>(strip)));
  }
  if (io_->read(buffer, size) != size) {
    throw TiffError(4002, formatTiffMessage("%s: Read error at scanline %lu", name, asUnsigned(row)));
  }
  return size;
}

// Sets the codec to the first row of a strip whose bytes are already in the buffer. It serves both
// a fresh load and a rewind, and reads nothing from the file itself.
bool TiffImage::beginStrip(uint64_t strip) {
  TiffCodec& codec = *codec_;
  // Decoder setup is done once per image. If it is refused the flag stays false, and the next
  // strip tries again.
  if (!decoderReady_) {
    if (!codec.prepareDecoding()) return false;
    decoderReady_ = true;
  }
  if (stripsPerPlane_ <= 0) {
    throw TiffError(1, formatTiffMessage("%s: No strips in a sample plane", io_->fileName().c_str()));
  }
  const std::vector<uint32_t> counts = directory_->stripByteCounts();
  if (strip >= counts.size()) invalidStripByteCount(0, strip);
  const uint64_t perPlane = static_cast<uint64_t>(stripsPerPlane_);
  // Row numbers start over in each plane: strip 6 with 4 strips per plane and 10 rows per strip
  // begins at row 2 * 10 = 20 of plane 1.
  const uint64_t firstRow = (strip % perPlane) * directory_->rowsPerStrip();
  if (firstRow >= static_cast<uint64_t>(kInt32Max)) {
    throw TiffError(1, formatTiffMessage("%lu: Row out of range, max %lu", static_cast<unsigned long>(firstRow),
                                         static_cast<unsigned long>(kInt32Max)));
  }
  loadedStrip_ = static_cast<int32_t>(strip);
  codec.currentRow = static_cast<int32_t>(firstRow);
  codec.encodedCursor = codec.encodedBuffer;
  // The byte count is limited to the buffer's size, so the codec is not told of more bytes than
  // the buffer can hold.
  codec.encodedLeft = static_cast<int32_t>(std::min<int64_t>(counts[strip], codec.encodedBufferSize));
  return codec.beginDecodingPlane(static_cast<uint16_t>(strip / perPlane));
}

// Bits are reversed only when the directory's order differs from the one set in the I/O flags and
// KeepBitOrder is off.
bool TiffImage::needsBitReversal() const {
  return !hasFillOrder(*directory_, directory_->fillOrder()) && !(io_->flags() & TiffIO::KeepBitOrder);
}

bool TiffImage::flushPending() {
  if (!flushHook_ && !(io_->flags() & TiffIO::WritingStarted)) return false;
  if (encoderFinishPending_) {
    // Cleared before the call, so a flush made while the encoder finishes does not finish it a
    // second time.
    encoderFinishPending_ = false;
    if (!codec_->finishEncoding()) return false;
  }
  return writePendingBytes();
}

bool TiffImage::writePendingBytes() {
  TiffCodec& codec = *codec_;
  if (codec.encodedLeft > 0) {
    if (needsBitReversal()) reverseBitsOfRawBytes(codec);
    // A hook takes the place of the file. It receives the bytes after any bit reversal, just as
    // they would be written.
    if (flushHook_) {
      if (!flushHook_(codec.encodedBuffer, codec.encodedLeft)) return false;
    } else if (!appendStripBytes(pendingIndex(), codec.encodedBuffer, codec.encodedLeft)) {
      return false;
    }
    // Reached only once the bytes were accepted; after a refusal they still count as pending.
    codec.encodedLeft = 0;
    codec.encodedCursor = codec.encodedBuffer;
  }
  return true;
}

namespace {

// An entry whose count is below 2 takes the first value, a longer one the list.
void storeList(TiffDirectory& directory, int32_t tag, const std::vector<uint32_t>& values) {
  const TiffTagEntry* old = directory.findEntry(tag);
  // A missing entry is treated as holding one value. The list must not be empty, or at(0) throws.
  const int32_t count = old ? old->count() : 1;
  if (count < 2) {
    directory.addEntry(TiffTagEntryT<unsigned int>(tag, tftLong, 1, values.at(0)));
  } else {
    directory.addEntry(TiffTagEntryT<std::vector<unsigned int>>(tag, tftLong, count, values));
  }
}

}  // namespace

// Works on local copies of the offset and count lists and stores them only after the write
// succeeded, so a failed write leaves the directory's lists as they were.
bool TiffImage::appendStripBytes(int32_t index, const uint8_t* data, int32_t size) {
  const char* name = io_->fileName().c_str();
  const unsigned long row = asUnsigned(codec_->currentRow);
  std::vector<uint32_t> offsets = tiled_ ? directory_->tileOffsets() : directory_->stripOffsets();
  std::vector<uint32_t> counts = tiled_ ? directory_->tileByteCounts() : directory_->stripByteCounts();
  if (index < 0 || static_cast<size_t>(index) >= offsets.size() || static_cast<size_t>(index) >= counts.size()) {
    throw TiffError(1, formatTiffMessage("%s: Write error at scanline %lu", name, row));
  }
  const auto at = static_cast<size_t>(index);
  // An offset of 0 marks a strip without data, which is placed at the end of the file. Otherwise
  // the bytes go right behind those it has: offset 1000 and count 200 give position 1200.
  if (offsets[at] != 0) {
    const int64_t target = static_cast<int64_t>(offsets[at]) + counts[at];
    if (io_->seek(target, 0) != target)
      throw TiffError(1, formatTiffMessage("%s: Seek error at scanline %lu", name, row));
  } else {
    const int64_t end = io_->seek(0, 2);
    // Offsets are stored in 32 bits, so data cannot begin beyond 4294967295.
    if (end < 0 || end > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
      throw TiffError(1, formatTiffMessage("%s: Seek error at scanline %lu", name, row));
    }
    offsets[at] = static_cast<uint32_t>(end);
  }
  // The sum is tested first, so a count that would overflow 32 bits stops the call before anything
  // is written.
  if (static_cast<uint64_t>(counts[at]) + static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max() ||
      io_->write(data, size) != size) {
    throw TiffError(1, formatTiffMessage("%s: Write error at scanline %lu", name, row));
  }
  counts[at] += static_cast<uint32_t>(size);
  storeList(*directory_, tiled_ ? 324 : 273, offsets);
  storeList(*directory_, tiled_ ? 325 : 279, counts);
  return true;
}
