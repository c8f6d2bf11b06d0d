#pragma once
// In-place byte-order reversal of word arrays, for file contents written on a
// machine of the other byte order. The words need no particular alignment.
#include <cstdint>

// Reverses the bytes of each of count 32-bit words; nothing for count 0 or less.
void byteSwap32Array(void* words, int64_t count);
// Reverses the bytes of each of count 64-bit words; nothing for count 0 or less.
void byteSwap64Array(void* words, int64_t count);
