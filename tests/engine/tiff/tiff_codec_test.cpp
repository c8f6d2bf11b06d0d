// The codecs: defaults, byte swapping and bit reversal, uncompressed and
// PackBits decoding and encoding, driven directly through an image's codec.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_failure.h"
#include "tests/engine/tiff/tiff_test_strips.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using tifftest::failure;
using Bytes = std::vector<uint8_t>;

// The bytes hold just the characters, with no terminating zero, so sizes equal the text's length.
Bytes letters(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A directory over a small memory structure whose image's codec the tests
// drive: width x 4 rows of one sample, in the host's fill order.
struct CodecBench {
  explicit CodecBench(uint16_t compression, uint32_t width = 100, uint16_t bits = 8) {
    // Plain assignment drops the flags parsed from "r", so these two are the whole starting state;
    // tests that want swapping add SwapBytes later.
    io.flags() = TiffIO::FillOrderMsbToLsb | TiffIO::OwnRawBuffer;
    directory.addEntry(TiffTagEntryT<unsigned int>(256, tftLong, 1, width));
    directory.addEntry(TiffTagEntryT<unsigned int>(257, tftLong, 1, 4));
    directory.addEntry(TiffTagEntryT<unsigned short>(258, tftShort, 1, bits));
    directory.addEntry(TiffTagEntryT<unsigned short>(259, tftShort, 1, compression));
    // Asked for after the four tags are in, because the compression decides the codec, and the
    // width and bits its row size: 4 samples of 8 bits give rows of 4 bytes.
    image = directory.getImage();
    codec = image ? image->codec() : nullptr;
  }

  // The raw bytes of a strip about to be decoded.
  void load(const Bytes& bytes) {
    raw = bytes;
    // An empty input still gets one byte of storage, so the image is handed a real pointer.
    raw.resize(std::max<size_t>(bytes.size(), 1));
    image->prepareRawBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    // The true count is set after the buffer, so the padding byte of an empty input does not count
    // as data.
    codec->encodedLeft = static_cast<int32_t>(bytes.size());
    codec->beginDecodingPlane(0);
  }

  Bytes decode(int32_t size) {
    // The 0xEE filling makes bytes the codec failed to write show up when the result is compared.
    Bytes out(static_cast<size_t>(size), 0xEE);
    EXPECT_TRUE(codec->decodeRows(out.data(), size, 0));
    return out;
  }

  // Encodes each row into a raw buffer of bufferSize bytes and returns
  // everything flushed out of it.
  Bytes encode(const std::vector<Bytes>& rows, int32_t bufferSize, bool strips = false) {
    raw.assign(static_cast<size_t>(bufferSize), 0);
    flushed.clear();
    flushes.clear();
    image->prepareRawBuffer(raw.data(), bufferSize);
    // The bytes are copied out at once because the encoder goes on to reuse the same buffer.
    // Returning true tells it that the room is free again.
    image->setFlushHook([this](const uint8_t* p, int32_t n) {
      flushed.insert(flushed.end(), p, p + n);
      flushes.push_back(n);
      return true;
    });
    codec->beginEncodingPlane(0);
    for (const Bytes& row : rows) {
      const int32_t n = static_cast<int32_t>(row.size());
      // With strips set, a vector stands for a whole strip that the codec cuts into rows itself. A
      // result of 1 means success, -1 a full buffer.
      EXPECT_EQ(strips ? codec->encodeStripBytes(row.data(), n, 0) : codec->encodeRows(row.data(), n, 0), 1);
    }
    // The tail still in the buffer has to be flushed while the hook is in place, or it would be
    // missing from the result. Removing the hook afterwards lets a test go on with an image that
    // has nowhere to flush to.
    EXPECT_TRUE(image->flushPending());
    image->setFlushHook(nullptr);
    return flushed;
  }

  // The order of these members matters: io reads from structure, and directory works through io,
  // so they are built in this order and destroyed in reverse.
  std::vector<char> structure = std::vector<char>(64);
  TiffIO io{structure.data(), 64, TiffIO::parseFileMode("r")};
  TiffDirectory directory{&io, 0, 0};
  TiffImage* image = nullptr;
  TiffCodec* codec = nullptr;
  Bytes raw;
  Bytes flushed;
  std::vector<int32_t> flushes;
};

TEST(TiffCodecDefaults, RowsPerStripAndTileDimensions) {
  struct Case {
    uint32_t width;
    uint32_t requested;
    uint32_t rows;
  };
  // Without a request a strip takes as many rows as fit in 8192 bytes, but at least one: 8192 /
  // 3000 gives 2, 8192 / 10000 gives 0 and becomes 1. A request of 0xFFFFFFFF counts as none, and
  // a zero width must not divide by zero.
  const Case cases[] = {{3000, 0, 2},    {10000, 0, 1},          {0, 0, 8192}, {3000, 16, 16},
                        {10000, 16, 16}, {3000, 0xFFFFFFFFu, 2}, {100, 0, 81}};
  for (const Case& c : cases) {
    CodecBench b(1, c.width);
    ASSERT_NE(b.codec, nullptr);
    EXPECT_EQ(b.codec->defaultRowsPerStrip(c.requested), c.rows) << c.width << " " << c.requested;
  }
  CodecBench b(32773);
  struct Tile {
    uint32_t width, length, wantWidth, wantLength;
  };
  // Zero and values negative as signed numbers become 256; others are rounded up to a multiple of
  // 16, so 17 gives 32. The last length rounds up to 0x80000000, just past the signed range, and
  // must not be taken for negative.
  const Tile tiles[] = {{0, static_cast<uint32_t>(-5), 256, 256},
                        {17, 250, 32, 256},
                        {256, 512, 256, 512},
                        {1, 0x7FFFFFF1u, 16, 0x80000000u}};
  for (const Tile& t : tiles) {
    uint32_t w = t.width;
    uint32_t l = t.length;
    b.codec->defaultTileDimensions(w, l);
    EXPECT_EQ(w, t.wantWidth);
    EXPECT_EQ(l, t.wantLength);
  }
}

TEST(TiffCodecDefaults, DecodedSamplesAreSwappedByWidth) {
  const Bytes input = {1, 2, 3, 4, 5, 6};
  struct Case {
    uint16_t bits;
    bool swap;
    int32_t size;
    Bytes want;
  };
  // The last case of swapping has 64-bit samples, but six bytes hold no whole unit of eight, so
  // nothing moves. The 32-bit case swaps one unit and leaves two bytes over.
  const Case cases[] = {
      {16, true, 5, {2, 1, 4, 3, 5, 6}},  // two whole units, the fifth byte stays
      {32, true, 6, {4, 3, 2, 1, 5, 6}}, {8, true, 6, input}, {64, true, 6, input}, {16, false, 6, input},
  };
  for (const Case& c : cases) {
    CodecBench b(1, 3, c.bits);
    if (c.swap) b.io.flags() |= TiffIO::SwapBytes;
    Bytes data = input;
    b.codec->fixDecodedBytes(data.data(), c.size);
    EXPECT_EQ(data, c.want) << c.bits;
  }
  // An empty BitsPerSample list leaves the bytes; a missing one fails.
  CodecBench b(1, 3, 16);
  b.io.flags() |= TiffIO::SwapBytes;
  // This entry takes the place of the bench's single value under the same tag, so removing 258
  // below leaves none at all.
  b.directory.addEntry(TiffTagEntryT<std::vector<unsigned short>>(258, tftShort, 0, {}));
  Bytes data = input;
  b.codec->fixDecodedBytes(data.data(), 6);
  EXPECT_EQ(data, input);
  b.directory.removeEntry(258);
  EXPECT_EQ(failure([&] { b.codec->fixDecodedBytes(data.data(), 6); }),
            std::make_pair(3003, std::string("Tag 258 not found.")));
}

TEST(TiffCodecDefaults, BitReversalOfRawBytes) {
  CodecBench b(1);
  const Bytes bytes = {0x01, 0x80, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  b.load(bytes);
  reverseBitsOfRawBytes(*b.codec, 1000);  // never beyond the buffer
  Bytes want;
  for (uint8_t v : bytes) want.push_back(tifftest::reversedBits(v));
  EXPECT_EQ(b.raw, want);
  // Without a count, encodedLeft sets how many bytes are reversed. The first three are turned a
  // second time and so return to their input values, while the fourth keeps its reversed form.
  b.codec->encodedLeft = 3;
  reverseBitsOfRawBytes(*b.codec);
  EXPECT_EQ(Bytes(b.raw.begin(), b.raw.begin() + 4), (Bytes{0x01, 0x80, 0x0F, want[3]}));
  // The expected bytes came from this helper, so it is checked against a known value of its own.
  EXPECT_EQ(tifftest::reversedBits(0x01), 0x80);
}

TEST(TiffCodecNone, DecodeAndSkipStayInsideTheRawBytes) {
  CodecBench b(1, 100);
  Bytes strip(300);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i);
  b.load(strip);
  EXPECT_EQ(b.decode(100), Bytes(strip.begin(), strip.begin() + 100));
  // A row is 100 bytes here, so the skip moves the cursor from 100 to 200.
  EXPECT_TRUE(b.codec->skipRows(1));
  EXPECT_EQ(b.codec->encodedCursor, b.raw.data() + 200);
  EXPECT_EQ(b.decode(100), Bytes(strip.begin() + 200, strip.end()));
  EXPECT_EQ(b.codec->encodedLeft, 0);
  // The scanline in the message is the codec's currentRow, which is still -1 because the bench
  // does not set it; the later failure names row 2 after the test sets it.
  EXPECT_EQ(failure([&] { b.decode(1); }),
            std::make_pair(1, std::string("DumpModeDecode: Not enough data for scanline -1")));

  // A skip beyond the strip stops at its end; the decode reports the short data.
  b.load(strip);
  EXPECT_TRUE(b.codec->skipRows(2));
  EXPECT_EQ(b.codec->encodedCursor - b.raw.data(), 200);
  b.codec->currentRow = 2;
  // The distance is 4000000000 x 100 bytes, far beyond 32 bits. It must be limited to the 100
  // bytes left rather than wrap round to a small or negative step.
  EXPECT_TRUE(b.codec->skipRows(4000000000u));
  EXPECT_EQ(b.codec->encodedCursor, b.raw.data() + 300);
  EXPECT_EQ(b.codec->encodedLeft, 0);
  EXPECT_EQ(failure([&] { b.decode(100); }).second, "DumpModeDecode: Not enough data for scanline 2");
  EXPECT_EQ(b.codec->encodedCursor, b.raw.data() + 300);  // nothing consumed
}

TEST(TiffCodecNone, EncodesThroughASmallBuffer) {
  CodecBench b(1, 100);
  // A fixed seed makes the generator give the same numbers on each run. Row lengths from 0 to 299
  // cover empty rows and rows longer than the 140-byte buffer.
  std::mt19937 random(5);
  std::vector<Bytes> rows;
  Bytes all;
  for (int i = 0; i < 20; ++i) {
    Bytes row(random() % 300);
    for (uint8_t& v : row) v = static_cast<uint8_t>(random());
    all.insert(all.end(), row.begin(), row.end());
    rows.push_back(row);
  }
  EXPECT_EQ(b.encode(rows, 140), all);
  // Flushes before the last must be full buffers; the last one is the remainder sent by
  // flushPending and may be shorter.
  for (size_t i = 0; i + 1 < b.flushes.size(); ++i) EXPECT_EQ(b.flushes[i], 140);

  // Without a place to flush to, a full buffer ends the encode with -1.
  Bytes buffer(8);
  b.image->prepareRawBuffer(buffer.data(), 8);
  // Eight of the twenty bytes are stored before the encode gives up, and encodedLeft counts them.
  // The buffer stays full, so one more byte fails too, while a row of no bytes needs no room and
  // succeeds.
  EXPECT_EQ(b.codec->encodeRows(all.data(), 20, 0), -1);
  EXPECT_EQ(b.codec->encodedLeft, 8);
  EXPECT_EQ(b.codec->encodeRows(all.data(), 1, 0), -1);
  EXPECT_EQ(b.codec->encodeRows(all.data(), 0, 0), 1);
}

TEST(TiffCodecPackBits, DecodesRunsLiteralsAndSkips) {
  CodecBench b(32773);
  ASSERT_NE(dynamic_cast<TiffCodecPackBits*>(b.codec), nullptr);
  // A header above 0x80 repeats the next byte 257 - header times, so 0xFE gives three; a header
  // below 0x80 is followed by header + 1 literal bytes, so 0x02 also gives three.
  b.load({0xFE, 'A', 0x02, 'B', 'C', 'D'});
  EXPECT_EQ(b.decode(6), letters("AAABCD"));
  EXPECT_EQ(b.codec->encodedLeft, 0);
  // The header 0x80 stands for nothing and is stepped over, both at the start and between packets.
  b.load({0x80, 0xFE, 'A', 0x80, 0x02, 'B', 'C', 'D'});
  EXPECT_EQ(b.decode(6), letters("AAABCD"));

  b.load({0xFE, 'A', 0x02, 'B', 'C', 'D'});
  Bytes out(7, '.');
  // One byte too many is asked for. The six available bytes are still delivered before the
  // failure, and the seventh keeps its filling.
  EXPECT_EQ(failure([&] { b.codec->decodeRows(out.data(), 7, 0); }),
            std::make_pair(1, std::string("PackBitsDecode: Not enough data for scanline -1")));
  EXPECT_EQ(out, letters("AAABCD."));
  EXPECT_EQ(b.codec->encodedLeft, 0);

  // Damaged data: a literal longer than the raw bytes, a run without its byte.
  for (const Bytes& damaged : {Bytes{0x09, 'x', 'y'}, Bytes{0xF0}, Bytes{0x7F}}) {
    // The headers promise 10 literal bytes with two present, a run of 17 without its value, and
    // 128 literals with none present. Each must fail without reaching the end of the output.
    b.load(damaged);
    Bytes big(200, '.');
    EXPECT_EQ(failure([&] { b.codec->decodeRows(big.data(), 200, 0); }).first, 1);
    EXPECT_EQ(big[199], '.');
  }
  EXPECT_EQ(failure([&] { b.codec->skipRows(1); }),
            std::make_pair(1, std::string("Compression algorithm does not support random access")));
}

// Rows cut runs and literals anywhere: the next row goes on with them.
TEST(TiffCodecPackBits, RowByRowEqualsWholeStrip) {
  CodecBench b(32773);
  // The data unpacks to eight A, BCDE, four F and G, 17 bytes. The reads of 10, 5 and 2 end inside
  // the literal, inside the run of F and at the end, so the codec has to keep the unfinished part
  // between calls.
  b.load({0xF9, 'A', 0x03, 'B', 'C', 'D', 'E', 0x80, 0xFD, 'F', 0x00, 'G'});
  EXPECT_EQ(b.decode(10), letters("AAAAAAAABC"));
  EXPECT_EQ(b.decode(5), letters("DEFFF"));
  EXPECT_EQ(b.decode(2), letters("FG"));
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes data;
    const int n = 1 + static_cast<int>(random() % 2000);
    while (static_cast<int>(data.size()) < n) {
      const uint8_t v = static_cast<uint8_t>(random() % 4);
      const size_t repeat = (random() % 3 == 0) ? 1 + random() % 300 : 1;
      data.insert(data.end(), repeat, v);
    }
    // Encoded as one row, so that runs and literals cross the rows read below.
    const Bytes raw = b.encode({data}, 1024);
    b.load(raw);
    EXPECT_EQ(b.decode(static_cast<int32_t>(data.size())), data);
    b.load(raw);
    Bytes rows;
    while (rows.size() < data.size()) {
      const auto size = static_cast<int32_t>(std::min<size_t>(1 + random() % 40, data.size() - rows.size()));
      const Bytes row = b.decode(size);
      rows.insert(rows.end(), row.begin(), row.end());
    }
    ASSERT_EQ(rows, data) << trial;
  }
}

TEST(TiffCodecPackBits, EncodeTable) {
  struct Case {
    std::vector<Bytes> rows;
    Bytes want;
  };
  Bytes different(129);
  for (size_t i = 0; i < different.size(); ++i) different[i] = static_cast<uint8_t>(i);
  // A literal holds at most 128 bytes, so 129 different ones need a second packet: 0x7F with 128
  // bytes, then 0x00 with the last.
  Bytes literal128 = {0x7F};
  literal128.insert(literal128.end(), different.begin(), different.begin() + 128);
  literal128.push_back(0x00);
  literal128.push_back(128);
  // A pair between literals stays inside them: ABCCD takes 6 bytes as one literal, but 7 when
  // split. A pair at the end becomes a run. Runs also stop at 128, so 300 equal bytes give 128 +
  // 128 + 44, the last with header 257 - 44 = 0xD5. Equal rows are not joined, since a packet ends
  // with its row.
  const Case cases[] = {
      {{letters("AAB")}, {0xFF, 'A', 0x00, 'B'}},
      {{letters("ABCCD")}, {0x04, 'A', 'B', 'C', 'C', 'D'}},
      {{Bytes(10, 'A')}, {0xF7, 'A'}},
      {{Bytes(300, 'b')}, {0x81, 'b', 0x81, 'b', 0xD5, 'b'}},
      {{letters("ABCC")}, {0x01, 'A', 'B', 0xFF, 'C'}},
      {{different}, literal128},
      {{letters("AAAA"), letters("AAAA"), letters("AAAA")}, {0xFD, 'A', 0xFD, 'A', 0xFD, 'A'}},
      {{letters("A")}, {0x00, 'A'}},
      {{Bytes(129, 'z')}, {0x81, 'z', 0x00, 'z'}},
  };
  CodecBench b(32773);
  for (const Case& c : cases) EXPECT_EQ(b.encode(c.rows, 1024), c.want) << c.want.size();

  // A strip of three 4-byte rows is encoded row by row.
  CodecBench strips(32773, 4);
  EXPECT_EQ(strips.encode({Bytes(12, 'A')}, 1024, true), (Bytes{0xFD, 'A', 0xFD, 'A', 0xFD, 'A'}));
  EXPECT_EQ(dynamic_cast<TiffCodecPackBits*>(strips.codec)->rowSize, 4);
}

// A long literal reaching the end of a 140-byte buffer: the flush ends before
// the literal's header, and the literal goes on at the buffer's start.
TEST(TiffCodecPackBits, OpenLiteralMovesToTheEmptiedBuffer) {
  CodecBench b(32773);
  Bytes data(4, 'A');
  // Odd positions give values below 150 and even ones 200 or more, so neighbours differ and no run
  // interrupts the literals after the four A.
  for (int i = 0; i < 150; ++i) data.push_back(static_cast<uint8_t>(i % 2 ? i : 200 + i % 50));
  const Bytes out = b.encode({data}, 140);
  ASSERT_EQ(b.flushes.size(), 2u);
  EXPECT_EQ(b.flushes[0], 2 + 129);  // the run and the closed literal of 128
  EXPECT_EQ(out[131], 21);           // the open literal: 22 bytes
  // After 131 bytes the open literal has its header and 8 bytes in the buffer, which makes 140.
  // Those 9 bytes move to the start, 14 more follow, and the second flush is 23 bytes.
  EXPECT_EQ(out.size(), 131u + 23u);
  b.load(out);
  EXPECT_EQ(b.decode(static_cast<int32_t>(data.size())), data);

  std::mt19937 random(3);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Bytes> rows;
    Bytes all;
    for (int r = 0, n = 1 + static_cast<int>(random() % 8); r < n; ++r) {
      Bytes row;
      const size_t length = random() % 400;
      // Odd trials draw from three values, so neighbouring pieces often merge into longer runs;
      // even trials use the full byte range and give mostly literals.
      while (row.size() < length)
        row.insert(row.end(), random() % 4 == 0 ? 1 + random() % 140 : 1,
                   static_cast<uint8_t>(random() % (trial % 2 ? 3 : 256)));
      rows.push_back(row);
      all.insert(all.end(), row.begin(), row.end());
    }
    const Bytes encoded = b.encode(rows, 140);
    b.load(encoded);
    ASSERT_EQ(b.decode(static_cast<int32_t>(all.size())), all) << trial;
    EXPECT_EQ(b.codec->encodedLeft, 0);
  }
}

TEST(TiffCodecPackBits, FullBufferEndsTheEncode) {
  CodecBench b(32773);
  Bytes buffer(16);
  b.image->prepareRawBuffer(buffer.data(), 16);
  EXPECT_EQ(b.codec->encodeRows(letters("ABCDEFGHIJKLMNOPQRSTUVWXYZ").data(), 26, 0), -1);  // nowhere to flush
  // A flush that frees no room: the open literal fills the buffer.
  Bytes tiny(4, 0);
  b.image->prepareRawBuffer(tiny.data(), 4);
  int flushes = 0;
  // The limit of 100 calls ends an encoder that would otherwise keep flushing without gaining
  // room.
  b.image->setFlushHook([&](const uint8_t*, int32_t) { return ++flushes < 100; });
  EXPECT_EQ(b.codec->encodeRows(letters("ABCDEF").data(), 6, 0), -1);
  EXPECT_EQ(flushes, 0);  // nothing lay before the literal
  // The header 0x00 describes the single byte stored so far, so the buffer holds a complete packet
  // even though the encode failed.
  EXPECT_EQ(tiny, (Bytes{0x00, 'A', 0, 0}));
}

}  // namespace
