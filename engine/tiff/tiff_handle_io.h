#pragma once
// The byte handle under a TiffIO: a POSIX file (TiffFileIO) or a caller's
// fixed-size buffer (TiffMemoryIO). Every seek, read and write of the library
// goes through one.
#include <cstdint>

class TiffIO;

class TiffHandleIO {
 public:
  explicit TiffHandleIO(TiffIO* owner) : owner_(owner) {}
  virtual ~TiffHandleIO();
  TiffHandleIO(const TiffHandleIO&) = delete;
  TiffHandleIO& operator=(const TiffHandleIO&) = delete;

  // Bytes delivered; fewer at the end of a file, -1 on a system error.
  virtual int32_t read(void* to, int32_t n) = 0;
  // Bytes written, or -1.
  virtual int32_t write(const void* from, int32_t n) = 0;
  // whence 0 from the start, 1 from the current position, 2 from the end.
  // Returns the new position (-1 when a file seek fails).
  virtual int64_t seek(int64_t offset, int32_t whence) = 0;
  virtual int64_t size() = 0;
  virtual void close() = 0;

  TiffIO* owner() const { return owner_; }

 private:
  TiffIO* owner_;  // not owned
};
