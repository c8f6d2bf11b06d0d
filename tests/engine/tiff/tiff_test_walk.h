#pragma once
// Test helper: walks everything a reader may ask of a directory tree that was
// read from untrusted bytes, checks that every stored entry is whole, and
// reads the rows of the images the directories describe. Shared by the
// mutation test and the fuzz target.
#include "engine/tiff/tiff.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tifftest {

template <class T>
inline bool wholeIfHeld(const TiffTagEntry& e, bool& whole) {
  if (dynamic_cast<const TiffTagEntryT<T>*>(&e)) {
    whole = e.count() == 1;
    return true;
  }
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<T>>*>(&e)) {
    whole = e.count() != 1 && list->value().size() == static_cast<size_t>(e.count());
    return true;
  }
  return false;
}

// The entry's class fits its type and count, and it holds all its values.
inline bool isWhole(const TiffTagEntry& e) {
  bool whole = false;
  if (const auto* text = dynamic_cast<const TiffTagEntryT<std::string>*>(&e)) {
    return e.type() == tftAscii && text->value().size() + 1 == static_cast<size_t>(e.count());
  }
  switch (e.type()) {
    case tftByte:
      return wholeIfHeld<unsigned char>(e, whole) && whole;
    case tftSByte:
    case tftUndefined:
      return wholeIfHeld<char>(e, whole) && whole;
    case tftShort:
      return wholeIfHeld<unsigned short>(e, whole) && whole;
    case tftSShort:
      return wholeIfHeld<short>(e, whole) && whole;
    case tftLong:
      return wholeIfHeld<unsigned int>(e, whole) && whole;
    case tftSLong:
      return wholeIfHeld<int>(e, whole) && whole;
    case tftRational:
    case tftSRational:
    case tftFloat:
      return wholeIfHeld<float>(e, whole) && whole;
    case tftDouble:
      return wholeIfHeld<double>(e, whole) && whole;
    default:
      return false;
  }
}

struct Totals {
  int opened = 0;
  int directories = 0;
  int entries = 0;
  int broken = 0;
  int images = 0;  // images made by getImage
  int rows = 0;    // rows decoded
};

inline void tryCall(const std::function<void()>& f) {
  try {
    f();
  } catch (const TiffError&) {
  }
}

// Asks a directory everything a reader may ask, then its sub-directories.
inline void exercise(const TiffDirectory& d, Totals& totals, int depth) {
  ++totals.directories;
  std::ostringstream out;
  for (const auto& [tag, entry] : d.entries()) {
    ++totals.entries;
    if (!isWhole(*entry) || entry->tag() != tag) ++totals.broken;
    entry->print(out);
  }
  // Getters of the tags present, and the geometry of the image kind, so that
  // the time goes to odd values rather than to refusals of absent tags.
  const auto when = [&](int32_t tag, const std::function<void()>& f) {
    if (d.hasTag(tag)) tryCall(f);
  };
  when(256, [&] { d.imageWidth(); });
  when(257, [&] { d.imageLength(); });
  when(258, [&] { d.bitsPerSample(); });
  when(259, [&] { d.compression(); });
  when(262, [&] { d.photometricInterpretation(); });
  when(282, [&] { d.xResolution(); });
  when(296, [&] { d.resolutionUnit(); });
  when(284, [&] { d.planarConfiguration(); });
  when(273, [&] { d.stripOffsets(); });
  when(279, [&] { d.stripByteCounts(); });
  when(324, [&] { d.tileOffsets(); });
  when(325, [&] { d.tileByteCounts(); });
  if (d.hasTag(256) && d.hasTag(257)) {
    if (d.isTiled()) {
      tryCall([&] { d.numberOfTiles(); });
      tryCall([&] { d.tileRowSize(); });
      tryCall([&] { d.vTileSize(7); });
    } else {
      tryCall([&] { d.numberOfStrips(); });
      tryCall([&] { d.scanlineSize(); });
      tryCall([&] { d.vStripSize(4294967295u); });
    }
  }
  for (const auto& [tag, list] : d.subDirectories()) {
    for (const auto& sub : list) {
      if (sub->parentTag() != tag) ++totals.broken;
      exercise(*sub, totals, depth + 1);
    }
  }
  if (depth > TiffDirectory::kMaxDepth) ++totals.broken;
}

// Reads the rows a reader may ask for of a directory's image, in order and
// then a few out of order, through getImage; and the same below it. Rows and
// planes are capped, so that crafted sizes cost no time.
inline void exerciseImages(TiffDirectory& d, Totals& totals) {
  TiffImage* image = nullptr;
  // Directories without image dimensions (EXIF, GPS and the like) have no image.
  if (d.hasTag(256) && d.hasTag(257)) {
    try {
      image = d.getImage();
    } catch (const TiffError&) {
    }
  }
  if (image) {
    ++totals.images;
    const int32_t size = image->unitSize();
    uint32_t length = 0;
    uint16_t planes = 1;
    tryCall([&] { length = d.imageLength(); });
    tryCall([&] { planes = d.planarConfiguration() == 2 ? d.samplesPerPixel() : 1; });
    if (size >= 0 && size <= (1 << 16)) {
      std::vector<uint8_t> row(static_cast<size_t>(size) + 1);
      const auto read = [&](uint32_t r, uint16_t s) {
        bool decoded = false;
        tryCall([&] { decoded = image->readRow(row.data(), r, s) == 1; });
        totals.rows += decoded ? 1 : 0;
        return decoded;
      };
      // In order, as the image loader reads, which gives up at the first error.
      for (uint16_t s = 0; s < std::min<uint16_t>(planes, 4); ++s) {
        for (uint32_t r = 0; r < std::min<uint32_t>(length, 40) && read(r, s); ++r) {
        }
      }
      // Back and forth: strips reloaded, restarted and skipped into.
      if (length > 0) {
        for (const uint32_t r : {length - 1, 0u, length / 2}) read(r, 0);
      }
    }
  }
  for (auto& [tag, list] : d.subDirectories()) {
    for (auto& sub : list) exerciseImages(*sub, totals);
  }
}

// Reads a structure from memory and walks all of it; false when the header
// is refused.
inline bool walkStructure(std::vector<char>& buffer, const char* mode, Totals& totals) {
  TiffImageFile file;
  try {
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), mode);
  } catch (const TiffError&) {
    return false;
  }
  ++totals.opened;
  for (uint16_t k = 0; TiffDirectory* d = file.directory(k); ++k) {
    exercise(*d, totals, 0);
    exerciseImages(*d, totals);
  }
  if (const TiffDirectory* first = file.directory(0)) {
    TiffDirectory copy(nullptr, 0, 0);
    copy.copyFrom(*first);
  }
  file.close();
  return true;
}

}  // namespace tifftest
