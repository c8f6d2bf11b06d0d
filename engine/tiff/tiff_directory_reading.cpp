// Reading a directory and the directories below it from a TIFF structure.
#include "engine/tiff/tiff_directory.h"

#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_image_file.h"
#include "engine/tiff/tiff_io.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int32_t kExifTag = 34665;
constexpr int32_t kMakerNoteTag = 37500;
// Private tags start here in TIFF, and usual EXIF tags such as 33434 (ExposureTime) lie above it.
// readTree therefore treats a lower tag in an EXIF directory as a sign that the pointer led to
// something else.
constexpr int32_t kFirstPrivateTag = 32768;

// An EXIF directory holding a baseline tag is taken for garbage: the read of
// that directory fails and its parent drops the EXIF pointer.
class TiffExifTagError : public TiffError {
 public:
  // A type of its own lets readTree tell this error, which ends the whole directory, from other
  // TiffErrors, which cost one entry.
  explicit TiffExifTagError(int32_t tag)
      : TiffError(3002, formatTiffMessage("Exif directory holds tag %d.", static_cast<int>(tag))) {}
};

const char* const kEntriesFailed = "Read of directory entries from file failed.";
const char* const kValuesFailed = "Read of directory entry values failed.";

// Copies bytes because p need not be aligned. The result is still in the file's byte order;
// readEntries swaps it afterwards.
uint16_t load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A count of 1 becomes a plain value, and any other count, 0 included, a list; the getters and
// entryValues look for these two forms. type is passed apart from raw.type because widened SHORT
// values are stored as LONG. values must hold count elements.
template <class T>
std::unique_ptr<TiffTagEntry> makeTyped(const TiffRawEntry& raw, uint16_t type, int32_t count,
                                        std::vector<T> values) {
  if (count == 1) return std::make_unique<TiffTagEntryT<T>>(raw.tag, type, 1, values[0]);
  return std::make_unique<TiffTagEntryT<std::vector<T>>>(raw.tag, type, count, values);
}

// SHORT values stored as LONG: the geometry tags, and pointer tags, whose
// offsets are LONG everywhere else. The EXIF pointer stays SHORT, so that it
// is dropped: it must be LONG.
bool widensShortToLong(int32_t tag) {
  return TiffDirectory::isLongGeometryTag(tag) || (TiffDirectory::isSubDirectoryTag(tag) && tag != kExifTag);
}

}  // namespace

void TiffDirectory::read(TiffImageFile* owner) { readTree(owner, 0); }

// Works in three stages: the entry table with its values, the optional split of a single strip,
// then the directories below. A failure in the table or the split leaves this function, and the
// parent then drops its pointer; a failure in one entry usually costs that entry alone.
void TiffDirectory::readTree(TiffImageFile* owner, int depth) {
  if (io_) io_->flags() &= ~TiffIO::WritingStarted;
  if (offset_ == 0 || !io_) return;
  // Recorded before the entries are read, so that a pointer back to this directory or to one above
  // it is refused by acceptsPointer and the recursion cannot circle.
  if (owner) owner->addVisitedOffset(offset_);

  std::vector<TiffRawEntry> raw;
  const int count = readEntries(offset_, raw);
  // The table takes 2 bytes for the count, 12 for each entry and 4 for the link: 10 entries make
  // 126 bytes.
  io_->chargeDirectoryRead(6 + 12 * static_cast<uint64_t>(count));

  for (const TiffRawEntry& r : raw) {
    try {
      // raw already holds the whole table, so makeEntry may move the read position to fetch values
      // elsewhere.
      std::unique_ptr<TiffTagEntry> entry = makeEntry(r);
      if (!entry) continue;
      if (parentTag_ == kExifTag && entry->tag() < kFirstPrivateTag) throw TiffExifTagError(entry->tag());
      if (isSubDirectoryTag(entry->tag()) && !acceptsPointer(*entry, owner, depth)) continue;
      // For a note longer than 4 bytes the value field is its position in the file. The entry
      // keeps only the bytes, so the position is saved here.
      if (entry->tag() == kMakerNoteTag) makerNoteOffset_ = r.value;
      addEntry(*entry);
    } catch (const TiffExifTagError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // Only this entry is lost.
    }
  }

  // The dimensions and offsets are tested first because the count getters and the split throw
  // without them. Compression 1 means uncompressed data; only there do row boundaries fall at
  // fixed byte distances, so that the strip can be cut by arithmetic.
  if (hasTag(256) && hasTag(257) && (hasTag(273) || hasTag(324)) && (io_->flags() & TiffIO::SplitStrips)) {
    const uint32_t pieces = isTiled() ? numberOfTiles() : numberOfStrips();
    if (pieces == 1 && compression() == 1) splitSingleStrip();
  }

  // Tags are copied first because a failed read erases its map element, which would break a loop
  // running over the map itself.
  std::vector<int32_t> tags;
  for (const auto& [tag, list] : subDirectories_) tags.push_back(tag);
  for (const int32_t tag : tags) {
    const auto it = subDirectories_.find(tag);
    if (it == subDirectories_.end()) continue;
    for (size_t i = 0; i < it->second.size(); ++i) {
      try {
        it->second[i]->readTree(owner, depth + 1);
      } catch (const std::exception&) {
        removeEntry(tag);
        subDirectories_.erase(tag);
        break;
      }
    }
  }
}

// Pointer entries must be LONG (SHORT ones other than the EXIF pointer were
// widened), the EXIF pointer with count 1. Offsets already visited in this tree, too many offsets and
// too deep a tree drop the entry.
bool TiffDirectory::acceptsPointer(const TiffTagEntry& pointer, const TiffImageFile* owner, int depth) const {
  if (pointer.type() != tftLong) return false;
  if (pointer.tag() == kExifTag && pointer.count() != 1) return false;
  // depth belongs to the directory holding the pointer, so its target would be read at depth + 1;
  // a target exactly at kMaxDepth is still accepted.
  if (depth + 1 > kMaxDepth) return false;
  std::vector<uint32_t> offsets;
  if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned int>*>(&pointer)) {
    offsets.push_back(one->value());
  } else if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(&pointer)) {
    offsets = list->value();
  } else {
    return false;
  }
  if (offsets.size() > kMaxPointerOffsets) return false;
  // Without an owner there is no record of visited offsets, and the depth limit alone ends a
  // circle of pointers.
  if (owner) {
    for (const uint32_t offset : offsets) {
      if (owner->isVisitedOffset(offset)) return false;
    }
  }
  return true;
}

// Returns the entry count and fills entries in the machine's byte order. Whenever it throws,
// entries is left empty and nextOffset_ keeps its former value.
int TiffDirectory::readEntries(uint64_t offset, std::vector<TiffRawEntry>& entries) {
  entries.clear();
  if (!io_ || offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw TiffError(3002, kEntriesFailed);
  }
  const auto start = static_cast<int64_t>(offset);
  // A whence of 0 counts from the start, so a successful seek answers with the requested position.
  if (io_->seek(start, 0) != start) throw TiffError(3002, kEntriesFailed);
  uint16_t count = 0;
  if (io_->read(&count, 2) != 2) throw TiffError(3002, kEntriesFailed);
  io_->swap16IfNeeded(&count);
  if (count > kMaxEntries) throw TiffError(3002, "Too large number of directory entries.");

  // count is at most 65535, so the product is at most 786420 and fits.
  const int32_t tableBytes = 12 * count;
  std::vector<unsigned char> table;
  try {
    table.resize(static_cast<size_t>(tableBytes));
    entries.resize(count);
  } catch (const std::bad_alloc&) {
    throw TiffError(3002, "Failed to allocate memory for directory entries.");
  }
  if (tableBytes > 0 && io_->read(table.data(), tableBytes) != tableBytes) {
    entries.clear();
    throw TiffError(3002, kEntriesFailed);
  }
  for (int i = 0; i < count; ++i) {
    // A record has the tag at byte 0, the type at 2, the count at 4 and the value field at 8.
    // Loading each field by itself makes the layout of TiffRawEntry irrelevant.
    const unsigned char* p = table.data() + 12 * i;
    TiffRawEntry& e = entries[static_cast<size_t>(i)];
    e.tag = load16(p);
    e.type = load16(p + 2);
    e.count = load32(p + 4);
    e.value = load32(p + 8);
    io_->swap16IfNeeded(&e.tag);
    io_->swap16IfNeeded(&e.type);
    io_->swap32IfNeeded(&e.count);
    // The value field is swapped as one 32-bit number, even if it holds bytes or SHORT values.
    // readByteValues and readShortValues allow for that by choosing their shifts from the file's
    // byte order.
    io_->swap32IfNeeded(&e.value);
  }

  // The link to the next directory follows the table directly, so no seek is needed. nextOffset_
  // is set only once the link has been read.
  uint32_t next = 0;
  if (io_->read(&next, 4) != 4) {
    entries.clear();
    throw TiffError(3002, kEntriesFailed);
  }
  io_->swap32IfNeeded(&next);
  nextOffset_ = next;
  return count;
}

// count values of E at offset. The values must lie inside the structure and
// be read whole; they are charged to the read budget before any allocation.
template <class E>
std::vector<E> TiffDirectory::readValuesAt(uint64_t offset, int32_t count) {
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(E);
  const int64_t size = io_->size();
  // offset is checked against size before the subtraction, which could otherwise wrap. With a size
  // of 100 and an offset of 90, 3 LONG values need 12 bytes where 10 remain, so they are refused.
  // The last limit is there because read takes a signed 32-bit length.
  if (size < 0 || offset > static_cast<uint64_t>(size) || bytes > static_cast<uint64_t>(size) - offset ||
      bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    throw TiffError(3002, "Directory entry values lie beyond the end of the data.");
  }
  io_->chargeDirectoryRead(bytes);
  std::vector<E> values(static_cast<size_t>(count));
  const auto start = static_cast<int64_t>(offset);
  if (io_->seek(start, 0) != start) throw TiffError(3002, kValuesFailed);
  if (io_->read(values.data(), static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes)) {
    throw TiffError(3002, kValuesFailed);
  }
  // The values are still in the file's byte order; callers with wider elements than bytes swap
  // them.
  return values;
}

// Values of at most 4 bytes come out of the value field in file order: in a
// big-endian file the first byte is its top byte, in a little-endian one its
// lowest.
std::vector<uint8_t> TiffDirectory::readByteValues(const TiffRawEntry& raw) {
  const auto count = static_cast<int32_t>(raw.count);
  if (count > 4) return readValuesAt<uint8_t>(raw.value, count);
  std::vector<uint8_t> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // For the bytes 41 42 43 44 (hex) the field is 0x41424344 in a big-endian file and 0x44434241
    // in a little-endian one. The second byte comes out with a shift of 16 or 8, and is 0x42 both
    // times.
    const int shift = io_->isBigEndian() ? 24 - 8 * i : 8 * i;
    values[static_cast<size_t>(i)] = static_cast<uint8_t>(raw.value >> shift);
  }
  return values;
}

std::vector<uint16_t> TiffDirectory::readShortValues(const TiffRawEntry& raw) {
  const auto count = static_cast<int32_t>(raw.count);
  if (count > 2) {
    std::vector<uint16_t> values = readValuesAt<uint16_t>(raw.value, count);
    io_->swap16ArrayIfNeeded(values.data(), count);
    return values;
  }
  // Two SHORT values fit in the field. A lone 5 in a big-endian file gives 0x00050000, so it is
  // found in the upper half; in a little-endian file it is in the lower.
  const auto high = static_cast<uint16_t>(raw.value >> 16);
  const auto low = static_cast<uint16_t>(raw.value & 0xFFFF);
  std::vector<uint16_t> values;
  if (count >= 1) values.push_back(io_->isBigEndian() ? high : low);
  if (count == 2) values.push_back(io_->isBigEndian() ? low : high);
  return values;
}

std::vector<uint32_t> TiffDirectory::readLongValues(const TiffRawEntry& raw) {
  const auto count = static_cast<int32_t>(raw.count);
  // A single value sits in the field itself, which readEntries has already swapped; swapping again
  // would undo that.
  if (count == 1) return {raw.value};
  if (count == 0) return {};
  std::vector<uint32_t> values = readValuesAt<uint32_t>(raw.value, count);
  io_->swap32ArrayIfNeeded(values.data(), count);
  return values;
}

std::vector<float> TiffDirectory::readFloatValues(const TiffRawEntry& raw) {
  const std::vector<uint32_t> bits = readLongValues(raw);
  std::vector<float> values(bits.size());
  // The swap happens on the integers, and the bits are then copied unchanged, with no numeric
  // conversion.
  if (!bits.empty()) std::memcpy(values.data(), bits.data(), bits.size() * sizeof(float));
  return values;
}

std::vector<float> TiffDirectory::readRationalValues(const TiffRawEntry& raw) {
  const auto count = static_cast<int32_t>(raw.count);
  if (count == 0) return {};
  // Each value is a pair, so 2 * count below must stay within 32 signed bits. At 8 bytes, even one
  // pair is stored outside the value field.
  if (count > std::numeric_limits<int32_t>::max() / 2) {
    throw TiffError(3002, "Directory entry values lie beyond the end of the data.");
  }
  std::vector<uint32_t> pairs = readValuesAt<uint32_t>(raw.value, 2 * count);
  io_->swap32ArrayIfNeeded(pairs.data(), 2 * count);
  std::vector<float> values(static_cast<size_t>(count));
  for (size_t i = 0; i < values.size(); ++i) values[i] = rationalToFloat(pairs[2 * i], pairs[2 * i + 1], raw.type);
  return values;
}

std::vector<double> TiffDirectory::readDoubleValues(const TiffRawEntry& raw) {
  const auto count = static_cast<int32_t>(raw.count);
  // A double never fits in the 4-byte field, so a single one is also fetched through its offset.
  if (count == 0) return {};
  std::vector<double> values = readValuesAt<double>(raw.value, count);
  io_->swap64ArrayIfNeeded(values.data(), count);
  return values;
}

// A zero denominator yields 0 instead of infinity. The type decides the sign: 0xFFFFFFFF over 2 is
// -0.5 as SRATIONAL, but about 2147483648 as RATIONAL.
float TiffDirectory::rationalToFloat(uint32_t numerator, uint32_t denominator, uint16_t type) {
  if (numerator == 0 || denominator == 0) return 0.0f;
  if (type == tftSRational) {
    return static_cast<float>(static_cast<int32_t>(numerator)) / static_cast<float>(static_cast<int32_t>(denominator));
  }
  return static_cast<float>(numerator) / static_cast<float>(denominator);
}

// Null means the entry is skipped, and an exception makes readTree drop it. The readers called
// below rely on the count limit checked here, since they cast the count to a signed 32-bit value
// unchecked.
std::unique_ptr<TiffTagEntry> TiffDirectory::makeEntry(const TiffRawEntry& raw) {
  if (tiffFieldTypeSize(raw.type) == 0) return nullptr;
  // Without this test, v.end() - 1 below would lie before the start of an empty vector.
  if (raw.type == tftAscii && raw.count == 0) return nullptr;
  if (!io_) throw TiffError(3002, kValuesFailed);
  if (raw.count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw TiffError(3002, "Directory entry values lie beyond the end of the data.");
  }
  const auto count = static_cast<int32_t>(raw.count);

  switch (raw.type) {
    case tftByte: {
      std::vector<uint8_t> v = readByteValues(raw);
      return makeTyped<unsigned char>(raw, raw.type, count, std::move(v));
    }
    case tftAscii: {
      const std::vector<uint8_t> v = readByteValues(raw);
      const std::string text(v.begin(), v.end() - 1);  // the terminator is dropped unseen
      // The stored count still includes the terminator: a count of 4 holding "abc" keeps 4 beside
      // 3 characters. Writing uses that count to restore the terminator.
      return std::make_unique<TiffTagEntryT<std::string>>(raw.tag, raw.type, count, text);
    }
    case tftSByte:
    case tftUndefined: {
      const std::vector<uint8_t> v = readByteValues(raw);
      return makeTyped<char>(raw, raw.type, count, std::vector<char>(v.begin(), v.end()));
    }
    case tftShort: {
      const std::vector<uint16_t> v = readShortValues(raw);
      // The type changes to LONG along with the values. That lets acceptsPointer take the entry
      // and the getters find it as unsigned int.
      if (widensShortToLong(raw.tag)) {
        return makeTyped<unsigned int>(raw, tftLong, count, std::vector<unsigned int>(v.begin(), v.end()));
      }
      return makeTyped<unsigned short>(raw, raw.type, count, std::vector<unsigned short>(v.begin(), v.end()));
    }
    case tftSShort: {
      const std::vector<uint16_t> v = readShortValues(raw);
      std::vector<short> values(v.size());
      // Copying the bits keeps the sign, so 0xFFFF becomes -1.
      if (!v.empty()) std::memcpy(values.data(), v.data(), v.size() * sizeof(short));
      return makeTyped<short>(raw, raw.type, count, std::move(values));
    }
    case tftLong: {
      const std::vector<uint32_t> v = readLongValues(raw);
      return makeTyped<unsigned int>(raw, raw.type, count, std::vector<unsigned int>(v.begin(), v.end()));
    }
    case tftSLong: {
      const std::vector<uint32_t> v = readLongValues(raw);
      std::vector<int> values(v.size());
      if (!v.empty()) std::memcpy(values.data(), v.data(), v.size() * sizeof(int));
      return makeTyped<int>(raw, raw.type, count, std::move(values));
    }
    case tftRational:
    case tftSRational:
      return makeTyped<float>(raw, raw.type, count, readRationalValues(raw));
    case tftFloat:
      return makeTyped<float>(raw, raw.type, count, readFloatValues(raw));
    case tftDouble:
      return makeTyped<double>(raw, raw.type, count, readDoubleValues(raw));
    default:
      return nullptr;
  }
}
