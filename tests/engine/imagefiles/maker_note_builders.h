#pragma once
// Camera maker notes as cameras lay them out, for EXIF blocks of the tests
// and of the fuzz targets' seed corpus: Canon (offsets absolute in the
// stream), Nikon (own TIFF header, bare directory, 8-byte header), Casio
// (always big-endian) and Pentax ("AOC" with a byte-order mark, or bare).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/tiff/tiff_test_builder.h"

namespace imagetest {

// Maker-note bytes for a note that will sit at stream offset `at`, in the
// byte order of the stream `b` builds.
using Note = std::function<std::vector<uint8_t>(const tifftest::TiffBuilder&, uint32_t at)>;

namespace notes {

// A maker-note directory: prefix, count, 12-byte entries, a zero link, then
// the values that do not fit in the value field at `base` plus their place.
inline std::vector<uint8_t> noteDirectory(const tifftest::TiffBuilder& enc, std::vector<uint8_t> prefix,
                                          const std::vector<tifftest::Entry>& entries, uint32_t base, int count = -1) {
  std::vector<uint8_t> out = std::move(prefix);
  const auto append = [&out](const std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); };
  append(enc.encode16(static_cast<uint16_t>(count < 0 ? entries.size() : static_cast<size_t>(count))));
  const size_t table = out.size();
  out.resize(table + 12 * entries.size() + 4, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const tifftest::Entry& e = entries[i];
    const size_t at = table + 12 * i;
    std::memcpy(&out[at], enc.encode16(e.tag).data(), 2);
    std::memcpy(&out[at + 2], enc.encode16(e.type).data(), 2);
    std::memcpy(&out[at + 4], enc.encode32(e.count).data(), 4);
    if (e.data.size() <= 4) {
      std::memcpy(&out[at + 8], e.data.data(), e.data.size());
    } else {
      std::memcpy(&out[at + 8], enc.encode32(base + static_cast<uint32_t>(out.size())).data(), 4);
      append(e.data);
    }
  }
  return out;
}

inline std::vector<uint8_t> bytesOf(const char* text, size_t n) { return std::vector<uint8_t>(text, text + n); }
// n bytes of text followed by tail, made at their full size at once.
inline std::vector<uint8_t> bytesThen(const char* text, size_t n, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> out(n + tail.size());
  std::copy(text, text + n, out.begin());
  std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// Canon: camera settings (element 16 is the ISO code) and shot information
// (elements 1 and 2: auto and base speed), offsets absolute in the stream.
inline Note canonNote(int settings16, int shotAuto = 0, int shotBase = 0, bool otherOrder = false, int count = -1) {
  return [=](const tifftest::TiffBuilder& b, uint32_t at) {
    const tifftest::TiffBuilder enc(otherOrder ? !b.bigEndian() : b.bigEndian());
    std::vector<tifftest::Entry> entries;
    if (settings16 >= 0) {
      std::vector<uint16_t> settings(20, 7);
      settings[16] = static_cast<uint16_t>(settings16);
      entries.push_back(enc.shorts(1, settings));
    }
    if (shotBase != 0 || shotAuto != 0) {
      entries.push_back(enc.shorts(4, {0, static_cast<uint16_t>(shotAuto), static_cast<uint16_t>(shotBase), 0}));
    }
    return noteDirectory(enc, {}, entries, at, count);
  };
}

// Nikon with its own TIFF header after "Nikon\0" and a version.
inline Note nikonTiffNote(std::function<std::vector<tifftest::Entry>(const tifftest::TiffBuilder&)> entries) {
  return [=](const tifftest::TiffBuilder& b, uint32_t) {
    tifftest::TiffBuilder n(b.bigEndian(), 0);
    const tifftest::Ifd d = n.ifd(entries(n));
    n.setFirstIfd(d.offset);
    return bytesThen("Nikon\0\x02\x10\0\0", 10, n.data());
  };
}

inline Note nikonBareNote(std::vector<uint16_t> isoPair, int count = -1) {
  return [=](const tifftest::TiffBuilder& b, uint32_t at) {
    return noteDirectory(b, {}, {b.shorts(1, {0}), b.shorts(2, isoPair)}, at, count);
  };
}

inline Note nikonHeaderNote(uint16_t isoCode) {
  return [=](const tifftest::TiffBuilder& b, uint32_t at) {
    return noteDirectory(b, bytesOf("Nikon\0\x01\0", 8), {b.shorts(3, {1}), b.shorts(6, {isoCode})}, at);
  };
}

// Casio notes are big-endian in any stream.
inline Note casioNote(bool qvc, uint16_t first, uint16_t second) {
  return [=](const tifftest::TiffBuilder&, uint32_t at) {
    const tifftest::TiffBuilder enc(true);
    return noteDirectory(enc, qvc ? bytesOf("QVC\0\0\0", 6) : std::vector<uint8_t>{},
                         {enc.shorts(1, {3}), enc.shorts(qvc ? 0x3014 : 0x14, {first, second})}, at);
  };
}

// Pentax: "AOC\0" and a byte-order mark, or a bare directory.
inline Note pentaxNote(const char* mark, uint16_t code) {
  return [=](const tifftest::TiffBuilder& b, uint32_t at) {
    const bool aoc = mark != nullptr;
    const std::string m = aoc ? mark : "";
    const bool big = m == "MM" ? true : m == "II" ? false : b.bigEndian();
    const tifftest::TiffBuilder enc(big);
    std::vector<uint8_t> prefix;
    if (aoc) {
      prefix = bytesOf("AOC\0", 4);
      prefix.push_back(static_cast<uint8_t>(mark[0]));
      prefix.push_back(static_cast<uint8_t>(mark[1]));
    }
    return noteDirectory(enc, prefix, {enc.shorts(1, {0}), enc.shorts(0x14, {code})}, at);
  };
}

inline Note rawNote(std::vector<uint8_t> bytes) {
  return [=](const tifftest::TiffBuilder&, uint32_t) { return bytes; };
}

}  // namespace notes
}  // namespace imagetest
