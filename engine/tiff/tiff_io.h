#pragma once
// The per-structure I/O object: the byte handle, the state flags that every
// layer of the library shares, the name used in messages, the access flags
// from the mode text, the byte order and the position of the next
// main-chain link. Also the plain byte-order functions.
#include "engine/tiff/tiff_handle_io.h"

#include <cstdint>
#include <memory>
#include <string>

class TiffIO {
 public:
  // State flag bits of flags().
  enum : uint32_t {
    FillOrderMsbToLsb = 0x1,  // fill order 1 is native
    FillOrderLsbToMsb = 0x2,  // fill order 2 is native
    FillOrderMask = 0x3,
    WritingStarted = 0x40,    // image data writing has begun
    SwapBytes = 0x80,         // the structure's byte order differs from the host's
    KeepBitOrder = 0x100,     // raw strip bytes are never bit-reversed
    OwnRawBuffer = 0x200,     // the codec's raw buffer belongs to the library
    Tiled = 0x400,            // a directory received TileWidth or TileLength
    MapRequested = 0x800,     // mode letter M; files are never mapped
    SplitStrips = 0x8000,     // cut a single uncompressed strip into small ones
  };

  // Opens a file with the mode's access (close-on-exec, permission 0666).
  // Raises 4001 for a bad mode letter or a failing open.
  static std::unique_ptr<TiffIO> open(const char* path, const char* mode);

  TiffIO(int32_t descriptor, const std::string& path, int32_t accessFlags);
  TiffIO(char* buffer, int32_t capacity, int32_t accessFlags);
  ~TiffIO();
  TiffIO(const TiffIO&) = delete;
  TiffIO& operator=(const TiffIO&) = delete;

  // Closes and deletes the handle; a close error (4001) passes on, the handle
  // is gone all the same.
  void closeHandle();

  int32_t read(void* to, int32_t n);
  int32_t write(const void* from, int32_t n);
  int64_t seek(int64_t offset, int32_t whence);
  int64_t size();
  // Checked forms for writers: all n bytes are written, else 4003 "Could not
  // write to file: " with the name (the memory handle raises its own 4003);
  // the position is reached, else 4004 "Could not seek in file: ".
  void writeAll(const void* from, int32_t n);
  void seekTo(int64_t position);

  uint32_t& flags() { return flags_; }
  const std::string& fileName() const { return fileName_; }
  int32_t accessFlags() const { return accessFlags_; }
  bool isBigEndian() const { return bigEndian_; }
  void setBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }
  bool needsSwap() const { return (flags_ & SwapBytes) != 0; }
  int64_t& linkPosition() { return linkPosition_; }
  int32_t descriptor() const { return descriptor_; }
  TiffHandleIO* handle() const { return handle_.get(); }

  // Directory reading takes the bytes of entry tables and values through
  // this budget (twice the structure's size plus 64 KiB), so that directories
  // and values that overlap in a crafted structure cannot multiply the memory
  // and work it costs. Raises 3002 when the budget is spent.
  void chargeDirectoryRead(uint64_t bytes);

  void swap16IfNeeded(uint16_t* p) const;
  void swap32IfNeeded(uint32_t* p) const;
  void swap16ArrayIfNeeded(uint16_t* p, int32_t n) const;
  void swap32ArrayIfNeeded(uint32_t* p, int32_t n) const;
  void swap64ArrayIfNeeded(double* p, int32_t n) const;

  // POSIX access flags of a mode text: "r" read-only, "r+" read-write,
  // "a" read-write and create, "w" read-write, create and truncate. Any other
  // first letter raises 4001 (kInvalidModeText and the letter).
  static int32_t parseFileMode(const char* mode);
  static bool isReadOnly(int32_t accessFlags);
  static bool creates(int32_t accessFlags);
  static bool truncates(int32_t accessFlags);
  // Read-write or create: directories may be written back.
  static bool writes(int32_t accessFlags);

 private:
  std::unique_ptr<TiffHandleIO> handle_;
  uint32_t flags_ = 0;
  std::string fileName_;
  int32_t accessFlags_ = 0;
  bool bigEndian_ = false;
  int32_t descriptor_ = -1;  // -1: no descriptor (0 is a valid one)
  int64_t linkPosition_ = 4;
  bool budgetSet_ = false;
  uint64_t budgetLeft_ = 0;
};

// In-place byte order reversal, for any alignment of p; n <= 0 does nothing.
void swapBytes16(uint16_t* p);
void swapBytes32(uint32_t* p);
void swapBytes16Array(uint16_t* p, int32_t n);
void swapBytes32Array(uint32_t* p, int32_t n);
// Reverses the eight bytes of each of n values.
void swapBytes64Array(double* p, int32_t n);
