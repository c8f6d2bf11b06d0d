/*
 * Finds the ISO sensitivity, and for Nikon also sharpness and noise reduction, in the maker note
 * that the Exif directory holds as an UNDEFINED entry. The readers lay a MakerNote view over that
 * entry's bytes, settle the byte order, read an entry count and walk 12-byte entries until one
 * they know turns up. One Nikon layout is a complete TIFF structure instead and goes through the
 * TIFF library. The view borrows its bytes from the directory, which must outlive it. Results go
 * back to the caller as candidates; nothing is stored in the ExifInfo record.
 */
#include "engine/imagefiles/exif_maker_notes.h"

#include "engine/imagefiles/exif_entry_values.h"
#include "engine/imagefiles/exif_info.h"
#include "engine/tiff/tiff.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using exifvalues::entryAs;
using exifvalues::upperCopy;

constexpr int32_t kMakerNoteTag = 37500;
constexpr size_t kEntrySize = 12;
constexpr uint16_t kShortType = 3;

// The maker note's bytes, with bounded reads in a chosen byte order.
struct MakerNote {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool bigEndian = false;

  // The subtraction cannot wrap once at <= size holds, while at + n could overflow for a huge
  // offset.
  bool fits(size_t at, size_t n) const { return at <= size && n <= size - at; }

  bool u16(size_t at, uint16_t& out) const {
    if (!fits(at, 2)) return false;
    const uint8_t* p = bytes + at;
    out = bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    return true;
  }

  bool u32(size_t at, uint32_t& out) const {
    if (!fits(at, 4)) return false;
    const uint8_t* p = bytes + at;
    out = bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                    : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return true;
  }

  bool startsWith(const char* text, size_t n) const { return size >= n && std::memcmp(bytes, text, n) == 0; }
};

// One 12-byte directory entry of a maker note; the value field's two 16-bit
// halves are the first two SHORT values when they sit inline.
struct NoteEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  // Read apart from value because the place of the first SHORT within the 32-bit number depends on
  // byte order: big-endian bytes 00 64 00 00 give first 100 but value 6553600.
  uint16_t first = 0;
  uint16_t second = 0;
};

// Entry i of a table starting at `table`; false when it would reach beyond the note.
bool readEntry(const MakerNote& note, size_t table, uint32_t i, NoteEntry& e) {
  const size_t at = table + kEntrySize * i;
  // One check covers all 12 bytes, so the reads below need no test of their own. A count promising
  // more entries than the note holds ends the callers' loops here.
  if (!note.fits(at, kEntrySize)) return false;
  note.u16(at, e.tag);
  note.u16(at + 2, e.type);
  note.u32(at + 4, e.count);
  note.u32(at + 8, e.value);
  note.u16(at + 8, e.first);
  note.u16(at + 10, e.second);
  return true;
}

// The entry count at `at`, switching the note's byte order once when the
// count exceeds `limit`; false when it is unreadable or still too large.
enum class Count { ok, unreadable, tooLarge };
// A count read in the wrong order comes out large: 20 entries stored as 14 00 read big-endian are
// 5120, above a limit of 180, and the second reading gives 20. The flipped order stays in the
// note, so later entry reads use it too.
Count readCount(MakerNote& note, size_t at, uint16_t limit, uint16_t& count) {
  if (!note.u16(at, count)) return Count::unreadable;
  if (count <= limit) return Count::ok;
  note.bigEndian = !note.bigEndian;
  note.u16(at, count);
  return count <= limit ? Count::ok : Count::tooLarge;
}

// The MakerNote entry of the Exif directory, whatever its type.
const TiffTagEntry* makerNoteEntry(const TiffDirectory& exif) { return exif.findEntry(kMakerNoteTag); }

// The bytes of an UNDEFINED maker note; false for any other form.
bool makerNoteBytes(const TiffTagEntry& entry, const TiffDirectory& exif, MakerNote& note) {
  if (entry.type() != tftUndefined) return false;
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<char>>*>(&entry)) {
    note.bytes = reinterpret_cast<const uint8_t*>(list->value().data());
    note.size = list->value().size();
  } else if (const auto* one = dynamic_cast<const TiffTagEntryT<char>*>(&entry)) {
    note.bytes = reinterpret_cast<const uint8_t*>(&one->value());
    note.size = 1;
  } else {
    return false;
  }
  // The order of the enclosing TIFF file is the starting guess, little-endian when the directory
  // has no stream; a reader may override it from a header or a count.
  note.bigEndian = exif.io() && exif.io()->isBigEndian();
  return true;
}

// The maker note for the readers that need a usable offset; false when absent or unusable.
bool usableMakerNote(const TiffDirectory& exif, MakerNote& note) {
  const TiffTagEntry* entry = makerNoteEntry(exif);
  return entry && exif.makerNoteOffset() > 0 && makerNoteBytes(*entry, exif, note);
}

bool containsAny(const std::string& text, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text.find(list[i]) != std::string::npos) return true;
  }
  return false;
}

// Canon's shot information gives the ISO from its APEX-like speed codes.
int32_t canonShotInfoIso(int16_t autoValue, int16_t base) {
  // Both values count in 1/32 steps. With autoValue 0 and base 160, l is 160, o is 5 and the
  // result is 3.125 * 2^5 = 100.
  if (base == 0) return 0;
  const int32_t sum = int32_t{autoValue} + int32_t{base};
  const int32_t l = sum > 0 ? sum : base;
  const int32_t a = l < 0 ? -l : l;
  float f = static_cast<float>(a & 31);
  const float m = static_cast<float>(a - (a & 31));
  // Remainders 12 and 20 stand for one third and two thirds of a step, not 12/32 and 20/32. So l =
  // 172 gives o = 5.333 and ISO 126, where the plain remainder would give 130.
  if ((a & 31) == 12) f = 32.0f / 3.0f;
  if ((a & 31) == 20) f = 64.0f / 3.0f;
  const float o = static_cast<float>(l < 0 ? -1 : 1) * (m + f) / 32.0f;
  // Bounds the result to 25..204800; a negative l ends here as well, since o is then below 3.
  if (o < 3.0f || o > 16.0f) return 0;
  return static_cast<int32_t>(std::lround(3.125f * std::exp2(o)));
}

// The code ranges do not overlap: 3..18 and 21..24 index tables, a few codes are the ISO itself,
// and 258..270 count half stops from 50. Code 6 gives 100, code 200 gives 200, code 260 gives 100,
// and an unlisted code gives 0.
int32_t pentaxIsoOfCode(uint16_t code) {
  static const int32_t kLow[] = {50, 64, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600};
  static const int32_t kHigh[] = {3200, 4000, 5000, 6400};
  static const int32_t kSame[] = {50, 100, 125, 160, 200, 250, 320, 400, 800, 1600, 3200};
  static const int32_t kStops[] = {50, 70, 100, 140, 200, 280, 400, 560, 800, 1100, 1600, 2200, 3200};
  if (code >= 3 && code <= 18) return kLow[code - 3];
  if (code >= 21 && code <= 24) return kHigh[code - 21];
  for (const int32_t v : kSame) {
    if (code == v) return v;
  }
  if (code >= 258 && code <= 270) return kStops[code - 258];
  return 0;
}

// Layout of a Nikon maker note: 3 own TIFF header, 2 bare directory, 1
// directory behind an 8-byte header, 0 unknown.
int nikonLayout(const ExifInfo& record, const MakerNote& note) {
  static const char* const kLayout3[] = {
      "D100",  "D200",  "D300",  "D2H",   "D2X",   "D3",    "D4",    "D5",    "D60",   "D7",    "D8",
      "D90",   "E2000", "E2100", "E2200", "E3100", "E3200", "E3500", "E3700", "E4100", "E4200", "E4300",
      "E4500", "E4600", "E4800", "E5200", "E5400", "E5600", "E5700", "E5900", "E7600", "E7900", "E8400",
      "E8700", "E8800", "AW1",   "L1",    "L2",    "L3",    "L4",    "L5",    "L6",    "L7",    "L8",
      "P1",    "P2",    "P3",    "P4",    "P5",    "P6",    "P7",    "P8",    "P9",    "SQ",    "S01",
      "S1",    "S2",    "S3",    "S4",    "S5",    "S6",    "S7",    "S8",    "S9"};
  static const char* const kLayout2[] = {"D1X", "D1H", "D1 ", "E5000", "E995", "E990", "E885", "E880", "E775"};
  static const char* const kLayout1[] = {"E950", "E900", "E800", "E700"};

  // Names match anywhere in the model, so "D7" also covers a D7000. The lists are tried in the
  // order 3, 2, 1 and the first hit decides.
  const std::string model = upperCopy(record.model, sizeof(record.model) - 1);
  if (model.empty()) return 0;
  int layout = 0;
  if (containsAny(model, kLayout3, std::size(kLayout3))) {
    layout = 3;
  } else if (containsAny(model, kLayout2, std::size(kLayout2))) {
    layout = 2;
  } else if (containsAny(model, kLayout1, std::size(kLayout1))) {
    layout = 1;
  }
  // The signature outranks the model for unknown cameras and for layout 2, but not for layout 1.
  // Models with COOLSCAN in the name keep what the lists gave.
  if ((layout == 0 || layout == 2) && model.find("COOLSCAN") == std::string::npos && note.size > 6 &&
      note.startsWith("Nikon\0", 6)) {
    layout = 3;
  }
  return layout;
}

// The bytes of an UNDEFINED entry of a maker-note directory, either form.
bool undefinedBytes(const TiffDirectory& d, int32_t tag, const char*& bytes, size_t& size) {
  const TiffTagEntry* e = d.findEntry(tag);
  if (!e || e->type() != tftUndefined) return false;
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<char>>*>(e)) {
    bytes = list->value().data();
    size = list->value().size();
    return true;
  }
  if (const auto* one = dynamic_cast<const TiffTagEntryT<char>*>(e)) {
    bytes = &one->value();
    size = 1;
    return true;
  }
  return false;
}

// The directory of a maker note with its own TIFF header (offsets relative to it).
void readNikonDirectory(const ExifInfo& record, const TiffDirectory& m, int32_t* iso, int32_t* sharpness,
                        int32_t* noiseReduction) {
  bool skipSpeedCode = false;
  // Entry 2 holds the ISO, either directly or behind a leading 0 or 1: the pair 0, 400 gives 400.
  // A 0 or 1 is not taken as a speed, and *iso then keeps the caller's value.
  if (const auto* list = entryAs<std::vector<unsigned short>>(m, 2)) {
    const std::vector<unsigned short>& v = list->value();
    if (!v.empty()) {
      uint16_t value = v[0];
      if ((value == 0 || value == 1) && v.size() > 1) value = v[1];
      if (value != 0 && value != 1) *iso = value;
    }
  } else if (const auto* one = entryAs<unsigned short>(m, 2)) {
    if (one->value() != 0 && one->value() != 1) *iso = one->value();
  } else {
    const char* bytes = nullptr;
    size_t size = 0;
    if (undefinedBytes(m, 2, bytes, size) && size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 &&
        bytes[3] == 0) {
      if (std::string(record.model, strnlen(record.model, sizeof(record.model))).find("D300") !=
          std::string::npos) {
        *iso = 100;
        skipSpeedCode = true;
      } else {
        *iso = 0;
      }
    }
  }

  // Depends on *iso being 0 on entry or set to 0 above; a nonzero value passed in by the caller
  // would switch this fallback off.
  if (*iso == 0 && !skipSpeedCode) {
    const char* bytes = nullptr;
    size_t size = 0;
    if (undefinedBytes(m, 0x25, bytes, size) && size >= 1) {
      // Twelve steps make one stop, with 60 at ISO 100: b = 72 gives 100 * 2^(6 - 5) = 200. The
      // cast to uint8_t keeps codes from 128 up positive.
      const double b = static_cast<uint8_t>(bytes[0]);
      *iso = static_cast<int32_t>(std::lround(100.0 * std::exp2(b / 12.0 - 5.0)));
    }
  }

  if (const auto* text = entryAs<std::string>(m, 6)) {
    const std::string& s = text->value();
    if (s == "AUTO  ") {
      *sharpness = -1;
    } else if (s == "NONE  ") {
      *sharpness = 3;
    } else if (s == "LOW   ") {
      *sharpness = 1;
    } else if (s == "NORMAL") {
      *sharpness = 0;
    } else if (s == "HIGH  ") {
      *sharpness = 2;
    } else {
      *sharpness = -1;
    }
  }

  const char* control = nullptr;
  size_t controlSize = 0;
  // Byte 50 is read, hence a size above 50. A level from 128 to 137 replaces what the text entry
  // gave, so this step must follow it.
  if (undefinedBytes(m, 0x23, control, controlSize) && controlSize > 50) {
    const uint8_t level = static_cast<uint8_t>(control[50]);
    if (level >= 128 && level <= 137) *sharpness = level;
  }

  if (const auto* nr = entryAs<unsigned short>(m, 0xB1)) {
    const uint16_t v = nr->value();
    if (v == 0 || v == 1 || v == 2 || v == 4 || v == 6) *noiseReduction = v;
  }
}

// The nested TIFF structure of layout 3 starts at byte 10 and needs at least
// its 8-byte header; anything shorter cannot be opened.
constexpr size_t kNikonTiffStart = 10;
constexpr size_t kTiffHeaderSize = 8;

int readNikonLayout3(const ExifInfo& record, const MakerNote& note, int32_t* iso, int32_t* sharpness,
                     int32_t* noiseReduction) {
  if (note.size < kNikonTiffStart + kTiffHeaderSize) return 0;
  const size_t length = note.size - kNikonTiffStart;
  if (length > static_cast<size_t>(INT32_MAX)) return 0;
  // The TIFF library gets its own writable copy starting at byte 10, so offsets count from the
  // nested header. The copy is declared before file and therefore outlives it, also when an
  // exception unwinds.
  std::vector<char> copy(note.bytes + kNikonTiffStart, note.bytes + note.size);
  TiffImageFile file;
  file.openMemory(copy.data(), static_cast<int32_t>(length), "r");
  const TiffDirectory* m = file.directory(0);
  if (m) readNikonDirectory(record, *m, iso, sharpness, noiseReduction);
  file.close();
  return 1;
}

}  // namespace

int32_t readCanonMakerNoteIso(const TiffDirectory& exif) {
  MakerNote note;
  if (!usableMakerNote(exif, note)) return 0;
  uint16_t n = 0;
  if (readCount(note, 0, 180, n) != Count::ok) return 0;
  // Offsets in the entries count from the start of the enclosing TIFF structure, not from the
  // note: with the note at 1000, a value of 1200 means byte 200 here.
  const auto base = static_cast<int64_t>(exif.makerNoteOffset());
  for (uint32_t i = 0; i < n; ++i) {
    NoteEntry e;
    if (!readEntry(note, 2, i, e)) break;
    const int64_t offset = static_cast<int64_t>(e.value) - base;
    const bool usable = offset > 0 && offset < static_cast<int64_t>(note.size);
    const auto at = static_cast<size_t>(usable ? offset : 0);
    // SHORT number 16, counted from 0, sits 32 bytes in. Codes 16..20 index the table, so 18 gives
    // 200; above 16384 the low 14 bits are the ISO, so 16784 gives 400. Other values move on to
    // the next entry.
    if (e.tag == 1 && e.type == kShortType && usable && e.count > 16) {
      uint16_t v = 0;
      if (!note.u16(at + 32, v)) continue;
      if (v >= 16 && v <= 20) {
        static const int32_t kIso[] = {50, 100, 200, 400, 800};
        return kIso[v - 16];
      }
      if (v > 16384 && (v & 16383) >= 1 && (v & 16383) <= 6400) return v & 16383;
    } else if (e.tag == 4 && e.type == kShortType) {
      uint16_t autoValue = 0;
      uint16_t baseValue = 0;
      // Once entry 4 is met it settles the result, so an unreadable one returns 0 instead of
      // searching on. SHORTs 1 and 2 are the two speed codes.
      if (!usable || e.count <= 2 || !note.u16(at + 2, autoValue) || !note.u16(at + 4, baseValue)) return 0;
      return canonShotInfoIso(static_cast<int16_t>(autoValue), static_cast<int16_t>(baseValue));
    }
  }
  return 0;
}

int32_t readCasioMakerNoteIso(const TiffDirectory& exif) {
  MakerNote note;
  if (!usableMakerNote(exif, note) || note.size <= 8) return 0;
  // Must follow usableMakerNote, which fills in the file's order; this note is read big-endian
  // whatever the file uses.
  note.bigEndian = true;
  const bool qvc = note.startsWith("QVC\0", 4);
  // Behind the QVC header the count is at byte 6 and the entries start at 8; without it the count
  // is at byte 0, and the tag number differs too.
  const size_t countAt = qvc ? 6 : 0;
  const uint16_t wanted = qvc ? 0x3014 : 0x14;
  uint16_t n = 0;
  if (!note.u16(countAt, n)) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    NoteEntry e;
    if (!readEntry(note, countAt + 2, i, e)) break;
    if (e.tag != wanted || e.type != kShortType) continue;
    if (e.first > 0) return e.first;
    if (e.second > 0) return e.second;
    return 0;
  }
  return 0;
}

int parsePentaxMakerNote(const TiffDirectory& exif, int32_t* iso) {
  MakerNote note;
  // A missing, unusable or tiny note returns 1 with *iso untouched. The size test also covers the
  // reads of bytes 4 and 5 below.
  if (!usableMakerNote(exif, note) || note.size <= 8) return 1;
  size_t countAt = 0;
  if (note.startsWith("AOC\0", 4)) {
    // The two letters after the signature name the byte order as in a TIFF header. Other letters
    // leave the file's order in place, which readCount may still flip.
    if (note.bytes[4] == 'M' && note.bytes[5] == 'M') {
      note.bigEndian = true;
    } else if (note.bytes[4] == 'I' && note.bytes[5] == 'I') {
      note.bigEndian = false;
    }
    countAt = 6;
  }
  uint16_t n = 0;
  const Count counted = readCount(note, countAt, 180, n);
  if (counted == Count::tooLarge) return 0;
  if (counted == Count::unreadable) return 1;
  for (uint32_t i = 0; i < n; ++i) {
    NoteEntry e;
    if (!readEntry(note, countAt + 2, i, e)) break;
    if ((e.tag == 0x14 || e.tag == 0x3014) && e.type == kShortType) {
      const int32_t value = pentaxIsoOfCode(e.first);
      if (value != 0) *iso = value;
      break;
    }
  }
  return 1;
}

int parseNikonMakerNote(const ExifInfo& record, const TiffDirectory& exif, int32_t* iso, int32_t* sharpness,
                        int32_t* noiseReduction) {
  // Fetched here and not through usableMakerNote because a missing entry returns 0, while one that
  // exists but cannot be used returns 1.
  const TiffTagEntry* entry = makerNoteEntry(exif);
  if (!entry) return 0;
  MakerNote note;
  if (exif.makerNoteOffset() == 0 || !makerNoteBytes(*entry, exif, note)) return 1;
  const int layout = nikonLayout(record, note);
  if (note.size <= 8 || layout == 0) return 1;
  try {
    // An exception raised in here ends in the catch below and becomes 0; out values written before
    // it remain.
    if (layout == 3) return readNikonLayout3(record, note, iso, sharpness, noiseReduction);

    const size_t countAt = layout == 1 ? 8 : 0;
    uint16_t n = 0;
    const Count counted = readCount(note, countAt, 50, n);
    if (counted == Count::tooLarge) return 0;
    if (counted == Count::unreadable) return 1;
    // Layout 2 keeps a pair of SHORTs under tag 2, the second being the ISO when the first is 0 or
    // 1. Layout 1 has a code under tag 6: 2 gives 160, 5 gives 100, and an unlisted code leaves
    // *iso alone.
    const uint16_t wanted = layout == 2 ? 2 : 6;
    for (uint32_t i = 0; i < n; ++i) {
      NoteEntry e;
      if (!readEntry(note, countAt + 2, i, e)) break;
      if (e.tag != wanted || e.type != kShortType) continue;
      if (layout == 2) {
        if (e.first == 0 || e.first == 1) *iso = e.second;
      } else {
        switch (e.first) {
          case 0: *iso = 80; break;
          case 2: *iso = 160; break;
          case 4: *iso = 320; break;
          case 5: *iso = 100; break;
          default: break;
        }
      }
      break;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}
