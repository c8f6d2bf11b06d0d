// Writing a directory and the directories below it into a TIFF structure.
#include "engine/tiff/tiff_directory.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// A relative error: floatToRational compares it with the distance of n / (v * d) from 1.
constexpr double kRationalTolerance = 3e-10;
// The search settles within a few dozen steps for every value it accepts;
// the bound only stops a search that cannot settle (a zero tolerance, say).
constexpr int kMaxRationalSteps = 200;
constexpr uint32_t kMaxSigned = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

[[noreturn]] void notConvertible(double value) {
  throw TiffError(3002, formatTiffMessage("Cannot convert floating point number to rational: %e", value));
}

// Classic TIFF offsets are 32 bits; a structure that outgrows them cannot be written.
uint32_t fileOffset(uint64_t position) {
  if (position > std::numeric_limits<uint32_t>::max()) {
    throw TiffError(3002, "TIFF structure too large for 32-bit offsets.");
  }
  return static_cast<uint32_t>(position);
}

// The count values of an entry, from its single-value or its list form.
template <class E>
std::vector<E> entryValues(const TiffTagEntry& entry) {
  std::vector<E> values;
  if (const auto* one = dynamic_cast<const TiffTagEntryT<E>*>(&entry)) {
    values.push_back(one->value());
  } else if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<E>>*>(&entry)) {
    values = list->value();
  } else {
    throw TiffError(3002,
                    formatTiffMessage("Entry %d does not hold values of its type.", static_cast<int>(entry.tag())));
  }
  // Surplus values are cut and missing ones are an error, so the record's count and the data
  // written for it agree.
  const auto count = static_cast<size_t>(entry.count());
  if (values.size() < count) {
    throw TiffError(3002,
                    formatTiffMessage("Entry %d holds fewer values than its count.", static_cast<int>(entry.tag())));
  }
  values.resize(count);
  return values;
}

// Bytes of count values of the given width written out of line; at most
// what one write can take.
uint64_t outOfLineBytes(const TiffRawEntry& record, uint64_t width) {
  // width is 64 bits wide, so the product is formed in 64 bits. The limit also covers the casts to
  // signed 32 bits that callers make after this check.
  const uint64_t bytes = width * record.count;
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw TiffError(3002, formatTiffMessage("Entry %d holds too many values to write.", static_cast<int>(record.tag)));
  }
  return bytes;
}

// The integer part of a continued-fraction term, kept inside 32 bits.
uint32_t termOf(double q) {
  // Written as a negation so that NaN gives 0 too. Converting a double outside the 32-bit range
  // would be undefined, hence the clamp below.
  if (!(q > 0)) return 0;
  if (q >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(q);
}

// A RATIONAL as it is; an SRATIONAL as its magnitude with the numerator
// negated for a negative value, both halves inside the signed 32-bit range.
std::pair<uint32_t, uint32_t> rationalOf(double value, bool isSigned) {
  uint32_t numerator = 0;
  uint32_t denominator = 1;
  if (!isSigned) {
    TiffDirectory::floatToRational(value, kRationalTolerance, numerator, denominator);
    return {numerator, denominator};
  }
  const bool negative = value < 0;
  // The search takes magnitudes only. Its error would name the positive value, so it is raised
  // again with the original one.
  try {
    TiffDirectory::floatToRational(negative ? -value : value, kRationalTolerance, numerator, denominator);
  } catch (const TiffError&) {
    notConvertible(value);
  }
  // A negative value may have the numerator 2147483648, as -2147483648 exists in 32 bits; a
  // positive one stops at 2147483647.
  if (denominator > kMaxSigned || numerator > (negative ? kMaxSigned + 1 : kMaxSigned)) notConvertible(value);
  // Negating in 64 bits avoids overflow: 1 becomes 0xFFFFFFFF and 2147483648 becomes 0x80000000,
  // the patterns that rationalToFloat reads back as negative.
  if (negative) numerator = static_cast<uint32_t>(-static_cast<int64_t>(numerator));
  return {numerator, denominator};
}

}  // namespace

// Searches for a fraction by continued-fraction steps until it is exact or close enough. 300 ends
// at once as 300/1 and 0 as 0/1. For 0.5 the pair 0/1 and 1/1 moves on to 2/3 and 1/2, and the
// result is 1/2. The outputs are set only on success.
void TiffDirectory::floatToRational(double value, double tolerance, uint32_t& numerator, uint32_t& denominator) {
  const double v = value;
  if (std::isnan(v)) notConvertible(value);
  // Zero passes whatever the tolerance. The negated comparison also refuses a NaN tolerance, and
  // infinity fails the upper bound.
  if (v != 0 && (v < 0 || v < 3e-10 || v > 4e10 || !(tolerance >= 0))) notConvertible(value);
  // Values from here up to 4e10 are stored as the largest numerator over 1. Below it the whole
  // part is at most 4294967294, so n + 1 still fits.
  if (v >= 4294967295.0) {
    numerator = 4294967295u;
    denominator = 1;
    return;
  }
  // n/d and p/r enclose the value; each step moves one of them closer.
  uint32_t n = static_cast<uint32_t>(v);
  uint32_t d = 1;
  uint32_t p = n + 1;
  uint32_t r = 1;
  for (int step = 0;; ++step) {
    if (step == kMaxRationalSteps) notConvertible(value);
    // An exact fraction ends the search, and leaving here also keeps the divisor in the next line
    // from being zero.
    if (v * d == static_cast<double>(n)) break;
    // Compares how far p/r and n/d miss the value, each scaled by its denominator. At 1 or less,
    // p/r is at least as good, so the two change places and n/d is the candidate tested below.
    double q = (p - v * r) / (v * d - n);
    if (q <= 1) {
      std::swap(n, p);
      std::swap(d, r);
    }
    double e = std::fabs(1 - n / (v * d));
    if (e <= tolerance) break;
    // The error rounded to its leading decimal digit.
    double s = 10;
    while (s * e < 1) s *= 10;
    e = (1 / s) * std::floor(0.5 + s * e);
    if (e <= tolerance) break;
    // After a swap the ratio describes the fractions in their old places, so it is inverted to
    // give the step count m.
    if (q < 1) q = 1 / q;
    const uint32_t m = termOf(q);
    p += m * n;
    r += m * d;
    n += p;
    d += r;
  }
  numerator = n;
  denominator = d;
}

// Directories below go first, because writeIfd copies their offsets into this directory's pointer
// entries and those are known only once they are written.
void TiffDirectory::write() {
  for (auto& [tag, list] : subDirectories_) {
    for (auto& directory : list) directory->write();
  }
  writeIfd();
}

void TiffDirectory::writeIfd() {
  // An offset of 0 marks a directory that was not written; a parent's pointer to it then gets 0.
  if (entries_.empty()) {
    offset_ = 0;
    return;
  }
  if (!io_) throw TiffError(4003, "No structure to write the directory to.");
  if (entries_.size() > 0xFFFF) {
    throw TiffError(3002, formatTiffMessage("Too many directory entries to write: %zu", entries_.size()));
  }
  const uint64_t n = entries_.size();
  // A whence of 2 seeks to the end, so a directory is appended and earlier content stays where it
  // is.
  const int64_t end = io_->seek(0, 2);
  if (end < 0) throw TiffError(4004, "Could not seek in file: " + io_->fileName());
  const auto start = static_cast<uint64_t>(end);
  // The link follows the table, and out-of-line values follow the link. For 10 entries starting at
  // 1000, the link is at 1122 and values begin at 1126.
  const uint64_t link = start + 2 + 12 * n;
  offset_ = start;
  entryWritePos_ = start;
  dataWritePos_ = start + 6 + 12 * n;
  // Called for its check alone: it throws before anything is written if the table would pass the
  // 32-bit range.
  fileOffset(dataWritePos_);

  uint16_t count = static_cast<uint16_t>(n);
  io_->swap16IfNeeded(&count);
  io_->seekTo(static_cast<int64_t>(start));
  io_->writeAll(&count, 2);
  entryWritePos_ = start + 2;

  std::vector<TiffDirectory*> below;
  for (auto& [tag, entry] : entries_) {
    if (subDirectoriesOf(tag, below)) {
      if (auto* one = dynamic_cast<TiffTagEntryT<unsigned int>*>(entry.get())) {
        one->setValue(fileOffset(below[0]->offset()));
      } else if (auto* list = dynamic_cast<TiffTagEntryT<std::vector<unsigned int>>*>(entry.get())) {
        std::vector<unsigned int>& offsets = list->value();
        // Stops at the shorter of the two lists; offsets beyond it keep the value they had.
        for (size_t i = 0; i < offsets.size() && i < below.size(); ++i) offsets[i] = fileOffset(below[i]->offset());
      }
    }
    writeEntry(*entry);
  }

  // Only a directory without a parent tag joins the file's main chain. Its position goes into the
  // link field left by the directory before it, and linkPosition then moves to its own link for
  // the next one. Directories below are reached through pointer entries instead.
  if (parentTag_ == 0) {
    uint32_t here = fileOffset(start);
    io_->swap32IfNeeded(&here);
    io_->seekTo(io_->linkPosition());
    io_->writeAll(&here, 4);
    io_->linkPosition() = static_cast<int64_t>(link);
  }
  // Zero ends the chain until a later directory overwrites this link. It reads the same in both
  // byte orders, so it is not swapped.
  const uint32_t next = 0;
  io_->seekTo(static_cast<int64_t>(link));
  io_->writeAll(&next, 4);
}

// The record is built in the machine's byte order. Helpers either pack the values into its value
// field or write them out of line and store their offset there; only then is the record swapped
// and written at entryWritePos_.
void TiffDirectory::writeEntry(const TiffTagEntry& entry) {
  const int32_t tag = entry.tag();
  if (tag < 0 || tag > 0xFFFF || entry.count() < 0) {
    throw TiffError(3002, formatTiffMessage("Entry %d cannot be written.", static_cast<int>(tag)));
  }
  TiffRawEntry record{static_cast<uint16_t>(tag), entry.type(), static_cast<uint32_t>(entry.count()), 0};
  // With a count of 0 the value field stays 0, and the helpers may rely on at least one value.
  if (record.count > 0) {
    switch (entry.type()) {
      case tftByte: {
        const std::vector<unsigned char> values = entryValues<unsigned char>(entry);
        writeBytes(record, values.data());
        break;
      }
      case tftSByte:
      case tftUndefined: {
        const std::vector<char> values = entryValues<char>(entry);
        writeBytes(record, reinterpret_cast<const uint8_t*>(values.data()));
        break;
      }
      case tftAscii: {
        const auto* text = dynamic_cast<const TiffTagEntryT<std::string>*>(&entry);
        if (!text) {
          throw TiffError(3002, formatTiffMessage("Entry %d does not hold values of its type.", static_cast<int>(tag)));
        }
        std::vector<uint8_t> bytes(record.count, 0);
        // A short text is padded with zeros and a long one cut, and the last byte is always 0:
        // "abc" with count 4 is kept whole, with count 3 it becomes "ab" and a terminator.
        std::memcpy(bytes.data(), text->value().data(), std::min<size_t>(text->value().size(), record.count));
        bytes.back() = 0;
        writeBytes(record, bytes.data());
        break;
      }
      case tftShort: {
        // A copy is needed because writeShorts may swap it in place; the entry itself keeps the
        // machine's byte order. The other list types are copied likewise.
        std::vector<unsigned short> values = entryValues<unsigned short>(entry);
        writeShorts(record, values.data());
        break;
      }
      case tftSShort: {
        const std::vector<short> values = entryValues<short>(entry);
        std::vector<uint16_t> bits(values.size());
        std::memcpy(bits.data(), values.data(), values.size() * sizeof(uint16_t));
        writeShorts(record, bits.data());
        break;
      }
      case tftLong: {
        std::vector<unsigned int> values = entryValues<unsigned int>(entry);
        writeLongs(record, values.data());
        break;
      }
      case tftSLong: {
        const std::vector<int> values = entryValues<int>(entry);
        std::vector<uint32_t> bits(values.size());
        std::memcpy(bits.data(), values.data(), values.size() * sizeof(uint32_t));
        writeLongs(record, bits.data());
        break;
      }
      case tftFloat: {
        std::vector<float> values = entryValues<float>(entry);
        writeFloats(record, values.data());
        break;
      }
      case tftRational:
      case tftSRational: {
        const std::vector<float> values = entryValues<float>(entry);
        std::vector<uint32_t> pairs;
        pairs.reserve(2 * values.size());
        // Each value turns into two 32-bit halves, numerator first, the order in which
        // readRationalValues takes them.
        for (const float value : values) {
          const auto [numerator, denominator] = rationalOf(value, entry.type() == tftSRational);
          pairs.push_back(numerator);
          pairs.push_back(denominator);
        }
        writeRationals(record, pairs.data());
        break;
      }
      case tftDouble: {
        std::vector<double> values = entryValues<double>(entry);
        writeDoubles(record, values.data());
        break;
      }
      default:
        break;  // an unknown field type keeps the value field 0
    }
  }

  // Swapping waits until here because the helpers above read record.count as a number.
  io_->swap16IfNeeded(&record.tag);
  io_->swap16IfNeeded(&record.type);
  io_->swap32IfNeeded(&record.count);
  io_->swap32IfNeeded(&record.value);
  unsigned char bytes[12];
  std::memcpy(bytes, &record.tag, 2);
  std::memcpy(bytes + 2, &record.type, 2);
  std::memcpy(bytes + 4, &record.count, 4);
  std::memcpy(bytes + 8, &record.value, 4);
  // Out-of-line values may have moved the write position, so it is set back to the table for each
  // record.
  io_->seekTo(static_cast<int64_t>(entryWritePos_));
  io_->writeAll(bytes, 12);
  entryWritePos_ += 12;
}

// Values that fit are packed so that, once the field is brought into the
// file's byte order, they stand in it in their order from its first byte on.
void TiffDirectory::writeBytes(TiffRawEntry& record, const uint8_t* values) {
  if (record.count > 4) return writeOutOfLine(record, values, outOfLineBytes(record, 1));
  uint32_t field = 0;
  for (uint32_t i = 0; i < record.count; ++i) {
    // The reverse of readByteValues: the bytes 1 and 2 give 0x01020000 for a big-endian file and
    // 0x00000201 for a little-endian one.
    const uint32_t shift = io_->isBigEndian() ? 24 - 8 * i : 8 * i;
    field |= static_cast<uint32_t>(values[i]) << shift;
  }
  record.value = field;
}

void TiffDirectory::writeShorts(TiffRawEntry& record, uint16_t* values) {
  if (record.count > 2) {
    const uint64_t bytes = outOfLineBytes(record, 2);
    io_->swap16ArrayIfNeeded(values, static_cast<int32_t>(record.count));
    return writeOutOfLine(record, values, bytes);
  }
  const uint32_t first = values[0];
  const uint32_t second = record.count == 2 ? values[1] : 0;
  // A lone 5 gives 0x00050000 for a big-endian file and 5 for a little-endian one, so it always
  // fills the first two bytes of the field.
  record.value = io_->isBigEndian() ? (first << 16) | second : first | (second << 16);
}

void TiffDirectory::writeLongs(TiffRawEntry& record, uint32_t* values) {
  if (record.count == 1) {
    // Left unswapped, as writeEntry swaps the whole field later.
    record.value = values[0];
    return;
  }
  const uint64_t bytes = outOfLineBytes(record, 4);
  io_->swap32ArrayIfNeeded(values, static_cast<int32_t>(record.count));
  writeOutOfLine(record, values, bytes);
}

void TiffDirectory::writeFloats(TiffRawEntry& record, float* values) {
  std::vector<uint32_t> bits(record.count);
  // The bit patterns travel as integers, so a single float lands in the value field just like a
  // LONG.
  std::memcpy(bits.data(), values, 4 * static_cast<size_t>(record.count));
  writeLongs(record, bits.data());
}

void TiffDirectory::writeRationals(TiffRawEntry& record, uint32_t* pairs) {
  // Must come before the cast below: its limit on 8 * count ensures that 2 * count fits in a
  // signed 32-bit number.
  const uint64_t bytes = outOfLineBytes(record, 8);
  io_->swap32ArrayIfNeeded(pairs, static_cast<int32_t>(2 * record.count));
  writeOutOfLine(record, pairs, bytes);
}

void TiffDirectory::writeDoubles(TiffRawEntry& record, double* values) {
  const uint64_t bytes = outOfLineBytes(record, 8);
  io_->swap64ArrayIfNeeded(values, static_cast<int32_t>(record.count));
  writeOutOfLine(record, values, bytes);
}

void TiffDirectory::writeOutOfLine(TiffRawEntry& record, const void* values, uint64_t bytes) {
  record.value = fileOffset(dataWritePos_);
  // Checks the end of the values as well as their start before any byte is written.
  fileOffset(dataWritePos_ + bytes);
  io_->seekTo(static_cast<int64_t>(dataWritePos_));
  io_->writeAll(values, static_cast<int32_t>(bytes));
  // The next out-of-line values follow directly: 24 bytes at 1126 move the position to 1150.
  dataWritePos_ += bytes;
}
