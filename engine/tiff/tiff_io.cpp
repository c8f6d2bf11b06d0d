/*
 * Binds one TIFF structure to a byte handle, on a file descriptor or a caller's buffer, and
 * forwards reads, writes and seeks to it. The mode text becomes POSIX access flags first; these
 * open the file and later tell whether the structure may be written. The swap helpers act only
 * while the SwapBytes flag is set, so that flag must be settled before multi-byte values are
 * converted. Once the handle is closed, transfers and seeks return -1 and the checked forms raise.
 */
#include "engine/tiff/tiff_io.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_file_io.h"
#include "engine/tiff/tiff_memory_io.h"

#include <fcntl.h>
#include <utility>

std::unique_ptr<TiffIO> TiffIO::open(const char* path, const char* mode) {
  // Parsed before the file is touched, so a bad mode letter raises without creating or truncating
  // anything.
  const int32_t access = parseFileMode(mode);
  const char* name = path ? path : "";
  const int descriptor = ::open(name, access | O_CLOEXEC, 0666);
  if (descriptor < 0) throw TiffError(4001, std::string("Could not open file: ") + name);
  return std::make_unique<TiffIO>(descriptor, name, access);
}

TiffIO::TiffIO(int32_t descriptor, const std::string& path, int32_t accessFlags)
    : fileName_(path), accessFlags_(accessFlags), descriptor_(descriptor) {
  handle_ = std::make_unique<TiffFileIO>(this, &descriptor_);
}

TiffIO::TiffIO(char* buffer, int32_t capacity, int32_t accessFlags) : accessFlags_(accessFlags) {
  handle_ = std::make_unique<TiffMemoryIO>(this, buffer, capacity);
}

TiffIO::~TiffIO() {
  try {
    closeHandle();
  } catch (const TiffError&) {
    // A destructor must not throw; callers that want the error close first.
  }
}

void TiffIO::closeHandle() {
  if (!handle_) return;
  // Moved out first, so handle_ is already null if close throws; the local still deletes the
  // handle, and a second call returns at once.
  std::unique_ptr<TiffHandleIO> handle = std::move(handle_);
  handle->close();
}

int32_t TiffIO::read(void* to, int32_t n) { return handle_ ? handle_->read(to, n) : -1; }
int32_t TiffIO::write(const void* from, int32_t n) { return handle_ ? handle_->write(from, n) : -1; }
int64_t TiffIO::seek(int64_t offset, int32_t whence) { return handle_ ? handle_->seek(offset, whence) : -1; }
int64_t TiffIO::size() { return handle_ ? handle_->size() : 0; }

void TiffIO::writeAll(const void* from, int32_t n) {
  if (write(from, n) != n) throw TiffError(4003, "Could not write to file: " + fileName_);
}

void TiffIO::seekTo(int64_t position) {
  if (seek(position, 0) != position) throw TiffError(4004, "Could not seek in file: " + fileName_);
}

void TiffIO::chargeDirectoryRead(uint64_t bytes) {
  if (!budgetSet_) {
    const int64_t structureSize = size();
    // Set at the first charge and not raised if the structure grows later: 1000 bytes give 2 *
    // 1000 + 65536 = 67536.
    budgetLeft_ = 2 * static_cast<uint64_t>(structureSize > 0 ? structureSize : 0) + 65536;
    budgetSet_ = true;
  }
  // Compared before subtracting, because the unsigned budget would wrap; a refused charge leaves
  // it unchanged.
  if (bytes > budgetLeft_) throw TiffError(3002, "Directory data exceeds the size of the structure.");
  budgetLeft_ -= bytes;
}

void TiffIO::swap16IfNeeded(uint16_t* p) const {
  if (needsSwap()) swapBytes16(p);
}
void TiffIO::swap32IfNeeded(uint32_t* p) const {
  if (needsSwap()) swapBytes32(p);
}
void TiffIO::swap16ArrayIfNeeded(uint16_t* p, int32_t n) const {
  if (needsSwap()) swapBytes16Array(p, n);
}
void TiffIO::swap32ArrayIfNeeded(uint32_t* p, int32_t n) const {
  if (needsSwap()) swapBytes32Array(p, n);
}
void TiffIO::swap64ArrayIfNeeded(double* p, int32_t n) const {
  if (needsSwap()) swapBytes64Array(p, n);
}

int32_t TiffIO::parseFileMode(const char* mode) {
  const char letter = mode ? mode[0] : '\0';
  switch (letter) {
    case 'r':
      return mode[1] == '+' ? O_RDWR : O_RDONLY;
    case 'a':
      // Without O_APPEND, which would force each write to the end and defeat seeking back to
      // rewrite earlier bytes.
      return O_RDWR | O_CREAT;
    case 'w':
      return O_RDWR | O_CREAT | O_TRUNC;
    default:
      throw TiffError(4001, std::string(kInvalidModeText) + (letter ? std::string(1, letter) : std::string()));
  }
}

// The access mode is a masked value, not a set of bits: O_RDONLY is usually 0, so a plain bit test
// could not find it.
bool TiffIO::isReadOnly(int32_t accessFlags) { return (accessFlags & O_ACCMODE) == O_RDONLY; }
bool TiffIO::creates(int32_t accessFlags) { return (accessFlags & O_CREAT) != 0; }
bool TiffIO::truncates(int32_t accessFlags) { return (accessFlags & O_TRUNC) != 0; }
bool TiffIO::writes(int32_t accessFlags) { return (accessFlags & O_ACCMODE) == O_RDWR || creates(accessFlags); }

namespace {

void reverseBytes(unsigned char* p, int width) {
  // Swaps from both ends inwards: width 4 exchanges bytes 0 and 3, then 1 and 2.
  for (int i = 0, j = width - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

void reverseEach(void* p, int32_t n, int width) {
  unsigned char* bytes = static_cast<unsigned char*>(p);
  // Widened before multiplying: index 300000000 at width 8 is byte 2400000000, past the 32-bit
  // range.
  for (int32_t i = 0; i < n; ++i) reverseBytes(bytes + static_cast<int64_t>(i) * width, width);
}

}  // namespace

void swapBytes16(uint16_t* p) { reverseEach(p, 1, 2); }
void swapBytes32(uint32_t* p) { reverseEach(p, 1, 4); }
void swapBytes16Array(uint16_t* p, int32_t n) { reverseEach(p, n, 2); }
void swapBytes32Array(uint32_t* p, int32_t n) { reverseEach(p, n, 4); }
void swapBytes64Array(double* p, int32_t n) { reverseEach(p, n, 8); }
