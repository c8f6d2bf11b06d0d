/*
 * Runs the engine's spatial pass on synthetic noisy frames and checks what comes out: how far the
 * noise falls, that pixels stay identical when workers, device slots or split counts change, and
 * what a cancel leaves behind. The worker count and the test hooks are process-wide, so tests set
 * them before they run an engine, and the fixture puts them back afterwards. An engine gets its
 * profile and settings through attach() before the pass is called, either directly or by way of
 * filterFrame. The noise profile and the 1280 x 720 frame are built once and shared between tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_settings.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

// Restores the worker count, the device preference and the test hooks.
class SpatialPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedWorkers_ = processorInfo.cpuWorkerCount;
    savedGpuOnly_ = currentGPUSettings.useOnlyGPU;
  }
  void TearDown() override {
    processorInfo.cpuWorkerCount = savedWorkers_;
    currentGPUSettings.useOnlyGPU = savedGpuOnly_;
    // The hooks are not saved in SetUp but set back to their defaults. TearDown runs even when an
    // ASSERT ends a test early, so a forced split count cannot reach the next test.
    engineTestHooks = EngineTestHooks{};
  }

  // Built on the first call and kept for the life of the process. The reference is not const, so a
  // change made through it would be seen by every later test in the same process.
  static NoiseProfile& profile() {
    static NoiseProfile* p = [] {
      auto* made = new NoiseProfile;
      makeProfile(*made);
      return made;
    }();
    return *p;
  }
  // Built once, like the profile. Its pixels must stay unchanged, because outputs made from it at
  // different times are compared with each other.
  static const Image& frame720() {
    static Image* f = [] {
      auto* made = new Image;
      makeNoisyFrame(*made, 1280, 720, stUInt8, 7);
      return made;
    }();
    return *f;
  }

  int64_t savedWorkers_ = 1;
  uint8_t savedGpuOnly_ = 0;
};

TEST_F(SpatialPassTest, ProfileFromAnalysisCutsFlatAreaNoise) {
  processorInfo.cpuWorkerCount = 8;
  const double before = flatAreaNoise(frame720());
  const FilterSettings full = fullAmountSettings();
  const FilterSettings factory = spatialFactorySettings();
  double cut[2] = {0, 0};
  for (int variant = 0; variant < 2; ++variant) {
    FilterEngine engine;
    attach(engine, profile(), variant == 0 ? full : factory);
    Image output;
    ASSERT_TRUE(engine.filterImageSpatial(frame720(), output, stUInt8));
    EXPECT_NEAR(engine.progress(), 1.0f, 1e-3f);
    // A ratio of noise before to noise after: going from 6.0 to 2.0 gives a cut of 3.0, the least
    // accepted with full amounts. The factory settings must get above 1.5, which leaves less than
    // two thirds of the noise.
    cut[variant] = before / flatAreaNoise(output);
  }
  std::printf("flat-area noise %.3f; cut %.2fx with amounts 1.0, %.2fx at the factory defaults\n", before, cut[0],
              cut[1]);
  EXPECT_GE(cut[0], 3.0);
  EXPECT_GT(cut[1], 1.5);
}

TEST_F(SpatialPassTest, OutputDoesNotDependOnWorkerCount) {
  const FilterSettings settings = fullAmountSettings();
  Image reference;
  // One worker must come first in the list: that round fills the reference with which the rounds
  // of 3 and 8 workers are compared.
  for (int64_t workers : {1, 3, 8}) {
    processorInfo.cpuWorkerCount = workers;
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    ASSERT_TRUE(engine.filterImageSpatial(frame720(), output, stUInt8));
    if (workers == 1) {
      reference.copyFrom(output);
    } else {
      EXPECT_TRUE(samePixels(output, reference)) << workers << " workers";
    }
  }
}

TEST_F(SpatialPassTest, OutputDoesNotDependOnSplitCount) {
  // Device slots as the machine's device layer would report them, so that the
  // split count follows from them, then every candidate forced directly.
  const FilterSettings settings = fullAmountSettings();
  processorInfo.cpuWorkerCount = 4;
  Image reference;
  {
    // The reference engine runs with default hooks, so neither slots nor split count are forced.
    // The output is 16-bit, where one 8-bit step spans 256 values, so differences that 8-bit
    // rounding would hide still count.
    FilterEngine engine;
    attach(engine, profile(), settings);
    ASSERT_TRUE(engine.filterImageSpatial(frame720(), reference, stUInt16));
  }
  for (int64_t slots : {1, 2, 5}) {
    engineTestHooks.deviceSlots = slots;
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    ASSERT_TRUE(engine.filterImageSpatial(frame720(), output, stUInt16));
    EXPECT_TRUE(samePixels(output, reference)) << slots << " device slots";
  }
  // Clears the 5 slots left by the last round above, which would otherwise stay in force while the
  // split counts are tried.
  engineTestHooks = EngineTestHooks{};
  for (int64_t split : {1, 2, 3, 4, 6}) {
    engineTestHooks.splitCount = split;
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    ASSERT_TRUE(engine.filterImageSpatial(frame720(), output, stUInt16));
    EXPECT_TRUE(samePixels(output, reference)) << "split count " << split;
  }
}

TEST_F(SpatialPassTest, TunedSplitCountsOfConsecutiveFramesGiveOneOutput) {
  // One device slot and eight processor workers: the spatial tuner tries split
  // counts 2, 2, 2, 3, 4, 6 on consecutive frames, re-laying the grid out.
  processorInfo.cpuWorkerCount = 8;
  engineTestHooks.deviceSlots = 1;
  const FilterSettings settings = fullAmountSettings();
  // One engine serves all six frames because the tuner keeps its progress in it; a new engine for
  // each frame would begin again at the first count, 2.
  FilterEngine engine;
  attach(engine, profile(), settings);
  // filterFrame is called directly here, so the test has to create the scratch stacks before it
  // can hand over scratchStack(0).
  engine.ensureScratchStacks();
  Image* frames[1] = {const_cast<Image*>(&frame720())};
  Image reference;
  const int64_t expected[6] = {2, 2, 2, 3, 4, 6};
  for (int k = 0; k < 6; ++k) {
    Image output;
    output.allocateLike(frame720(), false);
    ASSERT_EQ(engine.filterFrame(frames, &output, k, engine.scratchStack(0)), 1);
    // Checked after the frame is done: the tuner must still report the count that frame was
    // filtered with, and the grid must be laid out for the same count. At frame 3 both go from 2
    // to 3.
    EXPECT_EQ(engine.spatialTuner.splitCount(), expected[k]) << "frame " << k;
    EXPECT_EQ(engine.spatialGrid->startSplitCount, expected[k]) << "frame " << k;
    if (k == 0) {
      // Frame 0 runs with split count 2, so frames 3 to 5 compare counts 3, 4 and 6 with it, while
      // frames 1 and 2 repeat the same count.
      reference.copyFrom(output);
    } else {
      EXPECT_TRUE(samePixels(output, reference)) << "frame " << k;
    }
  }
}

// The two entry points answer a source only 40 samples wide differently: filterImageSpatial
// succeeds with a copy converted to the requested sample type, while filterFrameSpatial returns
// false and leaves the output without buffers.
TEST_F(SpatialPassTest, SmallSourceRules) {
  Image small;
  makeNoisyFrame(small, 40, 1000, stUInt8, 3);
  FilterEngine engine;
  const FilterSettings settings = fullAmountSettings();
  attach(engine, profile(), settings);

  Image copied;
  ASSERT_TRUE(engine.filterImageSpatial(small, copied, stUInt16));
  ASSERT_EQ(copied.sampleType, stUInt16);
  ASSERT_EQ(copied.width, 40);
  // 8-bit samples widen to 16 bits by a shift, as every sample conversion does.
  for (int64_t i = 0; i < 40 * 1000; i += 997) {
    EXPECT_EQ(static_cast<const uint16_t*>(copied.planes[1])[i], static_cast<const uint8_t*>(small.planes[1])[i] << 8);
  }

  Image untouched;
  EXPECT_FALSE(engine.filterFrameSpatial(small, small, untouched, stUInt8, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(untouched.hasBuffers);
}

TEST_F(SpatialPassTest, OutputThatFitsKeepsItsBuffers) {
  processorInfo.cpuWorkerCount = 2;
  Image frame;
  makeNoisyFrame(frame, 200, 150, stUInt8, 5);
  const FilterSettings settings = spatialFactorySettings();
  FilterEngine engine;
  attach(engine, profile(), settings);
  Image output;
  ASSERT_TRUE(engine.filterImageSpatial(frame, output, stUInt8));
  // Taken after the first call, which had to allocate because the output was empty. The second
  // call asks for the same size and type, so it must write into these same planes.
  void* planes[3] = {output.planes[0], output.planes[1], output.planes[2]};
  ASSERT_TRUE(engine.filterImageSpatial(frame, output, stUInt8));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(output.planes[c], planes[c]);
}

TEST_F(SpatialPassTest, ZeroResidualMapLeavesTheFrameAsItIs) {
  // The residual map scales the expected noise: zero everywhere means no noise
  // to remove, so the dithered output gives back the 8-bit source.
  processorInfo.cpuWorkerCount = 3;
  Image frame;
  makeNoisyFrame(frame, 300, 200, stUInt8, 11);
  const FilterSettings settings = fullAmountSettings();
  FilterEngine engine;
  attach(engine, profile(), settings);
  std::vector<float> zeros(300 * 200, 0.0f), ones(300 * 200, 1.0f);
  Image kept, filtered, plain;
  ASSERT_TRUE(engine.filterFrameSpatial(frame, frame, kept, stUInt8, zeros.data(), nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(samePixels(kept, frame));
  // A map of ones changes nothing against no map.
  ASSERT_TRUE(engine.filterFrameSpatial(frame, frame, filtered, stUInt8, ones.data(), nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(engine.filterFrameSpatial(frame, frame, plain, stUInt8, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(samePixels(filtered, plain));
  // Shows that the filter does act on this frame. Without this check, a pass that merely returned
  // its source would satisfy both comparisons above.
  EXPECT_FALSE(samePixels(plain, frame));
}

TEST_F(SpatialPassTest, BandImagesHoldTheFilteredBands) {
  processorInfo.cpuWorkerCount = 3;
  Image frame;
  makeNoisyFrame(frame, 256, 192, stFloat, 13);
  const FilterSettings settings = fullAmountSettings();
  FilterEngine engine;
  attach(engine, profile(), settings);
  for (uint8_t mode : {0, 1}) {
    Image output, bands[3];
    ASSERT_TRUE(engine.filterFrameSpatial(frame, frame, output, stFloat, nullptr, &bands[0], &bands[1], &bands[2],
                                          mode));
    for (Image& band : bands) {
      ASSERT_TRUE(band.hasBuffers);
      EXPECT_EQ(band.sampleType, stFloat);
      EXPECT_EQ(band.grey, mode == 1);
    }
    // The flat blocks leave only the edges in the bands: a sample deep inside
    // a block is near zero, one on a block edge is not.
    const auto* b0 = static_cast<const float*>(bands[0].planes[0]);
    double inside = 0, edge = 0;
    for (int64_t y = 40; y < 120; ++y) {
      inside += std::fabs(b0[y * 256 + 80]);
      edge += std::fabs(b0[y * 256 + kBlock]) + std::fabs(b0[y * 256 + kBlock - 1]);
    }
    // Over 80 rows, inside sums one column and edge sums the two columns that meet at a block
    // border. A quarter of the edge sum therefore means that the average inside sample must be
    // under half the average edge sample.
    EXPECT_LT(inside, 0.25 * edge) << "band mode " << int(mode);
  }
}

TEST_F(SpatialPassTest, CancelFromAnotherThreadStopsThePass) {
  processorInfo.cpuWorkerCount = 4;
  const FilterSettings settings = fullAmountSettings();
  FilterEngine engine;
  attach(engine, profile(), settings);
  // An output of the right format is kept, so its zero fill shows which tiles were written.
  Image output;
  output.allocateLike(frame720(), false);
  output.fillZero();

  // Ends the canceller's wait if the pass returns before progress reaches 0.2; otherwise that
  // thread would spin for ever and join() would hang.
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load() && engine.progress() < 0.2f) std::this_thread::yield();
    engine.abort();
  });
  const bool result = engine.filterImageSpatial(frame720(), output, stUInt8);
  done.store(true);
  canceller.join();
  // Asserted only after the join: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  ASSERT_FALSE(result);
  const float progress = engine.progress();
  EXPECT_LT(progress, 0.95f);

  // Every tile is written whole or not at all, and nothing changes afterwards.
  Image snapshot;
  snapshot.copyFrom(output);
  // Gives a worker that was still running after the pass returned time to show itself by a changed
  // pixel or progress value.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(samePixels(snapshot, output));
  EXPECT_EQ(engine.progress(), progress);

  // Laid out again for the same frame size, with the engine's own tile side and border, to learn
  // which rectangle of the output each tile writes.
  SpatialTileGrid grid;
  ASSERT_TRUE(grid.layout(1280, 720, engine.spatialTileSide, engine.spatialTileSide, engine.spatialTileBorder, 48, 0,
                          0, 1280, 720, 1));
  const TileGridLevel finest = grid.finestLevel();
  int64_t written = 0;
  for (int64_t t = 0; t < finest.count; ++t) {
    const TileDescriptor& d = finest.first[t];
    int64_t zeros = 0;
    for (int64_t y = d.destY; y < d.destY + d.destHeight; ++y) {
      for (int64_t x = d.destX; x < d.destX + d.destWidth; ++x) {
        // A zero is taken to mean "not written", which relies on the filtered first plane holding
        // no zero sample of its own. A single one inside a written tile would make that tile look
        // half done.
        zeros += static_cast<const uint8_t*>(output.planes[0])[y * 1280 + x] == 0;
      }
    }
    EXPECT_TRUE(zeros == 0 || zeros == d.destWidth * d.destHeight) << "tile " << t;
    written += zeros == 0;
  }
  // Both bounds matter: with no tile written, or with all of them written, the whole-or-nothing
  // check above would pass without having seen an interrupted pass.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, finest.count);

  // The next operation clears the flag and runs to the end.
  Image again;
  EXPECT_TRUE(engine.filterImageSpatial(frame720(), again, stUInt8));
}

}  // namespace
