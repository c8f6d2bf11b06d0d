// Writing directories and whole structures: golden bytes in both byte
// orders, value placement, the chain and the sub-directories, rationals,
// refusals, round trips through memory and files, and a full disk.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_failure.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/engine/tiff/tiff_test_files.h"
#include "tests/engine/tiff/tiff_test_tree.h"
#include "tests/support/test_child.h"
#include "tests/support/write_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tifftest::failure;
using tifftest::put;
using tifftest::putList;
using tifftest::readFile;
using tifftest::tempPath;
using tifftest::TiffBuilder;
using Bytes = std::vector<uint8_t>;

// A structure written into memory; the directories are filled by the test
// before it closes the file object.
struct Written {
  // The buffer is filled with 'x' so that bytes the writer skips do not pass for zeros. It is
  // declared before the file object, which therefore is destroyed first, while its memory still
  // exists.
  explicit Written(bool big, int32_t capacity = 4096) : bigEndian(big), buffer(static_cast<size_t>(capacity), 'x') {
    file.openMemory(buffer.data(), capacity, big ? "wb" : "w");
  }
  // The directories are written during the close, so tests must finish filling them before this
  // call. Only the part of the buffer covered by the reported size is returned.
  Bytes close() {
    int32_t size = -1;
    file.close(&size);
    return Bytes(buffer.begin(), buffer.begin() + size);
  }
  bool bigEndian;
  std::vector<char> buffer;
  TiffImageFile file;
};

// Reads up to four bytes in the given order: 01 02 is 0x0102 in big-endian and 0x0201 in
// little-endian. Access through at() turns an offset beyond the written bytes into an exception
// instead of a stray read.
uint32_t number(const Bytes& b, size_t at, int width, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * (big ? width - 1 - i : i));
  return v;
}

// The parameter is true for big-endian, so each test of this suite runs once per byte order.
class TiffWritingByOrder : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(ByteOrders, TiffWritingByOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST_P(TiffWritingByOrder, GoldenBytes) {
  const bool big = GetParam();
  Written w(big);
  TiffDirectory& d = *w.file.appendDirectory();
  // The tags are added out of order on purpose; the expected directory lists them in ascending
  // order.
  putList<unsigned short>(d, 700, tftShort, {1, 2});
  // The count includes the closing zero. "abc" takes four bytes and fits the value field, while
  // "abcd" takes five and has to go after the directory.
  d.addEntry(TiffTagEntryT<std::string>(305, tftAscii, 4, "abc"));
  d.addEntry(TiffTagEntryT<std::string>(306, tftAscii, 5, "abcd"));
  put<float>(d, 282, tftRational, 0.5f);
  // 5e9 exceeds an unsigned 32-bit numerator and is written as 4294967295/1. The next value, 2.8f,
  // becomes 11744051/4194304, the exact value of the float and not 14/5.
  put<float>(d, 283, tftRational, 5e9f);
  put<float>(d, 33434, tftRational, 2.8f);
  put<float>(d, 701, tftFloat, 2.8f);
  const Bytes written = w.close();

  TiffBuilder b(big, 8);
  b.ifd({b.rationals(282, {{1, 2}}), b.rationals(283, {{4294967295u, 1}}), b.ascii(305, "abc"), b.ascii(306, "abcd"),
         b.shorts(700, {1, 2}), b.floats(701, {2.8f}), b.rationals(33434, {{11744051, 4194304}})});
  EXPECT_EQ(written, b.data());
  // Entry 2 holds "abc" inline, entry 4 the SHORT pair.
  const auto field = [&](int entry) {
    // Entries start at byte 10, after the header and the entry count, and take 12 bytes each. The
    // value field begins 8 bytes into an entry, hence 18.
    return Bytes(written.begin() + 18 + 12 * entry, written.begin() + 22 + 12 * entry);
  };
  EXPECT_EQ(field(2), (Bytes{'a', 'b', 'c', 0}));
  EXPECT_EQ(field(4), big ? (Bytes{0, 1, 0, 2}) : (Bytes{1, 0, 2, 0}));
  // Header, entry count, seven entries and next offset are followed by three rationals of 8 bytes
  // and the 5 bytes of "abcd".
  EXPECT_EQ(written.size(), 8u + 2 + 7 * 12 + 4 + 3 * 8 + 5);
}

// Values that do not fit go after the directory in entry order, unpadded;
// entries without values or of an unknown type keep the value field 0.
TEST_P(TiffWritingByOrder, ValuePlacement) {
  const bool big = GetParam();
  Written w(big, 16384);
  TiffDirectory& d = *w.file.appendDirectory();
  putList<unsigned char>(d, 700, tftByte, {1, 2, 3});
  putList<unsigned char>(d, 701, tftByte, {1, 2, 3, 4, 5});
  putList<unsigned int>(d, 702, tftLong, {0x01020304, 0x05060708});
  putList<unsigned int>(d, 703, tftLong, {});
  // The writer does not know type 13, so the 7 must not show up in the file; the type itself is
  // still recorded.
  put<unsigned int>(d, 704, 13, 7);
  putList<short>(d, 705, tftSShort, {-2});
  put<double>(d, 706, tftDouble, -0.5);
  const Bytes small = w.close();
  const size_t entries = 8 + 2;
  // The directory starts at 8 and its entries at 10, so the values begin at 10 + 84 + 4 = 98. The
  // five bytes lie there, the two LONGs at 103 and the double at 111, which gives 119 bytes in
  // all.
  const size_t values = entries + 7 * 12 + 4;
  // Short values fill the field from its first byte in both orders, and the rest is written as 0,
  // not left as the buffer's 'x'.
  EXPECT_EQ(Bytes(small.begin() + entries + 8, small.begin() + entries + 12), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(number(small, entries + 12 + 8, 4, big), values);
  EXPECT_EQ(Bytes(small.begin() + values, small.begin() + values + 5), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(number(small, entries + 24 + 8, 4, big), values + 5);  // odd: nothing is padded
  EXPECT_EQ(number(small, values + 5, 4, big), 0x01020304u);
  EXPECT_EQ(number(small, values + 9, 4, big), 0x05060708u);
  EXPECT_EQ(number(small, entries + 36 + 4, 4, big), 0u);  // count 0
  EXPECT_EQ(number(small, entries + 36 + 8, 4, big), 0u);
  EXPECT_EQ(number(small, entries + 48 + 2, 2, big), 13u);
  EXPECT_EQ(number(small, entries + 48 + 8, 4, big), 0u);
  // -2 as a 16-bit number is 0xFFFE and occupies the first two bytes of the field.
  EXPECT_EQ(number(small, entries + 60 + 8, 2, big), 0xFFFEu);
  EXPECT_EQ(number(small, entries + 72 + 8, 4, big), values + 13);
  // -0.5 is 0xBFE0000000000000 as a double. Its high half comes first in big-endian order, and its
  // low half, which is 0, in little-endian.
  EXPECT_EQ(number(small, values + 13, 4, big), big ? 0xBFE00000u : 0u);
  EXPECT_EQ(small.size(), values + 13 + 8);

  // More entries than a reader takes are written all the same.
  Written many(big, 16384);
  TiffDirectory& m = *many.file.appendDirectory();
  for (int tag = 1000; tag < 1300; ++tag) put<unsigned short>(m, tag, tftShort, static_cast<unsigned short>(tag));
  const Bytes large = many.close();
  EXPECT_EQ(number(large, 8, 2, big), 300u);
  // The last of the 300 entries has index 299 and tag 1299, so the entry count and the order hold
  // up to the end.
  EXPECT_EQ(number(large, 10 + 299 * 12, 2, big), 1299u);
  EXPECT_EQ(large.size(), 8u + 2 + 300 * 12 + 4);
}

// Sub-directories lie before the directories that point to them; pointer
// entries hold their offsets whatever they held; empty directories are
// skipped and point as 0; the chain links the written main directories.
TEST_P(TiffWritingByOrder, ChainAndSubDirectories) {
  const bool big = GetParam();
  Written w(big);
  TiffDirectory& a = *w.file.appendDirectory();
  put<unsigned short>(a, 700, tftShort, 1);
  put<unsigned int>(a, 34665, tftLong, 12345);
  // Two values create two sub-directories. Only the first is filled below, which leaves the second
  // as the empty one that must be written as offset 0.
  putList<unsigned int>(a, 330, tftLong, {0, 0});
  put<unsigned short>(*a.subDirectory(34665, 0), 36864, tftShort, 2);
  put<unsigned short>(*a.subDirectory(330, 0), 254, tftShort, 1);
  w.file.appendDirectory();  // empty: not written, not linked
  TiffDirectory& b = *w.file.appendDirectory();
  put<unsigned short>(b, 700, tftShort, 3);
  const Bytes bytes = w.close();

  // A directory with one inline entry takes 2 + 12 + 4 = 18 bytes. The sub-directories therefore
  // lie at 8 and 26, the first main directory at 44 and the next one at 94, after three entries
  // and the 8 bytes of the two SubIFD offsets.
  const uint32_t subIfd = 8;  // SubIFDs first (tag 330 < 34665)
  const uint32_t exif = subIfd + 2 + 12 + 4;
  const uint32_t aAt = exif + 2 + 12 + 4;
  const uint32_t bAt = aAt + 2 + 3 * 12 + 4 + 8;
  EXPECT_EQ(number(bytes, 4, 4, big), aAt);
  EXPECT_EQ(number(bytes, aAt + 2 + 3 * 12, 4, big), bAt);
  EXPECT_EQ(number(bytes, bAt + 2 + 12, 4, big), 0u);
  EXPECT_EQ(number(bytes, subIfd + 2 + 12, 4, big), 0u);                // sub-directories are not chained
  EXPECT_EQ(number(bytes, aAt + 2 + 8, 4, big), aAt + 2 + 3 * 12 + 4);  // 330: out of line
  EXPECT_EQ(number(bytes, aAt + 2 + 3 * 12 + 4, 4, big), subIfd);
  EXPECT_EQ(number(bytes, aAt + 2 + 3 * 12 + 8, 4, big), 0u);  // the empty one
  // Tag 34665 is the third entry, after 330 and 700, so it starts 24 bytes into the list. Its
  // single offset fits the value field and replaces the 12345.
  EXPECT_EQ(number(bytes, aAt + 2 + 24 + 8, 4, big), exif);
  EXPECT_EQ(bytes.size(), bAt + 2 + 12 + 4);

  // Reading takes a writable char buffer, so the bytes are copied; the copy is declared before the
  // reader and outlives it.
  std::vector<char> copy(bytes.begin(), bytes.end());
  TiffImageFile read;
  read.openMemory(copy.data(), static_cast<int32_t>(copy.size()), "r");
  ASSERT_NE(read.directory(1), nullptr);
  // The empty directory left no gap in the chain, so the third one appended is read back at index
  // 1.
  EXPECT_EQ(read.directory(2), nullptr);
  EXPECT_EQ(read.directory(0)->subDirectory(34665, 0)->offset(), exif);
  EXPECT_TRUE(read.directory(0)->subDirectory(34665, 0)->hasTag(36864));
  EXPECT_TRUE(read.directory(1)->hasTag(700));
}

TEST_P(TiffWritingByOrder, SignedRationals) {
  const bool big = GetParam();
  Written w(big);
  putList<float>(*w.file.appendDirectory(), 37380, tftSRational, {-0.5f, -1.5f, 6.5f, 0.0f, -0.0f});
  const Bytes bytes = w.close();
  const size_t at = 8 + 2 + 12 + 4;
  // Numerator and denominator alternate, and the sign sits in the numerator: -0.5 is -1/2, stored
  // as 0xFFFFFFFF and 2, and -1.5 is -3/2. Both zeros are written as 0/1.
  const uint32_t want[] = {0xFFFFFFFFu, 2, 0xFFFFFFFDu, 2, 13, 2, 0, 1, 0, 1};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(number(bytes, at + 4 * i, 4, big), want[i]) << i;

  std::vector<char> copy(bytes.begin(), bytes.end());
  TiffImageFile read;
  read.openMemory(copy.data(), static_cast<int32_t>(copy.size()), "r");
  const auto* back = dynamic_cast<const TiffTagEntryT<std::vector<float>>*>(read.directory(0)->findEntry(37380));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->value(), (std::vector<float>{-0.5f, -1.5f, 6.5f, 0.0f, 0.0f}));
}

TEST(TiffFloatToRational, Fractions) {
  struct Case {
    double value;
    uint32_t numerator, denominator;
  };
  // Values a little above the 32-bit range are clamped: 5e9 and 4e10 both give 4294967295/1, while
  // 4.1e10 is among the refusals. At the small end 3e-10 still works, since its denominator
  // 3333333333 fits.
  const Case cases[] = {
      {0.5, 1, 2},
      {1.0 / 3, 1, 3},
      {0.1, 1, 10},
      {72, 72, 1},
      {M_PI, 104348, 33215},
      {3.14159265358979, 104348, 33215},
      {1 / 2.2, 5, 11},
      {0.00001, 1, 100000},
      {0, 0, 1},
      {5e9, 4294967295u, 1},
      {4294967295.0, 4294967295u, 1},
      {4e10, 4294967295u, 1},
      {3e9, 3000000000u, 1},
      {2.8f, 11744051, 4194304},
      {1.0f / 60, 319566, 19173959},
      {4.5, 9, 2},
      {3e-10, 1, 3333333333u},
  };
  for (const Case& c : cases) {
    // No case expects 7, so a result that was never stored is noticed.
    uint32_t n = 7;
    uint32_t d = 7;
    TiffDirectory::floatToRational(c.value, 3e-10, n, d);
    EXPECT_EQ(n, c.numerator) << c.value;
    EXPECT_EQ(d, c.denominator) << c.value;
  }
}

TEST(TiffFloatToRational, Refusals) {
  struct Case {
    double value;
    double tolerance;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 2e-10 would need the denominator 5000000000, which does not fit 32 bits. The value 0.5 is
  // harmless itself and is refused because the tolerance is negative or not a number.
  const Case cases[] = {
      {-1, 3e-10, "Cannot convert floating point number to rational: -1.000000e+00"},
      {2e-10, 3e-10, "Cannot convert floating point number to rational: 2.000000e-10"},
      {4.1e10, 3e-10, "Cannot convert floating point number to rational: 4.100000e+10"},
      {nan, 3e-10, "Cannot convert floating point number to rational: nan"},
      {inf, 3e-10, "Cannot convert floating point number to rational: inf"},
      {-inf, 3e-10, "Cannot convert floating point number to rational: -inf"},
      {0.5, -1, "Cannot convert floating point number to rational: 5.000000e-01"},
      {0.5, nan, "Cannot convert floating point number to rational: 5.000000e-01"},
      // No fraction of 32-bit numbers meets a zero tolerance here: the
      // search ends after its step bound.
      {80684123.995357916, 0, "Cannot convert floating point number to rational: 8.068412e+07"},
  };
  for (const Case& c : cases) {
    uint32_t n = 0;
    uint32_t d = 0;
    EXPECT_EQ(failure([&] { TiffDirectory::floatToRational(c.value, c.tolerance, n, d); }),
              std::make_pair(3002, std::string(c.message)));
  }
}

// A refused value or a buffer too small ends the close with the error; the
// file object is released all the same.
TEST(TiffWriting, RefusalsEndTheClose) {
  // The fill function prepares one directory, and the capacity sets the buffer size, so a case can
  // provoke either a refused value or a lack of space.
  struct Case {
    std::function<void(TiffDirectory&)> fill;
    int32_t capacity;
    std::pair<int32_t, std::string> error;
  };
  // Signed rationals have half the range: 3e9 fits an unsigned numerator but exceeds 2147483647,
  // and 4e-10 would need the denominator 2500000000. The message carries the value with its
  // original sign.
  const Case cases[] = {
      {[](TiffDirectory& d) { put<float>(d, 282, tftRational, -1.0f); },
       4096,
       {3002, "Cannot convert floating point number to rational: -1.000000e+00"}},
      {[](TiffDirectory& d) { put<float>(d, 282, tftRational, 4.1e10f); },
       4096,
       {3002, "Cannot convert floating point number to rational: 4.100000e+10"}},
      {[](TiffDirectory& d) { put<float>(d, 37380, tftSRational, -3e9f); },
       4096,
       {3002, "Cannot convert floating point number to rational: -3.000000e+09"}},
      {[](TiffDirectory& d) { put<float>(d, 37380, tftSRational, 3e9f); },
       4096,
       {3002, "Cannot convert floating point number to rational: 3.000000e+09"}},
      {[](TiffDirectory& d) { put<float>(d, 37380, tftSRational, 4e-10f); },
       4096,
       {3002, "Cannot convert floating point number to rational: 4.000000e-10"}},
      {[](TiffDirectory& d) { put<unsigned short>(d, 300, tftLong, 1); },
       4096,
       {3002, "Entry 300 does not hold values of its type."}},
      {[](TiffDirectory& d) {
         // The count claims three values and the list has two, so writing by count would read past
         // its end. Of the cases after it, tag 70000 exceeds the 16-bit tag field, and eight
         // doubles need 64 bytes at offset 26, more than a buffer of 60 holds.
         d.addEntry(TiffTagEntryT<std::vector<unsigned int>>(300, tftLong, 3, {1, 2}));
       },
       4096,
       {3002, "Entry 300 holds fewer values than its count."}},
      {[](TiffDirectory& d) { put<unsigned short>(d, 70000, tftShort, 1); },
       4096,
       {3002, "Entry 70000 cannot be written."}},
      {[](TiffDirectory& d) { putList<double>(d, 700, tftDouble, std::vector<double>(8, 1.0)); },
       60,
       {4003, "TiffMemoryIO::write - can't write beyond image buffer, current offset: 26, size: 64, buffer size: 60"}},
  };
  for (const Case& c : cases) {
    // Each case gets a new structure, because the failed close releases the file object's
    // directories and I/O object.
    Written w(false, c.capacity);
    c.fill(*w.file.appendDirectory());
    EXPECT_EQ(failure([&] { w.close(); }), c.error);
    EXPECT_EQ(w.file.io(), nullptr);
    EXPECT_EQ(w.file.directory(0), nullptr);
  }
}

// The tree of an EXIF block comes back whole through memory and through a
// file, in both byte orders; rewriting a file opened for update keeps it.
TEST_P(TiffWritingByOrder, TreeRoundTrips) {
  const bool big = GetParam();
  Written w(big, 8192);
  tifftest::buildExifTree(w.file);
  // The description is taken before the close, since the tree has to be compared with what is read
  // back later.
  const std::string want = tifftest::describe(w.file);
  // Makes sure the tree really contains a signed rational; the digits are those of the float
  // nearest to -2/3.
  EXPECT_NE(want.find("{37380,10,1,(-0.666666687)}"), std::string::npos);
  std::vector<char> bytes;
  {
    const Bytes written = w.close();
    bytes.assign(written.begin(), written.end());
  }
  TiffImageFile memory;
  memory.openMemory(bytes.data(), static_cast<int32_t>(bytes.size()), "r");
  EXPECT_EQ(tifftest::describe(memory), want);
  const TiffDirectory* main = memory.directory(0);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->offset(), memory.header().firstDirectoryOffset);
  EXPECT_EQ(main->nextOffset(), memory.directory(1)->offset());
  EXPECT_EQ(memory.directory(1)->nextOffset(), 0u);
  const TiffDirectory* exif = main->subDirectory(34665, 0);
  // Sub-directories are written before their parents at every level, so the offsets rise from the
  // innermost directory to the main one.
  EXPECT_LT(exif->subDirectory(40965, 0)->offset(), exif->offset());
  EXPECT_LT(exif->offset(), main->offset());
  EXPECT_EQ(dynamic_cast<const TiffTagEntryT<unsigned int>*>(main->findEntry(34665))->value(), exif->offset());

  // The two byte orders use different file names, so their runs do not overwrite each other's
  // file.
  const std::string path = tempPath("tiff_writing_test", big ? "tree_mm.tif" : "tree_ii.tif");
  TiffImageFile file;
  file.open(path.c_str(), big ? "wb" : "w");
  tifftest::buildExifTree(file);
  int32_t size = 0;
  file.close(&size);
  // The same tree must give the same bytes through the file and through memory.
  EXPECT_EQ(readFile(path), Bytes(bytes.begin(), bytes.end()));
  EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));

  file.open(path.c_str(), "r+");
  EXPECT_EQ(tifftest::describe(file), want);
  file.close(&size);
  // The new copy follows the old bytes, but the 8-byte header is not repeated. It now points to
  // the new first directory, whose offset must lie beyond the old size.
  EXPECT_EQ(size, 2 * static_cast<int32_t>(bytes.size()) - 8);  // written again after the old copy
  file.open(path.c_str(), "r");
  EXPECT_EQ(tifftest::describe(file), want);
  EXPECT_GT(file.directory(0)->offset(), bytes.size());
  file.close();
  std::remove(path.c_str());
}

// A full disk, simulated by a file size limit: the close fails with the
// write error instead of reporting a truncated file as written.
VV_TEST_CHILD(fullDisk) {
  // The size limit would also hit other tests, so this runs in a child process. The exit code
  // tells the outcomes apart: 0 for the expected error, 1 for a close that succeeded, 2 if the
  // limit could not be set, 3 if the I/O object was kept after the error.
  const std::string path = tempPath("tiff_writing_test", "full.tif");
  TiffImageFile file;
  file.open(path.c_str(), "w");
  tifftest::buildExifTree(file);
  // The limit is set only after the file is open and the tree is built, so that the close is what
  // runs into it.
  if (!vvtest::limitFileWrites(300)) return 2;
  int32_t size = 0;
  try {
    file.close(&size);
  } catch (const TiffError& e) {
    std::remove(path.c_str());
    std::printf("%d %s", e.code(), e.what());
    return file.io() == nullptr ? 0 : 3;
  }
  std::remove(path.c_str());
  std::printf("written %d", size);
  return 1;
}

TEST(TiffWriting, FullDiskRaisesTheWriteError) {
  int exitCode = -1;
  const std::string out = vvtest::runChild("fullDisk", &exitCode);
  // Compares the 31 characters up to the leading slash, because the rest of the path depends on
  // the temporary directory. Shorter output just fails the comparison.
  EXPECT_EQ(out.substr(0, 31), "4003 Could not write to file: /") << out;
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
