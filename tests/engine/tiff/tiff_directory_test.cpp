// The directory model, the shared tables, the typed getters and the geometry.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_failure.h"
#include "tests/support/test_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tifftest::failure;
using UInts = std::vector<unsigned int>;
using UShorts = std::vector<unsigned short>;

// The getters check the C++ class of a stored value, so choosing between this helper and addLong
// matters: imageLength refuses a SHORT and compression refuses a LONG. A second call with the same
// tag replaces the first entry.
void addShort(TiffDirectory& d, int32_t tag, unsigned short v) {
  d.addEntry(TiffTagEntryT<unsigned short>(tag, tftShort, 1, v));
}
void addLong(TiffDirectory& d, int32_t tag, unsigned int v) {
  d.addEntry(TiffTagEntryT<unsigned int>(tag, tftLong, 1, v));
}

// Prints as {tag,type,count,(value)}, so one string comparison covers all four; {278,4,1,(16)} is
// tag 278 of type LONG with one value 16. A null entry gives an empty string, which lets a test
// assert that a tag is absent.
std::string printed(const TiffTagEntry* entry) {
  std::ostringstream out;
  if (entry) entry->print(out);
  return out.str();
}

// An I/O object over a memory buffer, to carry the tiled flag.
struct MemoryStructure {
  // Must stay declared before io, because members are initialised in declaration order and io
  // takes this vector's data pointer and size.
  std::vector<char> bytes = std::vector<char>(65536);
  TiffIO io{bytes.data(), static_cast<int32_t>(bytes.size()), TiffIO::parseFileMode("r")};
};

TEST(TiffTables, PointerTagsAndDefaults) {
  // The second call must add nothing. A repeated fill would lengthen the vector of pointer tags,
  // and the comparison below is sensitive to order and length.
  TiffDirectory::initTables();
  TiffDirectory::initTables();
  EXPECT_EQ(subDirectoryTags, (std::vector<int32_t>{330, 33426, 34665, 40965, 34853, 33424}));
  ASSERT_EQ(defaultEntries.size(), 13u);
  std::string all;
  // The map yields its entries by ascending tag, so the joined string pins the set of defaults
  // together with their types and values.
  for (const auto& [tag, entry] : defaultEntries) all += printed(entry.get());
  EXPECT_EQ(all,
            "{254,4,1,(0)}{258,3,1,(1)}{259,3,1,(1)}{263,3,1,(1)}{266,3,1,(1)}{274,3,1,(1)}{277,3,1,(1)}"
            "{278,4,1,(4294967295)}{284,3,1,(1)}{290,3,1,(2)}{296,3,1,(2)}{32997,4,1,(1)}{32998,4,1,(1)}");
}

// The first directories of a process, constructed on eight threads at once,
// fill the tables exactly once.
VV_TEST_CHILD(tablesOnEightThreads) {
  // The tables are shared by the whole process, so a first use can only be staged in a fresh
  // child. The flag holds the threads back until all eight exist, which makes their constructor
  // calls overlap as far as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      // Nothing here calls initTables; the constructor has to see to it before the lookup of the
      // default for 278 can succeed.
      TiffDirectory d(nullptr, 0, 0);
      // Aborting ends the child before it prints, so the parent does not get the expected "6 13".
      if (d.findEntryOrDefault(278) == nullptr) std::abort();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // The tables are read only after the joins, when no thread can still be filling them. A second
  // fill would show as more than 6 pointer tags.
  std::printf("%zu %zu", subDirectoryTags.size(), defaultEntries.size());
  return 0;
}

TEST(TiffTables, FilledOnceUnderConcurrentFirstUse) {
  // Starts at -1 so that an exit code that was never stored cannot pass for success.
  int exitCode = -1;
  EXPECT_EQ(vvtest::runChild("tablesOnEightThreads", &exitCode), "6 13");
  EXPECT_EQ(exitCode, 0);
}

TEST(TiffDirectoryModel, ConstructionAndLookups) {
  // This constructor takes the parent tag and the index and leaves the offset 0; the four-argument
  // form used below puts a 64-bit offset before the index.
  TiffDirectory fresh(nullptr, 34665, 3);
  EXPECT_EQ(fresh.offset(), 0u);
  EXPECT_EQ(fresh.parentTag(), 34665);
  EXPECT_EQ(fresh.index(), 3);
  EXPECT_EQ(fresh.nextOffset(), 0u);
  EXPECT_EQ(fresh.makerNoteOffset(), 0u);
  EXPECT_EQ(fresh.entryCount(), 0);
  TiffDirectory atOffset(nullptr, 0, uint64_t{1234}, 0);
  EXPECT_EQ(atOffset.offset(), 1234u);

  // findEntry sees only the directory's own entries, while findEntryOrDefault falls back to the
  // shared table. Tag 256 has no default, so it yields null from both.
  EXPECT_EQ(fresh.findEntry(278), nullptr);
  EXPECT_EQ(printed(fresh.findEntryOrDefault(278)), "{278,4,1,(4294967295)}");
  EXPECT_EQ(fresh.findEntryOrDefault(256), nullptr);
  addLong(fresh, 278, 16);
  EXPECT_EQ(printed(fresh.findEntryOrDefault(278)), "{278,4,1,(16)}");
  // The own entry hides the default without changing it. The table serves all directories, so a
  // write through to it would leak 16 into every other one.
  EXPECT_EQ(printed(defaultEntries.at(278).get()), "{278,4,1,(4294967295)}");
}

TEST(TiffDirectoryModel, EntriesAreClonesAndReplaceByTag) {
  TiffDirectory d(nullptr, 0, 0);
  TiffTagEntryT<UShorts> bits(258, tftShort, 3, UShorts{8, 8, 8});
  d.addEntry(bits);
  // Changing the original after the call shows that the directory keeps its own copy: the stored
  // list still begins with 8.
  bits.value()[0] = 1;
  EXPECT_EQ(printed(d.findEntry(258)), "{258,3,3,([8,8,8])}");
  // The replacement may differ in class and count. A list of three becomes a scalar, and the
  // directory still holds one entry for the tag.
  d.addEntry(TiffTagEntryT<unsigned short>(258, tftShort, 1, 16));
  EXPECT_EQ(printed(d.findEntry(258)), "{258,3,1,(16)}");
  EXPECT_EQ(d.entryCount(), 1);
  EXPECT_TRUE(d.removeEntry(258));
  EXPECT_FALSE(d.removeEntry(258));
  EXPECT_FALSE(d.hasTag(258));
}

TEST(TiffDirectoryModel, PointerEntriesBringSubDirectories) {
  MemoryStructure s;
  TiffDirectory d(&s.io, 0, 0);
  // A scalar unsigned int brings one sub-directory at that offset, a list brings one per value
  // with its position as index, and an empty list brings none.
  d.addEntry(TiffTagEntryT<unsigned int>(34665, tftLong, 1, 500));
  d.addEntry(TiffTagEntryT<UInts>(330, tftLong, 3, UInts{10, 20, 30}));
  d.addEntry(TiffTagEntryT<UInts>(34853, tftLong, 0, UInts{}));

  ASSERT_NE(d.subDirectory(34665, 0), nullptr);
  EXPECT_EQ(d.subDirectory(34665, 0)->offset(), 500u);
  EXPECT_EQ(d.subDirectory(34665, 0)->parentTag(), 34665);
  EXPECT_EQ(d.subDirectory(34665, 1), nullptr);
  // The list starts with a foreign pointer to show that subDirectoriesOf replaces the contents
  // instead of appending: the result has three elements, not four. When there is nothing to return
  // it gives false and leaves the list empty.
  std::vector<TiffDirectory*> list{&d};
  ASSERT_TRUE(d.subDirectoriesOf(330, list));
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]->offset(), 10u * (i + 1));
    EXPECT_EQ(list[i]->index(), i);
    // Sub-directories take over the I/O object of their parent, so they also share its tiled flag.
    EXPECT_EQ(list[i]->io(), &s.io);
  }
  EXPECT_FALSE(d.subDirectoriesOf(34853, list));
  EXPECT_TRUE(list.empty());

  // A pointer entry of another class brings none.
  d.addEntry(TiffTagEntryT<unsigned short>(40965, tftShort, 1, 7));
  EXPECT_EQ(d.subDirectory(40965, 0), nullptr);

  // Replacing or removing the pointer takes its sub-directories along.
  d.addEntry(TiffTagEntryT<unsigned int>(330, tftLong, 1, 99));
  ASSERT_TRUE(d.subDirectoriesOf(330, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->offset(), 99u);
  EXPECT_TRUE(d.removeEntry(34665));
  EXPECT_EQ(d.subDirectory(34665, 0), nullptr);
  // Entries for 330, 34853 and 40965 are still present here; clearing drops them and the remaining
  // sub-directory of 330.
  d.clear();
  EXPECT_EQ(d.entryCount(), 0);
  EXPECT_TRUE(d.subDirectories().empty());
}

TEST(TiffDirectoryModel, TileTagsMarkTheStructureTiled) {
  MemoryStructure s;
  TiffDirectory a(&s.io, 0, 0);
  TiffDirectory b(&s.io, 0, 1);
  EXPECT_FALSE(b.isTiled());
  // Adding the tag to one directory sets the flag in the shared I/O object, so b reports tiled
  // although it has no entries and was built earlier.
  addLong(a, 323, 16);
  EXPECT_TRUE(b.isTiled());  // the flag belongs to the structure
  a.removeEntry(323);
  EXPECT_TRUE(a.isTiled());  // and is never cleared
  TiffDirectory loose(nullptr, 0, 0);
  // Without an I/O object there is nowhere to keep the flag, so even a directory with a tile tag
  // counts as a strip image.
  addLong(loose, 322, 16);
  EXPECT_FALSE(loose.isTiled());
}

TEST(TiffDirectoryModel, CopyFromCarriesTreesWithoutStripData) {
  TiffDirectory source(nullptr, 0, 0);
  // These four tags hold the offsets and byte counts of strips and tiles. They describe where the
  // data lies in the source structure and would be wrong in another one, so the copy must leave
  // them out.
  for (int32_t tag : {273, 279, 324, 325}) addLong(source, tag, 8);
  addLong(source, 256, 640);
  addLong(source, 34665, 900);
  // The sub-directory exists as soon as its pointer entry is added, which is why it can be filled
  // right away. The same step is repeated one level deeper for 40965.
  TiffDirectory* exif = source.subDirectory(34665, 0);
  exif->addEntry(TiffTagEntryT<float>(33434, tftRational, 1, 0.5f));
  addLong(*exif, 40965, 950);
  addShort(*exif->subDirectory(40965, 0), 1, 7);

  TiffDirectory target(nullptr, 0, 0);
  // Gives the target a value of its own for 256, so the check below proves that copying overwrites
  // it.
  addLong(target, 256, 1);
  target.copyFrom(source);
  EXPECT_EQ(printed(target.findEntry(256)), "{256,4,1,(640)}");
  for (int32_t tag : {273, 279, 324, 325}) EXPECT_FALSE(target.hasTag(tag)) << tag;
  TiffDirectory* copied = target.subDirectory(34665, 0);
  ASSERT_NE(copied, nullptr);
  // The copied sub-directory must be a separate object with the same offset and entries, so that
  // later changes to one tree do not reach the other.
  EXPECT_NE(copied, exif);
  EXPECT_EQ(copied->offset(), 900u);
  EXPECT_EQ(printed(copied->findEntry(33434)), "{33434,5,1,(0.5)}");
  ASSERT_NE(copied->subDirectory(40965, 0), nullptr);
  EXPECT_EQ(printed(copied->subDirectory(40965, 0)->findEntry(1)), "{1,3,1,(7)}");
  target.copyFrom(target);  // copying onto itself changes nothing
  // Of the six source entries only 256 and 34665 were carried over, and both must survive the copy
  // onto itself.
  EXPECT_EQ(target.entryCount(), 2);
}

TEST(TiffDirectoryGetters, DefaultsFormsAndMissingTags) {
  TiffDirectory d(nullptr, 0, 0);
  EXPECT_EQ(d.compression(), 1);
  EXPECT_EQ(d.fillOrder(), 1);
  EXPECT_EQ(d.samplesPerPixel(), 1);
  EXPECT_EQ(d.rowsPerStrip(), 4294967295u);
  EXPECT_EQ(d.planarConfiguration(), 1);
  EXPECT_EQ(d.imageDepth(), 1u);
  EXPECT_EQ(d.tileDepth(), 1u);

  // Each getter must fail with its own tag in the message. Tag 296 belongs here although the table
  // holds a default for it: resolutionUnit reads only the directory's own entry.
  const std::pair<int32_t, std::function<void()>> missing[] = {
      {256, [&] { d.imageWidth(); }},        {257, [&] { d.imageLength(); }},
      {258, [&] { d.bitsPerSample(); }},     {262, [&] { d.photometricInterpretation(); }},
      {282, [&] { d.xResolution(); }},       {283, [&] { d.yResolution(); }},
      {296, [&] { d.resolutionUnit(); }},    {322, [&] { d.tileWidth(); }},
      {323, [&] { d.tileLength(); }},        {273, [&] { d.stripOffsets(); }},
      {279, [&] { d.stripByteCounts(); }},   {324, [&] { d.tileOffsets(); }},
      {325, [&] { d.tileByteCounts(); }},
  };
  for (const auto& [tag, call] : missing) {
    EXPECT_EQ(failure(call), std::make_pair(3003, "Tag " + std::to_string(tag) + " not found."));
  }

  addLong(d, 256, 640);
  addShort(d, 262, 2);
  d.addEntry(TiffTagEntryT<float>(282, tftRational, 1, 72.0f));
  addShort(d, 296, 3);
  d.addEntry(TiffTagEntryT<int>(284, tftSLong, 1, 0x10002));
  EXPECT_EQ(d.imageWidth(), 640u);
  EXPECT_EQ(d.photometricInterpretation(), 2);
  EXPECT_EQ(d.xResolution(), 72.0f);
  EXPECT_EQ(d.resolutionUnit(), 3);
  EXPECT_EQ(d.planarConfiguration(), 2);  // the low 16 bits of an int entry

  // An own entry of another form fails; the default is not consulted then.
  addLong(d, 259, 1);
  EXPECT_EQ(failure([&] { d.compression(); }).first, 3003);
  // An entry of the wrong class gives the same error as a missing one: the length is present as a
  // SHORT, but the getter accepts only an unsigned int.
  addShort(d, 257, 100);
  EXPECT_EQ(failure([&] { d.imageLength(); }), std::make_pair(3003, std::string("Tag 257 not found.")));

  // A scalar comes back as a list of one element, so callers can treat one and several samples
  // alike.
  addShort(d, 258, 16);
  EXPECT_EQ(d.bitsPerSample(), (UShorts{16}));
  d.addEntry(TiffTagEntryT<UShorts>(258, tftShort, 3, UShorts{8, 8, 8}));
  EXPECT_EQ(d.bitsPerSample(), (UShorts{8, 8, 8}));

  // The offset and count getters widen SHORT values to unsigned int, from a scalar as well as from
  // a list. An empty list counts as present and returns empty, whereas a list of signed ints is
  // refused.
  addShort(d, 273, 8);
  EXPECT_EQ(d.stripOffsets(), (UInts{8}));
  d.addEntry(TiffTagEntryT<UInts>(279, tftLong, 2, UInts{5, 6}));
  EXPECT_EQ(d.stripByteCounts(), (UInts{5, 6}));
  d.addEntry(TiffTagEntryT<UShorts>(324, tftShort, 2, UShorts{1, 2}));
  EXPECT_EQ(d.tileOffsets(), (UInts{1, 2}));
  d.addEntry(TiffTagEntryT<UInts>(325, tftLong, 0, UInts{}));
  EXPECT_TRUE(d.tileByteCounts().empty());
  d.addEntry(TiffTagEntryT<std::vector<int>>(273, tftSLong, 1, std::vector<int>{1}));
  EXPECT_EQ(failure([&] { d.stripOffsets(); }).first, 3003);
}

// The first six fields describe the image and the last two the expected results. The cases are
// written as bare lists, so the field order must not change.
struct StripCase {
  unsigned length, width, bits, samples, planar, rows;  // rows 0: no RowsPerStrip entry
  uint32_t strips, scanline;
};

TEST(TiffDirectoryGeometry, Strips) {
  // Strips are rounded up and multiplied by the samples when planar is 2: 100 rows at 16 per strip
  // make 7, or 21 for three planes. Scanlines round up to whole bytes, so 101 one-bit pixels take
  // 13. Planar 1 counts all samples in the line, 100 * 16 * 3 / 8 = 600, and planar 2 only one,
  // 200.
  const StripCase cases[] = {
      {100, 10, 8, 1, 1, 16, 7, 10},    {100, 10, 8, 1, 1, 0, 1, 10},   {0, 10, 8, 1, 1, 0, 0, 10},
      {100, 10, 8, 3, 2, 16, 21, 10},   {7, 101, 1, 1, 1, 0, 1, 13},    {7, 100, 16, 3, 1, 3, 3, 600},
      {7, 100, 16, 3, 2, 3, 9, 200},    {5, 4, 12, 1, 1, 5, 1, 6},      {1, 1, 1, 1, 1, 4294967294u, 1, 1},
  };
  for (const StripCase& c : cases) {
    TiffDirectory d(nullptr, 0, 0);
    addLong(d, 257, c.length);
    addLong(d, 256, c.width);
    addShort(d, 258, static_cast<unsigned short>(c.bits));
    addShort(d, 277, static_cast<unsigned short>(c.samples));
    addShort(d, 284, static_cast<unsigned short>(c.planar));
    // Without the entry the default 4294967295 applies, which puts the whole image into one strip,
    // or into none when the length is 0.
    if (c.rows) addLong(d, 278, c.rows);
    EXPECT_EQ(d.numberOfStrips(), c.strips) << c.length << "/" << c.rows;
    EXPECT_EQ(d.scanlineSize(), c.scanline) << c.width << "x" << c.bits;
    // The row count is not capped at the image length: two rows of a one-row image still give two
    // scanlines. The value 4294967295 stands for the full length instead of being multiplied.
    EXPECT_EQ(d.vStripSize(2), 2 * c.scanline);
    EXPECT_EQ(d.vStripSize(4294967295u), c.length * c.scanline);
  }
}

TEST(TiffDirectoryGeometry, Tiles) {
  // The tile functions refuse a strip image, and the tiled flag needs an I/O object to live in.
  MemoryStructure s;
  TiffDirectory d(&s.io, 0, 0);
  addLong(d, 256, 1000);
  addLong(d, 257, 700);
  addLong(d, 322, 256);
  addLong(d, 323, 256);
  addShort(d, 258, 8);
  addShort(d, 277, 3);
  // 1000 / 256 rounds up to 4 tiles across and 700 / 256 to 3 down, so 12. A tile row holds 256
  // pixels of 3 bytes, 768 in all. With separate planes the count triples to 36 and the row
  // shrinks to 256 bytes.
  EXPECT_EQ(d.numberOfTiles(), 12u);
  EXPECT_EQ(d.tileRowSize(), 768u);
  EXPECT_EQ(d.vTileSize(256), 256u * 768u);
  addShort(d, 284, 2);
  EXPECT_EQ(d.numberOfTiles(), 36u);
  EXPECT_EQ(d.tileRowSize(), 256u);
  addLong(d, 32998, 0);
  EXPECT_EQ(d.numberOfTiles(), 0u);
  // Restores the depth, so the next zero result comes from the tile width alone.
  addLong(d, 32998, 1);
  addLong(d, 322, 0);
  EXPECT_EQ(d.numberOfTiles(), 0u);
  EXPECT_EQ(d.tileRowSize(), 0u);
}

TEST(TiffDirectoryGeometry, WrongImageKindAndMissingTags) {
  TiffDirectory strip(nullptr, 0, 0);
  // The image kind is checked before any tag is read, so an empty directory gives code 1 here and
  // not a missing tag.
  EXPECT_EQ(failure([&] { strip.numberOfTiles(); }), std::make_pair(1, std::string("No number of tiles for strip image")));
  EXPECT_EQ(failure([&] { strip.tileRowSize(); }), std::make_pair(1, std::string("No tile row size for strip image")));
  EXPECT_EQ(failure([&] { strip.vTileSize(1); }), std::make_pair(1, std::string("vTileSize for strip image")));
  EXPECT_EQ(failure([&] { strip.numberOfStrips(); }).second, "Tag 257 not found.");
  addLong(strip, 257, 10);
  // The width is missing too, so this fixes the order of reading: bits per sample first. An empty
  // list of bits then counts as missing.
  EXPECT_EQ(failure([&] { strip.scanlineSize(); }).second, "Tag 258 not found.");
  strip.addEntry(TiffTagEntryT<UShorts>(258, tftShort, 0, UShorts{}));
  EXPECT_EQ(failure([&] { strip.scanlineSize(); }).second, "Tag 258 not found.");

  MemoryStructure s;
  TiffDirectory tiled(&s.io, 0, 0);
  addLong(tiled, 322, 16);
  TiffDirectory other(&s.io, 0, 1);  // every directory of a tiled structure is tiled
  EXPECT_EQ(failure([&] { other.numberOfStrips(); }), std::make_pair(1, std::string("No number of strips for tile image")));
  EXPECT_EQ(failure([&] { other.scanlineSize(); }), std::make_pair(1, std::string("No scanline size for tile image")));
  EXPECT_EQ(failure([&] { other.vStripSize(1); }), std::make_pair(1, std::string("No vStripsize for tile image")));
  // This directory is tiled only through the shared I/O object and has no tile tags itself, so the
  // tile width is the first tag found missing.
  EXPECT_EQ(failure([&] { other.numberOfTiles(); }).second, "Tag 322 not found.");
  EXPECT_EQ(failure([&] { tiled.numberOfTiles(); }).second, "Tag 323 not found.");
}

// Values from a file never divide by zero, and sizes beyond 32 bits fail
// instead of wrapping.
TEST(TiffDirectoryGeometry, ZeroDivisorsAndOverflow) {
  TiffDirectory d(nullptr, 0, 0);
  addLong(d, 257, 100);
  addLong(d, 256, 4000000000u);
  addShort(d, 258, 65535);
  addShort(d, 277, 65535);
  addLong(d, 278, 0);
  EXPECT_EQ(failure([&] { d.numberOfStrips(); }).first, 1);
  // 4000000000 * 65535 * 65535 bits are about 2.1e18 bytes, far more than 32 bits can hold.
  EXPECT_EQ(failure([&] { d.scanlineSize(); }).first, 1);
  addShort(d, 258, 8);
  addShort(d, 277, 1);
  // 4000000000 bytes still fit below 4294967295, but two such rows do not.
  EXPECT_EQ(d.scanlineSize(), 4000000000u);
  EXPECT_EQ(failure([&] { d.vStripSize(2); }).first, 1);
  // One row per strip gives 4294967295 strips, which just fits; the two separate planes set below
  // double it past the limit.
  addLong(d, 257, 4294967295u);
  addLong(d, 278, 1);
  addShort(d, 284, 2);
  addShort(d, 277, 2);
  EXPECT_EQ(failure([&] { d.numberOfStrips(); }).first, 1);

  MemoryStructure s;
  TiffDirectory t(&s.io, 0, 0);
  // Tiles of size 1 in three directions make nearly 2^96 tiles. That exceeds 64 bits as well, so
  // checking only a 64-bit end product would not be enough.
  for (int32_t tag : {256, 257, 32997}) addLong(t, tag, 4294967295u);
  for (int32_t tag : {322, 323, 32998}) addLong(t, tag, 1);
  EXPECT_EQ(failure([&] { t.numberOfTiles(); }).first, 1);
}

struct Split {
  std::string offsets, counts, rows;
};

Split splitOf(TiffDirectory& d) {
  return {printed(d.findEntry(273)), printed(d.findEntry(279)), printed(d.findEntry(278))};
}

// Uses 8 bits and the default of one sample, so the width equals the bytes per row. RowsPerStrip
// is left out on purpose; tests that need it add it. The same directory is returned so that calls
// can be chained.
TiffDirectory& singleStrip(TiffDirectory& d, unsigned width, unsigned length, unsigned offset, unsigned bytes) {
  addLong(d, 256, width);
  addLong(d, 257, length);
  addShort(d, 258, 8);
  addLong(d, 273, offset);
  addLong(d, 279, bytes);
  return d;
}

TEST(TiffSplitSingleStrip, CutsIntoPiecesOfAbout8K) {
  TiffDirectory d(nullptr, 0, 0);
  // A row takes 200 bytes and 8192 / 200 gives 40 whole rows, so strips have 8000 bytes. 20000
  // bytes make two full strips and a last one of 4000.
  singleStrip(d, 200, 100, 8, 20000).splitSingleStrip();
  const Split a = splitOf(d);
  EXPECT_EQ(a.offsets, "{273,4,3,([8,8008,16008])}");
  EXPECT_EQ(a.counts, "{279,4,3,([8000,8000,4000])}");
  EXPECT_EQ(a.rows, "{278,4,1,(40)}");

  TiffDirectory e(nullptr, 0, 0);
  // 8192 / 64 gives 128 rows, more than the image has, so one strip remains with its byte count
  // unchanged. RowsPerStrip is still written, because 128 is fewer than the default.
  singleStrip(e, 64, 64, 8, 4096).splitSingleStrip();
  const Split b = splitOf(e);
  EXPECT_EQ(b.offsets, "{273,4,1,(8)}");
  EXPECT_EQ(b.counts, "{279,4,1,(4096)}");
  EXPECT_EQ(b.rows, "{278,4,1,(128)}");

  TiffDirectory f(nullptr, 0, 0);
  singleStrip(f, 64, 64, 8, 4096);
  addLong(f, 278, 64);
  f.splitSingleStrip();  // 128 rows per strip are not fewer than 64
  EXPECT_EQ(splitOf(f).offsets, "{273,4,1,(8)}");
  EXPECT_EQ(splitOf(f).rows, "{278,4,1,(64)}");

  TiffDirectory g(nullptr, 0, 0);
  singleStrip(g, 10000, 3, 100, 30000);
  addLong(g, 278, 3);
  g.splitSingleStrip();  // rows longer than 8192 bytes: one row per strip
  EXPECT_EQ(splitOf(g).offsets, "{273,4,3,([100,10100,20100])}");
  EXPECT_EQ(splitOf(g).rows, "{278,4,1,(1)}");
}

TEST(TiffSplitSingleStrip, RefusalsAndUnchangedCases) {
  TiffDirectory noCounts(nullptr, 0, 0);
  singleStrip(noCounts, 10, 10, 8, 100).removeEntry(279);
  EXPECT_EQ(failure([&] { noCounts.splitSingleStrip(); }), std::make_pair(3003, std::string("Tag 279 not found.")));

  TiffDirectory zeroRow(nullptr, 0, 0);
  // A width of 0 makes the row size 0, which cannot divide the 8192 bytes and has to end in an
  // error.
  singleStrip(zeroRow, 0, 10, 8, 100);
  EXPECT_EQ(failure([&] { zeroRow.splitSingleStrip(); }).first, 1);

  // A strip that does not lie inside the structure stays as it is.
  std::vector<char> bytes(1000);
  // The strip would end at byte 10008 of a 1000-byte buffer. The earlier directories have no I/O
  // object and are split without such a bound.
  TiffIO io(bytes.data(), 1000, TiffIO::parseFileMode("r"));
  TiffDirectory outside(&io, 0, 0);
  singleStrip(outside, 100, 100, 8, 10000).splitSingleStrip();
  EXPECT_EQ(splitOf(outside).offsets, "{273,4,1,(8)}");
  EXPECT_EQ(splitOf(outside).rows, "");

  TiffDirectory lists(nullptr, 0, 0);
  // Two offsets are not a single strip, so the byte count must stay the scalar it was and not be
  // cut up.
  singleStrip(lists, 100, 100, 8, 10000).addEntry(TiffTagEntryT<UInts>(273, tftLong, 2, UInts{8, 9}));
  lists.splitSingleStrip();
  EXPECT_EQ(splitOf(lists).counts, "{279,4,1,(10000)}");
}

}  // namespace
