/*
 * Defines the shared tag tables and fills them under a once flag, so constructing many
 * directories, even on several threads, adds the entries a single time.
 */
#include "engine/tiff/tiff_tag_tables.h"

#include "engine/tiff/tiff_directory.h"

#include <mutex>

std::vector<int32_t> subDirectoryTags;
// Look tags up with find: operator[] would insert a null entry for a tag without a default and so
// change a shared table.
std::map<int32_t, std::unique_ptr<TiffTagEntry>> defaultEntries;

void TiffDirectory::initTables() {
  static std::once_flag filled;
  // A thread arriving during the filling waits here until it is done.
  std::call_once(filled, [] {
    for (int32_t tag : {330, 33426, 34665, 40965, 34853, 33424}) subDirectoryTags.push_back(tag);
    auto addShort = [](int32_t tag, unsigned short value) {
      defaultEntries[tag] = std::make_unique<TiffTagEntryT<unsigned short>>(tag, tftShort, 1, value);
    };
    auto addLong = [](int32_t tag, unsigned int value) {
      defaultEntries[tag] = std::make_unique<TiffTagEntryT<unsigned int>>(tag, tftLong, 1, value);
    };
    addLong(254, 0);            // NewSubfileType
    addShort(258, 1);           // BitsPerSample
    addShort(259, 1);           // Compression
    addShort(263, 1);           // Threshholding
    addShort(266, 1);           // FillOrder
    addShort(274, 1);           // Orientation
    addShort(277, 1);           // SamplesPerPixel
    // The largest 32-bit value, meaning one strip holds the whole image; as a SHORT it would be
    // cut to 65535.
    addLong(278, 4294967295u);  // RowsPerStrip
    addShort(284, 1);           // PlanarConfiguration
    addShort(290, 2);           // GrayResponseUnit
    addShort(296, 2);           // ResolutionUnit
    addLong(32997, 1);          // ImageDepth
    addLong(32998, 1);          // TileDepth
  });
}
