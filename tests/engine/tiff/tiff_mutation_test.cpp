// Mutated EXIF blocks, TIFF structures and strip images, read through the
// memory handle, images row by row: nothing may crash, hang, leak or read
// outside the buffer (the sanitizer build checks that), and every entry that
// is stored is whole.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/engine/tiff/tiff_test_strips.h"
#include "tests/engine/tiff/tiff_test_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using tifftest::Entry;
using tifftest::Ifd;
using tifftest::TiffBuilder;
using tifftest::Totals;

// The EXIF block a camera writes: main directory, EXIF with a maker note and
// interoperability, GPS, and a thumbnail directory in the chain.
std::vector<uint8_t> exifBlock(bool big) {
  // Directories are laid out from the leaves up, since a parent entry can only be written once the
  // offset of its child is known.
  TiffBuilder b(big, 0);
  const Ifd interop = b.ifd({b.ascii(1, "R98"), b.bytes(2, {'0', '1', '0', '0'}, 7)});
  // The note has its own 8-byte header, and its out-of-line offsets count from the start of the
  // note, not from the block that later contains it.
  TiffBuilder note(big, 0);  // a maker note shaped like a directory of its own
  const Ifd noteIfd = note.ifd({note.shorts(1, {3, 4}), note.longs(2, {100, 200, 300})});
  (void)noteIfd;
  // Taken before the note is appended, so it is the offset of the note's first byte; the entry for
  // tag 37500 stores it together with the note's size.
  const uint32_t noteAt = b.size();
  b.addBytes(note.data());
  // The cast keeps the bit pattern of -7, which type 10 (signed rational) reads back as negative.
  const Ifd exif = b.ifd({b.rationals(33434, {{1, 125}}), b.rationals(33437, {{28, 10}}), b.shorts(34855, {800}),
                          b.bytes(36864, {'0', '2', '3', '0'}, 7), b.ascii(36867, "2020:01:02 03:04:05"),
                          b.rationals(37377, {{static_cast<uint32_t>(-7), 1}}, 10),
                          TiffBuilder::raw(37500, 7, static_cast<uint32_t>(note.size()), noteAt),
                          b.shorts(41986, {0}), TiffBuilder::pointer(40965, interop.offset)});
  const Ifd gps = b.ifd({b.bytes(0, {2, 3, 0, 0}), b.ascii(1, "N"), b.rationals(2, {{52, 1}, {30, 1}, {1234, 100}}),
                         b.bytes(5, {0}), b.rationals(6, {{12, 1}}), b.doubles(700, {1.5, -2.5})});
  // Offset 8 and length 64 stay inside the block but point at directory bytes; no thumbnail data
  // is stored.
  const Ifd thumb = b.ifd({b.shorts(259, {6}), b.longs(513, {8}), b.longs(514, {64})});
  const Ifd main = b.ifd({b.ascii(271, "Camera maker"), b.ascii(272, "Model 1"), b.shorts(274, {1}),
                          b.rationals(282, {{72, 1}}), b.rationals(283, {{72, 1}}), b.shorts(296, {2}),
                          b.ascii(305, "firmware 1.0"), TiffBuilder::pointer(34665, exif.offset),
                          TiffBuilder::pointer(34853, gps.offset)},
                         thumb.offset);
  // The builder was given 0 as the first directory, so the header is patched once the last one
  // built has its offset.
  b.setFirstIfd(main.offset);
  return b.data();
}

// A small image structure: strips, SubIFDs, every field type, image bytes.
std::vector<uint8_t> imageStructure(bool big, bool tiled) {
  TiffBuilder b(big, 0);
  // Image bytes fill offsets 8 to 607. Every strip and tile below points into this range, so the
  // directories share the same data.
  b.pad(600, 0x5A);
  std::vector<Entry> reduced = {b.shorts(254, {1}), b.shorts(256, {4}), b.shorts(257, {4}), b.shorts(258, {8})};
  // The reduced image is 4 x 4 at 8 bits: one strip needs 16 bytes, while one 16 x 16 tile needs
  // 256.
  if (tiled) {
    for (const Entry& e : {b.shorts(322, {16}), b.shorts(323, {16}), b.longs(324, {8}), b.longs(325, {256})}) {
      reduced.push_back(e);
    }
  } else {
    reduced.push_back(b.longs(273, {8}));
    reduced.push_back(b.longs(279, {16}));
  }
  const Ifd sub0 = b.ifd(reduced);
  const Ifd sub1 = b.ifd({b.shorts(254, {1}), b.floats(700, {0.5f, 1.5f}), b.bytes(701, {1, 2, 3, 4, 5, 6}, 6)});
  std::vector<Entry> entries = {b.shorts(256, {20}), b.shorts(257, {10}), b.shorts(258, {8, 8, 8}),
                                b.shorts(259, {1}), b.shorts(262, {2}), b.shorts(277, {3}),
                                b.shorts(284, {1}), b.rationals(282, {{300, 1}}), b.rationals(283, {{300, 1}}),
                                b.shorts(296, {2}), b.longs(330, {sub0.offset, sub1.offset}),
                                b.shorts(32000, {1, 2, 3}, 8), b.longs(32001, {5}, 9), b.doubles(32002, {0.25})};
  // At 20 x 10 pixels, 16 x 16 tiles make two across and one down, hence two offsets, 8 and 264.
  // As one strip the same image takes 20 * 10 * 3 = 600 bytes, exactly the padding.
  if (tiled) {
    entries.push_back(b.shorts(322, {16}));
    entries.push_back(b.shorts(323, {16}));
    entries.push_back(b.longs(324, {8, 8 + 256}));
    entries.push_back(b.longs(325, {256, 256}));
  } else {
    entries.push_back(b.shorts(278, {10}));
    entries.push_back(b.longs(273, {8}));
    entries.push_back(b.longs(279, {600}));
  }
  const Ifd second = b.ifd({b.shorts(256, {2}), b.shorts(257, {2}), b.longs(273, {8}), b.longs(279, {4})});
  const Ifd main = b.ifd(entries, second.offset);
  b.setFirstIfd(main.offset);
  return b.data();
}

// Damages copies of a seed in small random steps. Its state is the generator alone, and numbers
// are reduced with a plain modulo instead of a standard distribution, whose results differ between
// libraries, so a fixed seed repeats the same cases.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  // Takes the bytes by value, so the caller's seed stays intact. One to four steps build on each
  // other's result; the emptiness check matters because a step indexes into the bytes.
  std::vector<uint8_t> mutate(std::vector<uint8_t> bytes) {
    const int steps = 1 + pick(4);
    for (int i = 0; i < steps && !bytes.empty(); ++i) step(bytes);
    return bytes;
  }

 private:
  // Gives 0 to n - 1, and 0 for n = 0 without a division or a draw from the generator.
  uint32_t pick(uint32_t n) { return n ? static_cast<uint32_t>(random_() % n) : 0; }

  // Boundary values for counts, offsets and lengths, some relative to the current size. The entry
  // with pick(size + 16) is drawn on each call even when another value is chosen, so editing this
  // list shifts all later mutations.
  uint32_t interesting(uint32_t size) {
    const uint32_t values[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 255, 256, 257, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                               0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u, size, size - 1, size + 1,
                               size / 2, pick(size + 16), 8, 18};
    return values[pick(sizeof values / sizeof values[0])];
  }

  // Each byte chooses its end of the value separately, as the file's byte order is unknown here.
  // With 0x0100 and width 2 the result can be 00 01, 01 00, 00 00 or 01 01. Bytes past the end are
  // dropped.
  void put(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value, int width) {
    for (int k = 0; k < width && at + k < bytes.size(); ++k) {
      bytes[at + k] = static_cast<uint8_t>(value >> (8 * ((random_() & 1) ? k : width - 1 - k)));
    }
  }

  // Needs at least one byte, so that the position drawn lies inside the buffer. Cases 3 and 4
  // share a body, which gives 32-bit writes a quarter of all steps.
  void step(std::vector<uint8_t>& bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    const uint32_t at = pick(size);
    switch (pick(8)) {
      case 0:
        bytes[at] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1:
        bytes[at] = static_cast<uint8_t>(interesting(size));
        break;
      case 2:
        put(bytes, at & ~1u, interesting(size), 2);
        break;
      case 3:
      case 4:
        put(bytes, at & ~3u, interesting(size), 4);
        break;
      case 5:
        // The header's 8 bytes are kept. A 100-byte input ends up with 8 to 107 bytes, so it can
        // also grow by up to 7 zero bytes.
        bytes.resize(8 + pick(size));
        break;
      case 6: {
        const uint32_t from = pick(size);
        const uint32_t n = pick(std::min<uint32_t>(64, size - from) + 1);
        // Copied out first because source and target may overlap; the write is clipped at the end,
        // so the size stays the same.
        const std::vector<uint8_t> chunk(bytes.begin() + from, bytes.begin() + from + n);
        for (uint32_t k = 0; k < n && at + k < size; ++k) bytes[at + k] = chunk[k];
        break;
      }
      default:
        for (uint32_t k = 0, n = 1 + pick(8); k < n && at + k < size; ++k) bytes[at + k] = static_cast<uint8_t>(random_());
        break;
    }
  }

  std::mt19937 random_;
};

TEST(TiffMutation, MutatedStructuresReadSafely) {
  const std::vector<std::vector<uint8_t>> seeds = {exifBlock(false),         exifBlock(true),
                                                   imageStructure(false, false), imageStructure(true, false),
                                                   imageStructure(false, true),  imageStructure(true, true)};
  constexpr int kPerSeed = 4000;
  // One generator runs through all seeds, so adding or reordering seeds changes the cases that
  // follow.
  Mutator mutator(20240611u);
  Totals totals;
  int cases = 0;
  for (const std::vector<uint8_t>& seed : seeds) {
    for (int i = 0; i < kPerSeed; ++i, ++cases) {
      const std::vector<uint8_t> mutated = mutator.mutate(seed);
      // A new buffer of exactly the mutated size for each case, so a read past the data also
      // leaves the allocation.
      std::vector<char> buffer(mutated.begin(), mutated.end());
      // Every fourth case opens with "rc". The result is ignored because a damaged header may
      // rightly be refused; the totals add up over all cases.
      tifftest::walkStructure(buffer, (i & 3) == 3 ? "rc" : "r", totals);
    }
  }
  EXPECT_EQ(cases, 24000);
  EXPECT_EQ(totals.broken, 0);
  // The mutations reach the directories, not only the header.
  EXPECT_GT(totals.opened, cases / 2);
  // Averages over all cases, including those that fail to open: more than one directory and ten
  // entries each, or 24000 and 240000 in total.
  EXPECT_GT(totals.directories, cases);
  EXPECT_GT(totals.entries, 10 * cases);
}

// Strip images whose strip lists, sizes, counts and data are mutated: the
// untrusted StripByteCounts and StripOffsets decide every buffer and read.
std::vector<std::vector<uint8_t>> stripSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // One layout is changed step by step, so each seed keeps every setting that is not reassigned.
  // Nine rows at two per strip give five strips, the last with a single row.
  tifftest::StripImageLayout layout;
  layout.width = 6;
  layout.length = 9;
  layout.rowsPerStrip = 2;
  seeds.push_back(tifftest::stripImage(layout).bytes);
  layout.planar = 2;
  layout.bigEndian = true;
  layout.bits = 16;
  seeds.push_back(tifftest::stripImage(layout).bytes);
  // Still separate planes and 16 bits, now PackBits and little-endian.
  layout.compression = 32773;
  layout.bigEndian = false;
  seeds.push_back(tifftest::stripImage(layout).bytes);
  layout.planar = 1;
  layout.bits = 8;
  layout.fillOrder = 2;
  layout.rowsPerStrip = 9;
  seeds.push_back(tifftest::stripImage(layout).bytes);
  layout.compression = 1;
  layout.fillOrder = 1;
  layout.rowsPerStrip = 4294967295u;  // one strip, split on reading unless "rc"
  seeds.push_back(tifftest::stripImage(layout).bytes);
  return seeds;
}

TEST(TiffMutation, MutatedStripImagesReadSafely) {
  constexpr int kPerSeed = 2000;
  Mutator mutator(20240612u);
  Totals totals;
  int cases = 0;
  for (const std::vector<uint8_t>& seed : stripSeeds()) {
    for (int i = 0; i < kPerSeed; ++i, ++cases) {
      const std::vector<uint8_t> mutated = mutator.mutate(seed);
      std::vector<char> buffer(mutated.begin(), mutated.end());
      tifftest::walkStructure(buffer, (i & 3) == 3 ? "rc" : "r", totals);
    }
  }
  EXPECT_EQ(totals.broken, 0);
  // Most mutations leave an image to read, and most of its rows readable.
  EXPECT_GT(totals.images, cases / 2);
  // Each seed has nine rows, so four per case leaves room for images that fail early.
  EXPECT_GT(totals.rows, 4 * cases);
}

// The unmutated seeds read whole, so the mutations start from structures
// that exercise every path.
TEST(TiffMutation, SeedsReadWhole) {
  for (const bool big : {false, true}) {
    std::vector<uint8_t> bytes = exifBlock(big);
    // Declared before the file object and so destroyed after it, because the handle reads from
    // this memory.
    std::vector<char> buffer(bytes.begin(), bytes.end());
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
    // Directory 1 is the thumbnail, reached only through the chain from the main directory.
    ASSERT_NE(file.directory(1), nullptr);
    const TiffDirectory* exif = file.directory(0)->subDirectory(34665, 0);
    ASSERT_NE(exif, nullptr);
    EXPECT_NE(exif->subDirectory(40965, 0), nullptr);
    EXPECT_NE(file.directory(0)->subDirectory(34853, 0), nullptr);
    EXPECT_NE(exif->makerNoteOffset(), 0u);
    for (const bool tiled : {false, true}) {
      bytes = imageStructure(big, tiled);
      std::vector<char> image(bytes.begin(), bytes.end());
      TiffImageFile f;
      f.openMemory(image.data(), static_cast<int32_t>(image.size()), "r");
      ASSERT_NE(f.directory(1), nullptr);
      EXPECT_NE(f.directory(0)->subDirectory(330, 1), nullptr);
      // Fourteen entries are common to both forms; tiles add four, strips three.
      EXPECT_EQ(f.directory(0)->entryCount(), tiled ? 18 : 17);
    }
  }
  for (std::vector<uint8_t>& bytes : stripSeeds()) {
    std::vector<char> buffer(bytes.begin(), bytes.end());
    // Fresh totals for each seed, so the counts below describe one structure.
    Totals totals;
    ASSERT_TRUE(tifftest::walkStructure(buffer, "r", totals));
    EXPECT_EQ(totals.images, 1);
    EXPECT_GE(totals.rows, 9);  // every row, in order
  }
}

}  // namespace
