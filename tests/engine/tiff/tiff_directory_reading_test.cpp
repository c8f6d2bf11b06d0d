// Reading directories from hand-built structures in both byte orders.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tifftest::Entry;
using tifftest::Ifd;
using tifftest::TiffBuilder;

// A structure opened from memory; the buffer lives as long as the file object.
struct Parsed {
  // The buffer is declared before the file and so outlives it on destruction, as the file reads
  // from this memory without a copy of the builder being kept.
  explicit Parsed(const TiffBuilder& b, const char* mode = "r") : buffer(b.buffer()) {
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), mode);
  }
  TiffDirectory* dir(uint16_t i) const { return file.directory(i); }
  // Counts by asking for one directory after another until the file answers null, so it measures
  // how far the chain was accepted, not how many directories were written.
  int count() const {
    int n = 0;
    while (file.directory(static_cast<uint16_t>(n))) ++n;
    return n;
  }
  std::vector<char> buffer;
  TiffImageFile file;
};

// Gives {tag,type,count,(value)}, with lists in square brackets. A missing directory or entry
// gives an empty string, which is how the tables below express that an entry was dropped.
std::string text(const TiffDirectory* d, int32_t tag) {
  std::ostringstream out;
  if (d && d->findEntry(tag)) d->findEntry(tag)->print(out);
  return out.str();
}

// Position of the value field of entry i of a directory.
uint32_t valueField(const Ifd& ifd, int i) { return ifd.offset + 2 + 12 * i + 8; }

TEST(TiffReading, LiteralStructuresInBothByteOrders) {
  const unsigned char little[] = {
      'I', 'I', 42, 0, 8, 0, 0, 0,  // header, directory at 8
      3, 0,                         // three entries
      0x00, 0x01, 3, 0, 1, 0, 0, 0, 0x80, 0x02, 0, 0,  // ImageWidth SHORT 640
      0x01, 0x01, 4, 0, 1, 0, 0, 0, 0xE0, 0x01, 0, 0,  // ImageLength LONG 480
      0x0E, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0,  // ImageDescription "abc"
      0, 0, 0, 0};
  // The same content with the bytes of each number turned round. A SHORT sits in the first two
  // bytes of its value field in both orders, so 640 is 0x02 0x80 followed by two zeros here;
  // reading the field as one LONG would give a wrong number.
  const unsigned char big[] = {
      'M', 'M', 0, 42, 0, 0, 0, 8,
      0, 3,
      0x01, 0x00, 0, 3, 0, 0, 0, 1, 0x02, 0x80, 0, 0,
      0x01, 0x01, 0, 4, 0, 0, 0, 1, 0, 0, 0x01, 0xE0,
      0x01, 0x0E, 0, 2, 0, 0, 0, 4, 'a', 'b', 'c', 0,
      0, 0, 0, 0};
  // The arrays become pointers inside the pairs, so their sizes have to travel with them.
  for (const auto& [bytes, size] : {std::pair{little, sizeof little}, std::pair{big, sizeof big}}) {
    std::vector<char> buffer(bytes, bytes + size);
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(size), "r");
    const TiffDirectory* d = file.directory(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->offset(), 8u);
    EXPECT_EQ(d->entryCount(), 3);
    // The width was stored as SHORT but is held as LONG, so type 4 is printed.
    EXPECT_EQ(text(d, 256), "{256,4,1,(640)}");
    EXPECT_EQ(text(d, 257), "{257,4,1,(480)}");
    EXPECT_EQ(text(d, 270), "{270,2,4,(abc)}");
    EXPECT_EQ(file.directory(1), nullptr);
  }
}

// The parameter is true for big-endian structures; each test passes it to its builders, so the
// same expectations hold for both orders.
class TiffReadingByOrder : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffReadingByOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_P(TiffReadingByOrder, EveryFieldTypeInlineAndOutOfLine) {
  // Given 8, the builder has its header point at the directory written there. Tests that pass 0
  // place other data first and have to call setFirstIfd themselves.
  TiffBuilder b(GetParam(), 8);
  // Signed values travel through the builder as their unsigned bit patterns, and the field type
  // decides how they are read back.
  const auto u32 = [](int32_t v) { return static_cast<uint32_t>(v); };
  // Types appear with values of up to four bytes, which lie in the entry itself, and with longer
  // ones stored elsewhere: 701 has five bytes and needs an offset, 732 has four and does not. The
  // explicit numbers after the values override the count for text or the field type for the rest.
  b.ifd({
      b.bytes(700, {0x12, 0x34}),
      b.bytes(701, {1, 2, 3, 4, 5}),
      b.bytes(702, {200}),
      b.ascii(703, "AB"),
      b.ascii(704, "AB", 2),
      b.ascii(705, ""),
      b.ascii(706, "", 0),
      b.ascii(707, "Hello, world"),
      b.shorts(708, {0x0102, 0x0304}),
      b.shorts(709, {1, 2, 65535}),
      b.shorts(710, {7}),
      b.longs(711, {0xDEADBEEF}),
      b.longs(712, {1, 4294967295u}),
      b.rationals(713, {{3, 2}}),
      b.rationals(714, {{1, 0}, {0, 5}, {72, 1}}),
      b.rationals(715, {{u32(-1), 2}}, 10),
      b.rationals(716, {{1, u32(-4)}, {u32(-3), u32(-4)}}, 10),
      b.bytes(717, {0xFF, 0x80, 0x7F}, 6),
      b.bytes(718, {0, 1, 2, 250, 4, 5}, 7),
      b.shorts(719, {0xFFFE}, 8),
      b.shorts(720, {1, 0x8000, 0xFFFF}, 8),
      b.longs(721, {u32(-5)}, 9),
      b.longs(722, {u32(-7), 7}, 9),
      b.floats(723, {1.5f}),
      b.floats(724, {0.25f, -2.0f}),
      b.doubles(725, {0.125}),
      b.doubles(726, {1e300, -3.5}),
      TiffBuilder::raw(727, 13, 1, 8),
      TiffBuilder::raw(728, 0, 1, 8),
      TiffBuilder::raw(729, 14, 1, 8),
      b.bytes(730, {}),
      b.rationals(731, {}),
      b.bytes(732, {9, 8, 7, 6}, 7),
  });
  Parsed p(b);
  const TiffDirectory* d = p.dir(0);
  ASSERT_NE(d, nullptr);
  // Text loses its last counted byte to the terminator, so 704 with count 2 gives A. Rationals
  // with a zero denominator give 0. Type 7 bytes are read as signed, so 250 gives -6, while type 1
  // keeps 200. Text with count 0 and types 0, 13 and 14 give no entry, but numeric lists with
  // count 0 stay as empty lists.
  const std::pair<int32_t, const char*> expected[] = {
      {700, "{700,1,2,([18,52])}"},
      {701, "{701,1,5,([1,2,3,4,5])}"},
      {702, "{702,1,1,(200)}"},
      {703, "{703,2,3,(AB)}"},
      {704, "{704,2,2,(A)}"},
      {705, "{705,2,1,()}"},
      {706, ""},
      {707, "{707,2,13,(Hello, world)}"},
      {708, "{708,3,2,([258,772])}"},
      {709, "{709,3,3,([1,2,65535])}"},
      {710, "{710,3,1,(7)}"},
      {711, "{711,4,1,(3735928559)}"},
      {712, "{712,4,2,([1,4294967295])}"},
      {713, "{713,5,1,(1.5)}"},
      {714, "{714,5,3,([0,0,72])}"},
      {715, "{715,10,1,(-0.5)}"},
      {716, "{716,10,2,([-0.25,0.75])}"},
      {717, "{717,6,3,([-1,-128,127])}"},
      {718, "{718,7,6,([0,1,2,-6,4,5])}"},
      {719, "{719,8,1,(-2)}"},
      {720, "{720,8,3,([1,-32768,-1])}"},
      {721, "{721,9,1,(-5)}"},
      {722, "{722,9,2,([-7,7])}"},
      {723, "{723,11,1,(1.5)}"},
      {724, "{724,11,2,([0.25,-2])}"},
      {725, "{725,12,1,(0.125)}"},
      {726, "{726,12,2,([1e+300,-3.5])}"},
      {727, ""},
      {728, ""},
      {729, ""},
      {730, "{730,1,0,([])}"},
      {731, "{731,5,0,([])}"},
      {732, "{732,7,4,([9,8,7,6])}"},
  };
  for (const auto& [tag, want] : expected) EXPECT_EQ(text(d, tag), want) << tag;
  // Of the 33 entries written, 706, 727, 728 and 729 are dropped.
  EXPECT_EQ(d->entryCount(), 29);
}

TEST_P(TiffReadingByOrder, ShortGeometryTagsAreStoredAsLong) {
  TiffBuilder b(GetParam(), 8);
  b.ifd({b.shorts(256, {640}), b.shorts(257, {480}), b.shorts(273, {8, 9}), b.shorts(278, {16}),
         b.shorts(279, {100, 200}), b.shorts(322, {16}), b.shorts(323, {32}), b.shorts(324, {5, 6}),
         b.shorts(325, {7, 8, 9}), b.shorts(258, {8})});
  // The mode "rc" keeps the strip tags as they were stored; with "r" a single strip could be split
  // and its entries replaced.
  Parsed p(b, "rc");
  const TiffDirectory* d = p.dir(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d, 256), "{256,4,1,(640)}");
  EXPECT_EQ(text(d, 257), "{257,4,1,(480)}");
  EXPECT_EQ(text(d, 273), "{273,4,2,([8,9])}");
  EXPECT_EQ(text(d, 278), "{278,4,1,(16)}");
  EXPECT_EQ(text(d, 279), "{279,4,2,([100,200])}");
  EXPECT_EQ(text(d, 322), "{322,4,1,(16)}");
  EXPECT_EQ(text(d, 323), "{323,4,1,(32)}");
  EXPECT_EQ(text(d, 324), "{324,3,2,([5,6])}");  // TileOffsets stays SHORT
  EXPECT_EQ(text(d, 325), "{325,4,3,([7,8,9])}");
  EXPECT_EQ(text(d, 258), "{258,3,1,(8)}");
  EXPECT_EQ(d->imageWidth(), 640u);
  // The accessor returns 32-bit offsets even though the entry itself is still SHORT.
  EXPECT_EQ(d->tileOffsets(), (std::vector<uint32_t>{5, 6}));
  // BitsPerSample above serves as the contrast: widening applies to particular tags, not to SHORT
  // values in general.
  EXPECT_TRUE(d->isTiled());
}

TEST_P(TiffReadingByOrder, EntryCountLimitAndDuplicates) {
  // 256 entries are the largest accepted number, so the two rounds lie on either side of the
  // limit. The second directory shows whether reading went on past the first.
  for (const int n : {256, 257}) {
    TiffBuilder b(GetParam(), 8);
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) entries.push_back(b.shorts(static_cast<uint16_t>(1000 + i), {static_cast<uint16_t>(i)}));
    const Ifd first = b.ifd(entries);
    b.link(first, b.ifd({b.shorts(700, {1})}).offset);
    Parsed p(b);
    ASSERT_NE(p.dir(0), nullptr);
    if (n == 256) {
      EXPECT_EQ(p.dir(0)->entryCount(), 256);
      // Tags run from 1000 and values from 0, so 1255 is the last entry, showing that the list was
      // read to its end.
      EXPECT_EQ(text(p.dir(0), 1255), "{1255,3,1,(255)}");
      EXPECT_EQ(p.count(), 2);
    } else {
      EXPECT_EQ(p.dir(0)->entryCount(), 0);  // refused: kept empty, and the chain ends
      EXPECT_EQ(p.count(), 1);
      std::vector<TiffRawEntry> raw;
      try {
        // Opening the file absorbs this error and leaves the directory empty; calling the reader
        // directly lets its code and text be seen.
        p.dir(0)->readEntries(8, raw);
        FAIL();
      } catch (const TiffError& e) {
        EXPECT_EQ(e.code(), 3002);
        EXPECT_STREQ(e.what(), "Too large number of directory entries.");
      }
    }
  }

  TiffBuilder b(GetParam(), 8);
  // The two entries for 700 differ in count as well as value, so the result shows that the later
  // one replaces the whole entry rather than adding to it.
  b.ifd({b.shorts(700, {1}), b.longs(701, {5}), b.shorts(700, {2, 3})});
  Parsed p(b);
  EXPECT_EQ(text(p.dir(0), 700), "{700,3,2,([2,3])}");  // the later one wins
}

TEST_P(TiffReadingByOrder, ExifGpsAndInteroperabilityDirectories) {
  TiffBuilder b(GetParam(), 0);
  // Inner directories are written first, because a pointer entry needs the offset of its target.
  // The header is then pointed at the main directory, which comes last.
  const Ifd interop = b.ifd({b.ascii(1, "R98"), b.bytes(2, {'0', '1', '0', '0'}, 7)});
  const Ifd gps = b.ifd({b.bytes(0, {2, 3, 0, 0}), b.ascii(1, "N"), b.rationals(2, {{52, 1}, {30, 1}, {0, 1}})});
  const Ifd exif = b.ifd({b.rationals(33434, {{1, 60}}), b.shorts(34855, {400}),
                          TiffBuilder::pointer(40965, interop.offset)});
  const Ifd main = b.ifd({b.shorts(256, {4}), b.ascii(271, "Maker"), TiffBuilder::pointer(34665, exif.offset),
                          b.shorts(34853, {static_cast<uint16_t>(gps.offset)})});
  b.setFirstIfd(main.offset);
  Parsed p(b);
  const TiffDirectory* d = p.dir(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d, 34665), "{34665,4,1,(" + std::to_string(exif.offset) + ")}");
  // The GPS pointer stored as SHORT is widened and followed.
  EXPECT_EQ(text(d, 34853), "{34853,4,1,(" + std::to_string(gps.offset) + ")}");
  const TiffDirectory* e = d->subDirectory(34665, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->parentTag(), 34665);
  EXPECT_EQ(e->offset(), exif.offset);
  EXPECT_EQ(text(e, 34855), "{34855,3,1,(400)}");
  // Rationals are held as float, so 1/60 is compared with float tolerance.
  EXPECT_FLOAT_EQ(dynamic_cast<TiffTagEntryT<float>*>(e->findEntry(33434))->value(), 1.0f / 60.0f);
  const TiffDirectory* i = e->subDirectory(40965, 0);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(text(i, 1), "{1,2,4,(R98)}");
  const TiffDirectory* g = d->subDirectory(34853, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(text(g, 2), "{2,5,3,([52,30,0])}");
  EXPECT_EQ(text(g, 1), "{1,2,2,(N)}");
}

// Pointer entries that must not be followed, each in a structure of its own:
// the directory keeps its other entries and has no sub-directory under the tag.
TEST_P(TiffReadingByOrder, PointerEntriesThatAreDropped) {
  // The kinds cover a wrong type or count for the pointer, pointers that lead back to a directory
  // already being read, and a list of too many offsets.
  enum Kind { exifShort, exifCount2, exifSigned, exifType13, gpsToItself, gpsBackToMain, subIfdsTooMany, subIfdsSigned };
  for (const Kind kind :
       {exifShort, exifCount2, exifSigned, exifType13, gpsToItself, gpsBackToMain, subIfdsTooMany, subIfdsSigned}) {
    TiffBuilder b(GetParam(), 0);
    // The target is a proper EXIF directory, so it is the form of the pointer that gets it refused
    // and not what it leads to.
    const Ifd target = b.ifd({b.shorts(34855, {100})});
    int32_t tag = 34665;
    Entry pointer;
    switch (kind) {
      case exifShort:
        // A SHORT is refused here, although the GPS and SubIFDs pointers are widened from SHORT
        // and followed.
        pointer = b.shorts(34665, {static_cast<uint16_t>(target.offset)});
        break;
      case exifCount2:
        pointer = b.longs(34665, {target.offset, target.offset});
        break;
      case exifSigned:
        pointer = TiffBuilder::raw(34665, 9, 1, target.offset);
        break;
      case exifType13:
        pointer = TiffBuilder::raw(34665, 13, 1, target.offset);
        break;
      case gpsToItself:
      case gpsBackToMain:
        tag = 34853;
        pointer = TiffBuilder::pointer(34853, 0);  // patched below
        break;
      case subIfdsTooMany:
        tag = 330;
        // The offsets are all valid and equal, and there is just one more than allowed, so nothing
        // but the count can cause the refusal.
        pointer = b.longs(330, std::vector<uint32_t>(TiffDirectory::kMaxPointerOffsets + 1, target.offset));
        break;
      case subIfdsSigned:
        tag = 330;
        pointer = b.longs(330, {target.offset}, 9);
        break;
    }
    Ifd main;
    if (kind == gpsToItself || kind == gpsBackToMain) {
      // Main holds an EXIF pointer; the EXIF directory holds the GPS pointer.
      const Ifd exif = b.ifd({b.shorts(34855, {100}), pointer});
      main = b.ifd({b.shorts(256, {1}), TiffBuilder::pointer(34665, exif.offset)});
      // A directory's own offset is known after it is written, so the pointer is filled in
      // afterwards. Entry 1 is the GPS pointer, listed second above. The same is done for the
      // offset of main, which is written later still.
      b.put32(valueField(exif, 1), kind == gpsToItself ? exif.offset : main.offset);
      b.setFirstIfd(main.offset);
      Parsed p(b);
      const TiffDirectory* e = p.dir(0)->subDirectory(34665, 0);
      ASSERT_NE(e, nullptr) << kind;
      EXPECT_FALSE(e->hasTag(34853)) << kind;
      EXPECT_EQ(e->subDirectory(34853, 0), nullptr) << kind;
      EXPECT_TRUE(e->hasTag(34855)) << kind;
      // These two kinds have written their main directory and checked the EXIF directory, so the
      // shared checks below do not apply.
      continue;
    }
    main = b.ifd({b.shorts(256, {1}), pointer});
    b.setFirstIfd(main.offset);
    Parsed p(b);
    ASSERT_NE(p.dir(0), nullptr) << kind;
    EXPECT_FALSE(p.dir(0)->hasTag(tag)) << kind;
    EXPECT_EQ(p.dir(0)->subDirectory(tag, 0), nullptr) << kind;
    EXPECT_TRUE(p.dir(0)->hasTag(256)) << kind;
  }
}

TEST_P(TiffReadingByOrder, SubIfdListsAndDepthLimit) {
  TiffBuilder b(GetParam(), 0);
  const Ifd a = b.ifd({b.shorts(254, {1})});
  const Ifd c = b.ifd({b.shorts(254, {2})});
  // A chain of SubIFDs nested deeper than the limit.
  uint32_t below = b.ifd({b.shorts(700, {99})}).offset;
  // Built from the innermost directory outwards, each one pointing at the one before. Tag 700
  // records the level, from 2 just below the main directory to kMaxDepth + 1, and the directory
  // with 99 lies one level deeper than that.
  for (int level = TiffDirectory::kMaxDepth + 1; level >= 2; --level) {
    below = b.ifd({b.shorts(700, {static_cast<uint16_t>(level)}), TiffBuilder::pointer(330, below)}).offset;
  }
  const Ifd main = b.ifd({b.shorts(330, {static_cast<uint16_t>(a.offset), static_cast<uint16_t>(c.offset)}),
                          TiffBuilder::pointer(33424, below)});
  b.setFirstIfd(main.offset);
  Parsed p(b);
  const TiffDirectory* d = p.dir(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d, 330), "{330,4,2,([" + std::to_string(a.offset) + "," + std::to_string(c.offset) + "])}");
  ASSERT_NE(d->subDirectory(330, 1), nullptr);
  // The index is the position in the list of offsets, so the second SubIFD has index 1.
  EXPECT_EQ(d->subDirectory(330, 1)->index(), 1);
  EXPECT_EQ(text(d->subDirectory(330, 0), 254), "{254,3,1,(1)}");
  EXPECT_EQ(text(d->subDirectory(330, 1), 254), "{254,3,1,(2)}");

  const TiffDirectory* level = d->subDirectory(33424, 0);
  // The directory under 33424 is the first level below main, so counting starts at 1 and the walk
  // follows tag 330 from there.
  int depth = 1;
  while (level && level->subDirectory(330, 0)) {
    level = level->subDirectory(330, 0);
    ++depth;
  }
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(depth, TiffDirectory::kMaxDepth);
  // The directory at depth n carries n + 1 in tag 700, since main takes level 1. The last one read
  // is kept with its other entry, but its pointer to the directory with 99 is dropped.
  EXPECT_EQ(text(level, 700), "{700,3,1,(" + std::to_string(TiffDirectory::kMaxDepth + 1) + ")}");
  EXPECT_FALSE(level->hasTag(330));
}

TEST_P(TiffReadingByOrder, FailedSubDirectoriesAreDroppedByTheirParent) {
  TiffBuilder b(GetParam(), 0);
  // An EXIF directory holding a baseline tag is taken for garbage.
  const Ifd badExif = b.ifd({b.shorts(34855, {100}), b.shorts(256, {4})});
  const Ifd gps = b.ifd({b.ascii(1, "S")});
  const Ifd first = b.ifd({b.ascii(271, "Maker"), TiffBuilder::pointer(34665, badExif.offset),
                           TiffBuilder::pointer(34853, gps.offset)});
  // A SubIFDs list whose second directory lies beyond the data costs the whole tag.
  const Ifd sub = b.ifd({b.shorts(254, {1})});
  // The first offset is good and the second is far outside the data. The list is kept or dropped
  // as a whole, so the good directory must not remain.
  const Ifd second = b.ifd({b.longs(330, {sub.offset, 0x7FFFFF00}), b.shorts(700, {5})});
  b.link(first, second.offset);
  b.link(second, b.ifd({b.shorts(701, {6})}).offset);
  b.setFirstIfd(first.offset);
  Parsed p(b);
  // A failure below a directory does not end the chain: the third directory is reached even though
  // both before it lost a pointer.
  ASSERT_EQ(p.count(), 3);
  const TiffDirectory* d = p.dir(0);
  EXPECT_FALSE(d->hasTag(34665));
  EXPECT_EQ(d->subDirectory(34665, 0), nullptr);
  EXPECT_EQ(text(d, 271), "{271,2,6,(Maker)}");
  ASSERT_NE(d->subDirectory(34853, 0), nullptr);  // the next pointer tag is still read
  EXPECT_EQ(text(d->subDirectory(34853, 0), 1), "{1,2,2,(S)}");
  EXPECT_FALSE(p.dir(1)->hasTag(330));
  EXPECT_TRUE(p.dir(1)->subDirectories().empty());
  EXPECT_EQ(text(p.dir(1), 700), "{700,3,1,(5)}");
}

TEST_P(TiffReadingByOrder, MakerNoteOffset) {
  TiffBuilder b(GetParam(), 0);
  // Filling up to 2000 puts the note at a known offset, which the raw entry then names. At 50
  // bytes the value is too long for the entry, so its value field is that offset.
  b.pad(2000 - b.size());
  std::vector<uint8_t> note(50);
  for (size_t i = 0; i < note.size(); ++i) note[i] = static_cast<uint8_t>(i);
  b.addBytes(note);
  Entry makerNote = TiffBuilder::raw(37500, 7, 50, 2000);
  const Ifd exif = b.ifd({b.shorts(34855, {100}), makerNote});
  b.setFirstIfd(b.ifd({TiffBuilder::pointer(34665, exif.offset)}).offset);
  Parsed p(b);
  const TiffDirectory* e = p.dir(0)->subDirectory(34665, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->makerNoteOffset(), 2000u);
  const auto* held = dynamic_cast<const TiffTagEntryT<std::vector<char>>*>(e->findEntry(37500));
  ASSERT_NE(held, nullptr);
  // Type 7 is held as char, so the bytes are converted to unsigned before they are compared.
  EXPECT_EQ(std::vector<uint8_t>(held->value().begin(), held->value().end()), note);
  // The offset is recorded in the directory that holds the maker note, not in the one that leads
  // there.
  EXPECT_EQ(p.dir(0)->makerNoteOffset(), 0u);
}

// Values that cannot be read whole skip their entry and nothing else, and
// a count is never trusted for an allocation.
TEST_P(TiffReadingByOrder, EntriesWhoseValuesLieBeyondTheData) {
  TiffBuilder b(GetParam(), 8);
  // The counts are chosen to break size arithmetic: 0x20000000 doubles are exactly 2^32 bytes,
  // which is 0 in 32 bits, and 200 bytes from 0xFFFFFFF0 would wrap to a small end position. 701
  // has a count that is negative as a signed number. The last entry shows that reading goes on
  // after them.
  b.ifd({b.shorts(256, {4}), TiffBuilder::raw(700, 1, 0x7FFFFFFF, 8), TiffBuilder::raw(701, 1, 0x80000000u, 8),
         TiffBuilder::raw(702, 12, 0x20000000, 0), TiffBuilder::raw(703, 3, 100, 0xFFFFFFF0u),
         TiffBuilder::raw(704, 2, 30, 0), b.shorts(705, {9})});
  std::vector<char> buffer = b.buffer();
  const size_t size = buffer.size();
  // 704: 30 bytes from offset size - 10 pass the end by 20.
  TiffBuilder patch = b;
  // The offset depends on the finished size, so it is written into a copy afterwards. 704 is entry
  // 5 of the directory at 8, which puts its value field at 8 + 2 + 60 + 8 = 78.
  patch.put32(8 + 2 + 12 * 5 + 8, static_cast<uint32_t>(size - 10));
  Parsed p(patch);
  const TiffDirectory* d = p.dir(0);
  ASSERT_NE(d, nullptr);
  for (int32_t tag : {700, 701, 702, 703, 704}) EXPECT_FALSE(d->hasTag(tag)) << tag;
  EXPECT_EQ(text(d, 256), "{256,4,1,(4)}");
  EXPECT_EQ(text(d, 705), "{705,3,1,(9)}");

  // The same through a file cut short inside the values of the last entry.
  TiffBuilder f(GetParam(), 8);
  f.ifd({b.shorts(256, {4}), f.bytes(700, std::vector<uint8_t>(40, 1)), f.bytes(701, std::vector<uint8_t>(40, 2))});
  std::vector<uint8_t> bytes = f.data();
  // Half of the 40 bytes of 701 are cut off, while those of 700 lie before them and stay whole.
  bytes.resize(bytes.size() - 20);
  // The process id keeps test processes that run at the same time from using one file.
  const std::string path = ::testing::TempDir() + "tiff_reading_cut_" + std::to_string(::getpid()) + ".tif";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  TiffImageFile file;
  file.open(path.c_str(), "r");
  std::remove(path.c_str());
  ASSERT_NE(file.directory(0), nullptr);
  EXPECT_EQ(file.directory(0)->entryCount(), 2);
  EXPECT_EQ(text(file.directory(0), 700), "{700,1,40,([" + std::string("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1") + "])}");
  EXPECT_FALSE(file.directory(0)->hasTag(701));
}

// The first directory is tiled and the second has strips. The second is still taken for tiled, so
// the missing tile width is an error that ends the chain before the third directory.
TEST_P(TiffReadingByOrder, TiledFlagFromAnEarlierDirectoryEndsTheChain) {
  TiffBuilder b(GetParam(), 0);
  const Ifd third = b.ifd({b.shorts(700, {3})});
  const Ifd strips = b.ifd({b.shorts(256, {8}), b.shorts(257, {8}), b.shorts(258, {8}), b.longs(273, {8}),
                            b.longs(279, {64})},
                           third.offset);
  const Ifd tiles = b.ifd({b.shorts(256, {16}), b.shorts(257, {16}), b.shorts(258, {8}), b.shorts(322, {16}),
                           b.shorts(323, {16}), b.longs(324, {8}), b.longs(325, {256})},
                          strips.offset);
  b.setFirstIfd(tiles.offset);
  Parsed p(b);
  // The directory that failed is still counted, but the one after it is not read.
  ASSERT_EQ(p.count(), 2);
  EXPECT_EQ(p.dir(1)->entryCount(), 5);  // its entries were stored before "Tag 322 not found."
  EXPECT_TRUE(p.dir(1)->isTiled());
}

TEST_P(TiffReadingByOrder, ChainsEndCleanly) {
  struct Case {
    const char* name;
    int directories;
  };
  enum Shape { plain, loopBack, selfLoop, pastTheEnd, cutInside, zeroFirst };
  for (const Shape shape : {plain, loopBack, selfLoop, pastTheEnd, cutInside, zeroFirst}) {
    TiffBuilder b(GetParam(), 0);
    std::vector<Ifd> chain;
    for (int i = 0; i < 4; ++i) chain.push_back(b.ifd({b.shorts(700, {static_cast<uint16_t>(i)})}));
    // Tag 700 holds the position in the chain, so the checks below show the order of the
    // directories as well as their number.
    for (int i = 0; i < 3; ++i) b.link(chain[i], chain[i + 1].offset);
    b.setFirstIfd(chain[0].offset);
    int expected = 4;
    switch (shape) {
      case plain:
        break;
      case loopBack:
        // The last link leads to a directory that was already read, so the four stay and the chain
        // ends there.
        b.link(chain[3], chain[1].offset);
        break;
      case selfLoop:
        b.link(chain[1], chain[1].offset);
        expected = 2;
        break;
      case pastTheEnd:
        b.link(chain[2], 0x00FFFFF0);
        expected = 3;
        break;
      case cutInside:
        // The cut leaves the entry count and the first six bytes of the only entry, so the fourth
        // directory can be started but not read; it is then not counted.
        b.data().resize(chain[3].offset + 8);
        expected = 3;
        break;
      case zeroFirst:
        b.setFirstIfd(0);
        expected = 0;
        break;
    }
    Parsed p(b);
    EXPECT_EQ(p.count(), expected) << shape;
    for (int i = 0; i < expected; ++i) {
      EXPECT_EQ(p.dir(static_cast<uint16_t>(i))->index(), i);
      EXPECT_EQ(text(p.dir(static_cast<uint16_t>(i)), 700), "{700,3,1,(" + std::to_string(i) + ")}") << shape;
    }
    if (expected > 0) {
      // The offset of the next directory is kept as it was read, and it is compared only for
      // shapes that have a first directory.
      EXPECT_EQ(p.dir(0)->nextOffset(), expected > 1 ? chain[1].offset : 0u) << shape;
    }
  }
}

// Directories that all point at one large value block would cost memory and
// time many times the structure's size; the read budget bounds what is taken.
TEST_P(TiffReadingByOrder, OverlappingDirectoriesAreBounded) {
  TiffBuilder b(GetParam(), 0);
  b.pad(20000, 7);
  std::vector<Ifd> chain;
  // Each directory takes few bytes itself but claims the same 20000, so 200 of them ask for
  // 4000000 bytes from a structure of under 30000.
  for (int i = 0; i < 200; ++i) chain.push_back(b.ifd({TiffBuilder::raw(700, 1, 20000, 8)}));
  for (int i = 0; i + 1 < 200; ++i) b.link(chain[i], chain[i + 1].offset);
  b.setFirstIfd(chain[0].offset);
  Parsed p(b);
  EXPECT_TRUE(p.dir(0)->hasTag(700));
  uint64_t valueBytes = 0;
  for (int i = 0; i < p.count(); ++i) valueBytes += p.dir(static_cast<uint16_t>(i))->hasTag(700) ? 20000 : 0;
  // The bound is twice the structure's size plus 65536, which leaves room for about five of the
  // 20000-byte blocks.
  EXPECT_LE(valueBytes, 2ull * b.size() + 65536);
  EXPECT_GT(valueBytes, 0u);
  // The budget is used up in order, so the first directory has its value and the last one goes
  // without.
  EXPECT_FALSE(p.dir(static_cast<uint16_t>(p.count() - 1))->hasTag(700));
}

TEST_P(TiffReadingByOrder, SingleUncompressedStripIsSplitUnlessTurnedOff) {
  TiffBuilder b(GetParam(), 0);
  b.pad(20000);
  // 200 x 100 samples of 8 bits are 20000 bytes, exactly the length of the one strip, which starts
  // right after the header.
  const Ifd d = b.ifd({b.shorts(256, {200}), b.shorts(257, {100}), b.shorts(258, {8}), b.longs(273, {8}),
                       b.longs(279, {20000})});
  b.setFirstIfd(d.offset);
  Parsed split(b);
  // A strip gets 8192 / 200 = 40 rows, or 8000 bytes. The 100 rows make strips of 40, 40 and 20,
  // so the offsets go up by 8000 and the last strip has 4000 bytes.
  EXPECT_EQ(text(split.dir(0), 273), "{273,4,3,([8,8008,16008])}");
  EXPECT_EQ(text(split.dir(0), 279), "{279,4,3,([8000,8000,4000])}");
  EXPECT_EQ(text(split.dir(0), 278), "{278,4,1,(40)}");
  Parsed kept(b, "rc");
  EXPECT_EQ(text(kept.dir(0), 273), "{273,4,1,(8)}");
  EXPECT_FALSE(kept.dir(0)->hasTag(278));

  TiffBuilder packed(GetParam(), 0);
  packed.pad(20000);
  // Packed rows differ in length, so offsets inside the strip cannot be worked out from the width,
  // and the strip is left whole.
  const Ifd q = packed.ifd({packed.shorts(256, {200}), packed.shorts(257, {100}), packed.shorts(258, {8}),
                            packed.shorts(259, {32773}), packed.longs(273, {8}), packed.longs(279, {20000})});
  packed.setFirstIfd(q.offset);
  Parsed compressed(packed);
  EXPECT_EQ(text(compressed.dir(0), 273), "{273,4,1,(8)}");
}

TEST(TiffReading, DirectoryWithoutOffsetAndTheWritingFlag) {
  TiffBuilder b(false, 8);
  b.ifd({b.shorts(700, {1})});
  Parsed p(b);
  TiffIO* io = p.file.io();
  // Reading has to clear this flag even for a directory without an offset, which has nothing to
  // read and stays empty.
  io->flags() |= TiffIO::WritingStarted;
  TiffDirectory unplaced(io, 0, 0);
  unplaced.read(&p.file);
  EXPECT_EQ(unplaced.entryCount(), 0);
  EXPECT_EQ(io->flags() & TiffIO::WritingStarted, 0u);

  TiffDirectory again(io, 0, uint64_t{8}, 0);
  // The directory is placed by its offset alone and can be read without an image file.
  again.read(nullptr);
  EXPECT_EQ(text(&again, 700), "{700,3,1,(1)}");
  std::vector<TiffRawEntry> raw;
  EXPECT_EQ(again.readEntries(8, raw), 1);
  EXPECT_EQ(raw[0].tag, 700);
  EXPECT_EQ(raw[0].type, 3);
  EXPECT_EQ(raw[0].count, 1u);
  // A value short enough for the entry is delivered already extracted, not as an offset.
  EXPECT_EQ(raw[0].value, 1u);
  // An unsupported type and text with count 0 give null, which is why such entries are missing
  // after a whole directory is read.
  EXPECT_EQ(again.makeEntry(TiffRawEntry{700, 13, 1, 0}), nullptr);
  EXPECT_EQ(again.makeEntry(TiffRawEntry{700, 2, 0, 0}), nullptr);
}

}  // namespace
