// The automatic profiling of a frame (uniform-area search, profile
// building, tuning on the whole frame) and the adaptive gains give the same
// bytes however many workers share the work and however they are timed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/uniform_area_search.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_file.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

namespace {

// A flat mid-grey square for the uniform-area search; elsewhere blocks of
// the tuning's block size alternate between flat colour at several
// brightnesses (measured, slow) and strong texture (refused early), so the
// workers finish the blocks far out of their order. Gaussian noise on all.
void makeMixedFrame(Image& image, int64_t width, int64_t height) {
  constexpr int64_t kSquare = 160, kBlock = 32;
  image.allocate(width, height, stUInt8, false, false, false);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, engine_fixtures::kSigma);
  const float levels[5] = {40.0f, 90.0f, 130.0f, 170.0f, 215.0f};
  for (int c = 0; c < 3; ++c) {
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const int64_t bx = x / kBlock, by = y / kBlock;
        float clean = 120.0f + 4.0f * static_cast<float>(c);
        if (x >= kSquare || y >= kSquare) {
          clean = (bx + by) % 2 == 0
                      ? levels[(bx * 3 + by) % 5] + 6.0f * static_cast<float>(c)
                      : 128.0f + 90.0f * std::sin(static_cast<float>(x) * 0.9f + static_cast<float>(c)) *
                                     std::cos(static_cast<float>(y) * 0.7f);
        }
        engine_fixtures::storeSample(image, c, y * width + x, clean + noise(rng));
      }
    }
  }
  image.updateSignature();
}

struct ProfilingRun {
  std::vector<uint8_t> profileBytes;
  float gains[3] = {};
};

ProfilingRun profileFrame(const Image& frame, int64_t workers) {
  const ProcessorInfo saved = processorInfo;
  processorInfo.cpuWorkerCount = workers;
  processorInfo.analysisWorkerCount = workers;
  ProfilingRun run;
  NoiseProfile profile;
  profile.reset();
  FilterSettings settings = factoryFilterSettings;
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  engine.setFilterSettings(&settings);
  engine.setChannelTemplate(&builtInChannelTemplate);
  int64_t x = 0, y = 0, w = 0, h = 0;
  const int32_t found = engine.findUniformArea(frame, &x, &y, &w, &h);
  EXPECT_NE(found, uarNoArea);
  Image area;
  frame.extractRegion(x, y, w, h, area, frame.sampleType);
  EXPECT_TRUE(engine.buildProfile(area, 1));
  EXPECT_EQ(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(engine.autoFineTune(&frame, 2, nullptr, &run.gains[0], &run.gains[1], &run.gains[2], nullptr), 1);
  // The file's bytes with its fixed scrambling key (saving picks a random one).
  MemFile file(&standardAllocator);
  EXPECT_EQ(profile.write(&file, true, false), 0);
  run.profileBytes.assign(file.data, file.data + file.size());
  processorInfo = saved;
  return run;
}

TEST(ProfileRepeatability, SameFrameGivesTheSameProfileWithAnyWorkerCount) {
  // The vector paths, as the product runs (on the scalar ones the block
  // matching of the three profilings takes minutes in the checked trees).
  engine_fixtures::useVectorPaths();
  Image frame;
  makeMixedFrame(frame, 480, 320);
  const ProfilingRun one = profileFrame(frame, 1);
  ASSERT_GT(one.profileBytes.size(), 1000u);
  for (float g : one.gains) EXPECT_GT(g, 0.0f);  // every channel measured
  // Two and eight workers: the blocks and tiles finish in another order.
  for (int64_t workers : {2, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const ProfilingRun many = profileFrame(frame, workers);
    EXPECT_TRUE(many.profileBytes == one.profileBytes);
    EXPECT_EQ(std::memcmp(many.gains, one.gains, sizeof one.gains), 0);
  }
}

}  // namespace
