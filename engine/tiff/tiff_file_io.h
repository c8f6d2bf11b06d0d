#pragma once
// Byte handle on a POSIX file descriptor owned by its TiffIO.
#include "engine/tiff/tiff_handle_io.h"

class TiffFileIO final : public TiffHandleIO {
 public:
  // descriptor points at the owner's descriptor field, so that a close through
  // the handle is seen by the owner. -1 means no descriptor.
  TiffFileIO(TiffIO* owner, int32_t* descriptor) : TiffHandleIO(owner), descriptor_(descriptor) {}

  int32_t read(void* to, int32_t n) override;
  int32_t write(const void* from, int32_t n) override;
  int64_t seek(int64_t offset, int32_t whence) override;
  int64_t size() override;
  // Closes the descriptor once; a failing close raises 4001 and leaves no
  // descriptor behind (the system releases it whatever close answers).
  void close() override;

 private:
  int32_t* descriptor_;
};
