/*
 * Exercises the byte-level layer under the TIFF structure code: mode parsing, reads, writes and
 * seeks, byte swapping and the error type. A TiffIO works either on a caller's buffer or on a file
 * opened from a path, and a handle behind it does the transfers. The two kinds differ at the
 * limits: memory transfers are refused whole, with 4002 for reads and 4003 for writes, while a
 * file read may return fewer bytes than asked. Bad modes and failed opens carry 4001. Position and
 * written end live in the handle, so the order of seeks, reads and writes within a test matters.
 */
#include "engine/tiff/tiff_error.h"
#include "engine/tiff/tiff_file_io.h"
#include "engine/tiff/tiff_io.h"
#include "engine/tiff/tiff_memory_io.h"
#include "tests/engine/tiff/tiff_test_files.h"
#include "tests/support/test_child.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Accepts any callable and returns 0 when it throws nothing; exceptions other than TiffError
// escape to the test.
int32_t errorCode(auto&& f) {
  try {
    f();
  } catch (const TiffError& e) {
    return e.code();
  }
  return 0;
}

using tifftest::tempPath;
using tifftest::writeFile;

TEST(TiffFileMode, AccessLettersAndRefusals) {
  EXPECT_EQ(TiffIO::parseFileMode("r"), O_RDONLY);
  // A b after the first letter does not change the access bits; a + does.
  EXPECT_EQ(TiffIO::parseFileMode("rb"), O_RDONLY);
  EXPECT_EQ(TiffIO::parseFileMode("r+"), O_RDWR);
  EXPECT_EQ(TiffIO::parseFileMode("a"), O_RDWR | O_CREAT);
  EXPECT_EQ(TiffIO::parseFileMode("w"), O_RDWR | O_CREAT | O_TRUNC);
  EXPECT_TRUE(TiffIO::isReadOnly(O_RDONLY));
  EXPECT_TRUE(TiffIO::writes(O_RDWR));
  // O_RDONLY is 0 on Linux, so read-only access cannot be detected by testing for a bit.
  EXPECT_FALSE(TiffIO::writes(O_RDONLY));

  for (const char* bad : {"x", "", "+r"}) {
    try {
      TiffIO::parseFileMode(bad);
      ADD_FAILURE() << bad;
    } catch (const TiffError& e) {
      EXPECT_EQ(e.code(), 4001);
      // Only the first character is quoted, so "+r" is reported as "+". The empty mode takes zero
      // characters, which keeps the terminating null out of the expected text.
      EXPECT_EQ(std::string(e.what()), "Invalid file mode: " + std::string(bad, bad[0] ? 1 : 0));
    }
  }
  EXPECT_EQ(errorCode([] { TiffIO::parseFileMode(nullptr); }), 4001);
}

TEST(TiffMemoryIO, WritesUpToCapacityAndRefusesBeyond) {
  char buffer[8] = {};
  TiffIO io(buffer, 8, TiffIO::parseFileMode("w"));
  auto* memory = static_cast<TiffMemoryIO*>(io.handle());
  const char data[9] = "abcdefgh";
  // Offset 0 plus 8 bytes ends exactly at the capacity, which is still allowed; one more byte
  // would end at 9 and throws.
  EXPECT_EQ(io.write(data, 8), 8);
  EXPECT_EQ(memory->end(), 8);
  EXPECT_EQ(io.size(), 8);
  try {
    io.write("z", 1);
    FAIL();
  } catch (const TiffError& e) {
    EXPECT_EQ(e.code(), 4003);
    EXPECT_STREQ(e.what(),
                 "TiffMemoryIO::write - can't write beyond image buffer, current offset: 8, size: 1, buffer size: 8");
  }
  // A refused write moves neither the position nor the written end.
  EXPECT_EQ(memory->position(), 8);
  EXPECT_EQ(memory->end(), 8);
  EXPECT_EQ(std::memcmp(buffer, "abcdefgh", 8), 0);
}

TEST(TiffMemoryIO, ReadsAndSeeks) {
  char buffer[16];
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<char>(i);
  TiffIO io(buffer, 16, TiffIO::parseFileMode("r"));
  EXPECT_EQ(io.size(), 16);  // read-only: the capacity
  EXPECT_EQ(io.seek(0, 2), 0);  // the end: nothing written yet
  EXPECT_EQ(io.seek(12, 0), 12);
  char out[4] = {};
  EXPECT_EQ(io.read(out, 4), 4);  // ends exactly at the capacity
  EXPECT_EQ(out[3], 15);
  // The read above left the position at 16, and 16 - 6 gives 10.
  EXPECT_EQ(io.seek(-6, 1), 10);
  EXPECT_EQ(io.read(out, 2), 2);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(io.read(out, 0), 0);

  EXPECT_EQ(io.seek(100, 0), 100);  // seeking past the capacity succeeds...
  try {
    io.read(out, 1);  // ...and the next read fails
    FAIL();
  } catch (const TiffError& e) {
    EXPECT_EQ(e.code(), 4002);
    EXPECT_STREQ(e.what(),
                 "TiffMemoryIO::read - can't read beyond image buffer, current offset: 100, size: 1, buffer size: 16");
  }
}

// Positions and sizes whose sum wraps in 32 bits, and negative ones, are
// refused before any byte moves.
TEST(TiffMemoryIO, RefusesWrappingAndNegativeTransfers) {
  std::vector<char> buffer(64, 'q');
  TiffIO io(buffer.data(), 64, TiffIO::parseFileMode("w"));
  char out[64];
  struct Case {
    int64_t position;
    int32_t n;
  };
  // The first sum, 0x80000010, turns negative in 32 bits. 0xFFFFFFF8 + 16 keeps only 8 in its low
  // 32 bits and would look valid, and INT64_MAX + 1 overflows even 64 bits. The last entry starts
  // right at the capacity.
  const Case cases[] = {{0x7FFFFFF0, 0x20}, {-8, 4}, {8, -1}, {0xFFFFFFF8ll, 16}, {INT64_MAX, 1}, {64, 1}};
  for (const Case& c : cases) {
    // A seek accepts any position; the range check belongs to the transfer that follows.
    io.seek(c.position, 0);
    EXPECT_EQ(errorCode([&] { io.read(out, c.n); }), 4002) << c.position << " " << c.n;
    EXPECT_EQ(errorCode([&] { io.write(out, c.n); }), 4003) << c.position << " " << c.n;
  }
  io.seek(INT64_MAX, 0);
  // INT64_MAX plus 10 wraps to INT64_MIN + 9, a negative position.
  io.seek(10, 1);  // wraps without undefined arithmetic; still refused afterwards
  EXPECT_EQ(errorCode([&] { io.read(out, 1); }), 4002);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, 'q'));
}

// When writing, the size is the end of the written data, gaps included: 2 bytes at offset 10 give
// 12. When reading, it is the capacity.
TEST(TiffMemoryIO, SizeFollowsAccess) {
  char buffer[32] = {};
  TiffIO writing(buffer, 32, TiffIO::parseFileMode("w"));
  EXPECT_EQ(writing.size(), 0);
  writing.seek(10, 0);
  writing.write("ab", 2);
  EXPECT_EQ(writing.size(), 12);
  EXPECT_EQ(writing.seek(0, 2), 12);
  TiffIO reading(buffer, 32, TiffIO::parseFileMode("r"));
  EXPECT_EQ(reading.size(), 32);
}

TEST(TiffFileIO, ReadsWritesAndClosesOnce) {
  const std::string path = tempPath("tiff_io_test", "plain");
  writeFile(path, {1, 2, 3, 4, 5});
  std::unique_ptr<TiffIO> io = TiffIO::open(path.c_str(), "r");
  EXPECT_EQ(io->fileName(), path);
  EXPECT_EQ(io->size(), 5);
  // The number is kept so the test can ask the system about it after the handle has forgotten it.
  const int fd = io->descriptor();
  ASSERT_GE(fd, 0);
  // With close-on-exec set, programs started by this process do not inherit the descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char out[8] = {};
  EXPECT_EQ(io->seek(2, 0), 2);
  EXPECT_EQ(io->read(out, 8), 3);  // fewer at the end of the file
  EXPECT_EQ(out[2], 5);
  // A negative count returns -1 here, whereas the memory handle throws.
  EXPECT_EQ(io->read(out, -1), -1);

  io->handle()->close();
  EXPECT_EQ(io->descriptor(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  // A second close must not reach the system, which may already have given the same number to
  // another file.
  io->handle()->close();  // nothing left to close
  io->closeHandle();
  EXPECT_EQ(io->handle(), nullptr);
  io.reset();
  std::remove(path.c_str());

  try {
    TiffIO::open((path + ".missing").c_str(), "r");
    FAIL();
  } catch (const TiffError& e) {
    EXPECT_EQ(e.code(), 4001);
    EXPECT_EQ(std::string(e.what()), "Could not open file: " + path + ".missing");
  }
}

TEST(TiffFileIO, WriteModesCreateAndTruncate) {
  const std::string path = tempPath("tiff_io_test", "modes");
  std::remove(path.c_str());
  // "r+" does not create a missing file, while "a" below does.
  EXPECT_EQ(errorCode([&] { TiffIO::open(path.c_str(), "r+"); }), 4001);
  {
    std::unique_ptr<TiffIO> io = TiffIO::open(path.c_str(), "a");
    EXPECT_EQ(io->write("hello", 5), 5);
  }
  {
    std::unique_ptr<TiffIO> io = TiffIO::open(path.c_str(), "r+");
    EXPECT_EQ(io->size(), 5);
    // Writing one byte at offset 8 makes the size 9; the system fills the gap at offsets 5 to 7
    // with zeros.
    io->seek(8, 0);  // beyond the end: the write extends the file
    EXPECT_EQ(io->write("x", 1), 1);
    EXPECT_EQ(io->size(), 9);
  }
  {
    std::unique_ptr<TiffIO> io = TiffIO::open(path.c_str(), "w");
    EXPECT_EQ(io->size(), 0);
  }
  std::remove(path.c_str());
}

// With standard input closed the system hands out descriptor 0, which is a
// descriptor like any other.
VV_TEST_CHILD(descriptorZero) {
  const std::string path = tempPath("tiff_io_test", "zero");
  writeFile(path, {7, 8, 9});
  ::close(0);
  // The system gives out the lowest free number, which is 0 now that standard input is closed.
  std::unique_ptr<TiffIO> io = TiffIO::open(path.c_str(), "r");
  // On POSIX systems an open file stays readable after its name is removed, so the early returns
  // below leave nothing behind.
  std::remove(path.c_str());
  if (io->descriptor() != 0) return 2;
  char out[3] = {};
  if (io->read(out, 3) != 3 || out[2] != 9) return 3;
  io.reset();
  if (::fcntl(0, F_GETFD) != -1) return 4;  // closed with the I/O object
  std::printf("ok");
  return 0;
}

// Runs in a child process so the test runner keeps its own standard input. Exit codes 2, 3 and 4
// tell which step failed.
TEST(TiffFileIO, DescriptorZeroIsUsedAndClosed) {
  int exitCode = -1;
  EXPECT_EQ(vvtest::runChild("descriptorZero", &exitCode), "ok");
  EXPECT_EQ(exitCode, 0);
}

TEST(TiffByteOrder, SwapFunctions) {
  unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  swapBytes64Array(reinterpret_cast<double*>(eight), 1);
  const unsigned char reversed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(eight, reversed, 8), 0);

  uint16_t a16[3] = {0x0102, 0x0304, 0x0506};
  // The count covers two of the three elements, so the third must stay as it was.
  swapBytes16Array(a16, 2);
  EXPECT_EQ(a16[0], 0x0201);
  EXPECT_EQ(a16[1], 0x0403);
  EXPECT_EQ(a16[2], 0x0506);
  uint32_t a32[2] = {0x01020304, 0xA0B0C0D0};
  swapBytes32Array(a32, 2);
  EXPECT_EQ(a32[0], 0x04030201u);
  EXPECT_EQ(a32[1], 0xD0C0B0A0u);
  // A negative count does nothing, so the values swapped above remain.
  swapBytes32Array(a32, -3);
  EXPECT_EQ(a32[0], 0x04030201u);

  char buffer[4] = {};
  TiffIO io(buffer, 4, TiffIO::parseFileMode("r"));
  uint16_t v16 = 0x1234;
  uint32_t v32 = 0x12345678;
  double d = 1.0;
  io.swap16IfNeeded(&v16);
  io.swap32IfNeeded(&v32);
  io.swap64ArrayIfNeeded(&d, 1);
  EXPECT_EQ(v16, 0x1234);
  EXPECT_EQ(v32, 0x12345678u);
  EXPECT_EQ(d, 1.0);
  // flags() returns a reference, so swapping can be switched on after construction; until then the
  // IfNeeded calls leave values alone.
  io.flags() |= TiffIO::SwapBytes;
  EXPECT_TRUE(io.needsSwap());
  io.swap16IfNeeded(&v16);
  io.swap32IfNeeded(&v32);
  io.swap64ArrayIfNeeded(&d, 1);
  EXPECT_EQ(v16, 0x3412);
  EXPECT_EQ(v32, 0x78563412u);
  // The reversed bytes of 1.0 form a tiny nonzero number, not a NaN, so the comparison is
  // meaningful, and a second swap restores 1.0.
  EXPECT_NE(d, 1.0);
  io.swap64ArrayIfNeeded(&d, 1);
  EXPECT_EQ(d, 1.0);
}

TEST(TiffErrorTest, CarriesCodeAndWholeMessage) {
  const TiffError e(3003, std::string("Tag 257 not found."), "extra", 7);
  EXPECT_EQ(e.code(), 3003);
  EXPECT_EQ(e.subCode(), 7);
  EXPECT_EQ(e.extraText(), "extra");
  EXPECT_STREQ(e.what(), "Tag 257 not found.");
  EXPECT_STREQ(e.messageText(), "Tag 257 not found.");
  // Reading through the base class shows that a handler for std::exception gets the same text.
  const std::exception& base = e;
  EXPECT_STREQ(base.what(), "Tag 257 not found.");

  // The 700-character name makes a 727-character message, which would expose a cut at a smaller
  // fixed buffer.
  const std::string longName(700, 'p');
  const TiffError c(4002, formatTiffMessage("%s: Read error at scanline %lu", longName.c_str(), 12ul));
  EXPECT_EQ(std::string(c.what()), longName + ": Read error at scanline 12");
  EXPECT_EQ(c.subCode(), 0);
  EXPECT_EQ(c.extraText(), "");
}

}  // namespace
