#include "engine/filter/analysis/profile_building.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_calibration.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/range_coder.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"

using namespace engine_fixtures;
using namespace profiling_fixtures;

namespace {

// Areas whose centred 512 x 512 part is analysed take about half a minute in
// the sanitizer's Debug build; they run in the plain build only.
#ifdef VV_SANITIZER_BUILD
#define SKIP_FULL_SIZE_BUILD() GTEST_SKIP() << "512 x 512 analyses: plain build only"
#else
#define SKIP_FULL_SIZE_BUILD() (void)0
#endif

class ProfileBuildingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = processorInfo.cpuWorkerCount;
    processorInfo.cpuWorkerCount = 4;
    useVectorPaths();
  }
  void TearDown() override { processorInfo.cpuWorkerCount = saved_; }

  // A build of area into a fresh profile.
  static std::unique_ptr<NoiseProfile> build(const Image& area, uint8_t resetEqualizer = 1) {
    auto profile = std::make_unique<NoiseProfile>();
    FilterEngine engine;
    engine.setNoiseProfile(profile.get());
    EXPECT_TRUE(engine.buildProfile(area, resetEqualizer));
    EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);
    return profile;
  }

  // The profile's sample, decoded, equals the 8-bit samples of the area's
  // rectangle at (x, y).
  static void expectSampleOf(const NoiseProfile& profile, const Image& area, int64_t x, int64_t y) {
    Image sample, expected;
    ASSERT_TRUE(profile.unpackSampleImage(&sample));
    area.extractRegion(x, y, sample.width, sample.height, expected, stUInt8);
    EXPECT_TRUE(samePixels(sample, expected));
  }

  int64_t saved_ = 1;
};

TEST(ProfileAreaSizeClass, CountsThePyramidLevelsOfTheSmallerSide) {
  const int64_t sides[][3] = {{15, 400, 0}, {16, 400, 1}, {31, 31, 1}, {32, 32, 2}, {400, 100, 3},
                              {255, 300, 4}, {256, 256, 5}, {512, 1000, 5}};
  for (const auto& s : sides) EXPECT_EQ(profileAreaSizeClass(s[0], s[1]), s[2]) << s[0] << " x " << s[1];
}

// Areas without a full 32 x 32 block get no correction of their own.
TEST(AnalysisCorrection, SmallAreasGetNoBlockCorrection) {
  constexpr int64_t w = 40, h = 20;
  std::vector<float> plane(w * h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 37) % 50) + 100.0f;
  NoiseParameters whole;
  whole.reset();
  GrowingMemoryStack stack;
  AFT_NoiseParams out;
  std::memset(&out, 0x7F, sizeof out);
  computeAnalysisCorrection(plane.data(), w, h, whole, &out, 0, &stack);
  float v[51];
  std::memcpy(v, &out, sizeof v);
  for (int i = 0; i < 51; ++i) EXPECT_EQ(v[i], 0.0f) << i;
}

// Blocks of 32 at a step of 16: a plane of 47 holds only the block at the
// origin (measured against its own model, every deviation is 0), one of 48
// also the block at 16.
TEST(AnalysisCorrection, BlockGridStepsBySixteen) {
  useVectorPaths();
  constexpr int64_t h = 32;
  std::mt19937 rng(13);
  std::normal_distribution<float> noise(100.0f, kSigma);
  std::vector<float> plane(48 * h);
  for (float& v : plane) v = noise(rng);
  GrowingMemoryStack stack;
  auto correctionOf = [&](int64_t w) {
    std::vector<float> block(32 * 32), part(w * h);
    for (int64_t r = 0; r < h; ++r) {
      std::copy_n(plane.begin() + r * 48, 32, block.begin() + r * 32);
      std::copy_n(plane.begin() + r * 48, w, part.begin() + r * w);
    }
    NoiseParameters first;
    first.reset();
    analyzePlaneNoise(block.data(), 32, 32, &first, 2, 2, &stack);
    AFT_NoiseParams out;
    computeAnalysisCorrection(part.data(), w, h, first, &out, 0, &stack);
    std::vector<float> v(51);
    std::memcpy(v.data(), &out, sizeof out);
    return v;
  };
  for (int64_t w : {32, 47}) {
    const std::vector<float> v = correctionOf(w);
    for (int i = 0; i < 51; ++i) EXPECT_EQ(v[i], 0.0f) << w << "/" << i;
  }
  const std::vector<float> v = correctionOf(48);
  EXPECT_GT(*std::max_element(v.begin(), v.end()), 0.0f);
}

TEST_F(ProfileBuildingTest, FlatAreaGivesAReadyProfileWithSampleAndReferenceLevel) {
  Image area;
  makeFlatArea(area, 96, 64, stUInt8, 100.0f, kSigma, 5);
  auto profile = build(area);
  const NoiseProfile& p = *profile;
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.sizeClass, 3);
  EXPECT_EQ(p.areaWidth, 96);
  EXPECT_EQ(p.areaHeight, 64);
  for (int k = 0; k < 6; ++k) {
    for (int64_t lv = 0; lv < 5; ++lv) EXPECT_NE(p.models[k].bandMean(lv), NoiseParameters::kNotSet) << k << "/" << lv;
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(p.auxiliaryWords[c], 100.0f, 0.5f);
    EXPECT_EQ(p.clipping[c], 0);
  }
  // Corrections: at least the floor wherever written, zero where not.
  float floor[51];
  std::memcpy(floor, &syntheticNoiseFloor(), sizeof floor);
  for (int c = 0; c < 3; ++c) {
    float v[51];
    std::memcpy(v, &p.auxiliaryBlocks[c], sizeof v);
    for (int i = 0; i < 51; ++i) {
      const bool unwritten = (i >= 9 && i <= 16) || (i >= 25 && i <= 32);
      if (unwritten) {
        EXPECT_EQ(v[i], 0.0f) << c << "/" << i;
      } else {
        EXPECT_GE(v[i], floor[i]) << c << "/" << i;
        EXPECT_TRUE(std::isfinite(v[i])) << c << "/" << i;
      }
    }
  }
  // Equalizer: only brightness point 3 ((100 + 16) / 32) is measured.
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 9; ++k) {
      const NoiseLevelRecord& r = p.levels[c][k];
      EXPECT_EQ(r.value, 1.0f);
      for (float f : r.bandFactors) EXPECT_EQ(f, 1.0f);
      EXPECT_EQ(r.measurementCount, k == 3 ? 1 : 0) << c << "/" << k;
      EXPECT_EQ(r.doubtful, 0);
      EXPECT_EQ(r.aboveThree, 0);
    }
  }
  EXPECT_EQ(p.samplesPresent, 1);
  expectSampleOf(p, area, 0, 0);
  NoiseProfile check;
  check.copyFrom(p);
  check.updateSignature();
  EXPECT_EQ(check.signature, p.signature);
}

// A channel with 40 % of its samples at white is clipped; its reference
// level is stored as doubtful, at the brightness the channel shows.
TEST_F(ProfileBuildingTest, ClippedChannelIsMarkedAndItsReferenceDoubtful) {
  Image area;
  makeFlatArea(area, 64, 64, stUInt8, 100.0f, kSigma, 9);
  std::memset(area.planes[0], 255, 64 * 64 * 4 / 10);
  area.updateSignature();
  auto profile = build(area);
  const uint8_t clipping[3] = {1, 0, 0};
  const int point[3] = {5, 3, 3};  // red mean about 0.4 x 255 + 0.6 x 100 = 162
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(profile->clipping[c], clipping[c]) << c;
    EXPECT_EQ(profile->levels[c][point[c]].measurementCount, 1) << c;
    EXPECT_EQ(profile->levels[c][point[c]].doubtful, clipping[c]) << c;
  }
}

// A cancelled build over a built profile: models, corrections, equalizer,
// sample and signature all stay as they were.
TEST_F(ProfileBuildingTest, CancelledBuildLeavesTheProfileUnchanged) {
  Image first, second;
  makeFlatArea(first, 64, 48, stUInt8, 100.0f, kSigma, 6);
  makeFlatArea(second, 48, 80, stUInt16, 180.0f, 2.0f * kSigma, 8);
  auto built = build(first);
  NoiseProfile& profile = *built;
  ASSERT_EQ(profile.samplesPresent, 1);
  profile.levels[1][4].init(1.7f);
  profile.updateSignature();
  std::vector<uint8_t> before(sizeof(NoiseProfile));
  std::memcpy(before.data(), static_cast<const void*>(&profile), before.size());

  AlwaysCancel cancel;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  engine.setTerminateNotifier(&cancel);
  EXPECT_FALSE(engine.buildProfile(second, 1));
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&profile), before.size()), 0);
  expectSampleOf(profile, first, 0, 0);

  // The rebuild from the sample is cancelled the same way.
  EXPECT_FALSE(engine.rebuildProfileFromSample());
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&profile), before.size()), 0);
  expectSampleOf(profile, first, 0, 0);

  // Without a sample there is nothing to rebuild from.
  NoiseProfile empty;
  engine.setNoiseProfile(&empty);
  engine.setTerminateNotifier(nullptr);
  EXPECT_FALSE(engine.rebuildProfileFromSample());
  EXPECT_EQ(empty.ready, 0);
}

// A selection above 512 is profiled by its centred 512 x 512 part; the
// profile saves and loads with its sample, and a rebuild from the sample
// analyses the sample's top-left 256 x 256 and keeps the equalizer.
TEST_F(ProfileBuildingTest, LargeSelectionBuildsFromItsCentredPart) {
  SKIP_FULL_SIZE_BUILD();
  Image area;
  makeFlatArea(area, 1000, 1000, stUInt16, 140.0f, kSigma, 7);
  auto profile = build(area);
  EXPECT_EQ(profile->areaWidth, 512);
  EXPECT_EQ(profile->areaHeight, 512);
  EXPECT_EQ(profile->sampleWidth, 512);
  EXPECT_EQ(profile->sampleHeight, 512);
  ASSERT_EQ(profile->samplesPresent, 1);
  for (int32_t length : profile->sampleLengths) EXPECT_LE(length, kProfileSamplePlaneMaxBytes);
  expectSampleOf(*profile, area, (1000 - 512) / 2, (1000 - 512) / 2);

  TempPath path("large.dnp");
  ASSERT_EQ(profile->saveToFile(path.c_str(), true), 0);
  NoiseProfile loaded;
  bool rebuild = true;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), &rebuild), 0);
  EXPECT_FALSE(rebuild);
  EXPECT_EQ(loaded.ready, 1);
  EXPECT_EQ(loaded.samplesPresent, 1);
  EXPECT_EQ(loaded.areaWidth, 512);
  EXPECT_EQ(std::memcmp(loaded.models, profile->models, sizeof loaded.models), 0);

  loaded.levels[0][2].init(1.4f);
  FilterEngine engine;
  engine.setNoiseProfile(&loaded);
  ASSERT_TRUE(engine.rebuildProfileFromSample());
  EXPECT_EQ(loaded.areaWidth, 256);
  EXPECT_EQ(loaded.sampleWidth, 256);
  EXPECT_EQ(loaded.levels[0][2].value, 1.4f);
  EXPECT_EQ(loaded.levels[0][2].setWithoutMeasurement, 1);
}

// A sample that codes longer than a profile file takes is not stored; the
// profile is still complete and its file loads.
TEST_F(ProfileBuildingTest, IncompressibleSampleIsLeftOut) {
  SKIP_FULL_SIZE_BUILD();
  Image area;
  area.allocate(512, 512, stUInt8, false, false, false);
  std::mt19937 rng(11);
  for (int c = 0; c < 3; ++c) {
    auto* p = static_cast<uint8_t*>(area.planes[c]);
    for (int64_t i = 0; i < 512 * 512; ++i) p[i] = static_cast<uint8_t>(rng());
  }
  area.updateSignature();
  auto profile = build(area);
  EXPECT_EQ(profile->ready, 1);
  EXPECT_EQ(profile->samplesPresent, 0);
  for (uint8_t* plane : profile->samplePlanes) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(profile->areaWidth, 512);

  TempPath path("nosample.dnp");
  ASSERT_EQ(profile->saveToFile(path.c_str(), true), 0);
  NoiseProfile loaded;
  bool rebuild = true;
  ASSERT_EQ(loaded.loadFromFile(path.c_str(), &rebuild), 0);
  EXPECT_EQ(loaded.ready, 1);
  EXPECT_EQ(loaded.samplesPresent, 0);
  EXPECT_EQ(std::memcmp(loaded.models, profile->models, sizeof loaded.models), 0);
}

// The coder's buffer holds 1.1 times the samples: a tiny area overflows it
// (the coder reports -1) and must not leave a truncated sample behind. Its
// corrections are the floor alone.
TEST_F(ProfileBuildingTest, TinyAreaStoresNoTruncatedSampleAndOnlyTheFloor) {
  Image area;
  makeFlatArea(area, 5, 4, stUInt8, 100.0f, 40.0f, 12);
  uint8_t code[22];
  ASSERT_EQ(rangeCompress(static_cast<const uint8_t*>(area.planes[0]), 20, code, 22), -1);
  auto profile = build(area);
  EXPECT_EQ(profile->ready, 1);
  EXPECT_EQ(profile->samplesPresent, 0);
  EXPECT_EQ(profile->sizeClass, 0);
  EXPECT_EQ(profile->areaWidth, 5);
  EXPECT_EQ(profile->areaHeight, 4);
  for (const AFT_NoiseParams& correction : profile->auxiliaryBlocks) {
    EXPECT_EQ(std::memcmp(&correction, &syntheticNoiseFloor(), sizeof correction), 0);
  }
  MemFile file(&standardAllocator);
  ASSERT_EQ(profile->write(&file, true, false), 0);
  file.seek(0, false);
  NoiseProfile loaded;
  ASSERT_EQ(loaded.read(&file, nullptr), 0);
  EXPECT_EQ(loaded.samplesPresent, 0);
}

}  // namespace
