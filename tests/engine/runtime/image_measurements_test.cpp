/*
 * Checks the numbers an Image reports about its samples: clipped fractions, channel means, value
 * ranges and single pixels. The tests fill small images with known samples and compare the results
 * with values that can be worked out by hand. Means and pixel values of 16-bit images come back on
 * the 0..255 scale, while value ranges stay on the 0..65535 scale. Order matters for ranges:
 * samples are written first, then updateSignature runs, then valueRange, because the range is
 * cached under the signature.
 */
#include "engine/runtime/image_measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/runtime/image.h"

namespace {

// A grey 100 x 100 image whose samples come from f(i), i = 0 .. 9999.
void greyImage(Image& image, int32_t sampleType, const std::function<double(int)>& f) {
  image.allocate(100, 100, sampleType, true, false, false);
  for (int i = 0; i < 10000; ++i) {
    // f has to stay within the range of the integer sample type, since converting a double that
    // does not fit is undefined.
    const double v = f(i);
    if (sampleType == stUInt8) static_cast<uint8_t*>(image.planes[0])[i] = static_cast<uint8_t>(v);
    if (sampleType == stUInt16) static_cast<uint16_t*>(image.planes[0])[i] = static_cast<uint16_t>(v);
    if (sampleType == stFloat) static_cast<float*>(image.planes[0])[i] = static_cast<float>(v);
  }
  // Must follow the last write: valueRange compares the signature with its cache key, and an image
  // left at signature 0 would report the zero range.
  image.updateSignature();
}

// In the rows that want a non-zero result, all other samples lie on one side of the spike, and the
// result is the spike's share: 3000 of 10000 at 255 gives 0.3. The 128 row has 35 % of the samples
// on either side of its spike, so it wants 0.
TEST(ClippedFractions, SpikeRuleTable) {
  struct Case {
    const char* what;
    int32_t sampleType;
    std::function<double(int)> sample;
    float want;
  };
  const Case cases[] = {
      {"all zero", stUInt8, [](int) { return 0; }, 1.0f},
      {"30 % at 255, the rest over 10..200", stUInt8,
       [](int i) { return i < 3000 ? 255 : 10 + i % 191; }, 0.3f},
      {"30 % at 128 between two even spreads", stUInt8,
       [](int i) { return i < 3000 ? 128 : (i < 6500 ? i % 100 : 156 + i % 100); }, 0.0f},
      // Equal largest counts at 10 and 250: the lower bin is the fullest, and
      // with 20 % below it and 40 % above it the rule reports nothing.
      {"tie goes to the lower bin", stUInt8,
       [](int i) { return i < 4000 ? 10 : (i < 8000 ? 250 : 5); }, 0.0f},
      {"16-bit binned by the high byte", stUInt16,
       [](int i) { return i % 2 ? 65535 : 65280; }, 1.0f},
      {"16-bit spike at the top", stUInt16,
       [](int i) { return i < 2500 ? 65535 : (i % 200) * 257; }, 0.25f},
      {"float constant", stFloat, [](int) { return 3.5; }, 1.0f},
      // Binned over -10..300: the spike at -10 is bin 0 with everything above it.
      {"float below zero", stFloat, [](int i) { return i < 4000 ? -10.0 : 100.0 + (i % 200); }, 0.4f},
      {"float above 255", stFloat, [](int i) { return i < 1500 ? 300.0 : (i % 250) * 0.9; }, 0.15f},
  };
  for (const Case& c : cases) {
    Image image;
    greyImage(image, c.sampleType, c.sample);
    // Starting at -1 exposes an output that was never written. The image is grey, so all three
    // channels must give the same fraction.
    float f[3] = {-1, -1, -1};
    image.clippedFractions(&f[0], &f[1], &f[2]);
    for (float v : f) EXPECT_FLOAT_EQ(v, c.want) << c.what;
  }

  // An image without buffers leaves the outputs alone. Passing one variable three times lets a
  // single check cover all of them.
  Image empty;
  float untouched = -1;
  empty.clippedFractions(&untouched, &untouched, &untouched);
  EXPECT_EQ(untouched, -1);
}

TEST(ClippedFractions, FloatPlaneAtAnyAlignment) {
  Image image;
  image.allocate(9, 1, stFloat, true, false, false);
  std::vector<float> storage(12, 0.0f);
  float* plane = storage.data() + 1;  // not 16-byte aligned
  for (int i = 0; i < 9; ++i) plane[i] = i < 5 ? 255.0f : 10.0f * i;
  // The image supplies the size and sample type, the pointer supplies the samples. Five of the
  // nine are 255 and the others are 50, 60, 70 and 80, hence 5/9.
  EXPECT_FLOAT_EQ(floatPlaneClippedFraction(image, plane), 5.0f / 9.0f);
  plane[3] = NAN;  // lands in an end bin, never outside the histogram
  const float f = floatPlaneClippedFraction(image, plane);
  EXPECT_GE(f, 0.0f);
  EXPECT_LE(f, 1.0f);
}

TEST(ChannelMeans, ScalesAndDroppedImages) {
  Image words;
  // A sample of 257 * v reads as v on the 0..255 scale, so plane k holds 10k .. 10k + 7 with mean
  // 10k + 3.5, for example 13.5 for plane 1.
  words.allocate(4, 2, stUInt16, false, false, false);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 8; ++i) static_cast<uint16_t*>(words.planes[k])[i] = static_cast<uint16_t>(257 * (10 * k + i));
  float m[3];
  words.channelMeans(&m[0], &m[1], &m[2]);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m[k], 10 * k + 3.5, 1e-4) << k;

  Image grey;
  greyImage(grey, stFloat, [](int i) { return i % 10; });
  grey.channelMeans(&m[0], &m[1], &m[2]);
  EXPECT_FLOAT_EQ(m[0], 4.5f);
  EXPECT_EQ(m[0], m[1]);
  EXPECT_EQ(m[0], m[2]);

  // Without pixels there is nothing to average, and the outputs keep what the caller had put in
  // them.
  grey.dropPixels();
  m[0] = m[1] = m[2] = -1;
  grey.channelMeans(&m[0], &m[1], &m[2]);
  EXPECT_EQ(m[0], -1);
}

// Plane k holds 1000 * (k + 1) + 0..5, so the overall range runs from 1000 in plane 0 to 3005 in
// plane 2.
TEST(ValueRange, CacheFollowsTheSignature) {
  Image image;
  image.allocate(3, 2, stUInt16, false, false, false);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 6; ++i) static_cast<uint16_t*>(image.planes[k])[i] = static_cast<uint16_t>(1000 * (k + 1) + i);
  float lo, hi;
  image.valueRange(&lo, &hi);  // signature and cache key both 0: the zero range
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);

  image.updateSignature();
  image.valueRange(&lo, &hi);
  EXPECT_EQ(lo, 1000.0f);  // the 0..65535 scale
  EXPECT_EQ(hi, 3005.0f);
  EXPECT_EQ(image.rangeSignature, image.signature);

  static_cast<uint16_t*>(image.planes[1])[0] = 60000;  // changed without a new signature: stale
  image.valueRange(&lo, &hi);
  EXPECT_EQ(hi, 3005.0f);
  image.updateSignature();
  image.valueRange(&lo, &hi);
  EXPECT_EQ(hi, 60000.0f);
  EXPECT_EQ(image.maxValues[1], 60000.0f);

  // Float ranges start at 255 / 0.
  Image high;
  // The samples run from 300 to 10299, yet the low end stays at its starting value of 255. The
  // mirrored image below, -1 down to -10000, keeps its high end at 0.
  greyImage(high, stFloat, [](int i) { return 300.0 + i; });
  high.valueRange(&lo, &hi);
  EXPECT_EQ(lo, 255.0f);
  EXPECT_EQ(hi, 10299.0f);
  Image low;
  greyImage(low, stFloat, [](int i) { return -1.0 - i; });
  low.valueRange(&lo, &hi);
  EXPECT_EQ(lo, -10000.0f);
  EXPECT_EQ(hi, 0.0f);

  // freeBuffers keeps the signature, so the zeroed key and maximum come from updateChannelRanges
  // finding no buffers.
  high.freeBuffers();
  high.updateChannelRanges();
  EXPECT_EQ(high.rangeSignature, 0u);
  EXPECT_EQ(high.maxValues[0], 0.0f);
}

TEST(PixelAt, ScalesAndAlpha) {
  Image words;
  words.allocate(2, 2, stUInt16, false, true, false);
  const uint16_t values[4] = {65535, 257, 514, 65535};
  void* list[4] = {words.planes[0], words.planes[1], words.planes[2], words.alpha};
  // Index 3 is pixel (1, 1) of the 2 x 2 image: y * width + x = 1 * 2 + 1. Dividing by 257 gives
  // the expected 255, 1, 2 and 255.
  for (int k = 0; k < 4; ++k) static_cast<uint16_t*>(list[k])[3] = values[k];
  float v[4];
  words.pixelAt(1, 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_FLOAT_EQ(v[0], 255.0f);
  EXPECT_FLOAT_EQ(v[1], 1.0f);
  EXPECT_FLOAT_EQ(v[2], 2.0f);
  EXPECT_FLOAT_EQ(v[3], 255.0f);

  Image bytes;
  bytes.allocate(3, 1, stUInt8, true, false, false);
  static_cast<uint8_t*>(bytes.planes[0])[2] = 77;
  bytes.pixelAt(2, 0, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(v[0], 77.0f);
  EXPECT_EQ(v[2], 77.0f);
  EXPECT_EQ(v[3], 255.0f);  // no alpha plane
}

}  // namespace
