// Opening, header handling, modes and closing of the file object.
#include "engine/tiff/tiff.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/engine/tiff/tiff_test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tifftest::readFile;
using tifftest::tempPath;
using tifftest::TiffBuilder;
using tifftest::writeFile;

// Turns the outcome of an open into a value: the code and text of the TiffError, or 0 and an empty
// string on success. The caller passes its own file object so it can inspect the state left by the
// failure. Any other exception type passes through and fails the test.
std::pair<int32_t, std::string> openFailure(TiffImageFile& file, const std::string& path, const char* mode) {
  try {
    file.open(path.c_str(), mode);
  } catch (const TiffError& e) {
    return {e.code(), e.what()};
  }
  return {0, ""};
}

// The file object is local, so whatever it opened is released before the caller looks at the
// buffer again.
std::pair<int32_t, std::string> memoryFailure(std::vector<char>& buffer, const char* mode) {
  TiffImageFile file;
  try {
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), mode);
  } catch (const TiffError& e) {
    return {e.code(), e.what()};
  }
  return {0, ""};
}

// Runs the same bytes through a file and through memory. Length is checked first, then the
// byte-order mark, then the number 42 read in the order the mark declares. For example, M M 42 0
// reads as 0x2A00, which is 10752 and not 42.
TEST(TiffImageFileHeader, ErrorsNameTheFile) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Seven bytes is one short of the eight-byte header, and the empty entry covers a read that
  // returns nothing.
  const Case cases[] = {
      {{'I', 'I', 42, 0, 0, 0, 0}, "Could not read TIFF header from file: "},
      {{}, "Could not read TIFF header from file: "},
      {{'I', 'I', 43, 0, 0, 0, 0, 0}, "Not a TIFF file: "},
      {{'M', 'M', 42, 0, 0, 0, 0, 0}, "Not a TIFF file: "},  // 42 in the wrong byte order
      {{'M', 'M', 0, 43, 0, 0, 0, 8}, "Not a TIFF file: "},
      {{'M', 'M', 0, 42, 0, 0}, "Could not read TIFF header from file: "},
      {{'X', 'Y', 42, 0, 0, 0, 0, 0}, "Tiff magic number not found: "},
  };
  const std::string path = tempPath("tiff_file_test", "header.tif");
  for (const Case& c : cases) {
    writeFile(path, c.bytes);
    TiffImageFile file;
    // Each message ends in a colon and a space so the path can follow directly; a memory structure
    // has no name, so below the text stops there.
    EXPECT_EQ(openFailure(file, path, "r"), std::make_pair(5001, c.message + path));
    EXPECT_EQ(file.io(), nullptr);  // a failed open leaves the object closed
    EXPECT_EQ(file.directory(0), nullptr);

    std::vector<char> buffer(c.bytes.begin(), c.bytes.end());
    const auto memory = memoryFailure(buffer, "r");
    if (c.bytes.size() < 8) {
      EXPECT_EQ(memory.first, 4002);  // the memory handle refuses the short read itself
    } else {
      EXPECT_EQ(memory, std::make_pair(5001, std::string(c.message)));
    }
  }
  std::remove(path.c_str());
  TiffImageFile file;
  // The file has just been removed, so this failure comes from the open itself with code 4001, not
  // from the header check with 5001.
  EXPECT_EQ(openFailure(file, path, "r"), std::make_pair(4001, "Could not open file: " + path));
  EXPECT_EQ(openFailure(file, path, "q").first, 4001);
}

TEST(TiffImageFileHeader, ByteOrderOfTheStructure) {
  for (const bool big : {false, true}) {
    TiffBuilder b(big, 0);
    // The directory is built first because its offset is known only afterwards; setFirstIfd then
    // stores it in the header.
    const auto ifd = b.ifd({b.shorts(700, {1})});
    b.setFirstIfd(ifd.offset);
    std::vector<char> buffer = b.buffer();
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
    EXPECT_EQ(file.io()->isBigEndian(), big);
    // Swapping is needed exactly for big-endian data because the host is little-endian.
    EXPECT_EQ(file.io()->needsSwap(), big);
    EXPECT_EQ(file.header().magic, 42);
    EXPECT_EQ(file.header().firstDirectoryOffset, ifd.offset);
    // Both bytes of the mark are equal, so 0x4D4D and 0x4949 read the same with or without a swap,
    // and the mark can be read before the order is known.
    EXPECT_EQ(file.header().byteOrder, big ? 0x4D4D : 0x4949);
    ASSERT_NE(file.directory(0), nullptr);
    EXPECT_EQ(file.directory(0)->offset(), ifd.offset);
  }
  // With a first directory offset of 0 the header is valid but has no directory, so the open
  // succeeds and directory(0) is null.
  std::vector<char> empty = TiffBuilder(true, 0).buffer();
  TiffImageFile file;
  file.openMemory(empty.data(), 8, "r");
  EXPECT_EQ(file.directory(0), nullptr);
}

// Compares the whole flag word, so an unexpected extra bit fails as well as a missing one. Letters
// apply from left to right and the later one wins: in "rcC" the c clears SplitStrips and the C
// sets it again, and in "rLB" the B undoes the L.
TEST(TiffImageFileModes, StateFlagsFromModeLetters) {
  std::vector<char> buffer = TiffBuilder(false, 0).buffer();
  struct Case {
    const char* mode;
    uint32_t flags;
  };
  const uint32_t msb = TiffIO::FillOrderMsbToLsb;
  const uint32_t read = msb | TiffIO::SplitStrips | TiffIO::OwnRawBuffer;
  const Case cases[] = {
      {"r", read},
      {"rc", read & ~TiffIO::SplitStrips},
      {"rcC", read},
      {"rL", (read & ~msb) | TiffIO::FillOrderLsbToMsb},
      {"rLB", read},
      {"rLH", read},
      {"rM", read},  // every M becomes m on memory
      {"rb", read},  // b needs create
      {"w", msb},
      {"wc", msb},   // C and c act on read-only structures only
      {"wb", msb | TiffIO::SwapBytes},
      {"wl", msb},   // the host is little-endian
  };
  for (const Case& c : cases) {
    // Write modes put a header into the buffer, so each case gets its own copy.
    std::vector<char> copy = buffer;
    copy.resize(64);
    TiffImageFile file;
    file.openMemory(copy.data(), static_cast<int32_t>(copy.size()), c.mode);
    EXPECT_EQ(file.io()->flags(), c.flags) << c.mode;
  }
  const std::string path = tempPath("tiff_file_test", "flags.tif");
  writeFile(path, {'I', 'I', 42, 0, 0, 0, 0, 0});
  TiffImageFile file;
  file.open(path.c_str(), "rM");
  // A real file keeps the M request, unlike memory, where the same letters leave MapRequested
  // unset.
  EXPECT_EQ(file.io()->flags(), read | TiffIO::MapRequested);
  EXPECT_EQ(file.fileName(), path);
  file.close();
  std::remove(path.c_str());
}

// The message quotes the first letter, plus a following "+", so "ab" is reported as "a".
TEST(TiffImageFileModes, MemoryRefusesUpdatingModes) {
  std::vector<char> buffer = TiffBuilder(false, 0).buffer();
  const struct {
    const char* mode;
    const char* text;
  } refused[] = {{"r+", "Invalid file mode: r+"},
                 {"a", "Invalid file mode: a"},
                 {"ab", "Invalid file mode: a"}};
  for (const auto& c : refused) {
    const auto failed = memoryFailure(buffer, c.mode);
    EXPECT_EQ(failed.first, 4001) << c.mode;
    EXPECT_EQ(failed.second, c.text) << c.mode;
  }
  // The mark is still in place after the refusals.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "II");
  TiffImageFile file;
  EXPECT_THROW(file.openMemory(nullptr, 16, "r"), TiffError);
  EXPECT_THROW(file.openMemory(buffer.data(), -1, "r"), TiffError);
}

TEST(TiffImageFileWriting, NewMemoryStructureHeader) {
  std::vector<char> tiny(4);
  // Four bytes cannot hold the eight-byte header, so the open fails with the memory handle's write
  // error.
  EXPECT_EQ(memoryFailure(tiny, "w").first, 4003);

  for (const bool big : {false, true}) {
    // The filler makes a write beyond the header visible: byte 8 must still be 'x' after the
    // close.
    std::vector<char> buffer(1024, 'x');
    TiffImageFile file;
    file.openMemory(buffer.data(), 1024, big ? "wb" : "w");
    EXPECT_EQ(file.directory(0), nullptr);
    // A new structure starts without directories; the first one appended becomes directory(0), and
    // the next takes index 1.
    TiffDirectory* d = file.appendDirectory();
    EXPECT_EQ(d, file.directory(0));
    EXPECT_EQ(d->parentTag(), 0);
    EXPECT_EQ(d->index(), 0);
    EXPECT_EQ(file.appendDirectory()->index(), 1);
    int32_t size = -1;
    file.close(&size);
    // The two appended directories were never written, so the size covers the header alone and its
    // directory offset stays 0.
    EXPECT_EQ(size, 8);
    const unsigned char want[2][8] = {{0x49, 0x49, 0x2A, 0, 0, 0, 0, 0}, {0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 0}};
    EXPECT_EQ(std::memcmp(buffer.data(), want[big], 8), 0);
    EXPECT_EQ(buffer[8], 'x');
    EXPECT_EQ(file.io(), nullptr);
    EXPECT_EQ(file.directory(0), nullptr);
    file.close(&size);  // nothing left to do
  }
}

// One file object goes through repeated open and close cycles, so state left over from an earlier
// mode would show up in a later one.
TEST(TiffImageFileWriting, FileModes) {
  const std::string path = tempPath("tiff_file_test", "modes.tif");
  std::remove(path.c_str());
  TiffImageFile file;
  file.open(path.c_str(), "wb");
  int32_t size = 0;
  file.close(&size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(readFile(path), (std::vector<uint8_t>{0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 0}));
  file.open(path.c_str(), "r");
  EXPECT_TRUE(file.io()->isBigEndian());
  EXPECT_EQ(file.directory(0), nullptr);
  file.close();

  // "r+" on a file too short for a header starts a new structure.
  writeFile(path, {'I', 'I', 42});
  file.open(path.c_str(), "r+");
  file.close();
  EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}));

  // "r+" and "a" on a structure read its directories; a bad mark still fails.
  TiffBuilder b(false, 8);
  b.ifd({b.shorts(700, {4})});
  writeFile(path, b.data());
  for (const char* mode : {"r+", "a", "ab"}) {
    file.open(path.c_str(), mode);
    ASSERT_NE(file.directory(0), nullptr) << mode;
    EXPECT_FALSE(file.io()->needsSwap()) << mode;
    EXPECT_TRUE(file.directory(0)->hasTag(700)) << mode;
    file.close();
  }
  writeFile(path, {'X', 'Y', 42, 0, 0, 0, 0, 0});
  // The object is closed again after this failure, which is why the next open needs no close
  // before it.
  EXPECT_EQ(openFailure(file, path, "r+").first, 5001);

  std::remove(path.c_str());
  file.open(path.c_str(), "a");  // a missing file is created
  file.close();
  EXPECT_EQ(readFile(path).size(), 8u);
  std::remove(path.c_str());
}

// Compares the buffer with a copy taken beforehand, after closing with a null size pointer, with a
// size pointer and through the destructor.
TEST(TiffImageFileReading, ReadOnlyCloseWritesNothing) {
  TiffBuilder b(false, 8);
  b.ifd({b.shorts(700, {4}), b.ascii(305, "tool")});
  std::vector<char> buffer = b.buffer();
  const std::vector<char> before = buffer;
  {
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
    ASSERT_NE(file.directory(0), nullptr);
    file.close(nullptr);
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
    int32_t size = 0;
    file.close(&size);
    // For a read-only structure the reported size is the full buffer length, not a count of bytes
    // written.
    EXPECT_EQ(size, static_cast<int32_t>(buffer.size()));
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), "r");
  }  // the destructor releases what is open
  EXPECT_EQ(buffer, before);
}

}  // namespace
