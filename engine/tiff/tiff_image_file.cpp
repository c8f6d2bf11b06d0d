/*
 * Opens a TIFF structure in a file or in memory, loads its header and directory chain, and writes
 * the directories back on close. Both ways of opening close the previous structure, create io_ and
 * pass to finishOpen, which turns the mode letters into flags and then either writes a new header
 * or reads the existing one. If that fails, release drops everything and the error passes on.
 * Directories hold a plain pointer to the I/O object, so they are destroyed before io_.
 */
#include "engine/tiff/tiff_image_file.h"

#include "engine/tiff/tiff_error.h"

#include <bit>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// Both bytes of a mark are equal, so it reads the same on any host and can be compared before the
// byte order is known.
constexpr uint16_t kLittleEndianMark = 0x4949;  // "II"
constexpr uint16_t kBigEndianMark = 0x4D4D;     // "MM"
constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

}  // namespace

TiffImageFile::~TiffImageFile() = default;

void TiffImageFile::open(const char* path, const char* mode) {
  close();
  io_ = TiffIO::open(path, mode);
  fileName_ = path ? path : "";
  try {
    finishOpen(mode);
  } catch (...) {
    release();
    throw;
  }
}

void TiffImageFile::openMemory(char* buffer, int32_t capacity, const char* mode) {
  close();
  std::string copy = mode ? mode : "";
  for (char& c : copy) {
    // In finishOpen 'M' requests mapping and 'm' withdraws it, so a memory structure never has the
    // request set.
    if (c == 'M') c = 'm';
  }
  const int32_t access = TiffIO::parseFileMode(copy.c_str());
  // Memory can be read or started anew, but not updated in place. The message quotes two letters
  // of a mode that begins with r, and one of any other.
  if (!TiffIO::isReadOnly(access) && !TiffIO::truncates(access)) {
    throw TiffError(4001, std::string(kInvalidModeText) + copy.substr(0, copy[0] == 'r' ? 2 : 1));
  }
  // A null buffer is accepted only with capacity 0.
  if (capacity < 0 || (!buffer && capacity > 0)) throw TiffError(4001, "Invalid memory buffer for TIFF data");
  io_ = std::make_unique<TiffIO>(buffer, capacity, access);
  fileName_.clear();
  try {
    finishOpen(copy.c_str());
  } catch (...) {
    release();
    throw;
  }
}

void TiffImageFile::finishOpen(const char* mode) {
  uint32_t& flags = io_->flags();
  const int32_t access = io_->accessFlags();
  const bool readOnly = TiffIO::isReadOnly(access);
  const bool creates = TiffIO::creates(access);
  // Assigns the whole flag word, so it has to come before the letters are applied. Letters are
  // taken in order, and of two that contradict each other the last wins.
  flags = TiffIO::FillOrderMsbToLsb | (readOnly ? TiffIO::SplitStrips : 0u);
  for (const char* c = mode; c && *c; ++c) {
    switch (*c) {
      case 'b':
        if (creates) flags |= TiffIO::SwapBytes;
        break;
      case 'l':
        if (creates && kHostIsBigEndian) flags |= TiffIO::SwapBytes;
        break;
      case 'B':
      case 'H':
        flags = (flags & ~TiffIO::FillOrderMask) | TiffIO::FillOrderMsbToLsb;
        break;
      case 'L':
        flags = (flags & ~TiffIO::FillOrderMask) | TiffIO::FillOrderLsbToMsb;
        break;
      case 'M':
        flags |= TiffIO::MapRequested;
        break;
      case 'm':
        flags &= ~TiffIO::MapRequested;
        break;
      case 'C':
        if (readOnly) flags |= TiffIO::SplitStrips;
        break;
      case 'c':
        if (readOnly) flags &= ~TiffIO::SplitStrips;
        break;
      default:
        break;
    }
  }

  if (TiffIO::writes(access)) {
    bool fresh = TiffIO::truncates(access);
    if (!fresh) {
      try {
        readHeader();
      } catch (const TiffError&) {
        fresh = true;  // too short to hold a header: start a new structure
      }
    }
    if (fresh) {
      initHeader();
      // Puts the magic and offset into the structure's order before they are written. If swapped,
      // 42 is then held as 10752, which is why this branch returns without reaching checkMagic.
      applyByteOrder();
      writeHeader();
      return;
    }
  } else {
    readHeader();
  }
  // Has to precede checkMagic and readDirectories, which use the header values in host order.
  applyByteOrder();
  checkMagic();
  flags |= TiffIO::OwnRawBuffer;
  readDirectories();
}

// Leaves the fields in the byte order of the file; applyByteOrder converts them afterwards.
void TiffImageFile::readHeader() {
  const std::string failed = "Could not read TIFF header from file: " + fileName_;
  if (io_->seek(0, 0) != 0) throw TiffError(5001, failed);
  if (io_->read(&header_.byteOrder, 2) != 2) throw TiffError(5001, failed);
  if (io_->read(&header_.magic, 2) != 2) throw TiffError(5001, failed);
  if (io_->read(&header_.firstDirectoryOffset, 4) != 4) throw TiffError(5001, failed);
}

void TiffImageFile::initHeader() {
  // On a little-endian host a set swap flag gives the big-endian mark, and a clear one the
  // little-endian mark.
  header_.byteOrder = (io_->flags() & TiffIO::SwapBytes) != kHostIsBigEndian ? kBigEndianMark : kLittleEndianMark;
  header_.magic = 42;
  header_.firstDirectoryOffset = 0;
}

// Read headers become host order, new ones the structure's order. The swap
// flag follows the mark both ways, so an "a" mode with "b" on an existing
// little-endian file still reads it right.
void TiffImageFile::applyByteOrder() {
  if (header_.byteOrder == kBigEndianMark) {
    io_->setBigEndian(true);
  } else if (header_.byteOrder == kLittleEndianMark) {
    io_->setBigEndian(false);
  } else {
    throw TiffError(5001, "Tiff magic number not found: " + fileName_);
  }
  if (io_->isBigEndian() != kHostIsBigEndian) {
    io_->flags() |= TiffIO::SwapBytes;
  } else {
    io_->flags() &= ~TiffIO::SwapBytes;
  }
  io_->swap16IfNeeded(&header_.magic);
  io_->swap32IfNeeded(&header_.firstDirectoryOffset);
}

void TiffImageFile::writeHeader() {
  unsigned char bytes[8];
  std::memcpy(bytes, &header_.byteOrder, 2);
  std::memcpy(bytes + 2, &header_.magic, 2);
  std::memcpy(bytes + 4, &header_.firstDirectoryOffset, 4);
  const std::string failed = "Could not write TIFF header to file: " + fileName_;
  if (io_->seek(0, 0) != 0) throw TiffError(5001, failed);
  if (io_->write(bytes, 8) != 8) throw TiffError(5001, failed);
}

void TiffImageFile::checkMagic() {
  if (header_.magic != 42) throw TiffError(5001, "Not a TIFF file: " + fileName_);
}

// Follows the main chain until a next offset of 0. A short read, an offset
// beyond the data, a next offset leading back into the chain or any error
// while a directory is read ends the chain with the directories read so far.
void TiffImageFile::readDirectories() {
  uint64_t offset = header_.firstDirectoryOffset;
  std::set<uint64_t> chain;
  try {
    while (offset != 0 && directories_.size() < kMaxChainDirectories) {
      // An offset seen before means the chain loops, and following it would add the same
      // directories again.
      if (!chain.insert(offset).second) break;
      const int64_t start = static_cast<int64_t>(offset);
      if (io_->seek(start, 0) != start) break;
      uint16_t count = 0;
      if (io_->read(&count, 2) != 2) break;
      io_->swap16IfNeeded(&count);
      // A directory is a 2-byte count, 12 bytes per entry and the 4-byte next offset. At offset 8
      // with 3 entries, the link is at 8 + 2 + 36 = 46.
      const int64_t link = start + 2 + 12 * static_cast<int64_t>(count);
      if (io_->seek(12 * static_cast<int64_t>(count), 1) != link) break;
      // Fetched before the directory is read, so the chain does not depend on where that leaves
      // the position.
      uint32_t next = 0;
      if (io_->read(&next, 4) != 4) break;
      io_->swap32IfNeeded(&next);

      const auto index = static_cast<int16_t>(static_cast<uint16_t>(directories_.size()));
      // Added to the list before it is read, so a directory whose read throws still stays in it.
      directories_.push_back(std::make_unique<TiffDirectory>(io_.get(), 0, offset, index));
      // This set starts empty for each directory of the chain; loops in the chain itself are
      // caught by the local set.
      visitedOffsets_.clear();
      directories_.back()->read(this);
      offset = next;
    }
  } catch (const std::exception&) {
    // Reading ends quietly; what was read stays.
  }
  visitedOffsets_.clear();
}

// Null for an index past the end. The pointer stays valid only until the structure is closed or
// released.
TiffDirectory* TiffImageFile::directory(uint16_t index) const {
  return index < directories_.size() ? directories_[index].get() : nullptr;
}

// The new directory exists only in the list at first; close writes it if the access mode allows
// writing.
TiffDirectory* TiffImageFile::appendDirectory() {
  const auto index = static_cast<int16_t>(static_cast<uint16_t>(directories_.size()));
  directories_.push_back(std::make_unique<TiffDirectory>(io_.get(), 0, index));
  return directories_.back().get();
}

// Writes the directories while the I/O object is still open, then destroys them, then closes the
// handle. If a write fails, everything is released and the error passes on. With nothing open,
// sizeOut is left unchanged.
void TiffImageFile::close(int32_t* sizeOut) {
  if (io_ && TiffIO::writes(io_->accessFlags())) {
    try {
      for (const auto& d : directories_) d->write();
    } catch (...) {
      release();
      throw;
    }
  }
  directories_.clear();
  visitedOffsets_.clear();
  if (io_) {
    // Moved to a local first, so that io_ is already null if closing the handle throws.
    std::unique_ptr<TiffIO> io = std::move(io_);
    // Taken before the handle closes, because a closed file reports a size of 0.
    if (sizeOut) *sizeOut = static_cast<int32_t>(io->size());
    io->closeHandle();
  }
}

// Drops the structure without writing directories, for use after a failure.
void TiffImageFile::release() {
  directories_.clear();
  visitedOffsets_.clear();
  io_.reset();
  fileName_.clear();
}

bool TiffImageFile::isVisitedOffset(uint64_t offset) const { return visitedOffsets_.count(offset) != 0; }

void TiffImageFile::addVisitedOffset(uint64_t offset) { visitedOffsets_.insert(offset); }
