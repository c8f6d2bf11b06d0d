#include "engine/runtime/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Straight transcription of the hash definitions, byte by byte.
uint32_t naiveHashMemory(const unsigned char* p, uint64_t n) {
  uint32_t a = 0x8BF53910u, b = 0x2C90FB3Du;
  uint64_t groups = n / 8;
  for (uint64_t g = 0; g < groups; ++g) {
    const unsigned char* q = p + 8 * g;
    uint32_t w0 = q[0] | (q[1] << 8) | (q[2] << 16) | (uint32_t(q[3]) << 24);
    uint32_t w1 = q[4] | (q[5] << 8) | (q[6] << 16) | (uint32_t(q[7]) << 24);
    b = b + w1;
    a = (a + w0 + b) * 65537u + (b >> 16);
    b = (b + a) * 65537u + (a >> 16);
  }
  for (uint64_t i = groups * 8; i < n; ++i) {
    a = (a + b + p[i]) * 65537u + (b >> 16);
    b = (b + a) * 65537u + (a >> 16);
  }
  return a + b;
}

TEST(HashTest, WorkedValues) {
  EXPECT_EQ(hashMemory("", 0), 0xB886344Du);
  EXPECT_EQ(hashMemory("abc", 3), 0x2C8B2D7Eu);
  EXPECT_EQ(hashMemory("abcdefghij", 10), 0x90A0D00Cu);
  EXPECT_EQ(hashBytes("abc", 3), 0xEDBD8305u);
  EXPECT_EQ(hashBytes("abcdefghij", 10), 0x9CA4F173u);
  EXPECT_EQ(hashBytes(nullptr, 0), 12041961u);
}

TEST(HashTest, MemoryMatchesNaiveAtEveryLengthAndAlignment) {
  std::vector<unsigned char> buf(1100);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 37 + 200);
  for (size_t offset = 0; offset < 4; ++offset) {
    for (uint64_t n = 0; n <= 17; ++n)
      EXPECT_EQ(hashMemory(buf.data() + offset, n), naiveHashMemory(buf.data() + offset, n))
          << "n " << n << " offset " << offset;
    // Many iterations of the group loop, odd group count, with a tail.
    EXPECT_EQ(hashMemory(buf.data() + offset, 1091), naiveHashMemory(buf.data() + offset, 1091));
  }
}

TEST(HashTest, BytesReplacesAWrapToZeroBy100) {
  // After these four bytes h is 0xFFFFFFF6, so the byte 0x0A makes h + b wrap
  // to exactly 0; it must then mix like 100, which is also what the byte 0x6E
  // gives (0xFFFFFFF6 + 0x6E = 100). Without the replacement the hash is 0.
  const unsigned char prefix[4] = {0x00, 0x59, 0x9F, 0x37};
  ASSERT_EQ(hashBytes(prefix, 4), 0xFFFFFFF6u);
  const unsigned char wraps[5] = {0x00, 0x59, 0x9F, 0x37, 0x0A};
  const unsigned char makes100[5] = {0x00, 0x59, 0x9F, 0x37, 0x6E};
  EXPECT_EQ(hashBytes(wraps, 5), 0x2D2E22BDu);
  EXPECT_EQ(hashBytes(makes100, 5), 0x2D2E22BDu);
}

TEST(HashTest, StringHashesTextWithoutTerminator) {
  EXPECT_EQ(hashString(""), 12041961u);
  EXPECT_EQ(hashString(nullptr), 12041961u);
  EXPECT_EQ(hashString("abcdefghij"), 0x9CA4F173u);
}

}  // namespace
