#include "engine/runtime/byte_blob.h"

#include <cstring>

#include "engine/runtime/allocator.h"

namespace {
constexpr uint32_t kCopyCode = 0x95FC21F5u;
constexpr uint32_t kAllocateCode = 0x859CE01Du;
}  // namespace

ByteBlob::ByteBlob(const ByteBlob& other) { copyFrom(other); }

ByteBlob& ByteBlob::operator=(const ByteBlob& other) {
  copyFrom(other);
  return *this;
}

ByteBlob::~ByteBlob() { clear(); }

void ByteBlob::clear() {
  if (data) freeMemory(data);
  data = nullptr;
  length = 0;
}

void ByteBlob::assign(const void* src, int64_t n) {
  // The new copy is made before the old buffer goes, so that data pointing
  // into this blob's own buffer stays valid while it is copied.
  uint8_t* copy = nullptr;
  if (src && n > 0) {
    copy = static_cast<uint8_t*>(Malloc(n, kCopyCode));
    std::memcpy(copy, src, static_cast<size_t>(n));
  }
  clear();
  if (copy) {
    data = copy;
    length = n;
  }
}

void ByteBlob::copyFrom(const ByteBlob& other) {
  if (&other == this) return;
  assign(other.data, other.length);
}

void ByteBlob::allocate(int64_t n) {
  clear();
  if (n > 0) {
    data = static_cast<uint8_t*>(Malloc(n, kAllocateCode));
    length = n;
  }
}

void ByteBlob::swapLengthBytes() {
  length = static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(length)));
}
