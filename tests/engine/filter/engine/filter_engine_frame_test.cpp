// The per-frame filter: continuity of the footage, adaptive gains, the
// slow-shutter reference distance, and the temporal filter on moving scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/engine/filter/engine/profile_suite_fixtures.h"
#include "tests/engine/filter/engine/filter_video_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace filter_video_fixtures;

class FilterFrame : public SharedProfileTest {
 protected:
  static void SetUpTestSuite() {
    SharedProfileTest::SetUpTestSuite();
    allowBlockMeasurement(*profile_);
  }
  void SetUp() override {
    SharedProfileTest::SetUp();
    useVectorPaths();
    processorInfo.cpuWorkerCount = 3;
    processorInfo.analysisWorkerCount = 3;
  }
};

// Whether a frame continues the footage shows in the adaptive gains: the
// measured gain (about 1) is blended with the old one (3) only on
// continuous footage.
TEST_F(FilterFrame, ContinuityOfTheFrameIndex) {
  constexpr int64_t kNone = INT64_MAX;
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t last, index;
    bool continuous;
    int64_t lastAfter;
  } cases[] = {
      {kNone, kNone - 1, false, kNone - 1},  // no last frame: never continuous, even next to the largest value
      {kNone, 0, false, 0},
      {100, 104, true, 104},
      {100, 96, true, 96},
      {100, 105, false, 105},
      {100, 95, false, 95},
      {100, 100, false, 100},                // the same frame again
      {kLowest, kNone - 1, false, kNone - 1}, // the distance itself overflows a signed difference
      {kLowest + 2, kLowest, true, kLowest},
      {100, kNone, true, 100},               // no index (the benchmark): continuous, last kept
  };
  FilterSettings settings = temporalSettings(0, false);
  settings.temporalFilterOn = 0;
  settings.adaptToChangingNoise = 1;
  Ring ring = staticRing(0, 160, 128, stUInt8);
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, ring, output, 7), 1);  // lays out the grids for this geometry
  for (const Case& c : cases) {
    engine.adaptive.lastFrameIndex = c.last;
    engine.adaptive.countdown = 1;
    for (float& g : engine.adaptive.gains) g = 3.0f;
    ASSERT_EQ(driveAsHost(engine, ring, output, c.index), 1);
    EXPECT_EQ(engine.adaptive.lastFrameIndex, c.lastAfter) << c.last << " -> " << c.index;
    for (float g : engine.adaptive.gains) {
      if (c.continuous) {
        EXPECT_NEAR(g, 0.3f + 0.7f * 3.0f, 0.1f) << c.last << " -> " << c.index;
      } else {
        EXPECT_NEAR(g, 1.0f, 0.2f) << c.last << " -> " << c.index;
      }
    }
    EXPECT_EQ(engine.adaptive.countdown, 3);
  }
}

// What depends on the settings and the frame size is rebuilt when they
// change: the next frame equals a fresh engine's. With "Adapt to Changing
// Noise" off the gains go back to 1; with it on they are kept.
TEST_F(FilterFrame, SettingsAndSizeChangesRebuildWhatDependsOnThem) {
  FilterSettings settings = temporalSettings(2, true);
  Ring small = staticRing(2, 160, 128, stUInt8);
  Ring large = staticRing(2, 224, 160, stUInt8, 1.0f, 800);
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, small, output, 1), 1);

  const auto sameAsFreshEngine = [&](Ring& ring) {
    FilterEngine fresh;
    attach(fresh, *profile_, settings);
    Image expected;
    return driveAsHost(fresh, ring, expected, 1) == 1 && samePixels(output, expected);
  };
  Image before;
  before.copyFrom(output);
  for (float& g : engine.adaptive.gains) g = 3.0f;
  settings.overallNoiseLevel *= 2.0f;  // a slider
  ASSERT_EQ(driveAsHost(engine, small, output, 2), 1);
  EXPECT_FALSE(samePixels(output, before));
  EXPECT_TRUE(sameAsFreshEngine(small));
  for (float g : engine.adaptive.gains) EXPECT_EQ(g, 1.0f);

  ASSERT_EQ(driveAsHost(engine, large, output, 3), 1);
  EXPECT_TRUE(sameAsFreshEngine(large));

  // Adaptive filtration on: measured on the first frame, then every third;
  // a slider in between keeps the gains.
  settings.adaptToChangingNoise = 1;
  ASSERT_EQ(driveAsHost(engine, large, output, 4), 1);
  ASSERT_EQ(engine.adaptive.countdown, 3);
  for (float& g : engine.adaptive.gains) g = 3.0f;
  settings.overallNoiseLevel *= 0.5f;
  ASSERT_EQ(driveAsHost(engine, large, output, 5), 1);
  for (float g : engine.adaptive.gains) EXPECT_EQ(g, 3.0f);
}

// The temporal preview lays the engine's temporal grid out for its own
// (smaller) window; the next host frame must plan it again and filter the
// whole frame, even with geometry and settings unchanged.
TEST_F(FilterFrame, APreviewOfASmallerAreaLeavesTheNextFrameWhole) {
  const FilterSettings settings = temporalSettings(1, true);
  Ring first = staticRing(1, 160, 128, stUInt8);
  Ring second = staticRing(1, 160, 128, stUInt8, 1.0f, 700);
  Ring area = staticRing(1, 96, 64, stUInt8, 1.0f, 900);
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, first, output, 1), 1);

  Image preview;
  std::vector<float> residual(96 * 64);
  ASSERT_EQ(engine.temporalPreview(area.data(), &preview, residual.data(), nullptr, nullptr), 1);

  ASSERT_EQ(driveAsHost(engine, second, output, 2), 1);
  FilterEngine fresh;
  attach(fresh, *profile_, settings);
  Image expected;
  ASSERT_EQ(driveAsHost(fresh, second, expected, 2), 1);
  EXPECT_TRUE(samePixels(output, expected));
}

TEST_F(FilterFrame, AdaptiveGainsFollowNoiseOneAndAHalfTimesTheProfiles) {
  FilterSettings settings = temporalSettings(2, true);
  settings.adaptToChangingNoise = 1;
  FilterEngine engine;
  attach(engine, *profile_, settings);
  Image output;
  float previous[3] = {};
  for (int64_t frame = 0; frame < 2; ++frame) {
    Ring ring = staticRing(2, 256, 192, stUInt8, 1.5f, 900 + 10 * static_cast<uint32_t>(frame));
    ASSERT_EQ(driveAsHost(engine, ring, output, 40 + frame), 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(engine.adaptive.gains[c], 1.5f, 0.15f) << frame << " channel " << c;
    if (frame == 1) {
      // Measured on the first frame only; the next measurement is two frames on.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(engine.adaptive.gains[c], previous[c]);
      EXPECT_EQ(engine.adaptive.countdown, 2);
    }
    for (int c = 0; c < 3; ++c) previous[c] = engine.adaptive.gains[c];
  }
  // The noise curves follow the gains, so the 1.5 x noisier frame is still
  // filtered about as well as the profile's noise would be.
  Ring ring = staticRing(2, 256, 192, stUInt8, 1.5f, 990);
  ASSERT_EQ(driveAsHost(engine, ring, output, 42), 1);
  EXPECT_LT(flatAreaNoise(output), 0.3 * flatAreaNoise(ring.centre()));
}

// The gains are measured against the compensated neighbour k frames after
// the centre, k = min(r, trunc(distance + 0.95)) and at least 1. That frame is
// made a copy of the centre here: its difference to the centre is not noise,
// every block is refused and the gains stay as they were. Any other frame,
// or none, would measure the 1.5 x noise.
TEST_F(FilterFrame, SlowShutterReferenceDistanceChoosesTheReferenceFrame) {
  struct Case {
    float rate;
    float distance;
    int64_t step;  // time offset of the reference frame
  } cases[] = {{0.5f, 2.0f, 2}, {0.05f, 10.0f, 2}, {1.0f, 1.0f, 1},
               // A stored rate outside 0..1: the distance names no neighbour, the next frame is taken.
               {50.0f, 0.02f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate);
    Ring ring = staticRing(2, 128, 96, stUInt8, 1.5f);
    ring.frames[2 + c.step]->copyFrom(*ring.frames[2]);
    FilterSettings settings = temporalSettings(2, false);
    settings.slowShutterOn = 1;
    settings.slowShutterMode = 0;  // manual
    settings.slowShutterFrameRate = c.rate;
    settings.adaptToChangingNoise = 1;
    FilterEngine engine;
    attach(engine, *profile_, settings);
    Image output;
    // The first frame still has the distance of ordinary footage.
    ASSERT_EQ(driveAsHost(engine, ring, output, 10), 1);
    EXPECT_NEAR(engine.adaptive.referenceDistance, c.distance, 1e-5f * c.distance);
    // The second frame is not continuous, so it is measured again, against
    // the frame its distance names.
    for (float& g : engine.adaptive.gains) g = 3.0f;
    ASSERT_EQ(driveAsHost(engine, ring, output, 20), 1);
    for (float g : engine.adaptive.gains) EXPECT_EQ(g, 3.0f);
    EXPECT_EQ(engine.adaptive.countdown, 1);  // no channel had usable blocks: measured again next frame

    // The same window with an independent reference frame does measure the noise.
    Ring independent = staticRing(2, 128, 96, stUInt8, 1.5f);
    for (float& g : engine.adaptive.gains) g = 3.0f;
    ASSERT_EQ(driveAsHost(engine, independent, output, 30), 1);
    for (float g : engine.adaptive.gains) EXPECT_NEAR(g, 1.5f, 0.2f);
  }
}

// The host job hands its residual map to the spatial pass only, so the map is
// read here through the temporal preview, which runs the same motion stage
// and temporal pass.
TEST_F(FilterFrame, NeighboursEqualToTheCentreLeaveTheResidualOfFiveEqualWeights) {
  Ring ring = staticRing(0, 160, 128, stUInt8);
  const Image& centre = *ring.pointers[0];
  std::vector<Image*> window(5, ring.pointers[0]);
  struct Case {
    bool slowShutter;
    double residual;   // mean of the map
    double deviation;  // largest difference of the output to the centre
  } cases[] = {
      // Repeated frames are kept with slow shutter on; at rate 1 the
      // reference distance is that of ordinary footage: sqrt(1 + 0.64 x 4) / 5.
      {true, std::sqrt(3.56) / 5.0, 0.51},
      // With slow shutter off a frame repeating the centre is left out.
      {false, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slowShutter ? "slow shutter on" : "slow shutter off");
    FilterSettings settings = temporalSettings(2, false);
    settings.slowShutterOn = c.slowShutter ? 1 : 0;
    settings.slowShutterMode = 0;
    settings.slowShutterFrameRate = 1.0f;
    FilterEngine engine;
    attach(engine, *profile_, settings);
    Image output;
    std::vector<float> residual(160 * 128);
    ASSERT_EQ(engine.temporalPreview(window.data(), &output, residual.data(), nullptr, nullptr), 1);
    double mean = 0;
    for (float v : residual) mean += v;
    mean /= static_cast<double>(residual.size());
    EXPECT_NEAR(mean, c.residual, 0.01);
    double worst = 0;
    for (int ch = 0; ch < 3; ++ch) {
      for (int64_t i = 0; i < 160 * 128; ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(loadSample(output, ch, i) - loadSample(centre, ch, i))));
      }
    }
    EXPECT_LE(worst, c.deviation);
  }
}

// PSNR of the output against the clean centre, and the largest mean error
// over 4 x 4 cells along the square's path (where a temporal mean without
// motion protection would leave ghosts of the square).
struct Quality {
  double psnr;
  double worstTrailError;
};

Quality measure(const Image& output, const MovingScene& scene, int64_t radius) {
  const int64_t w = scene.width, h = scene.height;
  double sum = 0;
  int64_t n = 0;
  for (int c = 0; c < 3; ++c) {
    for (int64_t y = 8; y < h - 8; ++y) {
      for (int64_t x = 8; x < w - 8; ++x) {
        const double d = loadSample(output, c, y * w + x) - scene.clean(0, c, x, y);
        sum += d * d;
        ++n;
      }
    }
  }
  double worst = 0;
  for (int64_t cy = 0; cy + 4 <= h; cy += 4) {
    for (int64_t cx = 0; cx + 4 <= w; cx += 4) {
      bool trail = false, inside = false;
      for (int64_t y = cy; y < cy + 4; ++y) {
        for (int64_t x = cx; x < cx + 4; ++x) {
          inside = inside || scene.inSquare(0, x, y);
          for (int64_t t = -radius; t <= radius; ++t) trail = trail || (t != 0 && scene.inSquare(t, x, y));
        }
      }
      if (!trail || inside) continue;
      double e = 0;
      for (int64_t y = cy; y < cy + 4; ++y) {
        for (int64_t x = cx; x < cx + 4; ++x) e += loadSample(output, 1, y * w + x) - scene.clean(0, 1, x, y);
      }
      worst = std::max(worst, std::fabs(e / 16.0));
    }
  }
  return {10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n))), worst};
}

TEST_F(FilterFrame, MovingSceneGainsOverTheSpatialFilterWithoutGhosts) {
  const MovingScene scene(224, 160, 2, 1, 6, 31);
  Ring ring = scene.ring(2, stUInt8, kSigma, 77);
  FilterSettings both = temporalSettings(2, true);
  FilterSettings spatialOnly = both;
  spatialOnly.temporalFilterOn = 0;
  Image outputs[2];
  const FilterSettings* settings[2] = {&both, &spatialOnly};
  for (int k = 0; k < 2; ++k) {
    FilterEngine engine;
    attach(engine, *profile_, *settings[k]);
    if (k == 1) {
      // The spatial filter alone filters the centre as the only frame.
      Ring single;
      single.add(scene.frame(0, stUInt8, kSigma, 77 + 50));
      single.add(scene.frame(1, stUInt8, kSigma, 77 + 51));
      ASSERT_EQ(driveAsHost(engine, single, outputs[k]), 1);
    } else {
      ASSERT_EQ(driveAsHost(engine, ring, outputs[k]), 1);
    }
  }
  ASSERT_TRUE(samePixels(ring.centre(), *scene.frame(0, stUInt8, kSigma, 77 + 50)));
  const Quality temporal = measure(outputs[0], scene, 2);
  const Quality spatial = measure(outputs[1], scene, 2);
  EXPECT_GE(temporal.psnr, spatial.psnr + 2.0) << temporal.psnr << " dB against " << spatial.psnr << " dB";
  // A plain mean of five frames would leave a fifth of the square's 100 to
  // 200 levels of contrast (20 or more) in each cell it crossed.
  EXPECT_LT(temporal.worstTrailError, 6.0) << "spatial alone: " << spatial.worstTrailError;
}

}  // namespace
