#pragma once
// Test helper: lays out classic TIFF structures byte by byte in either byte
// order, independently of the library, so that fixtures show exactly what
// lies where. Directories go at the current end, their out-of-line values
// right after them.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tifftest {

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> data;  // values in file order; placed inline when at most 4 bytes
  bool rawValue = false;      // write `value` into the value field as it is
  uint32_t value = 0;
};

struct Ifd {
  uint32_t offset = 0;     // of the entry count
  uint32_t nextField = 0;  // position of the next-directory field
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian, uint32_t firstIfd = 0) : big_(bigEndian) {
    if (big_) {
      bytes_ = {'M', 'M'};
    } else {
      bytes_ = {'I', 'I'};
    }
    add16(42);
    add32(firstIfd);
  }

  bool bigEndian() const { return big_; }
  std::vector<uint8_t>& data() { return bytes_; }
  // The structure as a buffer for the memory handle.
  std::vector<char> buffer() const { return std::vector<char>(bytes_.begin(), bytes_.end()); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  void add8(uint8_t v) { bytes_.push_back(v); }
  void add16(uint16_t v) {
    const auto e = encode16(v);
    bytes_.insert(bytes_.end(), e.begin(), e.end());
  }
  void add32(uint32_t v) {
    const auto e = encode32(v);
    bytes_.insert(bytes_.end(), e.begin(), e.end());
  }
  void addBytes(const std::vector<uint8_t>& data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void pad(size_t n, uint8_t v = 0) { bytes_.insert(bytes_.end(), n, v); }
  void put16(uint32_t at, uint16_t v) { std::memcpy(&bytes_[at], encode16(v).data(), 2); }
  void put32(uint32_t at, uint32_t v) { std::memcpy(&bytes_[at], encode32(v).data(), 4); }
  void setFirstIfd(uint32_t offset) { put32(4, offset); }
  void link(const Ifd& from, uint32_t to) { put32(from.nextField, to); }

  // Appends a directory with its out-of-line values after it.
  Ifd ifd(const std::vector<Entry>& entries, uint32_t next = 0) {
    Ifd out;
    out.offset = size();
    add16(static_cast<uint16_t>(entries.size()));
    const uint32_t table = size();
    pad(12 * entries.size());
    out.nextField = size();
    add32(next);
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const uint32_t at = table + static_cast<uint32_t>(12 * i);
      put16(at, e.tag);
      put16(at + 2, e.type);
      put32(at + 4, e.count);
      if (e.rawValue) {
        put32(at + 8, e.value);
      } else if (e.data.size() <= 4 && !alwaysOutOfLine(e.type)) {
        if (!e.data.empty()) std::memcpy(&bytes_[at + 8], e.data.data(), e.data.size());
      } else {
        put32(at + 8, size());
        addBytes(e.data);
      }
    }
    return out;
  }

  // Value encoders in this builder's byte order.
  std::vector<uint8_t> encode16(uint16_t v) const {
    return big_ ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)} : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
  }
  std::vector<uint8_t> encode32(uint32_t v) const {
    std::vector<uint8_t> out(4);
    for (int i = 0; i < 4; ++i) out[big_ ? 3 - i : i] = uint8_t(v >> (8 * i));
    return out;
  }
  std::vector<uint8_t> encode64(uint64_t v) const {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[big_ ? 7 - i : i] = uint8_t(v >> (8 * i));
    return out;
  }

  Entry shorts(uint16_t tag, const std::vector<uint16_t>& values, uint16_t type = 3) const {
    Entry e{tag, type, static_cast<uint32_t>(values.size()), {}};
    for (uint16_t v : values) append(e.data, encode16(v));
    return e;
  }
  Entry longs(uint16_t tag, const std::vector<uint32_t>& values, uint16_t type = 4) const {
    Entry e{tag, type, static_cast<uint32_t>(values.size()), {}};
    for (uint32_t v : values) append(e.data, encode32(v));
    return e;
  }
  Entry bytes(uint16_t tag, const std::vector<uint8_t>& values, uint16_t type = 1) const {
    return Entry{tag, type, static_cast<uint32_t>(values.size()), values};
  }
  // count = the characters plus the terminator unless given.
  Entry ascii(uint16_t tag, const std::string& text, int count = -1) const {
    Entry e{tag, 2, 0, std::vector<uint8_t>(text.begin(), text.end())};
    e.data.push_back(0);
    e.count = count < 0 ? static_cast<uint32_t>(e.data.size()) : static_cast<uint32_t>(count);
    return e;
  }
  Entry rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& values, uint16_t type = 5) const {
    Entry e{tag, type, static_cast<uint32_t>(values.size()), {}};
    for (const auto& [n, d] : values) {
      append(e.data, encode32(n));
      append(e.data, encode32(d));
    }
    return e;
  }
  Entry floats(uint16_t tag, const std::vector<float>& values) const {
    Entry e{tag, 11, static_cast<uint32_t>(values.size()), {}};
    for (float v : values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      append(e.data, encode32(bits));
    }
    return e;
  }
  Entry doubles(uint16_t tag, const std::vector<double>& values) const {
    Entry e{tag, 12, static_cast<uint32_t>(values.size()), {}};
    for (double v : values) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      append(e.data, encode64(bits));
    }
    return e;
  }
  // An entry whose value field holds `value` unchanged (offsets, crafted fields).
  static Entry raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Entry e{tag, type, count, {}};
    e.rawValue = true;
    e.value = value;
    return e;
  }
  // A LONG pointer to one directory.
  static Entry pointer(uint16_t tag, uint32_t offset) { return raw(tag, 4, 1, offset); }

 private:
  static bool alwaysOutOfLine(uint16_t type) { return type == 5 || type == 10 || type == 12; }
  static void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  bool big_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tifftest
