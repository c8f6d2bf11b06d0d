#pragma once
// The file object: opens a classic TIFF structure in a file or a caller's
// buffer through a TiffIO, reads or creates the 8-byte header, reads the main
// chain of directories with their sub-directories, hands directories out by
// index and appends new ones. Only classic TIFF (magic 42, 32-bit offsets).
#include "engine/tiff/tiff_directory.h"
#include "engine/tiff/tiff_io.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The header as stored: "II" or "MM", 42, the first directory's offset.
struct TiffHeader {
  uint16_t byteOrder = 0;
  uint16_t magic = 0;
  uint32_t firstDirectoryOffset = 0;
};

class TiffImageFile {
 public:
  // Main-chain directories kept at most (their index is 16 bits).
  static constexpr size_t kMaxChainDirectories = 65536;

  TiffImageFile() = default;
  virtual ~TiffImageFile();
  TiffImageFile(const TiffImageFile&) = delete;
  TiffImageFile& operator=(const TiffImageFile&) = delete;

  // Mode: "r", "r+", "a" or "w", then modifier letters (b, l, B, H, L, M, m,
  // C, c). Raises 4001 (mode, open) and 5001 (header); a failed open leaves
  // the object closed. Errors while the chain is read end it quietly with
  // the directories read so far.
  void open(const char* path, const char* mode);
  // The same on a caller's buffer, which must outlive the file object's use.
  // Only "r" and "w" are accepted: updating would write over the header.
  void openMemory(char* buffer, int32_t capacity, const char* mode);

  TiffDirectory* directory(uint16_t index) const;
  TiffDirectory* appendDirectory();
  // A structure opened with "r+", "a" or "w" first gets every directory of
  // the chain written, in order (see TiffDirectory::write); a failing write
  // releases everything and passes its error on. Then releases the
  // directories and the I/O object; sizeOut receives the size of the
  // structure (for memory opened with "w", the bytes written). The
  // destructor releases without writing.
  void close(int32_t* sizeOut = nullptr);

  // Offsets of the directories read in the tree of the chain directory being read.
  bool isVisitedOffset(uint64_t offset) const;
  void addVisitedOffset(uint64_t offset);

  const TiffHeader& header() const { return header_; }
  TiffIO* io() const { return io_.get(); }
  const std::string& fileName() const { return fileName_; }

 private:
  void finishOpen(const char* mode);
  void readHeader();
  void initHeader();
  void applyByteOrder();
  void writeHeader();
  void checkMagic();
  void readDirectories();
  void release();

  TiffHeader header_;
  std::unique_ptr<TiffIO> io_;
  std::vector<std::unique_ptr<TiffDirectory>> directories_;  // destroyed before io_
  std::string fileName_;
  std::set<uint64_t> visitedOffsets_;
};
