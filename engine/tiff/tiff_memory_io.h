#pragma once
// Byte handle on a caller's fixed-size buffer, which it never owns, frees or
// grows. Reads and writes beyond the capacity are refused (4002, 4003) and
// change nothing; seeking anywhere succeeds.
#include "engine/tiff/tiff_handle_io.h"

class TiffMemoryIO final : public TiffHandleIO {
 public:
  TiffMemoryIO(TiffIO* owner, char* buffer, int32_t capacity)
      : TiffHandleIO(owner), buffer_(buffer), capacity_(capacity < 0 ? 0 : capacity) {}

  int32_t read(void* to, int32_t n) override;
  int32_t write(const void* from, int32_t n) override;
  int64_t seek(int64_t offset, int32_t whence) override;
  // The highest position written when the owner may write, else the capacity.
  int64_t size() override;
  void close() override {}

  char* buffer() const { return buffer_; }
  int32_t capacity() const { return capacity_; }
  int32_t end() const { return end_; }
  int64_t position() const { return position_; }

 private:
  bool fits(int64_t n) const;

  char* buffer_;
  int32_t capacity_;
  int32_t end_ = 0;
  int64_t position_ = 0;
};
