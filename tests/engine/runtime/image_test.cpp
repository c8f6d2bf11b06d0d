/*
 * Checks how an Image gets, keeps, shares and gives up its plane buffers, and how its signature
 * follows the pixel contents. Counting allocator callbacks are installed once for the suite, and
 * tests compare the counters before and after a step to see whether memory was taken or returned.
 * fillPattern supplies contents that differ from plane to plane, and expectedSignature recomputes
 * the signature separately from the class. Signatures 0 and 1 are reserved: 0 is a fresh image, 1
 * is contents that were zeroed without hashing. Changing pixels does not change the signature
 * until updateSignature is called.
 */
#include "engine/runtime/image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/hash.h"

namespace {

// Counting host callbacks, so a test can see whether an image allocated.
std::atomic<int64_t> gAllocations{0};
// Neither counter is ever reset, so tests must compare differences and not absolute values.
std::atomic<int64_t> gFrees{0};
// Counts calls, so an attempt that malloc refuses is counted as well.
void* countingImageAllocate(int64_t size) {
  ++gAllocations;
  return std::malloc(static_cast<size_t>(size));
}
void countingImageFree(void* block) {
  ++gFrees;
  std::free(block);
}

// The callbacks go in before the first test of the suite. They have to be in place before an image
// allocates, because its blocks are later returned through the matching free callback.
class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setHostAllocator(countingImageAllocate, countingImageFree); }
};

// Byte i of plane k becomes seed + 7k + 13i modulo 256; with seed 9, byte 2 of plane 1 is 9 + 7 +
// 26 = 42. Planes 1 and 2 of a grey image are skipped because they are the same memory as plane 0
// and would overwrite its pattern. A missing alpha plane is skipped too.
void fillPattern(Image& image, uint8_t seed) {
  const int64_t n = image.planeBytes();
  void* list[4] = {image.planes[0], image.planes[1], image.planes[2], image.alpha};
  for (int k = 0; k < 4; ++k) {
    if (!list[k] || (k > 0 && k < 3 && image.grey)) continue;
    auto* p = static_cast<uint8_t*>(list[k]);
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 7 * k + i * 13);
  }
}

// The signature as the sampling rule defines it, written out independently.
uint32_t expectedSignature(const Image& image) {
  // Alpha is left out on purpose. A grey image still contributes three terms, all read from its
  // one plane.
  const uint64_t n = static_cast<uint64_t>(image.width * image.height * image.bytesPerSample);
  const auto* p0 = static_cast<const uint8_t*>(image.planes[0]);
  const auto* p1 = static_cast<const uint8_t*>(image.planes[1]);
  const auto* p2 = static_cast<const uint8_t*>(image.planes[2]);
  uint32_t s;
  if (n <= 32768) {
    // The sum wraps modulo 2^32, which the search for raw signatures 0 and 1 further down relies
    // on.
    s = 1 + hashMemory(p0, n) + hashMemory(p1, n) + hashMemory(p2, n);
  } else {
    // The step grows with the plane so that the number of chunks stays about the same: 1920 x 1080
    // 16-bit samples are 4147200 bytes, giving a step of 253.
    const uint64_t step = n / 16384 ? n / 16384 : 1;
    uint32_t w = 0x5819401E;
    uint64_t o = 0;
    s = 1;
    while (true) {
      // The three planes are read at staggered offsets, so one round covers o .. o + 191. The loop
      // goes on only while o is below n - 256, which keeps these reads inside the planes.
      s += hashMemory(p0 + o, 64) + hashMemory(p1 + o + 64, 64) + hashMemory(p2 + o + 128, 64);
      // The jump uses w before it is advanced. The first low byte is 0x1E = 30, so with n = 32769
      // and step 2 the second chunk of plane 0 starts at byte 60.
      o += (w & 0xFF) * step;
      // The upper half of w moves down and a new upper half is mixed in. The next low byte is
      // therefore 0x19 = 25, and the offset in the same example goes from 60 to 110.
      w = (w >> 16) + (((w >> 24) + (w + (w >> 16)) * 257u) << 16);
      if (o >= n - 256) break;
    }
  }
  // A computed signature must not look like one of the two reserved values, so both are replaced
  // by one fixed constant.
  return s == 0 || s == 1 ? 0x184C844E : s;
}

TEST_F(ImageTest, NewImageIsEmpty) {
  Image image;
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.signature, 0u);
  EXPECT_EQ(image.byteSize(), 0);
  EXPECT_EQ(image.planes[0], nullptr);
  image.updateSignature();  // no buffers: nothing
  EXPECT_EQ(image.signature, 0u);
}

// A second allocate reuses the buffers when neither side grows, neither falls below 90 % of the
// old one, and sample type, grey, alpha and pinning all match. From 1000 x 1000, 900 x 900 is kept
// but 899 x 900 is not. The rows start from identical images and vary the request or the pinning
// setting.
TEST_F(ImageTest, KeepOrReallocateTable) {
  struct Case {
    const char* what;
    int64_t width, height;
    int32_t sampleType;
    bool grey, alpha, togglePinned;
    bool keep;
  };
  const Case cases[] = {
      {"same size", 1000, 1000, stUInt8, false, false, false, true},
      {"10 % smaller", 900, 900, stUInt8, false, false, false, true},
      {"narrower than 90 %", 899, 900, stUInt8, false, false, false, false},
      {"lower than 90 %", 900, 899, stUInt8, false, false, false, false},
      {"wider", 1001, 1000, stUInt8, false, false, false, false},
      {"higher", 1000, 1001, stUInt8, false, false, false, false},
      {"other sample type", 1000, 1000, stUInt16, false, false, false, false},
      {"grey", 1000, 1000, stUInt8, true, false, false, false},
      {"with alpha", 1000, 1000, stUInt8, false, true, false, false},
      {"pinning changed", 1000, 1000, stUInt8, false, false, true, false},
  };
  for (const Case& c : cases) {
    Image image;
    ASSERT_TRUE(image.allocate(1000, 1000, stUInt8, false, false, true));
    fillPattern(image, 3);
    image.updateSignature();
    const uint32_t signature = image.signature;
    const uint8_t firstByte = static_cast<uint8_t*>(image.planes[1])[5];
    // The setting changes after the buffers were taken, so the existing ones no longer match it
    // and the next allocate has to replace them.
    if (c.togglePinned) image.setUsePinnedMemory(true);

    // Read after the setup so that only the second allocate is counted.
    const int64_t before = gAllocations.load();
    ASSERT_TRUE(image.allocate(c.width, c.height, c.sampleType, c.grey, c.alpha, true)) << c.what;
    const int64_t taken = gAllocations.load() - before;
    // The image reports the requested size even when it goes on using the larger buffers.
    EXPECT_EQ(image.width, c.width) << c.what;
    EXPECT_EQ(image.height, c.height) << c.what;
    EXPECT_EQ(image.signature, signature) << c.what << ": allocation never touches the signature";
    if (c.keep) {
      EXPECT_EQ(taken, 0) << c.what;
      // The marker byte from fillPattern shows that the old contents survive a reuse.
      EXPECT_EQ(static_cast<uint8_t*>(image.planes[1])[5], firstByte) << c.what;
    } else {
      // A grey image takes one buffer for all three colour planes; alpha adds one more.
      EXPECT_EQ(taken, (c.grey ? 1 : 3) + (c.alpha ? 1 : 0)) << c.what;
      EXPECT_EQ(image.pinnedBuffers, c.togglePinned) << c.what;
    }
  }
}

// The size counts real buffers, not plane pointers: 7 x 5 grey 16-bit with alpha is 35 * 2 * 2 =
// 140 bytes. The inner scope ends the image's life before the frees are compared.
TEST_F(ImageTest, ByteSizeAndBufferCountsPerFormat) {
  struct Case {
    bool grey, alpha;
    int32_t sampleType;
    int64_t planes;
  };
  const Case cases[] = {{true, false, stUInt8, 1},  {true, true, stUInt16, 2},
                        {false, false, stFloat, 3}, {false, true, stUInt8, 4}};
  for (const Case& c : cases) {
    const int64_t allocationsBefore = gAllocations.load();
    const int64_t freesBefore = gFrees.load();
    {
      Image image;
      ASSERT_TRUE(image.allocate(7, 5, c.sampleType, c.grey, c.alpha, false));
      EXPECT_EQ(image.byteSize(), 7 * 5 * sampleTypeBytes(c.sampleType) * c.planes);
      EXPECT_EQ(image.bytesPerSample, sampleTypeBytes(c.sampleType));
      if (c.grey) {
        EXPECT_EQ(image.planes[0], image.planes[1]);
        EXPECT_EQ(image.planes[0], image.planes[2]);
      }
      EXPECT_EQ(gAllocations.load() - allocationsBefore, c.planes);
    }
    // The destructor gives back every buffer, the grey image's alpha plane too.
    EXPECT_EQ(gFrees.load() - freesBefore, c.planes);
  }
}

// A failed request also gives up the buffers the image already had, so a caller cannot fall back
// on the old pixels. The last request asks for 2^80 samples, more than a 64-bit count can hold.
TEST_F(ImageTest, ImpossibleRequestsFailWithoutBuffers) {
  Image image;
  ASSERT_TRUE(image.allocate(4, 4, stUInt8, false, false, false));
  EXPECT_FALSE(image.allocate(-1, 4, stUInt8, false, false, false));
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_FALSE(image.allocate(4, 4, 3, false, false, false));
  EXPECT_FALSE(image.allocate(int64_t{1} << 40, int64_t{1} << 40, stFloat, false, false, false));
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.planes[0], nullptr);
}

// Freeing resets the size to 0 but leaves sample type, grey flag, field layout, gamma mode and
// signature, unlike dropPixels, which keeps the size as well.
TEST_F(ImageTest, FreeBuffersKeepsFormatAndSignature) {
  Image image;
  image.allocate(8, 8, stUInt16, true, true, false);
  image.fieldLayout = flStackedFields;
  image.gammaMode = gmLinear;
  image.updateSignature();
  const uint32_t signature = image.signature;
  image.freeBuffers();
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.alpha, nullptr);
  EXPECT_EQ(image.sampleType, stUInt16);
  EXPECT_TRUE(image.grey);
  EXPECT_EQ(image.bytesPerSample, 2);
  EXPECT_EQ(image.signature, signature);
  EXPECT_EQ(image.fieldLayout, flStackedFields);
  EXPECT_EQ(image.gammaMode, gmLinear);
}

// Attached planes belong to the caller, here vectors that outlive the image. Neither dropPixels,
// freeBuffers nor the destructor may pass them to the free callback, which would release memory it
// did not hand out.
TEST_F(ImageTest, AttachedBuffersAreNeverFreed) {
  std::vector<uint8_t> r(12, 1), g(12, 2), b(12, 3), a(12, 4);
  const int64_t freesBefore = gFrees.load();
  {
    Image image;
    image.attach(r.data(), g.data(), b.data(), a.data(), 4, 3, stUInt8, false);
    EXPECT_TRUE(image.attached);
    EXPECT_TRUE(image.hasBuffers);
    EXPECT_EQ(image.byteSize(), 48);

    image.dropPixels();  // attached: only the flag
    EXPECT_TRUE(image.pixelsDropped);
    EXPECT_TRUE(image.hasBuffers);
    EXPECT_EQ(image.planes[1], g.data());

    image.freeBuffers();
    EXPECT_FALSE(image.attached);
    EXPECT_FALSE(image.hasBuffers);
    EXPECT_FALSE(image.pixelsDropped);

    // Attached again so that the destructor meets planes it does not own, a path the freeBuffers
    // call above would otherwise hide.
    image.attach(r.data(), g.data(), b.data(), nullptr, 4, 3, stUInt8, false);
  }  // destructor with attached planes
  EXPECT_EQ(gFrees.load(), freesBefore);
  EXPECT_EQ(g[11], 2);
}

// Four buffers go back, three colour planes and alpha. Size and signature stay to describe the
// lost pixels, while byteSize counts only held memory and falls to 0.
TEST_F(ImageTest, DropPixelsKeepsDescription) {
  Image image;
  image.allocate(6, 4, stFloat, false, true, false);
  fillPattern(image, 1);
  image.updateSignature();
  const uint32_t signature = image.signature;
  const int64_t freesBefore = gFrees.load();
  image.dropPixels();
  EXPECT_EQ(gFrees.load() - freesBefore, 4);
  EXPECT_TRUE(image.pixelsDropped);
  EXPECT_FALSE(image.hasBuffers);
  EXPECT_EQ(image.alpha, nullptr);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.height, 4);
  EXPECT_EQ(image.signature, signature);
  EXPECT_EQ(image.byteSize(), 0);
}

TEST_F(ImageTest, CopyFromCopiesPixelsAndDescription) {
  Image source;
  source.allocate(5, 3, stUInt16, false, true, false);
  fillPattern(source, 9);
  source.fieldLayout = flStackedFields;
  source.gammaMode = gmSquareRootCoded;
  source.updateSignature();

  Image copy;
  copy.copyFrom(source);
  ASSERT_TRUE(copy.hasBuffers);
  EXPECT_EQ(copy.width, 5);
  EXPECT_EQ(copy.sampleType, stUInt16);
  ASSERT_NE(copy.alpha, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(copy.planes[k], source.planes[k]);
    // Each plane holds 5 * 3 samples of 2 bytes, 30 bytes in all.
    EXPECT_EQ(std::memcmp(copy.planes[k], source.planes[k], 30), 0) << "plane " << k;
  }
  EXPECT_EQ(std::memcmp(copy.alpha, source.alpha, 30), 0);
  EXPECT_EQ(copy.signature, source.signature);
  EXPECT_EQ(copy.fieldLayout, flStackedFields);
  EXPECT_EQ(copy.gammaMode, gmSquareRootCoded);

  // allocateLikeZeroed takes format and description from the source but not its pixels, so it
  // marks the signature 1 instead of copying it. Sample 14 is the last of the 15, which shows that
  // the clearing reaches the end.
  Image zeroed;
  zeroed.allocateLikeZeroed(source);
  ASSERT_TRUE(zeroed.hasBuffers);
  EXPECT_EQ(zeroed.signature, 1u);
  EXPECT_EQ(zeroed.fieldLayout, flStackedFields);
  EXPECT_EQ(static_cast<uint16_t*>(zeroed.planes[2])[14], 0);
  EXPECT_EQ(static_cast<uint16_t*>(zeroed.alpha)[0], 0);
}

// When the source has lost its pixels, the target gives up its own planes, as they would not match
// the signature it takes over. The four frees are the target's three colour planes and its alpha.
TEST_F(ImageTest, CopyFromImageWithoutBuffersGivesUpPlanes) {
  Image source;
  source.allocate(4, 4, stUInt8, false, false, false);
  source.updateSignature();
  source.dropPixels();
  source.fieldLayout = flSecondField;
  source.gammaMode = gmLinear;

  Image target;
  target.allocate(10, 2, stFloat, false, true, false);
  const int64_t freesBefore = gFrees.load();
  target.copyFrom(source);
  EXPECT_EQ(gFrees.load() - freesBefore, 4);
  EXPECT_FALSE(target.hasBuffers);
  EXPECT_EQ(target.alpha, nullptr);
  EXPECT_EQ(target.width, 10);  // own size and format stay
  EXPECT_EQ(target.sampleType, stFloat);
  EXPECT_TRUE(target.pixelsDropped);
  EXPECT_EQ(target.signature, source.signature);
  EXPECT_EQ(target.fieldLayout, flSecondField);
  EXPECT_EQ(target.gammaMode, gmLinear);

  // An attached target only forgets the caller's planes, and owns what it allocates next.
  std::vector<float> plane(4, 1.0f);
  Image attached;
  // One plane serves as all three channels, the layout of a grey image. If the call below cleared
  // or freed it, the caller's vector would be damaged; the last check looks for that.
  attached.attach(plane.data(), plane.data(), plane.data(), nullptr, 2, 2, stFloat, true);
  attached.allocateLikeZeroed(source);
  EXPECT_FALSE(attached.hasBuffers);
  EXPECT_FALSE(attached.attached);
  EXPECT_EQ(attached.signature, source.signature);
  EXPECT_EQ(plane[3], 1.0f);
}

// Colour and alpha are both cleared up to the last byte, index 8 of 3 x 3. The old signature would
// describe the former pixels, so it is replaced by 1 rather than recomputed.
TEST_F(ImageTest, FillZeroMarksSignatureNotComputed) {
  Image image;
  image.allocate(3, 3, stUInt8, true, true, false);
  fillPattern(image, 5);
  image.updateSignature();
  image.fillZero();
  EXPECT_EQ(image.signature, 1u);
  EXPECT_EQ(static_cast<uint8_t*>(image.planes[0])[8], 0);
  EXPECT_EQ(static_cast<uint8_t*>(image.alpha)[8], 0);
}

// 8192 x 1 float samples make a plane of exactly 32768 bytes; one more byte
// (32769 x 1 8-bit) switches to sampling.
TEST_F(ImageTest, SignatureWholeUpTo32768BytesSampledAbove) {
  Image whole;
  whole.allocate(8192, 1, stFloat, false, true, false);
  fillPattern(whole, 11);
  whole.updateSignature();
  EXPECT_EQ(whole.signature, expectedSignature(whole));
  const uint32_t first = whole.signature;
  static_cast<uint8_t*>(whole.planes[0])[32767] ^= 1;  // the very last byte counts
  whole.updateSignature();
  EXPECT_NE(whole.signature, first);
  static_cast<uint8_t*>(whole.alpha)[0] ^= 1;  // alpha never does
  // This is the signature from before the alpha change takes effect; recomputing has to give the
  // same value.
  const uint32_t withAlphaChanged = whole.signature;
  whole.updateSignature();
  EXPECT_EQ(whole.signature, withAlphaChanged);

  Image sampled;
  sampled.allocate(32769, 1, stUInt8, false, false, false);
  fillPattern(sampled, 11);
  sampled.updateSignature();
  EXPECT_EQ(sampled.signature, expectedSignature(sampled));
  const uint32_t second = sampled.signature;
  // Chunks start below n - 256 = 32513 and plane 0 is read for 64 bytes from there, so no read of
  // it goes past byte 32575. A change at byte 32768 is therefore not noticed.
  static_cast<uint8_t*>(sampled.planes[0])[32768] ^= 1;  // beyond the last sampled chunk
  sampled.updateSignature();
  EXPECT_EQ(sampled.signature, second);
  static_cast<uint8_t*>(sampled.planes[0])[3] ^= 1;  // inside the first chunk
  sampled.updateSignature();
  EXPECT_NE(sampled.signature, second);

  // A large frame: still a plain hash of about 128 chunks per plane.
  Image frame;
  frame.allocate(1920, 1080, stUInt16, true, false, false);
  fillPattern(frame, 2);
  frame.updateSignature();
  EXPECT_EQ(frame.signature, expectedSignature(frame));
}

// Planes whose hashes add up to a raw signature of 0 or 1, found by a
// meet-in-the-middle search over small planes.
TEST_F(ImageTest, SignatureIsNeverZeroOrOne) {
  // Pairing 2^17 first planes with up to 2^20 second planes gives 2^37 sums over 2^32 possible
  // values, about 32 expected matches for each wanted signature.
  constexpr int kCount = 1 << 17;
  // Well-mixed plane contents, so the hashes spread over all 32-bit values.
  auto planeBytes = [](uint32_t i, uint8_t tag, uint8_t* out) {
    // The tag sits above the 32 bits of i, so the three planes never start from the same input,
    // even for equal indices.
    uint64_t z = (uint64_t{tag} << 40 | i) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out, &z, 8);
  };
  uint8_t bytes[8];
  planeBytes(0, 2, bytes);
  // The third plane stays the same throughout, which leaves only two hashes to search for.
  const uint32_t h2 = hashMemory(bytes, 8);
  std::unordered_map<uint32_t, uint32_t> first;
  first.reserve(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    planeBytes(i, 0, bytes);
    // If two planes share a hash, emplace keeps the first index; either would serve.
    first.emplace(hashMemory(bytes, 8), i);
  }
  for (uint32_t wanted : {0u, 1u}) {
    bool found = false;
    for (uint32_t j = 0; j < kCount * 8u && !found; ++j) {
      planeBytes(j, 1, bytes);
      const uint32_t h1 = hashMemory(bytes, 8);
      // Solves 1 + h0 + h1 + h2 = wanted for h0. Unsigned wrap-around is intended: for wanted 0
      // the term wanted - 1 is 0xFFFFFFFF.
      auto it = first.find(wanted - 1u - h1 - h2);
      if (it == first.end()) continue;
      found = true;
      Image image;
      // An 8 x 1 8-bit plane is exactly the 8 bytes hashed in the search and is small enough to be
      // hashed whole, so the image arrives at the same raw sum.
      image.allocate(8, 1, stUInt8, false, false, false);
      planeBytes(it->second, 0, static_cast<uint8_t*>(image.planes[0]));
      planeBytes(j, 1, static_cast<uint8_t*>(image.planes[1]));
      planeBytes(0, 2, static_cast<uint8_t*>(image.planes[2]));
      image.updateSignature();
      EXPECT_EQ(image.signature, 0x184C844Eu) << "raw signature " << wanted;
    }
    // Without this check the test would pass without testing anything if the search came up empty.
    EXPECT_TRUE(found) << "no planes found for raw signature " << wanted;
  }
}

// An alpha plane moves only to an image of the same size and sample type
// that owns its colour planes and has no alpha plane; dropping it frees it
// and leaves the colour planes.
TEST_F(ImageTest, AlphaPlaneMovesOrIsDropped) {
  struct Case {
    const char* what;
    int64_t width, height;
    int32_t sampleType;
    bool targetAlpha, targetAttached;
    bool moves;
  };
  const Case cases[] = {
      {"same format", 6, 4, stFloat, false, false, true},
      {"other width", 5, 4, stFloat, false, false, false},
      {"other height", 6, 3, stFloat, false, false, false},
      {"other sample type", 6, 4, stUInt16, false, false, false},
      {"target has alpha", 6, 4, stFloat, true, false, false},
      {"target attached", 6, 4, stFloat, false, true, false},
  };
  for (const Case& c : cases) {
    // owner is destroyed before target, which may still point at owner's planes. That works
    // because an attached image does not free them.
    Image source, target, owner;
    ASSERT_TRUE(source.allocate(6, 4, stFloat, false, true, false));
    static_cast<float*>(source.alpha)[3] = 7.0f;
    // Comparing addresses later shows that the buffer itself changes hands and is not copied.
    void* plane = source.alpha;
    if (c.targetAttached) {
      ASSERT_TRUE(owner.allocate(c.width, c.height, c.sampleType, false, false, false));
      target.attach(owner.planes[0], owner.planes[1], owner.planes[2], nullptr, c.width, c.height, c.sampleType,
                    false);
    } else {
      ASSERT_TRUE(target.allocate(c.width, c.height, c.sampleType, false, c.targetAlpha, false));
    }
    // Remembered because a refused move must leave both sides as they were, including an alpha
    // plane the target already has.
    void* targetAlpha = target.alpha;
    EXPECT_EQ(source.moveAlphaTo(target), c.moves) << c.what;
    if (c.moves) {
      EXPECT_EQ(source.alpha, nullptr) << c.what;
      EXPECT_EQ(target.alpha, plane) << c.what;
      EXPECT_EQ(static_cast<float*>(target.alpha)[3], 7.0f) << c.what;
    } else {
      EXPECT_EQ(source.alpha, plane) << c.what;
      EXPECT_EQ(target.alpha, targetAlpha) << c.what;
    }
  }
  Image image;
  ASSERT_TRUE(image.allocate(6, 4, stUInt8, false, true, false));
  void* red = image.planes[0];
  const int64_t frees = gFrees.load();
  image.dropAlpha();
  EXPECT_EQ(gFrees.load() - frees, 1);
  EXPECT_EQ(image.alpha, nullptr);
  EXPECT_EQ(image.planes[0], red);
  EXPECT_TRUE(image.hasBuffers);
  // Three colour planes of 6 * 4 bytes remain, 72 in all.
  EXPECT_EQ(image.byteSize(), 3 * 24);
  // Without an alpha plane the colour planes are kept as they are.
  const int64_t taken = gAllocations.load();
  ASSERT_TRUE(image.allocate(6, 4, stUInt8, false, false, false));
  EXPECT_EQ(gAllocations.load(), taken);
}

}  // namespace
