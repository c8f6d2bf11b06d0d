#pragma once
// A compiled-in kernel image packed with LZMA, as tools/kernelpack writes
// it (little-endian):
//
//   offset  size         field
//   0       4            unpacked size in bytes
//   4       4            packed size in bytes
//   8       5            LZMA properties: lc/lp/pb byte (0x5D) and dictionary size (4 MiB)
//   13      3            zero
//   16      packed size  raw LZMA stream without a header of its own
#include <cstdint>

inline constexpr uint32_t kPackedKernelImageHeaderSize = 16;
inline constexpr uint8_t kPackedKernelImagePropertiesByte = 0x5D;     // lc 3, lp 0, pb 2
inline constexpr uint32_t kPackedKernelImageDictionarySize = 0x400000;  // 4 MiB

struct PackedKernelImage {
  const uint8_t* bytes;  // header and stream
  uint64_t size;         // bytes available at `bytes`
};

// Unpacks the image into a new array of its unpacked size (the caller frees
// it with delete[]); out is null when the stream is cut short or damaged,
// its properties are invalid, it does not fill exactly the unpacked size, it
// is empty, or the memory cannot be had.
void unpackKernelImage(const PackedKernelImage& image, uint8_t** out);
