/*
 * Keeps a file's bytes in one allocator buffer with a single position shared by reading and
 * writing. Writes reserve room, overwrite at the position and raise contentSize when they pass it;
 * reads stop at contentSize, not at capacity. A checksum covers the bytes from 0 to the position,
 * so verifyChecksum must be called at the position where writeChecksum was. Loading and saving
 * move the whole content, whatever the position.
 */
#include "engine/runtime/mem_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/file_replacement.h"
#include "engine/runtime/hash.h"

namespace {

constexpr uint32_t kBufferCode = 0x546DF022u;

struct LoadedFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Shifting out single bytes fixes the stored order whatever the processor's own byte order is.
inline void storeLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Key 5 and plain bytes 1, 2, 3 give 1 ^ 5 = 4, then (2 ^ 5) + 4 = 11; s becomes 5 * 5 + 1 + 2 + 1
// = 29, and the odd last byte is 3 ^ 29 = 30.
void scramble(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t key) {
  uint8_t s = key;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    uint8_t p0 = src[i], p1 = src[i + 1];
    uint8_t c0 = p0 ^ s;
    dst[i] = c0;
    dst[i + 1] = static_cast<uint8_t>((p1 ^ s) + c0);
    s = static_cast<uint8_t>(5 * s + p0 + p1 + 1);
  }
  if (i < n) dst[i] = src[i] ^ s;
}

void unscramble(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t key) {
  uint8_t s = key;
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    // Both bytes are fetched before either is stored, so src and dst may be the same buffer.
    uint8_t c0 = src[i], c1 = src[i + 1];
    uint8_t p0 = c0 ^ s;
    uint8_t p1 = static_cast<uint8_t>(c1 - c0) ^ s;
    dst[i] = p0;
    dst[i + 1] = p1;
    s = static_cast<uint8_t>(5 * s + p0 + p1 + 1);
  }
  if (i < n) dst[i] = src[i] ^ s;
}

}  // namespace

MemFile::MemFile(int64_t initialCapacity, BaseAllocator* alloc) : allocator(alloc) {
  if (initialCapacity >= 1) reserve(initialCapacity);
}

MemFile::MemFile(BaseAllocator* alloc) : allocator(alloc) {}

MemFile::~MemFile() {
  if (data) allocator->free(data);
}

// Growing moves the contents, so pointers into data taken earlier become invalid. A request for
// 100 on an empty file steps through 16 and 48 to 112; where doubling would overflow, the capacity
// becomes exactly n.
void MemFile::reserve(int64_t n) {
  if (n <= capacity) return;
  int64_t grown = capacity;
  while (grown < n) grown = grown > (INT64_MAX - 16) / 2 ? n : 2 * grown + 16;
  // The old buffer is freed only after the new one is filled, so an allocation that throws leaves
  // the file as it was.
  uint8_t* buffer = static_cast<uint8_t*>(allocator->allocate(grown, kBufferCode));
  if (contentSize > 0) std::memcpy(buffer, data, static_cast<size_t>(contentSize));
  if (data) allocator->free(data);
  data = buffer;
  capacity = grown;
}

void MemFile::seek(int64_t newPosition, bool truncate) {
  if (newPosition < 0) newPosition = 0;
  reserve(newPosition);
  if (newPosition > contentSize) {
    // No stale buffer bytes may end up in a saved file.
    std::memset(data + contentSize, 0, static_cast<size_t>(newPosition - contentSize));
    contentSize = newPosition;
  } else if (truncate) {
    contentSize = newPosition;
  }
  position = newPosition;
}

// src must not point into this file's own buffer, which reserve may free before the copy.
void MemFile::write(const void* src, int64_t n) {
  if (n <= 0) return;
  reserve(position + n);
  std::memcpy(data + position, src, static_cast<size_t>(n));
  position += n;
  if (position > contentSize) contentSize = position;
}

bool MemFile::read(void* dst, int64_t n) {
  if (n == 0) return true;
  // Subtracting avoids the overflow that position + n could have for a huge n.
  if (n < 0 || contentSize - position < n) return false;
  std::memcpy(dst, data + position, static_cast<size_t>(n));
  position += n;
  return true;
}

void MemFile::writeChecksum() {
  if (!data) return;
  uint8_t bytes[4];
  storeLE32(bytes, hashMemory(data, static_cast<uint64_t>(position)));
  write(bytes, 4);
}

bool MemFile::verifyChecksum() {
  if (!data || contentSize < 4) return false;
  // The hash comes first because read moves the position past the stored checksum.
  uint32_t expected = hashMemory(data, static_cast<uint64_t>(position));
  uint8_t bytes[4];
  if (!read(bytes, 4)) return false;
  uint8_t want[4];
  storeLE32(want, expected);
  return std::memcmp(bytes, want, 4) == 0;
}

void MemFile::writeScrambled(const void* src, int64_t n, uint8_t key) {
  if (n <= 0) return;
  if (key == 0) {
    write(src, n);
    return;
  }
  reserve(position + n);
  scramble(static_cast<const uint8_t*>(src), data + position, n, key);
  position += n;
  if (position > contentSize) contentSize = position;
}

// A block must be read with the n and key it was written with: reading 4 bytes as two calls of 2
// would restart s at the key and garble the second pair.
bool MemFile::readScrambled(void* dst, int64_t n, uint8_t key) {
  if (key == 0) return read(dst, n);
  if (n == 0) return true;
  if (n < 0 || contentSize - position < n) return false;
  unscramble(data + position, static_cast<uint8_t*>(dst), n, key);
  position += n;
  return true;
}

bool MemFile::readString(char* buffer, int64_t bufferCapacity) {
  if (!buffer || bufferCapacity < 1) return false;
  for (int64_t i = 0; i < bufferCapacity; ++i) {
    if (position >= contentSize) {
      buffer[i] = 0;
      return false;
    }
    char c = static_cast<char>(data[position++]);
    buffer[i] = c;
    if (c == 0) return true;
  }
  // With a capacity of 4 and the content "abcdef", four bytes are consumed and the d gives way to
  // the terminator, leaving "abc".
  buffer[bufferCapacity - 1] = 0;
  return false;
}

bool MemFile::loadFromFile(const char* path) {
  if (!path) return false;
  // Closed on every way out, also when the buffer cannot be had (reserve throws).
  const std::unique_ptr<FILE, LoadedFileCloser> file{openFile(path, "rb")};
  if (!file) return false;
  struct stat st {};
  int64_t length = -1;
  if (fstat(fileno(file.get()), &st) == 0 && !S_ISDIR(st.st_mode) && fseeko(file.get(), 0, SEEK_END) == 0) {
    length = ftello(file.get());
    if (fseeko(file.get(), 0, SEEK_SET) != 0) length = -1;
  }
  if (length < 0 || length > kMaxEngineFileBytes) return false;
  // A file refused above leaves the earlier contents in place. From here they are gone, and
  // contentSize = 0 keeps reserve from copying them.
  position = 0;
  contentSize = 0;
  reserve(length);
  size_t got = length > 0 ? std::fread(data, 1, static_cast<size_t>(length), file.get()) : 0;
  contentSize = static_cast<int64_t>(got);  // never more than was really read
  return contentSize == length;
}

int MemFile::saveToFile(const char* path) const {
  if (!path || !*path) {
    errno = EINVAL;
    return 1;
  }
  FileReplacement file(path);
  if (file.failed()) {
    errno = file.error();
    return 1;
  }
  // Empty content skips the write but still commits, giving an empty file; a failed write skips
  // the commit.
  const bool ok = (!data || contentSize <= 0 || file.write(data, static_cast<size_t>(contentSize))) && file.commit();
  if (ok) return 0;
  errno = file.error();
  return file.writtenOut() ? 1 : 2;
}
