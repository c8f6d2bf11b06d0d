/*
 * Checks the synthetic noise plane and the process-wide calibration measured from it. The
 * generated samples are pinned first. Then six threads ask for the calibration at once, and the
 * run counter and the two shared records are inspected. Last, correcting the same plane against
 * the measured model has to reproduce the floor byte for byte. The records outlive a test, so the
 * order of the tests matters.
 */
#include "engine/filter/analysis/noise_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/profile_building.h"
#include "engine/runtime/growing_memory_stack.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

namespace {

constexpr int64_t kSide = kSyntheticNoiseSide;

TEST(SyntheticNoise, GeneratedSamplesFollowTheMixingChain) {
  std::vector<float> plane(kSide * kSide);
  generateSyntheticNoisePlane(plane.data());
  const float first[8] = {178, 191, 144, 193, 144, 219, 106, 124};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(plane[k], first[k]) << "sample " << k;
  double sum = 0.0, squares = 0.0;
  for (float v : plane) {
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 310.0f);
    sum += v;
    // Widening before the multiplication keeps each square exact; the variance below is a small
    // difference of large numbers, about 24883 - 24025.
    squares += static_cast<double>(v) * v;
  }
  const double n = static_cast<double>(plane.size());
  const double mean = sum / n;
  EXPECT_NEAR(mean, 155.0, 1.0);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 29.3, 0.5);
}

// One process, one calibration: concurrent first callers wait for the one
// that measures, and every caller finds both records filled.
TEST(SyntheticNoise, ConcurrentCallersCalibrateOnce) {
  engine_fixtures::useVectorPaths();
  // The counter belongs to the process, so nothing may have calibrated earlier. The next test
  // does, and running it first in the same process would fail this line.
  ASSERT_EQ(syntheticNoiseCalibrationRuns(), 0);
  std::vector<std::thread> callers;
  std::vector<float> seen(6, 0.0f);
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([i, &seen] {
      ensureSyntheticNoiseCalibration();
      // Each thread writes its own element, so no lock is needed. The sum takes one value from
      // each record, so a caller let through too early shows up as a different sum.
      seen[i] = syntheticNoiseModel().bandMean(0) + syntheticNoiseFloor().highBandRatio;
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(syntheticNoiseCalibrationRuns(), 1);
  ensureSyntheticNoiseCalibration();
  EXPECT_EQ(syntheticNoiseCalibrationRuns(), 1);

  const NoiseParameters& model = syntheticNoiseModel();
  const float expected = model.bandMean(0) + syntheticNoiseFloor().highBandRatio;
  for (float v : seen) EXPECT_EQ(v, expected);
  // All five levels were measured.
  for (int64_t p = 0; p < 5; ++p) EXPECT_NE(model.bandMean(p), NoiseParameters::kNotSet) << "level " << p;
  // The qualities the correction (2) and the area measurement (3) read.
  for (int64_t q : {2, 3}) EXPECT_GT(model.fineDirectional(q, 0, 0), 0.0f) << "quality " << q;
  // The floor: written values are positive, directions 8..15 stay 0.
  float floor[AFT_NoiseParams::kFloatCount];
  std::memcpy(floor, &syntheticNoiseFloor(), sizeof floor);
  for (int64_t d = 0; d < 16; ++d) {
    if (d < 8) {
      EXPECT_GT(floor[1 + d], 0.0f);
      EXPECT_GT(floor[17 + d], 0.0f);
    } else {
      EXPECT_EQ(floor[1 + d], 0.0f);
      EXPECT_EQ(floor[17 + d], 0.0f);
    }
  }
  EXPECT_GT(floor[0], 0.0f);
  EXPECT_GT(floor[49], 0.0f);
}

// The correction of the calibration's own plane, floored, is the floor itself.
TEST(SyntheticNoise, FlooredCorrectionOfTheSyntheticPlaneIsTheFloor) {
  std::vector<float> plane(kSide * kSide);
  generateSyntheticNoisePlane(plane.data());
  engine_fixtures::useVectorPaths();
  ensureSyntheticNoiseCalibration();
  GrowingMemoryStack stack;
  AFT_NoiseParams out;
  // The fill makes unwritten floats nonzero: directions 8 to 15, which are 0 in the floor, would
  // fail the comparison if the call skipped them.
  std::memset(&out, 0x7F, sizeof out);
  computeAnalysisCorrection(plane.data(), kSide, kSide, syntheticNoiseModel(), &out, 1, &stack);
  EXPECT_EQ(std::memcmp(&out, &syntheticNoiseFloor(), sizeof out), 0);
}

}  // namespace
