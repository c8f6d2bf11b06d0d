#pragma once
// Test helper: small strip images laid out byte by byte with TiffBuilder, in
// either byte order, with contiguous or separate sample planes, 8 or 16 bits,
// uncompressed or PackBits (by a plain encoder of its own), FillOrder 1 or 2,
// and the rows each of them must read back as.
#include "tests/engine/tiff/tiff_test_builder.h"

#include <cstdint>
#include <vector>

namespace tifftest {

struct StripImageLayout {
  bool bigEndian = false;
  uint16_t planar = 1;       // PlanarConfiguration
  uint16_t bits = 8;         // 8 or 16
  uint16_t compression = 1;  // 1 or 32773
  uint16_t fillOrder = 1;    // 2: every stored byte is bit-reversed
  uint16_t samples = 3;
  uint32_t width = 4;
  uint32_t length = 7;
  uint32_t rowsPerStrip = 3;
};

// Distinct for every row, column and sample; 16-bit values have different
// high and low bytes, so that a missing byte swap shows.
inline uint16_t sampleValue(const StripImageLayout& s, uint32_t row, uint32_t column, uint32_t sample) {
  const uint32_t v = (16 * row + 4 * column + sample + 1) & 0xFF;
  return static_cast<uint16_t>(s.bits == 16 ? v * 256 + (255 - v) : v);
}

// The samples of one row (all samples, or one plane with planar 2) in order.
inline std::vector<uint16_t> rowSamples(const StripImageLayout& s, uint32_t row, uint32_t plane) {
  std::vector<uint16_t> out;
  for (uint32_t x = 0; x < s.width; ++x) {
    if (s.planar == 2) {
      out.push_back(sampleValue(s, row, x, plane));
    } else {
      for (uint32_t k = 0; k < s.samples; ++k) out.push_back(sampleValue(s, row, x, k));
    }
  }
  return out;
}

// A decoded row as readRow delivers it: samples in host byte order.
inline std::vector<uint8_t> expectedRow(const StripImageLayout& s, uint32_t row, uint32_t plane) {
  std::vector<uint8_t> out;
  for (uint16_t v : rowSamples(s, row, plane)) {
    if (s.bits == 16) {
      out.push_back(static_cast<uint8_t>(v));  // the host is little-endian
      out.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

inline uint8_t reversedBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  }
  return r;
}

// Runs of three or more equal bytes as runs, everything else as literals.
inline std::vector<uint8_t> packBits(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < in.size() && n < 128) {
      if (i + n + 2 < in.size() && in[i + n] == in[i + n + 1] && in[i + n] == in[i + n + 2]) break;
      ++n;
    }
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i + n));
    i += n;
  }
  return out;
}

struct StripImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> offsets;  // of the strips, plane by plane
  std::vector<uint32_t> counts;
  std::vector<uint32_t> rowOffsets;  // of each stored row of plane 0 (uncompressed only)
};

inline StripImage stripImage(const StripImageLayout& s, uint32_t pad = 0) {
  TiffBuilder b(s.bigEndian, 0);
  b.pad(pad, 0x77);
  StripImage image;
  const uint32_t planes = s.planar == 2 ? s.samples : 1;
  const auto stripsPerPlane = static_cast<uint32_t>((uint64_t{s.length} + s.rowsPerStrip - 1) / s.rowsPerStrip);
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t strip = 0; strip < stripsPerPlane; ++strip) {
      std::vector<uint8_t> data;
      const uint64_t first = uint64_t{strip} * s.rowsPerStrip;
      for (uint32_t row = static_cast<uint32_t>(first); row < s.length && row < first + s.rowsPerStrip; ++row) {
        std::vector<uint8_t> stored;
        for (uint16_t v : rowSamples(s, row, plane)) {
          if (s.bits == 16) {
            const std::vector<uint8_t> e = b.encode16(v);
            stored.insert(stored.end(), e.begin(), e.end());
          } else {
            stored.push_back(static_cast<uint8_t>(v));
          }
        }
        if (s.compression == 32773) stored = packBits(stored);
        if (plane == 0) image.rowOffsets.push_back(b.size() + static_cast<uint32_t>(data.size()));
        data.insert(data.end(), stored.begin(), stored.end());
      }
      if (s.fillOrder == 2) {
        for (uint8_t& byte : data) byte = reversedBits(byte);
      }
      image.offsets.push_back(b.size());
      image.counts.push_back(static_cast<uint32_t>(data.size()));
      b.addBytes(data);
    }
  }
  std::vector<Entry> entries = {b.longs(256, {s.width}), b.longs(257, {s.length}),
                                b.shorts(258, std::vector<uint16_t>(s.samples, s.bits)), b.shorts(259, {s.compression}),
                                b.shorts(262, {2})};
  if (s.fillOrder != 1) entries.push_back(b.shorts(266, {s.fillOrder}));
  entries.push_back(b.longs(273, image.offsets));
  entries.push_back(b.shorts(277, {s.samples}));
  entries.push_back(b.longs(278, {s.rowsPerStrip}));
  entries.push_back(b.longs(279, image.counts));
  entries.push_back(b.shorts(284, {s.planar}));
  const Ifd ifd = b.ifd(entries);
  b.setFirstIfd(ifd.offset);
  image.bytes = b.data();
  return image;
}

}  // namespace tifftest
