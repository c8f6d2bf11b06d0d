/*
 * Exercises in-memory files, file replacement on disk, owned byte blocks, byte swapping and text
 * conversion, down to exact bytes, positions and error codes. TestAllocator stands behind most
 * MemFile objects here, so a test can see buffer sizes and leaks. Tests that touch the disk work
 * inside a TempFolder, whose listing reveals leftover temporaries. The file size limit would hold
 * for the whole process, so it is set in a child that reports back through its printed output.
 */
#include "engine/runtime/mem_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <atomic>

#include "engine/runtime/allocator.h"
#include "engine/runtime/byte_blob.h"
#include "engine/runtime/byte_order.h"
#include "engine/runtime/file_replacement.h"
#include "engine/runtime/hash.h"
#include "engine/runtime/text_conversion.h"
#include "tests/support/test_child.h"
#include "tests/support/write_limit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out buffers filled with 0xAB (so stale bytes show) and counts them.
class TestAllocator final : public BaseAllocator {
 public:
  // lastSize and lastCode describe the newest request only, while live counts the buffers still
  // out and is back at 0 once each has been returned through free.
  void* allocate(int64_t size, uint32_t code) override {
    lastSize = size;
    lastCode = code;
    ++live;
    void* p = std::malloc(static_cast<size_t>(size));
    std::memset(p, 0xAB, static_cast<size_t>(size));
    return p;
  }
  void free(void* block) override {
    --live;
    std::free(block);
  }
  int64_t lastSize = 0;
  uint32_t lastCode = 0;
  int live = 0;
};

Bytes contents(const MemFile& f) { return Bytes(f.data, f.data + f.size()); }

// 29 is odd, so the bytes, taken modulo 256, repeat only after 256 steps, and shifted or swapped
// data shows up. With seed 1 they start 1, 30, 59.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b;
  b.reserve(n);
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(seed + i * 29));
  return b;
}

// A fresh folder for file tests, removed with its contents afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/vv_memfile_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char* name) const { return path + "/" + name; }
  // Names come in the order readdir yields them, which is not sorted; with more than one entry,
  // compare the count only.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string path;
};

// ASSERT_NE needs a void function and returns from this helper only; the calling test goes on
// after such a failure.
void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists.
std::string readFile(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// ---- MemFile ------------------------------------------------------------------

TEST(MemFileTest, CapacityFollowsTheGrowthSeries) {
  TestAllocator alloc;
  {
    MemFile f(&alloc);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.capacity, 0);
    const Bytes first = pattern(20);
    f.write(first.data(), 20);
    // Capacities run 16, 48, 112, 240, 496, each twice the last plus 16. 20 bytes need 48; 120
    // bytes exceed 112 and take 240.
    EXPECT_EQ(f.capacity, 48);
    EXPECT_EQ(alloc.lastCode, 0x546DF022u);
    const Bytes more = pattern(100, 7);
    f.write(more.data(), 100);
    EXPECT_EQ(f.capacity, 240);
    EXPECT_EQ(alloc.lastSize, 240);
    EXPECT_EQ(alloc.live, 1);  // the old buffer went back
    Bytes both = first;
    both.insert(both.end(), more.begin(), more.end());
    EXPECT_EQ(contents(f), both);
    f.reserve(240);
    EXPECT_EQ(f.capacity, 240);
    f.reserve(241);
    EXPECT_EQ(f.capacity, 496);
  }
  EXPECT_EQ(alloc.live, 0);

  // 256 KiB is 262144, just above the step 262128, so the next one, 524272, is taken. A request
  // for 0 allocates nothing.
  const struct {
    int64_t ask, capacity;
  } initial[] = {{0, 0}, {1, 16}, {16, 16}, {17, 48}, {256 * 1024, 524272}};
  for (const auto& c : initial) {
    MemFile f(c.ask, &alloc);
    EXPECT_EQ(f.capacity, c.capacity) << "initial " << c.ask;
    EXPECT_EQ(f.size(), 0);
  }
}

TEST(MemFileTest, SeekMovesAndTruncates) {
  TestAllocator alloc;
  MemFile f(&alloc);
  const Bytes body = pattern(100);
  f.write(body.data(), 100);
  // Without truncation a seek back only moves the position, so the 5 bytes overwrite the start and
  // the size stays 100. A negative target is held at 0, and true as the second argument cuts the
  // content off at the target.
  f.seek(0, false);
  f.write("12345", 5);
  EXPECT_EQ(f.size(), 100);
  EXPECT_EQ(f.position, 5);
  f.seek(-7, false);
  EXPECT_EQ(f.position, 0);
  f.seek(0, true);
  EXPECT_EQ(f.size(), 0);

  // Seeking past the end extends the content with zero bytes, never stale ones.
  f.seek(300, false);
  // The old buffer held the pattern and a new one arrives full of 0xAB, so zeros here must have
  // been written by the seek.
  EXPECT_EQ(f.size(), 300);
  EXPECT_GE(f.capacity, 300);
  EXPECT_EQ(contents(f), Bytes(300, 0));
}

TEST(MemFileTest, ShortReadsFailAndKeepThePosition) {
  TestAllocator alloc;
  MemFile f(&alloc);
  const Bytes body = pattern(100);
  f.write(body.data(), 100);
  // Two bytes are left, so a request for 4 fails as a whole, and the position stays put for the
  // smaller read that follows.
  f.seek(98, false);
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(f.read(out, 4));
  EXPECT_EQ(f.position, 98);
  EXPECT_FALSE(f.readScrambled(out, 4, 0x5A));
  EXPECT_EQ(f.position, 98);
  EXPECT_EQ(out[0], 9);  // destination untouched
  EXPECT_TRUE(f.read(out, 2));
  EXPECT_EQ(f.position, 100);
  EXPECT_TRUE(f.read(out, 0));

  MemFile empty(&alloc);
  EXPECT_TRUE(empty.read(out, 0));
  EXPECT_FALSE(empty.read(out, 1));
}

TEST(MemFileTest, ChecksumCatchesAnyChangedByte) {
  TestAllocator alloc;
  MemFile f(&alloc);
  const Bytes body = pattern(37);
  f.write(body.data(), 37);
  f.writeChecksum();
  ASSERT_EQ(f.size(), 41);
  const uint32_t h = hashMemory(body.data(), 37);
  EXPECT_EQ(Bytes(f.data + 37, f.data + 41),
            (Bytes{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)}));

  // verifyChecksum has to start where the checksum begins: it hashes what lies before the
  // position, compares the next 4 bytes, low byte first, and steps over them on success.
  f.seek(37, false);
  EXPECT_TRUE(f.verifyChecksum());
  EXPECT_EQ(f.position, 41);
  for (int i = 0; i < 41; ++i) {  // content and checksum bytes alike
    // The second XOR with the same bit restores the byte, so each round tests one changed byte
    // alone.
    f.data[i] ^= 0x10;
    f.seek(37, false);
    EXPECT_FALSE(f.verifyChecksum()) << "byte " << i;
    f.data[i] ^= 0x10;
  }
  f.seek(39, false);  // fewer than 4 bytes follow
  EXPECT_FALSE(f.verifyChecksum());
  EXPECT_EQ(f.position, 39);

  MemFile none(&alloc);
  none.writeChecksum();  // no buffer: nothing written
  EXPECT_EQ(none.size(), 0);
  EXPECT_FALSE(none.verifyChecksum());
  MemFile tiny(&alloc);
  tiny.write("abc", 3);
  tiny.seek(0, false);
  EXPECT_FALSE(tiny.verifyChecksum());
}

TEST(MemFileTest, ScrambledBlocksRoundTrip) {
  TestAllocator alloc;
  const uint8_t keys[] = {0, 1, 0x5A, 0x80, 0xFF};
  for (uint8_t key : keys) {
    MemFile f(&alloc);
    std::vector<Bytes> blocks;
    // Blocks of 0 to 9 bytes are stored back to back without their lengths, so the reader has to
    // ask for the same sizes in the same order. Key 0 leaves the bytes as they are; with another
    // key the first byte is XORed with it and so must differ.
    for (size_t n = 0; n <= 9; ++n) {
      blocks.push_back(pattern(n, static_cast<uint8_t>(n * 13)));
      const int64_t at = f.position;
      f.writeScrambled(blocks.back().data(), static_cast<int64_t>(n), key);
      ASSERT_EQ(f.position, at + static_cast<int64_t>(n));
      const Bytes stored(f.data + at, f.data + at + n);
      if (key == 0) {
        EXPECT_EQ(stored, blocks.back());
      } else if (n > 0) {
        EXPECT_NE(stored, blocks.back()) << "key " << int(key) << " n " << n;
      }
    }
    f.seek(0, false);
    for (size_t n = 0; n <= 9; ++n) {
      Bytes back(n + 1, 0xEE);
      ASSERT_TRUE(f.readScrambled(back.data(), static_cast<int64_t>(n), key));
      EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(n)), blocks[n]);
      EXPECT_EQ(back[n], 0xEE);
    }
    EXPECT_EQ(f.position, f.size());
  }
}

TEST(MemFileTest, ScrambledFormatIsFixed) {
  // key 0x5A, plain 01 02 03:
  //   c0 = 0x01 ^ 0x5A = 0x5B; c1 = (0x02 ^ 0x5A) + 0x5B = 0x58 + 0x5B = 0xB3;
  //   s = 5 * 0x5A + 0x01 + 0x02 + 1 = 454 = 0xC6 (mod 256); c2 = 0x03 ^ 0xC6 = 0xC5.
  // Each block starts afresh from the key, so a second identical block is
  // stored identically.
  TestAllocator alloc;
  MemFile f(&alloc);
  const uint8_t plain[3] = {0x01, 0x02, 0x03};
  f.writeScrambled(plain, 3, 0x5A);
  f.writeScrambled(plain, 3, 0x5A);
  // A round trip would still pass if writing and reading changed together; only fixed bytes show
  // such a change.
  EXPECT_EQ(contents(f), (Bytes{0x5B, 0xB3, 0xC5, 0x5B, 0xB3, 0xC5}));
}

TEST(MemFileTest, ReadStringCases) {
  TestAllocator alloc;
  // position counts the bytes consumed, the zero included. In the fourth case 3 bytes are taken,
  // but the last place in the buffer goes to the terminator, so the text is ab, the position is 3
  // and the call fails.
  const struct {
    std::string content;
    int64_t capacity;
    bool ok;
    const char* text;
    int64_t position;
  } cases[] = {
      {std::string("abc\0def\0", 8), 10, true, "abc", 4},
      {std::string("ab\0", 3), 3, true, "ab", 3},        // the zero fills the buffer exactly
      {"abc", 10, false, "abc", 3},                      // content ends first
      {std::string("abcdef\0", 7), 3, false, "ab", 3},   // no zero within capacity
      {"", 4, false, "", 0},
  };
  for (const auto& c : cases) {
    MemFile f(&alloc);
    f.write(c.content.data(), static_cast<int64_t>(c.content.size()));
    f.seek(0, false);
    char buf[16];
    // Filled with X, the buffer holds no zero of its own, so EXPECT_STREQ also proves that a
    // terminator was written, even when the read failed.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(f.readString(buf, c.capacity), c.ok) << c.content;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(f.position, c.position);
  }
  MemFile two(&alloc);
  two.write("one\0two\0", 8);
  two.seek(0, false);
  char buf[8];
  ASSERT_TRUE(two.readString(buf, 8));
  ASSERT_TRUE(two.readString(buf, 8));
  EXPECT_STREQ(buf, "two");
}

TEST(MemFileTest, SavesAndLoadsWholeFiles) {
  TempFolder dir;
  TestAllocator alloc;
  const std::string path = dir.file("preset.vfp");
  writeFile(path, "an older preset");
  // chmod ignores the umask, and 0640 differs from the usual 0644 and 0600, so the mode of a newly
  // created file would stand out.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  MemFile out(&alloc);
  const Bytes body = pattern(5000);
  out.write(body.data(), 5000);
  EXPECT_EQ(out.saveToFile(path.c_str()), 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"preset.vfp"});  // no temporary left
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions

  MemFile in(&alloc);
  in.write("previous", 8);
  ASSERT_TRUE(in.loadFromFile(path.c_str()));
  EXPECT_EQ(in.position, 0);
  EXPECT_EQ(contents(in), body);

  MemFile nothing(&alloc);  // no buffer: an empty file
  EXPECT_EQ(nothing.saveToFile(path.c_str()), 0);
  EXPECT_EQ(readFile(path), "");
  // readFile returns an empty text for an absent file too; this load proves that the file is
  // there.
  ASSERT_TRUE(in.loadFromFile(path.c_str()));
  EXPECT_EQ(in.size(), 0);
}

TEST(MemFileTest, FailedSaveKeepsTheOldFile) {
  TempFolder dir;
  TestAllocator alloc;
  MemFile f(&alloc);
  f.write("new content", 11);

  // The folder is missing, or is a file: cannot create; errno says why.
  EXPECT_EQ(f.saveToFile(dir.file("missing/p.dnp").c_str()), 1);
  EXPECT_EQ(errno, ENOENT);
  const std::string plain = dir.file("plain");
  writeFile(plain, "old");
  EXPECT_EQ(f.saveToFile((plain + "/p.dnp").c_str()), 1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(readFile(plain), "old");

  // The target is a folder: the rename fails, the folder stays, the temporary
  // goes, and errno is the rename's reason, not the clean-up's.
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(f.saveToFile(folder.c_str()), 1);
  EXPECT_EQ(errno, EISDIR);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The two entries are plain and folder, so no temporary is left beside them.
  EXPECT_EQ(dir.entries().size(), 2u);
  EXPECT_EQ(f.saveToFile(""), 1);
  EXPECT_EQ(f.saveToFile(nullptr), 1);
}

// Saves 100,000 bytes over a small file while the process may not write
// files beyond 4096 bytes; prints the result code, whether the old file is
// intact and how many entries the folder holds.
VV_TEST_CHILD(saveUnderFileSizeLimit) {
  TempFolder dir;
  const std::string path = dir.file("profile.dnp");
  writeFile(path, "old profile");
  // The old file has to be written before the limit applies. Exit code 3 tells the parent that the
  // limit could not be set.
  if (!vvtest::limitFileWrites(4096)) return 3;
  TestAllocator alloc;
  MemFile f(&alloc);
  const Bytes body = pattern(100000);
  f.write(body.data(), 100000);
  int rc = f.saveToFile(path.c_str());
  // errno is taken at once, because readFile and entries below make calls that may overwrite it.
  const bool tooLarge = errno == EFBIG;
  std::printf("%d %s %zu %s", rc, readFile(path) == "old profile" ? "intact" : "damaged",
              dir.entries().size(), tooLarge ? "EFBIG" : "other reason");
  return 0;
}

TEST(MemFileTest, ShortWriteKeepsTheOldFile) {
  int exitCode = -1;
  std::string out = vvtest::runChild("saveUnderFileSizeLimit", &exitCode);
  ASSERT_EQ(exitCode, 0);
  // Result 2 means that writing failed, as against 1 for a file that could not be created or
  // renamed. The 1 here is the old file alone in the folder, so the partial temporary is gone.
  EXPECT_EQ(out, "2 intact 1 EFBIG");
}

// A replacement that its writer gave up on, or that was never committed,
// leaves the old file and no temporary; a committed one replaces a link
// itself, never the file it points to.
TEST(FileReplacementTest, OnlyACommittedReplacementChangesTheTarget) {
  TempFolder dir;
  const std::string path = dir.file("Settings.ini");
  writeFile(path, "old");
  {
    // The write itself succeeds; fail then marks the replacement as given up, so commit refuses
    // and error keeps the code passed in. The inner scope destroys the object before the folder is
    // examined.
    FileReplacement file(path);
    ASSERT_FALSE(file.failed());
    EXPECT_TRUE(file.write("new", 3));
    file.fail(ENOSPC);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), ENOSPC);
  }
  { FileReplacement abandoned(path); EXPECT_TRUE(abandoned.write("new", 3)); }
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(dir.entries().size(), 1u);

  const std::string elsewhere = dir.file("elsewhere");
  writeFile(elsewhere, "kept");
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  int error = 0;
  ASSERT_TRUE(replaceFile(link, "replaced", 8, &error)) << error;
  EXPECT_EQ(readFile(link), "replaced");
  // Reading through the link gives the new text either way; only this unchanged file shows that
  // the link was replaced and not followed.
  EXPECT_EQ(readFile(elsewhere), "kept");
  EXPECT_FALSE(replaceFile(dir.file("missing/x"), "x", 1, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(MemFileTest, LoadRefusesWhatItCannotTakeWhole) {
  TempFolder dir;
  TestAllocator alloc;
  MemFile f(&alloc);
  f.write("kept", 4);
  EXPECT_FALSE(f.loadFromFile(dir.file("absent").c_str()));
  EXPECT_FALSE(f.loadFromFile(dir.path.c_str()));  // a folder
  EXPECT_EQ(contents(f), (Bytes{'k', 'e', 'p', 't'}));

  // Sparse files just above and at the cap.
  const std::string big = dir.file("big");
  int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so the disk stays nearly empty. The load at
  // the cap, though, needs a buffer of the full size.
  ASSERT_EQ(ftruncate(fd, kMaxEngineFileBytes + 1), 0);
  EXPECT_FALSE(f.loadFromFile(big.c_str()));
  EXPECT_EQ(f.size(), 4);
  ASSERT_EQ(ftruncate(fd, kMaxEngineFileBytes), 0);
  close(fd);
  EXPECT_TRUE(f.loadFromFile(big.c_str()));
  EXPECT_EQ(f.size(), kMaxEngineFileBytes);

  // A pipe has no length.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::thread writer([&] {  // opening waits for the reader; nothing is written
    int w = open(fifo.c_str(), O_WRONLY);
    if (w >= 0) close(w);
  });
  // A blocking open of a fifo waits for the other end, so the load and the thread need each other:
  // if the load never opened it, join would wait forever.
  EXPECT_FALSE(f.loadFromFile(fifo.c_str()));
  writer.join();
}

TEST(MemFileTest, LoadThatRunsOutOfMemoryClosesTheFile) {
  struct ExhaustedAllocator final : BaseAllocator {
    void* allocate(int64_t, uint32_t) override { throw OutOfMemoryError(); }
    void free(void* block) override { std::free(block); }
  };
  const auto openDescriptors = [] {
    int count = 0;  // the listing's own among them, in every count
    if (DIR* listing = opendir("/proc/self/fd")) {
      while (readdir(listing)) ++count;
      closedir(listing);
    }
    return count;
  };
  TempFolder dir;
  const std::string path = dir.file("f");
  writeFile(path, "contents");
  ExhaustedAllocator alloc;
  // Construction without a size allocates nothing, so the exception can only come from the load.
  MemFile f(&alloc);
  const int before = openDescriptors();
  EXPECT_THROW(f.loadFromFile(path.c_str()), OutOfMemoryError);
  EXPECT_EQ(openDescriptors(), before);
}

// ---- ByteBlob, byte order, texts ---------------------------------------------

TEST(ByteBlobTest, OwnsCopiesOfItsBytes) {
  ByteBlob blob;
  EXPECT_EQ(blob.data, nullptr);
  blob.assign("abc", 0);
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.length, 0);
  blob.assign(nullptr, 5);
  EXPECT_EQ(blob.data, nullptr);

  char source[] = "exif block";
  blob.assign(source, 10);
  source[0] = 'X';
  ASSERT_EQ(blob.length, 10);
  EXPECT_EQ(std::memcmp(blob.data, "exif block", 10), 0);

  ByteBlob copy(blob);
  EXPECT_NE(copy.data, blob.data);
  blob.copyFrom(blob);  // self copy keeps the bytes
  // The source lies inside the buffer being replaced, so that buffer must stay alive until its
  // bytes 5 to 9 have been copied.
  blob.assign(blob.data + 5, 5);  // from its own buffer
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob.data), 5), "block");
  EXPECT_EQ(std::memcmp(copy.data, "exif block", 10), 0);
  blob = copy;
  EXPECT_EQ(blob.length, 10);

  blob.allocate(0);
  EXPECT_EQ(blob.data, nullptr);
  blob.allocate(8);
  EXPECT_EQ(blob.length, 8);
  EXPECT_NE(blob.data, nullptr);
  blob.clear();
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.length, 0);

  // Only the length field is reversed. No buffer stands behind this made-up length, so it goes
  // back to 0 before the blob is destroyed.
  blob.length = 0x0102030405060708;
  blob.swapLengthBytes();
  EXPECT_EQ(blob.length, 0x0807060504030201);
  blob.length = 0;
}

TEST(ByteOrderTest, SwapsEachWordInPlace) {
  uint8_t buf[1 + 16];
  for (int i = 0; i < 17; ++i) buf[i] = static_cast<uint8_t>(i);
  byteSwap32Array(buf + 1, 2);  // unaligned
  // Each group of 4 is reversed by itself, 1 2 3 4 becoming 4 3 2 1; bytes 0 and 9 lie outside the
  // two words and must not change.
  EXPECT_EQ(Bytes(buf, buf + 10), (Bytes{0, 4, 3, 2, 1, 8, 7, 6, 5, 9}));
  byteSwap32Array(buf + 1, 0);
  byteSwap32Array(buf + 1, -3);
  EXPECT_EQ(buf[1], 4);

  for (int i = 0; i < 17; ++i) buf[i] = static_cast<uint8_t>(i);
  byteSwap64Array(buf + 1, 2);
  EXPECT_EQ(Bytes(buf, buf + 17),
            (Bytes{0, 8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}));
  byteSwap64Array(buf + 1, -1);
  EXPECT_EQ(buf[1], 8);
}

TEST(TextConversionTest, FileExtensionPointsIntoThePath) {
  // The last dot of the whole path counts, folder names included, hence b/noext. Without a dot the
  // extension is empty.
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {{"profile.dnp", "dnp"}, {"/a.b/noext", "b/noext"}, {"noext", ""},
               {"a.tar.gz", "gz"},     {"dot.", ""},               {"", ""}};
  for (const auto& c : cases) {
    const char* ext = fileExtensionOf(c.path);
    EXPECT_STREQ(ext, c.extension) << c.path;
    // The pointer itself is checked: for a.tar.gz it lies 8 - 2 = 6 characters in, and with no
    // extension it is the path's own terminator.
    EXPECT_EQ(ext, c.path + std::strlen(c.path) - std::strlen(c.extension));
  }
}

// Sets LC_ALL for the test's duration.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value) {
    // saved is a copy because setenv may invalidate what getenv returned; had tells an unset
    // variable from an empty one, so that the destructor can unset it again.
    if (const char* old = std::getenv("LC_ALL")) saved = old, had = true;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (had)
      setenv("LC_ALL", saved.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  std::string saved;
  bool had = false;
};

TEST(TextConversionTest, AsciiStaysAsItIs) {
  // With nullptr, setlocale only asks; the answer is copied because a later call may overwrite it.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  char text[32] = "Camera 5D, ISO 800";
  localeToUtf8(text, sizeof text);
  EXPECT_STREQ(text, "Camera 5D, ISO 800");
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(TextConversionTest, LatinOneBecomesUtf8WithoutTouchingTheProcessLocale) {
  locale_t probe = newlocale(LC_CTYPE_MASK, "de_DE.ISO-8859-1", static_cast<locale_t>(0));
  if (!probe) GTEST_SKIP() << "locale de_DE.ISO-8859-1 is not installed";
  freelocale(probe);
  // The conversion takes its locale from LC_ALL in the environment, while the test leaves the
  // process locale alone.
  ScopedLcAll env("de_DE.ISO-8859-1");
  const std::string before = std::setlocale(LC_ALL, nullptr);

  const struct {
    int64_t capacity;
    const char* utf8;
  } cases[] = {
      {51, "Gr\xC3\xBC\xC3\x9F Gott"},
      {5, "Gr\xC3\xBC"},  // 4 characters decoded, 4 bytes written: no room for the second
      {4, "Gr"},          // 3 characters decoded; the third needs 2 bytes
      {1, ""},
  };
  for (const auto& c : cases) {
    // The text is 9 bytes before conversion and 11 after, since both letters above ASCII become
    // two bytes. Capacity includes the terminator and a character is written whole or not at all:
    // with 4, Gr plus two bytes would leave no room for the terminator, so only Gr stays.
    char text[64] = "Gr\xFC\xDF Gott";
    localeToUtf8(text, c.capacity);
    EXPECT_STREQ(text, c.utf8) << "capacity " << c.capacity;
  }

  // Another thread meanwhile sees the process locale unchanged.
  std::atomic<bool> done{false}, changed{false};
  std::thread observer([&] {
    while (!done.load())
      if (before != std::setlocale(LC_ALL, nullptr)) changed = true;
  });
  // Many rounds give the observer time to catch even a brief change of the process locale; done is
  // set only afterwards, and changed is read after the join.
  for (int i = 0; i < 2000; ++i) {
    char text[51] = "\xC4rger";
    localeToUtf8(text, sizeof text);
    ASSERT_STREQ(text, "\xC3\x84rger");
  }
  done = true;
  observer.join();
  EXPECT_FALSE(changed.load());
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
