#pragma once
// One directory entry: a tag with its field type, count and typed value.
// Each TIFF field type is held by exactly one instantiation of TiffTagEntryT,
// chosen by the type code and by whether the count is 1:
//   BYTE            unsigned char   / std::vector<unsigned char>
//   ASCII           std::string (any count; the characters without the NUL)
//   SHORT           unsigned short  / std::vector<unsigned short>
//   LONG            unsigned int    / std::vector<unsigned int>
//   SBYTE, UNDEFINED char          / std::vector<char>
//   SSHORT          short           / std::vector<short>
//   SLONG           int             / std::vector<int>
//   RATIONAL, SRATIONAL, FLOAT float / std::vector<float>
//   DOUBLE          double          / std::vector<double>
// A scalar form holds count 1, a list form any other count (the elements
// match the count); RATIONAL and SRATIONAL are held as numerator / denominator.
#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// TIFF 6.0 field type codes.
enum TiffFieldType : uint16_t {
  tftByte = 1,
  tftAscii = 2,
  tftShort = 3,
  tftLong = 4,
  tftRational = 5,
  tftSByte = 6,
  tftUndefined = 7,
  tftSShort = 8,
  tftSLong = 9,
  tftSRational = 10,
  tftFloat = 11,
  tftDouble = 12,
};

// Bytes one value of a field type takes in a file; 0 for unknown codes.
int tiffFieldTypeSize(uint16_t type);

class TiffTagEntry {
 public:
  TiffTagEntry(int32_t tag, uint16_t type, int32_t count) : tag_(tag), type_(type), count_(count) {}
  TiffTagEntry(int32_t tag, uint16_t type) : tag_(tag), type_(type) {}
  virtual ~TiffTagEntry() = default;

  // A new equal entry of the same instantiation, owned by the caller.
  virtual TiffTagEntry* clone() const = 0;
  // Writes {tag,type,count,(value)} and returns the stream.
  virtual std::ostream& print(std::ostream& out) const = 0;

  int32_t tag() const { return tag_; }
  uint16_t type() const { return type_; }
  int32_t count() const { return count_; }
  int32_t& count() { return count_; }

 protected:
  TiffTagEntry(const TiffTagEntry&) = default;
  TiffTagEntry& operator=(const TiffTagEntry&) = default;

 private:
  int32_t tag_;
  uint16_t type_;
  int32_t count_ = 0;
};

namespace tiff_entry_detail {

template <class T>
concept TiffScalar = std::same_as<T, unsigned char> || std::same_as<T, char> ||
                     std::same_as<T, unsigned short> || std::same_as<T, short> ||
                     std::same_as<T, unsigned int> || std::same_as<T, int> || std::same_as<T, float> ||
                     std::same_as<T, double>;

template <class T>
struct IsTiffList : std::false_type {};
template <TiffScalar E>
struct IsTiffList<std::vector<E>> : std::true_type {};

template <class T>
concept TiffValue = TiffScalar<T> || IsTiffList<T>::value || std::same_as<T, std::string>;

// 8-bit values print as numbers, not characters.
template <TiffScalar T>
void printScalar(std::ostream& out, const T& v) {
  if constexpr (std::same_as<T, unsigned char>) {
    out << static_cast<unsigned>(v);
  } else if constexpr (std::same_as<T, char>) {
    out << static_cast<int>(static_cast<signed char>(v));
  } else {
    out << v;
  }
}

template <class T>
void printValue(std::ostream& out, const T& v) {
  if constexpr (std::same_as<T, std::string>) {
    out << v;
  } else if constexpr (IsTiffList<T>::value) {
    out.put('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.put(',');
      printScalar(out, v[i]);
    }
    out.put(']');
  } else {
    printScalar(out, v);
  }
}

}  // namespace tiff_entry_detail

template <class T>
  requires tiff_entry_detail::TiffValue<T>
class TiffTagEntryT final : public TiffTagEntry {
 public:
  TiffTagEntryT(int32_t tag, uint16_t type, int32_t count, const T& value)
      : TiffTagEntry(tag, type, count), value_(value) {}
  TiffTagEntryT(int32_t tag, uint16_t type)
    requires std::same_as<T, unsigned int>
      : TiffTagEntry(tag, type), value_(0) {}
  TiffTagEntryT(const TiffTagEntryT&) = default;
  TiffTagEntryT& operator=(const TiffTagEntryT&) = default;
  ~TiffTagEntryT() override = default;

  TiffTagEntry* clone() const override { return new TiffTagEntryT(*this); }

  std::ostream& print(std::ostream& out) const override {
    out.put('{');
    out << static_cast<uint32_t>(tag());
    out.put(',');
    out << static_cast<unsigned>(type());
    out.put(',');
    out << count();
    out.put(',');
    out.put('(');
    tiff_entry_detail::printValue(out, value_);
    out.put(')');
    out.put('}');
    return out;
  }

  const T& value() const { return value_; }
  T& value() { return value_; }
  void setValue(const T& value) { value_ = value; }

 private:
  T value_;
};
