#pragma once
// Test helper: the tree a camera's EXIF block holds, built with the library
// for writing (two chained directories, the first with EXIF, GPS and, below
// EXIF, interoperability sub-directories; every field type, negative
// SRATIONAL values), and a text describing a tree for comparisons.
#include "engine/tiff/tiff.h"

#include <sstream>
#include <string>
#include <vector>

namespace tifftest {

template <class T>
void put(TiffDirectory& d, int32_t tag, uint16_t type, const T& value) {
  d.addEntry(TiffTagEntryT<T>(tag, type, 1, value));
}

template <class T>
void putList(TiffDirectory& d, int32_t tag, uint16_t type, const std::vector<T>& values) {
  d.addEntry(TiffTagEntryT<std::vector<T>>(tag, type, static_cast<int32_t>(values.size()), values));
}

inline void putText(TiffDirectory& d, int32_t tag, const std::string& text) {
  d.addEntry(TiffTagEntryT<std::string>(tag, tftAscii, static_cast<int32_t>(text.size() + 1), text));
}

inline std::vector<char> chars(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

// Rational values are ones whose fractions read back as the same float.
inline void buildExifTree(TiffImageFile& file) {
  TiffDirectory& main = *file.appendDirectory();
  put<unsigned int>(main, 256, tftLong, 40);
  put<unsigned int>(main, 257, tftLong, 30);
  putList<unsigned short>(main, 258, tftShort, {8, 8, 8});
  put<unsigned short>(main, 259, tftShort, 1);
  put<unsigned short>(main, 262, tftShort, 2);
  putText(main, 271, "Maker");
  putText(main, 272, "Model X");
  put<unsigned short>(main, 274, tftShort, 1);
  put<float>(main, 282, tftRational, 72.0f);
  put<float>(main, 283, tftRational, 72.0f);
  put<unsigned short>(main, 296, tftShort, 2);
  putText(main, 305, "firmware 1.0");
  put<unsigned int>(main, 34665, tftLong, 0);
  put<unsigned int>(main, 34853, tftLong, 0);

  TiffDirectory& exif = *main.subDirectory(34665, 0);
  put<float>(exif, 33434, tftRational, 0.008f);
  put<float>(exif, 33437, tftRational, 2.8f);
  put<unsigned short>(exif, 34855, tftShort, 800);
  putList<char>(exif, 36864, tftUndefined, chars("0230"));
  putText(exif, 36867, "2020:01:02 03:04:05");
  put<float>(exif, 37377, tftSRational, 6.5f);
  put<float>(exif, 37379, tftSRational, -1.5f);         // brightness
  put<float>(exif, 37380, tftSRational, -2.0f / 3.0f);  // exposure bias
  putList<char>(exif, 37500, tftUndefined, chars("maker note bytes\x01\x02"));
  put<unsigned short>(exif, 41986, tftShort, 0);
  put<unsigned int>(exif, 40965, tftLong, 0);

  TiffDirectory& interop = *exif.subDirectory(40965, 0);
  putText(interop, 1, "R98");
  putList<char>(interop, 2, tftUndefined, chars("0100"));

  TiffDirectory& gps = *main.subDirectory(34853, 0);
  putList<unsigned char>(gps, 0, tftByte, {2, 3, 0, 0});
  putText(gps, 1, "N");
  putList<float>(gps, 2, tftRational, {52.0f, 30.0f, 12.5f});
  put<unsigned char>(gps, 5, tftByte, 0);
  put<float>(gps, 6, tftRational, 0.5f);
  putList<double>(gps, 700, tftDouble, {1.5, -2.25});
  putList<short>(gps, 701, tftSShort, {-3, 4, -5});
  put<int>(gps, 702, tftSLong, -70000);
  putList<char>(gps, 703, tftSByte, {-1, 2, -3, 4, -5});

  TiffDirectory& thumb = *file.appendDirectory();
  put<unsigned int>(thumb, 256, tftLong, 8);
  put<unsigned int>(thumb, 257, tftLong, 8);
  put<unsigned short>(thumb, 259, tftShort, 6);
  put<unsigned int>(thumb, 513, tftLong, 1000);
  put<unsigned int>(thumb, 514, tftLong, 64);
  putList<float>(thumb, 32000, tftFloat, {0.25f, -1.5f});
  putList<unsigned int>(thumb, 32001, tftLong, {1, 2, 3});
}

// Every entry printed, pointer entries without their values (offsets), and
// the sub-directories below them, indented.
inline void describe(const TiffDirectory& d, std::ostringstream& out, int depth) {
  for (const auto& [tag, entry] : d.entries()) {
    out << std::string(2 * static_cast<size_t>(depth), ' ');
    if (TiffDirectory::isSubDirectoryTag(tag)) {
      out << "{" << tag << "," << entry->type() << "," << entry->count() << ",->}\n";
      for (size_t i = 0; const TiffDirectory* sub = d.subDirectory(tag, static_cast<uint32_t>(i)); ++i) {
        describe(*sub, out, depth + 1);
      }
    } else {
      entry->print(out);
      out << "\n";
    }
  }
}

// Floats print with 9 significant digits, which tell every float apart.
inline std::string describe(const TiffImageFile& file) {
  std::ostringstream out;
  out.precision(9);
  for (uint16_t i = 0; const TiffDirectory* d = file.directory(i); ++i) {
    out << "directory " << i << "\n";
    describe(*d, out, 1);
  }
  return out.str();
}

}  // namespace tifftest
