#pragma once
// Filter preset files (extension vfp): a 14-byte header and one filter
// settings record. Reading and writing are FilterSettings::read / write,
// loadFromFile / saveToFile.
//
//   offset  size  field
//        0     3  version tag of the writer ("805")
//        3     1  NUL
//        4     2  marker 0x2DFA, little-endian
//        6     8  zero
//       14  2828  the record, byte for byte
//
// Bytes after the record are ignored. The header's tag decides whether the
// file can be read at all; the record's own tag decides how it is upgraded.
#include "engine/profiles/filter_settings.h"

inline constexpr int kPresetHeaderBytes = 14;
inline constexpr int kPresetFileBytes = kPresetHeaderBytes + static_cast<int>(sizeof(FilterSettings));
static_assert(kPresetFileBytes == 2842);
