// Strip images read row by row through TiffDirectory::getImage: strip
// choice, reloading and skipping, sample planes, byte order, fill order,
// PackBits, the raw buffer and untrusted strip lists.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_failure.h"
#include "tests/engine/tiff/tiff_test_strips.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using tifftest::failure;
using tifftest::StripImageLayout;
using tifftest::TiffBuilder;
using Bytes = std::vector<uint8_t>;

// A structure in memory, opened for reading; the buffer outlives the file object.
struct Opened {
  explicit Opened(const Bytes& bytes, const char* mode = "r") : buffer(bytes.begin(), bytes.end()) {
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), mode);
  }
  TiffDirectory& dir() { return *file.directory(0); }
  TiffImage* image() { return dir().getImage(); }
  Bytes row(uint32_t row, uint16_t sample = 0) {
    TiffImage* i = image();
    Bytes out(static_cast<size_t>(i->unitSize()), 0xEE);
    EXPECT_EQ(i->readRow(out.data(), row, sample), 1);
    return out;
  }
  std::vector<char> buffer;
  TiffImageFile file;
};

TEST(TiffStripImage, ContiguousSamplesLoadEachStripOnce) {
  const StripImageLayout layout;
  const tifftest::StripImage stored = tifftest::stripImage(layout);
  Opened o(stored.bytes);
  TiffImage* image = o.image();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(dynamic_cast<TiffStripImage*>(image), nullptr);
  EXPECT_EQ(image->unitSize(), 12);
  EXPECT_EQ(image->totalStrips(), 3);
  EXPECT_EQ(image->stripsPerPlane(), 3);
  EXPECT_EQ(o.dir().getImage(), image);

  const int loaded[] = {0, 0, 0, 1, 1, 1, 2};
  for (uint32_t r = 0; r < 7; ++r) {
    EXPECT_EQ(o.row(r), tifftest::expectedRow(layout, r, 0)) << r;
    EXPECT_EQ(image->loadedStrip(), loaded[r]);
    if (r == 0) o.buffer[stored.rowOffsets[1]] = 99;  // row 1 of the loaded strip changes in the structure
  }
  // The change shows only once strip 0 is loaded again: reading row 1 after
  // row 5 reloads the strip and skips its first row.
  const Bytes again = o.row(1);
  EXPECT_EQ(image->loadedStrip(), 0);
  EXPECT_EQ(again[0], 99);
  const Bytes want = tifftest::expectedRow(layout, 1, 0);
  EXPECT_EQ(Bytes(again.begin() + 1, again.end()), Bytes(want.begin() + 1, want.end()));
  EXPECT_EQ(o.row(0), tifftest::expectedRow(layout, 0, 0));  // a step back restarts the loaded strip
  EXPECT_EQ(image->codec()->currentRow, 1);

  EXPECT_EQ(failure([&] { o.row(7); }), std::make_pair(1, std::string("7: Row out of range, max 7")));
  EXPECT_EQ(o.row(6, 5), tifftest::expectedRow(layout, 6, 0));  // the sample is not used with contiguous samples
}

TEST(TiffStripImage, SeparatePlanes) {
  StripImageLayout layout;
  layout.planar = 2;
  Opened o(tifftest::stripImage(layout).bytes);
  TiffImage* image = o.image();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->unitSize(), 4);
  EXPECT_EQ(image->totalStrips(), 9);
  EXPECT_EQ(image->stripsPerPlane(), 3);
  EXPECT_EQ(o.row(4, 1), tifftest::expectedRow(layout, 4, 1));
  EXPECT_EQ(image->loadedStrip(), 4);
  for (uint16_t s = 0; s < 3; ++s) {
    for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(o.row(r, s), tifftest::expectedRow(layout, r, s)) << r << " " << s;
  }
  EXPECT_EQ(failure([&] { o.row(2, 3); }), std::make_pair(1, std::string("3: Sample out of range, max 3")));
}

// Sixteen-bit samples come back in host order; FillOrder 2 bytes are
// reversed once per load, unless the host's own order is 2 or reversal is off.
TEST(TiffStripImage, ByteOrderAndFillOrder) {
  for (const bool big : {false, true}) {
    for (const uint16_t planar : {1, 2}) {
      StripImageLayout layout;
      layout.bigEndian = big;
      layout.bits = 16;
      layout.planar = planar;
      Opened o(tifftest::stripImage(layout).bytes);
      for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(o.row(r, 2), tifftest::expectedRow(layout, r, planar == 2 ? 2 : 0));
    }
  }
  StripImageLayout layout;
  layout.fillOrder = 2;
  const Bytes bytes = tifftest::stripImage(layout).bytes;
  Opened reversed(bytes);
  for (const uint32_t r : {0u, 1u, 0u, 2u, 1u}) EXPECT_EQ(reversed.row(r), tifftest::expectedRow(layout, r, 0)) << r;

  auto asStored = [&](uint32_t r) {
    Bytes b = tifftest::expectedRow(layout, r, 0);
    for (uint8_t& v : b) v = tifftest::reversedBits(v);
    return b;
  };
  Opened native(bytes, "rL");
  EXPECT_EQ(native.row(3), asStored(3));
  Opened kept(bytes);
  kept.file.io()->flags() |= TiffIO::KeepBitOrder;
  EXPECT_EQ(kept.row(3), asStored(3));
}

TEST(TiffStripImage, PackBitsIsReadWithoutGaps) {
  for (const bool big : {false, true}) {
    StripImageLayout layout;
    layout.compression = 32773;
    layout.bigEndian = big;
    layout.bits = 16;
    layout.width = 40;
    Opened o(tifftest::stripImage(layout).bytes);
    ASSERT_NE(o.image(), nullptr);
    EXPECT_NE(dynamic_cast<TiffCodecPackBits*>(o.image()->codec()), nullptr);
    for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(o.row(r), tifftest::expectedRow(layout, r, 0)) << r;
    EXPECT_EQ(o.row(3), tifftest::expectedRow(layout, 3, 0));  // back to a strip's first row
    const std::string refused = "Compression algorithm does not support random access";
    EXPECT_EQ(failure([&] { o.row(5); }), std::make_pair(1, refused));  // row 4 would be skipped
    EXPECT_EQ(failure([&] { o.row(1); }), std::make_pair(1, refused));
  }
}

TEST(TiffStripImage, ImagesThatCannotBeMade) {
  TiffBuilder b(false, 0);
  const tifftest::Ifd lzw = b.ifd({b.longs(256, {4}), b.longs(257, {7}), b.shorts(258, {8}), b.shorts(259, {5}),
                                   b.longs(273, {8}), b.longs(279, {28})});
  b.setFirstIfd(lzw.offset);
  Opened o(b.data());
  EXPECT_EQ(o.image(), nullptr);
  EXPECT_EQ(o.dir().image(), nullptr);
  o.dir().removeEntry(257);
  EXPECT_EQ(failure([&] { o.image(); }), std::make_pair(3003, std::string("Tag 257 not found.")));
  EXPECT_EQ(o.dir().image(), nullptr);

  // A tiled structure makes a tile image, whose rows cannot be read.
  TiffBuilder t(false, 0);
  const tifftest::Ifd tiled =
      t.ifd({t.longs(256, {32}), t.longs(257, {32}), t.shorts(258, {8}), t.longs(322, {16}), t.longs(323, {16}),
             t.longs(324, {8, 8, 8, 8}), t.longs(325, {256, 256, 256, 256})});
  t.setFirstIfd(tiled.offset);
  Opened tiles(t.data());
  TiffImage* image = tiles.image();
  ASSERT_NE(dynamic_cast<TiffTileImage*>(image), nullptr);
  EXPECT_TRUE(image->isTiled());
  EXPECT_EQ(image->unitSize(), 256);
  EXPECT_EQ(image->totalStrips(), 4);
  Bytes row(256);
  EXPECT_EQ(failure([&] { image->readRow(row.data(), 0, 0); }),
            std::make_pair(1, std::string(": Can not read scanlines from a tiled image")));
}

// Counts that would divide by zero raise a TIFF error.
TEST(TiffStripImage, ZeroDivisors) {
  StripImageLayout layout;
  const Bytes bytes = tifftest::stripImage(layout).bytes;
  auto with = [&](const std::function<void(TiffDirectory&)>& change) {
    auto o = std::make_unique<Opened>(bytes);
    change(o->dir());
    return o;
  };
  auto rowsZero = with([](TiffDirectory& d) { d.addEntry(TiffTagEntryT<unsigned int>(278, tftLong, 1, 0)); });
  EXPECT_EQ(failure([&] { rowsZero->image(); }).first, 1);

  auto planesOfNothing = with([](TiffDirectory& d) {
    d.addEntry(TiffTagEntryT<unsigned short>(284, tftShort, 1, 2));
    d.addEntry(TiffTagEntryT<unsigned short>(277, tftShort, 1, 0));
  });
  EXPECT_EQ(planesOfNothing->image(), nullptr);

  auto noStripsPerPlane = with([](TiffDirectory& d) {
    d.addEntry(TiffTagEntryT<unsigned short>(277, tftShort, 1, 0));
    d.removeEntry(278);
  });
  TiffImage* image = noStripsPerPlane->image();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->stripsPerPlane(), 0);
  Bytes row(16);
  EXPECT_EQ(failure([&] { image->readRow(row.data(), 0, 0); }).first, 1);

  auto laterZero = with([](TiffDirectory&) {});
  ASSERT_NE(laterZero->image(), nullptr);
  laterZero->dir().addEntry(TiffTagEntryT<unsigned int>(278, tftLong, 1, 0));
  EXPECT_EQ(failure([&] { laterZero->image()->readRow(row.data(), 0, 0); }).first, 1);
}

// The raw buffer grows in 1024-byte steps and is reused by smaller strips.
TEST(TiffStripImage, RawBufferGrowsAndIsReused) {
  TiffBuilder b(false, 0);
  b.pad(10200, 0x11);
  const tifftest::Ifd d = b.ifd({b.longs(256, {100}), b.longs(257, {3}), b.shorts(258, {8}),
                                 b.longs(273, {8, 5008, 100}), b.longs(278, {1}), b.longs(279, {5000, 5100, 6000})});
  b.setFirstIfd(d.offset);
  Opened o(b.data(), "rc");
  TiffImage* image = o.image();
  Bytes row(100);
  ASSERT_EQ(image->readRow(row.data(), 0, 0), 1);
  TiffCodec* codec = image->codec();
  EXPECT_EQ(codec->encodedBufferSize, 5120);
  uint8_t* const first = codec->encodedBuffer;
  ASSERT_EQ(image->readRow(row.data(), 1, 0), 1);
  EXPECT_EQ(codec->encodedBuffer, first);
  EXPECT_EQ(codec->encodedBufferSize, 5120);
  ASSERT_EQ(image->readRow(row.data(), 2, 0), 1);
  EXPECT_EQ(codec->encodedBufferSize, 6144);

  // A buffer the library does not own cannot grow.
  Opened given(b.data(), "rc");
  Bytes small(5050);
  given.image()->prepareRawBuffer(small.data(), 5050);
  ASSERT_EQ(given.image()->readRow(row.data(), 0, 0), 1);
  EXPECT_EQ(failure([&] { given.image()->readRow(row.data(), 1, 0); }),
            std::make_pair(1, std::string(": Data buffer too small to hold strip 1")));
  EXPECT_EQ(given.image()->loadedStrip(), -1);
}

// Strip lists from the file: bad counts, counts beyond the structure and
// lists shorter than the strips fail before a buffer is sized or anything read.
TEST(TiffStripImage, UntrustedStripLists) {
  struct Case {
    std::vector<uint32_t> offsets, counts;
    uint32_t row;
    std::pair<int32_t, std::string> error;
  };
  const Case cases[] = {
      {{8, 20, 32}, {12, 0, 12}, 1, {1004, "0: Invalid strip byte count, strip 1"}},
      {{8, 20, 32}, {12, 0x80000000u, 12}, 1, {1004, "2147483648: Invalid strip byte count, strip 1"}},
      {{8, 20, 32}, {12, 0x7FFFFFFFu, 12}, 1, {4002, ": Read error at scanline 1"}},
      {{8, 20, 0xFFFFFFF0u}, {12, 12, 12}, 2, {4002, ""}},  // the memory handle's own message
      {{8, 20}, {12, 12, 12}, 2, {1004, "0: Invalid strip byte count, strip 2"}},
      {{8, 20, 32}, {12, 12}, 2, {1004, "0: Invalid strip byte count, strip 2"}},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false, 0);
    b.pad(36, 0x22);
    const tifftest::Ifd d = b.ifd({b.longs(256, {12}), b.longs(257, {3}), b.shorts(258, {8}), b.longs(273, c.offsets),
                                   b.longs(278, {1}), b.longs(279, c.counts)});
    b.setFirstIfd(d.offset);
    Opened o(b.data());
    Bytes row(12);
    ASSERT_EQ(o.image()->readRow(row.data(), 0, 0), 1);
    EXPECT_EQ(row, Bytes(12, 0x22));
    const auto got = failure([&] { o.image()->readRow(row.data(), c.row, 0); });
    EXPECT_EQ(got.first, c.error.first) << got.second;
    if (!c.error.second.empty()) {
      EXPECT_EQ(got.second, c.error.second);
    }
    EXPECT_LE(o.image()->codec()->encodedBufferSize, 1024);
  }
}

}  // namespace
