#pragma once
// 32-bit hashes that detect change and damage. Their values are stored in
// project data and profile files and compared across runs, so each must be
// reproduced bit for bit. All arithmetic wraps modulo 2^32.
#include <cstdint>

// Content signatures, settings and profile signatures, cache keys and the
// optional memory-file checksum. Reads the bytes as they lie (no alignment
// needed); groups of 8 bytes are taken as two little-endian words.
uint32_t hashMemory(const void* p, uint64_t n);

// The checksum guarding the effect's stored sequence data. 12041961 for no bytes.
uint32_t hashBytes(const void* p, uint64_t n);

// hashBytes over a zero-terminated text without its terminator; a null text
// gives 12041961, as an empty one does.
uint32_t hashString(const char* text);
