#pragma once
// Reading values out of the typed entries of a TIFF directory, shared by the
// EXIF parser, the maker-note readers and the image readers.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tiff/tiff.h"

namespace exifvalues {

template <class T>
const TiffTagEntryT<T>* entryAs(const TiffDirectory& d, int32_t tag) {
  return dynamic_cast<const TiffTagEntryT<T>*>(d.findEntry(tag));
}

// The first value of a single-value or list entry of element type E.
template <class E>
bool firstValue(const TiffTagEntry& e, E& out) {
  if (const auto* one = dynamic_cast<const TiffTagEntryT<E>*>(&e)) {
    out = one->value();
    return true;
  }
  if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<E>>*>(&e)) {
    if (list->value().empty()) return false;
    out = list->value().front();
    return true;
  }
  return false;
}

// At most `limit` characters of a NUL-terminated text, ASCII letters upper-cased.
inline std::string upperCopy(const char* text, size_t limit) {
  std::string out(text, strnlen(text, limit));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace exifvalues
