#include "engine/tiff/tiff_memory_io.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <cstring>

// All in 64 bits: a negative size or position, or a transfer ending past the
// capacity, is refused; one ending exactly at the capacity is fine.
bool TiffMemoryIO::fits(int64_t n) const {
  return n >= 0 && position_ >= 0 && position_ <= capacity_ && n <= capacity_ - position_;
}

int32_t TiffMemoryIO::read(void* to, int32_t n) {
  if (!fits(n)) {
    throw TiffError(4002, formatTiffMessage("TiffMemoryIO::read - can't read beyond image buffer, current "
                                            "offset: %ld, size: %ld, buffer size: %ld",
                                            static_cast<long>(position_), static_cast<long>(n),
                                            static_cast<long>(capacity_)));
  }
  if (n > 0) std::memcpy(to, buffer_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TiffMemoryIO::write(const void* from, int32_t n) {
  if (!fits(n)) {
    throw TiffError(4003, formatTiffMessage("TiffMemoryIO::write - can't write beyond image buffer, current "
                                            "offset: %ld, size: %ld, buffer size: %ld",
                                            static_cast<long>(position_), static_cast<long>(n),
                                            static_cast<long>(capacity_)));
  }
  if (n > 0) std::memmove(buffer_ + position_, from, static_cast<size_t>(n));
  position_ += n;
  if (position_ > end_) end_ = static_cast<int32_t>(position_);
  return n;
}

int64_t TiffMemoryIO::seek(int64_t offset, int32_t whence) {
  // Wrapping arithmetic: a position outside the buffer is caught by the next transfer.
  auto add = [](int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  };
  if (whence == 1) {
    position_ = add(position_, offset);
  } else if (whence == 2) {
    position_ = add(end_, offset);
  } else {
    position_ = offset;
  }
  return position_;
}

int64_t TiffMemoryIO::size() {
  return TiffIO::writes(owner()->accessFlags()) ? end_ : capacity_;
}
