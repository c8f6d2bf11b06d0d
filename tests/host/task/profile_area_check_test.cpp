// The profile area check: clipped planes and their text, the strict 0.33
// threshold, and the channels that fail the uniformity test by colour space.
#include "host/task/profile_area_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/profiles/noise_profile.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace vitask_fixtures;

constexpr int64_t kCheckSide = 100;  // 10,000 samples per plane

// Per plane, `share` of the samples (in 1/10,000) at 255, the others spread
// thinly below it, so that 255 is the fullest level with nothing above.
void makeClippedFrame(ImageIO& frame, const int (&share)[3]) {
  frame.allocate(kCheckSide, kCheckSide, stUInt8, false, false, false);
  for (int c = 0; c < 3; ++c) {
    auto* p = static_cast<uint8_t*>(frame.planes[c]);
    for (int64_t i = 0; i < kCheckSide * kCheckSide; ++i) p[i] = i < share[c] ? 255 : static_cast<uint8_t>(i % 200);
  }
  frame.updateSignature();
}

// Flat mid-grey with noise; with `chromaStep` the right half moves red and
// blue up and green down so that luma stays level while both chroma
// channels step; with `rgbStep` all three move together.
void makeStepFrame(ImageIO& frame, bool chromaStep, bool rgbStep) {
  const int64_t side = 128;
  frame.allocate(side, side, stFloat, false, false, false);
  std::mt19937 rng(17);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  const float step[3] = {40.0f, -(0.2989f * 40.0f + 0.1145f * 40.0f) / 0.5866f, 40.0f};
  for (int c = 0; c < 3; ++c) {
    auto* p = static_cast<float*>(frame.planes[c]);
    for (int64_t y = 0; y < side; ++y) {
      for (int64_t x = 0; x < side; ++x) {
        float v = 110.0f + noise(rng);
        if (x >= side / 2 && chromaStep) v += step[c];
        if (x >= side / 2 && rgbStep) v += 40.0f;
        p[y * side + x] = v;
      }
    }
  }
  frame.updateSignature();
}

class ProfileAreaCheckTest : public ::testing::Test {
 protected:
  void load(ImageIO& frame5) {
    clip_.frames[5].copyFrom(frame5);
    task_.setFrames(clip_.pointers);
  }
  OptionsScope options_;
  ClipFrames clip_{kCheckSide, kCheckSide};
  VITask task_;
  ProfileAreaCheck check_;
};

TEST_F(ProfileAreaCheckTest, ClippedPlanes) {
  EXPECT_TRUE(check_.area.isNull());
  EXPECT_FALSE(check_.done);
  struct Case {
    int share[3];
    int count;
    const char* text;
  } cases[] = {
      {{4000, 2000, 5000}, 2, "R, B"},
      {{3300, 3301, 100}, 1, "G"},  // exactly 0.33 is not clipped
      {{6000, 6000, 6000}, 3, "R, G, B"},
  };
  for (const Case& c : cases) {
    ImageIO frame;
    makeClippedFrame(frame, c.share);
    load(frame);
    check_.analyze(QRect(0, 0, kCheckSide, kCheckSide), task_);
    EXPECT_TRUE(check_.done);
    EXPECT_EQ(check_.area, QRect(0, 0, kCheckSide, kCheckSide));
    EXPECT_EQ(check_.areaImage->width, kCheckSide);
    for (int k = 0; k < 3; ++k) {
      if (c.share[k] >= 2000) {
        EXPECT_FLOAT_EQ(check_.clippedFraction[k], c.share[k] / 10000.0f) << k;
      }
    }
    EXPECT_EQ(check_.countClippedChannels(), c.count) << c.text;
    EXPECT_EQ(check_.clippedChannels, QString::fromLatin1(c.text));
  }
  // Nothing clipped: the text of the last check stays.
  ImageIO plain;
  const int none[3] = {0, 0, 0};
  makeClippedFrame(plain, none);
  load(plain);
  check_.analyze(QRect(0, 0, kCheckSide, kCheckSide), task_);
  EXPECT_EQ(check_.countClippedChannels(), 0);
  EXPECT_EQ(check_.clippedChannels, QStringLiteral("R, G, B"));
  check_.reset();
  EXPECT_FALSE(check_.done);
  EXPECT_FALSE(check_.areaImage->hasBuffers);
  EXPECT_EQ(check_.area, QRect(0, 0, kCheckSide, kCheckSide));
}

TEST_F(ProfileAreaCheckTest, ChannelsThatFailByColourSpace) {
  ImageIO chroma;
  makeStepFrame(chroma, true, false);
  load(chroma);
  task_.profile->colorSpace = csLumaChroma;
  const QRect all(0, 0, 128, 128);
  check_.analyze(all, task_);
  EXPECT_TRUE(check_.uniform[0]);
  EXPECT_EQ(check_.countFailedChannels(), 2);
  EXPECT_EQ(check_.nonUniformChannels, QStringLiteral("Cr, Cb"));
  EXPECT_GT(check_.noiseMagnitude, 0.0f);

  ImageIO rgb;
  makeStepFrame(rgb, false, true);
  load(rgb);
  task_.profile->colorSpace = csRGB;
  check_.analyze(all, task_);
  EXPECT_EQ(check_.countFailedChannels(), 3);
  EXPECT_EQ(check_.nonUniformChannels, QStringLiteral("R, G, B"));

  ImageIO flat;
  makeStepFrame(flat, false, false);
  load(flat);
  check_.analyze(all, task_);
  EXPECT_EQ(check_.countFailedChannels(), 0);
  EXPECT_EQ(check_.nonUniformChannels, QStringLiteral("R, G, B"));  // kept from before

  // A rectangle reaching past the frame reads only the part inside.
  check_.analyze(QRect(100, 100, 64, 64), task_);
  EXPECT_EQ(check_.areaImage->width, 28);
  EXPECT_EQ(check_.areaImage->height, 28);
}

}  // namespace
