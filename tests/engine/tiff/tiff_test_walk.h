#pragma once
// Test helper: walks everything a reader may ask of a directory tree that was
// read from untrusted bytes, and checks that every stored entry is whole.
// Shared by the mutation test and the fuzz target.
#include "engine/tiff/tiff.h"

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
  for (uint16_t k = 0; const TiffDirectory* d = file.directory(k); ++k) exercise(*d, totals, 0);
  if (const TiffDirectory* first = file.directory(0)) {
    TiffDirectory copy(nullptr, 0, 0);
    copy.copyFrom(*first);
  }
  file.close();
  return true;
}

}  // namespace tifftest
