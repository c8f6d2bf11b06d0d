#include "gpu/device/gpu_kernel_image.h"

#include <lzma.h>

#include <cstdlib>
#include <new>

namespace {

uint32_t readU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The one-call decoder over liblzma's raw LZMA1 decoder: destination and
// source lengths known, the five property bytes given apart. True only when
// the stream decodes without error to exactly destinationSize bytes.
bool lzmaUncompress(uint8_t* destination, uint64_t destinationSize, const uint8_t* source, uint64_t sourceSize,
                    const uint8_t* properties) {
  lzma_filter decoded{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&decoded, nullptr, properties, 5) != LZMA_OK) return false;
  auto* options = static_cast<lzma_options_lzma*>(decoded.options);
  // The packer writes no end marker; the known size ends the stream.
  lzma_options_lzma extended = *options;
  free(options);
  extended.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(extended, destinationSize);
  const lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &extended}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, chain) != LZMA_OK) return false;
  stream.next_in = source;
  stream.avail_in = sourceSize;
  stream.next_out = destination;
  stream.avail_out = destinationSize;
  lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  const bool complete = (result == LZMA_STREAM_END || result == LZMA_OK) && stream.avail_out == 0;
  if (complete && result == LZMA_OK) {
    // Output full: the decoder must also see the stream end, not more data.
    uint8_t spare = 0;
    stream.next_out = &spare;
    stream.avail_out = 1;
    result = lzma_code(&stream, LZMA_FINISH);
  }
  lzma_end(&stream);
  return complete && result == LZMA_STREAM_END;
}

}  // namespace

void unpackKernelImage(const PackedKernelImage& image, uint8_t** out) {
  *out = nullptr;
  if (!image.bytes || image.size < kPackedKernelImageHeaderSize) return;
  const uint32_t unpackedSize = readU32(image.bytes);
  const uint32_t packedSize = readU32(image.bytes + 4);
  if (packedSize > image.size - kPackedKernelImageHeaderSize || unpackedSize == 0) return;
  uint8_t* unpacked = new (std::nothrow) uint8_t[unpackedSize];
  if (!unpacked) return;
  if (!lzmaUncompress(unpacked, unpackedSize, image.bytes + kPackedKernelImageHeaderSize, packedSize,
                      image.bytes + 8)) {
    delete[] unpacked;
    return;
  }
  *out = unpacked;
}
