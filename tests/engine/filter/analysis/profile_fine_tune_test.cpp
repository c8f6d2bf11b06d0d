/*
 * Checks that fine-tuning a noise profile on a flat area stores the ratio of the area's noise to
 * the profile's noise, at the brightness of that area only. The fixture builds a profile from
 * synthetic noise and hands the engine a pointer to it, so each test calls the engine and then
 * reads the results from the fixture's own profile. Areas come from fixed seeds, which keeps the
 * measured ratios repeatable.
 */
#include "engine/filter/analysis/profile_fine_tune.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"

using namespace engine_fixtures;
using namespace profiling_fixtures;

namespace {

constexpr int64_t kArea = 128;

// A profile whose RGB models were measured on a flat area of noise sigma
// (the levels the fine-tune compares against), equalizer as reset.
void makeRgbProfile(NoiseProfile& profile, float sigma) {
  Image area;
  makeFlatArea(area, kArea, kArea, stFloat, 128.0f, sigma, 21);
  std::vector<float> planes(3 * kArea * kArea);
  // The three channels lie one after another in a single buffer, so channel c starts at sample c *
  // 16384.
  area.toFloatPlanes(planes.data(), planes.data() + kArea * kArea, planes.data() + 2 * kArea * kArea);
  GrowingMemoryStack stack;
  profile.reset();
  for (int c = 0; c < 3; ++c) {
    analyzePlaneNoise(planes.data() + c * kArea * kArea, kArea, kArea, &profile.models[c], 5, 0, &stack);
  }
  profile.ready = 1;
  profile.updateSignature();
}

// Compares the whole object, padding included, so a write to a field that no test names still
// shows up.
std::vector<uint8_t> bytesOf(const NoiseProfile& p) {
  std::vector<uint8_t> b(sizeof(NoiseProfile));
  std::memcpy(b.data(), static_cast<const void*>(&p), b.size());
  return b;
}

class FineTuneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useVectorPaths();
    makeRgbProfile(profile_, kSigma);
    engine_.setNoiseProfile(&profile_);
  }
  NoiseProfile profile_;
  FilterEngine engine_;
  GrowingMemoryStack stack_;
};

TEST_F(FineTuneTest, TwiceTheNoiseStoresTwoAtTheAreasBrightness) {
  Image area;
  // The doubled sigma gives the expected ratio of 2; another seed than the profile's 21 keeps the
  // two noise samples independent.
  makeFlatArea(area, kArea, kArea, stFloat, 160.0f, 2.0f * kSigma, 22);
  NoiseLevelRecord before[3][9];
  // Must be copied before the call, which overwrites the levels; the snapshot is checked against
  // this copy.
  std::memcpy(before, profile_.levels, sizeof before);

  ASSERT_TRUE(engine_.fineTuneProfile(area, &stack_));
  EXPECT_NEAR(engine_.progress(), 1.0f, 1e-5f);
  EXPECT_EQ(profile_.snapshotValid, 1);
  EXPECT_EQ(std::memcmp(profile_.levelsSnapshot, before, sizeof before), 0);
  // (160 + 16) / 32 = 5.5: brightness point 5 of every channel.
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 9; ++k) {
      const NoiseLevelRecord& r = profile_.levels[c][k];
      if (k != 5) {
        EXPECT_EQ(std::memcmp(&r, &before[c][k], sizeof r), 0) << c << "/" << k;
        continue;
      }
      EXPECT_NEAR(r.value, 2.0f, 0.12f) << "channel " << c;
      EXPECT_EQ(r.measurementCount, 1);
      // The noise doubled in all bands alike, so the value carries the 2 and the factors stay near
      // 1.
      for (float f : r.bandFactors) EXPECT_NEAR(f, 1.0f, 0.12f) << "channel " << c;
    }
  }
}

// 16, 32 and 64 fit a side of 100: three levels measured, the other two
// factors stay exactly 1.
TEST_F(FineTuneTest, SmallAreaMeasuresOnlyTheLevelsItSupports) {
  Image area;
  makeFlatArea(area, 100, 140, stUInt8, 250.0f, kSigma, 23);
  ASSERT_TRUE(engine_.fineTuneProfile(area, &stack_));
  // Red at about 250: brightness point 8 ((250 + 16) / 32 = 8.3).
  const NoiseLevelRecord& r = profile_.levels[0][8];
  EXPECT_EQ(r.measurementCount, 1);
  EXPECT_EQ(r.bandFactors[3], 1.0f);
  EXPECT_EQ(r.bandFactors[4], 1.0f);
  // A measured ratio practically never lands on exactly 1, so inequality shows that this level was
  // measured.
  EXPECT_NE(r.bandFactors[0], 1.0f);
}

TEST_F(FineTuneTest, UnusableAreasAndCancelLeaveTheProfileUnchanged) {
  Image small;
  // The short side of 15 cannot hold even the smallest level, 16.
  makeFlatArea(small, 15, 200, stUInt8, 100.0f, kSigma, 24);
  profile_.saveLevelsSnapshot();
  // Cleared before the bytes are taken, so a failed call that marks the snapshot valid is caught.
  profile_.snapshotValid = 0;
  const std::vector<uint8_t> before = bytesOf(profile_);
  EXPECT_FALSE(engine_.fineTuneProfile(small, &stack_));
  EXPECT_EQ(bytesOf(profile_), before);

  Image area;
  // 64 is a usable size, so only the cancel can make this call fail.
  makeFlatArea(area, 64, 64, stUInt8, 100.0f, kSigma, 25);
  AlwaysCancel cancel;
  engine_.setTerminateNotifier(&cancel);
  EXPECT_FALSE(engine_.fineTuneProfile(area, &stack_));
  EXPECT_EQ(bytesOf(profile_), before);
  EXPECT_EQ(profile_.snapshotValid, 0);
}

}  // namespace
