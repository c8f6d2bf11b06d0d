#include "engine/runtime/hash.h"

#include <cstring>

namespace {

inline uint32_t loadLE32(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);  // x86-64 is little-endian
  return w;
}

// x * 65537 == x + (x << 16)
inline void mixGroup(uint32_t& a, uint32_t& b, uint32_t w0, uint32_t w1) {
  b += w1;
  a = (a + w0 + b) * 65537u + (b >> 16);
  b = (b + a) * 65537u + (a >> 16);
}

constexpr uint32_t kHashBytesSeed = 12041961u;  // 0x00B7BEE9

}  // namespace

uint32_t hashMemory(const void* p, uint64_t n) {
  const unsigned char* s = static_cast<const unsigned char*>(p);
  uint32_t a = 0x8BF53910u;
  uint32_t b = 0x2C90FB3Du;
  uint64_t groups = n / 8;
  // Two groups per iteration: the chain is serial, but this halves the loop
  // overhead and lets the loads of the second group issue early.
  for (; groups >= 2; groups -= 2, s += 16) {
    uint32_t w0 = loadLE32(s), w1 = loadLE32(s + 4);
    uint32_t w2 = loadLE32(s + 8), w3 = loadLE32(s + 12);
    mixGroup(a, b, w0, w1);
    mixGroup(a, b, w2, w3);
  }
  if (groups) {
    mixGroup(a, b, loadLE32(s), loadLE32(s + 4));
    s += 8;
  }
  for (uint64_t i = 0, rest = n % 8; i < rest; ++i) {
    a = (a + b + s[i]) * 65537u + (b >> 16);
    b = (b + a) * 65537u + (a >> 16);
  }
  return a + b;
}

uint32_t hashBytes(const void* p, uint64_t n) {
  const unsigned char* s = static_cast<const unsigned char*>(p);
  uint32_t h = kHashBytesSeed;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t v = h + s[i];
    if (v == 0) v = 100;
    uint32_t lo = v & 0xFFFFu, hi = v >> 16;
    // a and c stay below 2^22; only the final combination wraps.
    uint32_t a = hi + lo;
    a = a + ((a & 0xFFu) << 8) + (lo >> 8);
    uint32_t c = lo + a;
    c = c + ((c & 0xFFu) << 8) + (a >> 8);
    a = a + c;
    a = a + ((a & 0xFFu) << 8) + (c >> 8);
    h = (c << 16) + a;
  }
  return h;
}

uint32_t hashString(const char* text) {
  if (!text) return kHashBytesSeed;
  return hashBytes(text, std::strlen(text));
}
