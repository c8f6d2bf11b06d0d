#pragma once
// Growable in-memory files. Every engine file (presets, device noise
// profiles, the stored profile area) is built whole in a MemFile and written
// in one piece, or read whole into one and then parsed. MemFile only moves
// bytes; the formats that use it store their numbers little-endian.
//
// Scrambled blocks (writeScrambled / readScrambled) are a stored format of the
// device noise profile files and must never change. Each call transforms
// exactly its own n bytes, starting afresh from the key byte k; all
// arithmetic is on bytes, modulo 256:
//   s = k
//   for each pair of plain bytes (p0, p1):
//     c0 = p0 XOR s
//     c1 = (p1 XOR s) + c0
//     s  = 5 * s + p0 + p1 + 1
//   a last odd byte p:  c = p XOR s
// Reading inverts it: p0 = c0 XOR s, p1 = (c1 - c0) XOR s, then s advances
// by the recovered plain bytes exactly as when writing. Key 0 stores the
// bytes plain. This is obfuscation, not protection.
#include <cstdint>

class BaseAllocator;

// Abstract storage; the order of the virtual operations is fixed.
class BaseStorage {
 public:
  virtual void reserve(int64_t capacity) = 0;
  virtual ~BaseStorage() = default;
  virtual void write(const void* data, int64_t n) = 0;
  virtual bool read(void* data, int64_t n) = 0;
  virtual void writeChecksum() = 0;
  virtual bool verifyChecksum() = 0;
};

// Engine files larger than this are refused by MemFile::loadFromFile.
inline constexpr int64_t kMaxEngineFileBytes = int64_t{64} << 20;

class MemFile : public BaseStorage {
 public:
  // Empty; with an initial capacity of 1 or more, a buffer of the first
  // capacity of the growth series (16, 48, 112, 240, ...: c -> 2c + 16) that
  // holds it.
  MemFile(int64_t initialCapacity, BaseAllocator* allocator);
  // Empty, no buffer.
  explicit MemFile(BaseAllocator* allocator);
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // Grows the capacity along the series until it holds n, moving the contents.
  void reserve(int64_t n) override;
  ~MemFile() override;
  // Writes n bytes at the position (nothing for n of 0 or less).
  void write(const void* data, int64_t n) override;
  // Reads n bytes; false, with nothing copied and the position kept, when
  // fewer follow.
  bool read(void* data, int64_t n) override;
  // Appends at the position the little-endian hashMemory of every byte before it.
  void writeChecksum() override;
  // Hashes the bytes before the position and compares the next 4 bytes with it.
  bool verifyChecksum() override;

  // Moves the position (negatives taken as 0). A position beyond the content
  // extends it with zero bytes; truncate cuts the content at the position.
  void seek(int64_t newPosition, bool truncate);
  int64_t size() const { return contentSize; }

  // write / read with the block transform described above.
  void writeScrambled(const void* data, int64_t n, uint8_t key);
  bool readScrambled(void* data, int64_t n, uint8_t key);

  // Reads bytes into buffer up to and including a zero byte: true. False when
  // the content ends first or capacity bytes hold no zero; the bytes read stay
  // consumed and the buffer is zero-terminated within its capacity.
  bool readString(char* buffer, int64_t capacity);

  // Replaces the contents with the whole file: false when it cannot be
  // opened, its length cannot be determined, it is larger than
  // kMaxEngineFileBytes or it cannot be read completely.
  bool loadFromFile(const char* path);
  // Writes the contents to a new file beside path and renames it over path,
  // so a failed save leaves any existing file as it was. 0 on success, 1 when
  // the file cannot be created, 2 when writing it fails; errno then says why.
  int saveToFile(const char* path) const;

  int64_t position = 0;
  int64_t contentSize = 0;  // bytes of content; see size()
  int64_t capacity = 0;     // always at least contentSize
  uint8_t* data = nullptr;  // null before the first reservation
  BaseAllocator* allocator; // not owned
};
