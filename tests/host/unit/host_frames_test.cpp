/*
 * Checks how host worlds, four interleaved samples per pixel with alpha first, become planar
 * images and are written back. The conversion tests use small buffers to cover value scaling, row
 * steps, differing sizes and refused writes, after which the destination must be unchanged. The
 * pixel type and frame fetching tests run against host_unit::FakeHost. Its counts of held suites,
 * checkouts and checkins show whether a path gives back what it took, also when it ends in an
 * error.
 */
#include "host/host_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/runtime/image.h"
#include "tests/host/unit/host_unit_fixtures.h"

namespace {

// Plane -1 selects alpha. i counts samples from the start of the plane, row after row without
// padding, and T must match the sample type of the image because the cast is unchecked.
template <class T>
T sampleOf(const Image& image, int plane, int64_t i) {
  const void* p = plane < 0 ? image.alpha : image.planes[plane];
  return static_cast<const T*>(p)[i];
}

// Samples are doubled on the way in and clipped: 16384 becomes 32768, but 32768 would become 65536
// and is held at 65534. Halving on the way out gives 16384 back exactly, while full scale returns
// as 32767.
TEST(HostWorldConversion, SixteenBitFullScaleReturnsAsHalfOfTheDoubledValue) {
  const uint16_t pixel[4] = {32768, 32768, 16384, 0};
  Image image;
  // The two zeros after the source size are the target size; zero keeps the size of the source.
  hostWorldToImage(pixel, 1, 1, 0, 0, sizeof pixel, stUInt16, 0, 0, &image);
  ASSERT_TRUE(image.hasBuffers);
  EXPECT_EQ(sampleOf<uint16_t>(image, -1, 0), 65534);
  EXPECT_EQ(sampleOf<uint16_t>(image, 0, 0), 65534);
  EXPECT_EQ(sampleOf<uint16_t>(image, 1, 0), 32768);
  EXPECT_EQ(sampleOf<uint16_t>(image, 2, 0), 0);
  // Filled with ones, so the 0 expected in back[3] must really have been written.
  uint16_t back[4] = {1, 1, 1, 1};
  EXPECT_EQ(imageToHostWorld(image, 0, 0, 1, 1, back, 1, 1, sizeof back, true), 0);
  EXPECT_EQ(back[0], 32767);
  EXPECT_EQ(back[1], 32767);
  EXPECT_EQ(back[2], 16384);
  EXPECT_EQ(back[3], 0);
}

struct FloatCase {
  float host;
  int32_t gamma;
  float image;
};

// Mode 0 is linear: 0.25 * 255 = 63.75. Mode 2 takes the square root first and keeps the sign:
// sqrt(0.25) * 255 = 127.5, and -0.25 gives -127.5. Writing back undoes this, so each value
// returns.
TEST(HostWorldConversion, FloatValueTable) {
  const FloatCase cases[] = {
      {0.25f, 2, 127.5f}, {0.25f, 0, 63.75f}, {-0.25f, 2, -127.5f}, {-0.25f, 0, -63.75f}, {1.0f, 2, 255.0f},
      {0.0f, 2, 0.0f},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << " gamma " << c.gamma);
    const float pixel[4] = {c.host, c.host, c.host, c.host};
    Image image;
    hostWorldToImage(pixel, 1, 1, 0, 0, sizeof pixel, stFloat, c.gamma, 0, &image);
    for (int p = -1; p < 3; ++p) EXPECT_FLOAT_EQ(sampleOf<float>(image, p, 0), c.image);
    // The image has to remember its mode, since imageToHostWorld is given no gamma argument to
    // choose the inverse with.
    EXPECT_EQ(image.gammaMode, c.gamma);
    float back[4] = {9, 9, 9, 9};
    imageToHostWorld(image, 0, 0, 1, 1, back, 1, 1, sizeof back, true);
    for (float v : back) EXPECT_FLOAT_EQ(v, c.host);
  }
}

TEST(HostWorldConversion, EightBitRoundTripAndAlphaLeftWhenNotAsked) {
  std::vector<uint8_t> pixels(4 * 37 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
  Image image;
  hostWorldToImage(pixels.data(), 37, 3, 0, 0, 4 * 37, stUInt8, 0, 0, &image);
  // Pixel 5 starts at byte 4 * 5 = 20: alpha is there, plane 0 at 21 and plane 2 at 23.
  EXPECT_EQ(sampleOf<uint8_t>(image, -1, 5), pixels[20]);
  EXPECT_EQ(sampleOf<uint8_t>(image, 0, 5), pixels[21]);
  EXPECT_EQ(sampleOf<uint8_t>(image, 2, 5), pixels[23]);
  std::vector<uint8_t> back(pixels.size(), 0xEE);
  imageToHostWorld(image, 0, 0, 37, 3, back.data(), 37, 3, 4 * 37, false);
  // With the last argument false, the first byte of each pixel keeps its 0xEE. The second call,
  // with true, fills in just what was missing.
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], i % 4 == 0 ? 0xEE : pixels[i]) << i;
  imageToHostWorld(image, 0, 0, 37, 3, back.data(), 37, 3, 4 * 37, true);
  EXPECT_EQ(back, pixels);
}

TEST(HostWorldConversion, BottomUpRowsAndPaddedRows) {
  // Three rows of two pixels stored last row first, 4 bytes of padding each.
  const int64_t rowBytes = 2 * 4 + 4;
  std::vector<uint8_t> storage(3 * rowBytes);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) storage[(2 - y) * rowBytes + 4 * x + 1] = static_cast<uint8_t>(10 * y + x);
  // The top row lies last in memory, at byte 24, and a row step of -12 leads back to byte 0. For y
  // = 2 and x = 1 the plane 0 sample is therefore at 0 + 4 + 1 = 5 and holds 21.
  const uint8_t* top = storage.data() + 2 * rowBytes;
  Image image;
  hostWorldToImage(top, 2, 3, 0, 0, -rowBytes, stUInt8, 0, 0, &image);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(sampleOf<uint8_t>(image, 0, y * 2 + x), 10 * y + x);
  std::vector<uint8_t> back(storage.size(), 0);
  // The answer 0 shows that a negative row step is not mistaken for one that is too short; its
  // size counts, not its sign.
  EXPECT_EQ(imageToHostWorld(image, 0, 0, 2, 3, back.data() + 2 * rowBytes, 2, 3, -rowBytes, true), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(back[(2 - y) * rowBytes + 4 * x + 1], 10 * y + x);
}

TEST(HostWorldConversion, LargerTargetIsZeroFilledBeyondTheSource) {
  std::vector<uint8_t> pixels(4 * 100 * 50, 200);
  Image image;
  // The source lands at the left edge of the wider target. Columns 100 to 119 must be zero in all
  // planes, alpha included.
  hostWorldToImage(pixels.data(), 100, 50, 120, 50, 4 * 100, stUInt8, 0, 0, &image);
  ASSERT_EQ(image.width, 120);
  ASSERT_EQ(image.height, 50);
  for (int64_t y = 0; y < 50; ++y)
    for (int64_t x = 0; x < 120; ++x)
      for (int p = -1; p < 3; ++p) ASSERT_EQ(sampleOf<uint8_t>(image, p, y * 120 + x), x < 100 ? 200 : 0);
  // A signature of 1 marks an image as stale, so a freshly converted one needs a higher value.
  EXPECT_GT(image.signature, 1u);
  EXPECT_EQ(image.fieldLayout, flProgressive);
}

TEST(HostWorldConversion, ShortRowBytesAreRefusedWithoutWriting) {
  Image image;
  image.allocate(1920, 1, stFloat, false, true, false);
  image.fillZero();
  std::vector<uint8_t> row(30000, 0x5A);
  // 1920 pixels of four 4-byte samples need 30720 bytes a row. The answer is that need, not an
  // error code, and a row of 30000 bytes is not even partly filled.
  EXPECT_EQ(imageToHostWorld(image, 0, 0, 1920, 1, row.data(), 1920, 1, 30000, true), 30720);
  for (uint8_t b : row) ASSERT_EQ(b, 0x5A);
}

TEST(HostWorldConversion, NothingToWriteFromOrToIsAFailure) {
  Image filled;
  filled.allocate(4, 2, stUInt8, false, true, false);
  filled.fillZero();
  Image dropped;  // the format without pixels
  dropped.allocate(4, 2, stUInt8, false, true, false);
  dropped.dropPixels();
  Image freed;
  freed.allocate(4, 2, stUInt8, false, true, false);
  freed.freeBuffers();
  std::vector<uint8_t> world(4 * 4 * 2, 0x5A);
  const struct {
    const Image* image;
    void* destination;
    int64_t firstColumn;
    const char* what;
  } cases[] = {
      {&dropped, world.data(), 0, "image without buffers"},
      {&freed, world.data(), 0, "empty image"},
      {&filled, nullptr, 0, "no destination"},
      {&filled, world.data(), -1, "negative first column"},
  };
  // Each case spoils one thing, and the shared world must keep its 0x5A bytes through all of them.
  for (const auto& c : cases) {
    EXPECT_EQ(imageToHostWorld(*c.image, c.firstColumn, 0, 4, 2, c.destination, 4, 2, 16, true), kHostWorldNotWritten)
        << c.what;
    for (uint8_t b : world) ASSERT_EQ(b, 0x5A) << c.what;
  }
  // A world without pixels takes none: no failure.
  EXPECT_EQ(imageToHostWorld(freed, 0, 0, 0, 0, world.data(), 0, 0, 16, true), 0);
  // The same call with a filled image, a destination and column 0 succeeds, so the failures above
  // come from the spoiled argument.
  EXPECT_EQ(imageToHostWorld(filled, 0, 0, 4, 2, world.data(), 4, 2, 16, true), 0);
}

TEST(HostWorldConversion, WritingIsClampedToTheDestinationWorld) {
  // A 160 x 120 image into a 100 x 60 world with exactly its bytes and a guard behind.
  Image image;
  image.allocate(160, 120, stUInt16, false, true, false);
  for (int p = 0; p < 3; ++p) std::memset(image.planes[p], 0x22, static_cast<size_t>(image.planeBytes()));
  std::memset(image.alpha, 0x22, static_cast<size_t>(image.planeBytes()));
  const int64_t rowBytes = 100 * 8;
  // Holds exactly 60 rows of 800 bytes plus 64 guard bytes. The call asks for 160 x 120, so any
  // row or column beyond the 100 x 60 world would damage a neighbouring row or the guard.
  std::vector<uint8_t> world(rowBytes * 60 + 64, 0x77);
  EXPECT_EQ(imageToHostWorld(image, 0, 0, 160, 120, world.data(), 100, 60, rowBytes, true), 0);
  for (int64_t i = 0; i < rowBytes * 60; ++i) ASSERT_EQ(world[i], 0x11) << i;  // 0x2222 >> 1
  for (size_t i = rowBytes * 60; i < world.size(); ++i) ASSERT_EQ(world[i], 0x77) << i;
}

TEST(HostPixelType, FormatsUnknownFormatAndRefusedSuite) {
  host_unit::FakeHost host;
  EffectWorld world{};
  const struct {
    uint32_t format;
    int32_t result;
    int32_t type;
  } cases[] = {{kPixelFormatArgb32, 0, stUInt8}, {kPixelFormatArgb64, 0, stUInt16},
               {kPixelFormatArgb128, 0, stFloat}, {fourCc("yuv2"), 514, -1}};
  // An unknown format gives 514 after the suite was obtained, so the suite must be released on
  // that path too.
  for (const auto& c : cases) {
    host.pixelFormat = c.format;
    int32_t type = -1;
    EXPECT_EQ(hostPixelType(&host.in, &host.out, &world, &type), c.result);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(host.suitesHeld, 0);
  }
  host.refuseSuites = true;
  int32_t type = -1;
  // A refused suite has its own result, 516, and also leaves a message for the user.
  EXPECT_EQ(hostPixelType(&host.in, &host.out, &world, &type), 516);
  EXPECT_STREQ(host.out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(host.out.out_flags & kOutFlagDisplayErrorMessage);
}

// The fake clip is 100 long with a time step of 1, so times 0 to 99 lie inside and -1 and 100
// outside.
TEST(FetchParamFrame, FramesOutsideTheClipAreBlackExceptOnTheKeepingHost) {
  host_unit::FakeHost host;
  std::vector<uint8_t> pixels(4 * 8 * 4, 99);
  host.frameAt = [&](int32_t) { return EffectWorld{pixels.data(), 4 * 8, 8, 4, 0, nullptr}; };
  const struct {
    uint32_t host;
    int64_t time;
    uint8_t expected;
  } cases[] = {{kHostIdCompositor, -1, 0},  {kHostIdCompositor, 100, 0}, {kHostIdCompositor, 0, 99},
               {kHostIdCompositor, 99, 99}, {kHostIdKeepsOutside, -1, 99}};
  for (const auto& c : cases) {
    host.in.appl_id = c.host;
    Image image;
    EXPECT_EQ(fetchParamFrame(&host.in, &host.out, c.time, 0, &image), 0);
    // A black frame still has the size of the host's world; only its samples are replaced.
    ASSERT_EQ(image.width, 8);
    EXPECT_EQ(sampleOf<uint8_t>(image, 1, 5), c.expected) << c.time;
  }
  EXPECT_EQ(host.checkouts, host.checkins);
  // The fake counts a checkout before it refuses it, which explains the single unmatched one at
  // the end.
  host.checkoutError = 7;
  Image image;
  EXPECT_EQ(fetchParamFrame(&host.in, &host.out, 3, 0, &image), 7);
  host.checkoutError = 0;
  host.pixelFormat = fourCc("none");
  // Here the checkout succeeds and the format fails afterwards, so the frame must still be checked
  // in.
  EXPECT_EQ(fetchParamFrame(&host.in, &host.out, 3, 0, &image), 514);
  EXPECT_EQ(host.checkouts, host.checkins + 1);  // only the refused checkout stays unmatched
}

TEST(FetchLayerFrame, OlderHostsFetchThroughTheParameterCheckout) {
  host_unit::FakeHost host;
  // Lower than the 13.9 the fake starts with. The frame then comes through checkout_param at the
  // world's own size, 8 wide, although 50 x 50 was asked for.
  host.in.version = {13, 6};
  std::vector<uint8_t> pixels(4 * 8 * 4, 42);
  host.frameAt = [&](int32_t) { return EffectWorld{pixels.data(), 4 * 8, 8, 4, 0, nullptr}; };
  Image image;
  EXPECT_EQ(fetchLayerFrame(&host.in, &host.out, 2, 50, 50, 0, &image), 0);
  EXPECT_EQ(image.width, 8);  // the target size is not used there
  EXPECT_EQ(host.checkouts, 1);
}

}  // namespace
