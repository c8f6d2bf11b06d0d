#pragma once
// An owned byte buffer from the engine allocator (a profile's EXIF block).
// Copies are deep.
#include <cstdint>

class ByteBlob {
 public:
  ByteBlob() = default;
  ByteBlob(const ByteBlob& other);
  ByteBlob& operator=(const ByteBlob& other);
  ~ByteBlob();

  // Frees the buffer; length 0.
  void clear();
  // Holds a copy of n bytes of data; stays empty for null data or n of 0 or less.
  void assign(const void* data, int64_t n);
  // Holds a copy of the other blob's bytes.
  void copyFrom(const ByteBlob& other);
  // Holds an uninitialised buffer of n bytes (empty for n of 0 or less).
  void allocate(int64_t n);
  // Reverses the byte order of the stored length (a blob read from a file of
  // the other byte order).
  void swapLengthBytes();

  uint8_t* data = nullptr;  // null when empty
  int64_t length = 0;
};
