/*
 * Reverses each word in place by copying it to a local, swapping it and copying it back; memcpy
 * lets the words start at any address.
 */
#include "engine/runtime/byte_order.h"

#include <cstring>

void byteSwap32Array(void* words, int64_t count) {
  unsigned char* p = static_cast<unsigned char*>(words);
  for (int64_t i = 0; i < count; ++i, p += 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
  }
}

void byteSwap64Array(void* words, int64_t count) {
  unsigned char* p = static_cast<unsigned char*>(words);
  for (int64_t i = 0; i < count; ++i, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
  }
}
