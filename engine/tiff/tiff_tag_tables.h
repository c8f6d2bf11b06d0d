#pragma once
// The two process-wide tables of the directory code, filled once by the first
// directory constructed (TiffDirectory::initTables) and read-only afterwards.
#include "engine/tiff/tiff_tag_entry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Tags whose entries point to sub-directories, in this order: 330 SubIFDs,
// 33426, 34665 EXIF, 40965 interoperability, 34853 GPS, 33424.
extern std::vector<int32_t> subDirectoryTags;

// TIFF defaults of tags that may be absent (all count 1), as SHORT
// (TiffTagEntryT<unsigned short>) or LONG (TiffTagEntryT<unsigned int>) entries.
extern std::map<int32_t, std::unique_ptr<TiffTagEntry>> defaultEntries;
