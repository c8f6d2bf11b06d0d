// The same clip rendered from scratch twice, on one worker and on eight,
// gives the same frames: nothing of the render (the adaptive noise
// measurement included) depends on how the work was shared out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/runtime/processor_info.h"
#include "platform/hostapi/effect_types.h"
#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

// Blocks of 32 x 32 alternate between flat colour at several brightnesses
// and strong texture, with fresh noise in every frame: the adaptive
// measurement's workers finish its blocks far out of their order.
std::vector<HostFrame> makeMixedClip(int32_t width, int32_t height, int32_t count) {
  const float levels[5] = {40.0f, 90.0f, 130.0f, 170.0f, 215.0f};
  const float scale = hostScale(HostPixelFormat::argb16);
  std::vector<HostFrame> frames;
  for (int32_t f = 0; f < count; ++f) {
    HostFrame frame(width, height, HostPixelFormat::argb16);
    std::mt19937 rng(77u + uint32_t(f));
    std::normal_distribution<float> noise(0.0f, kSigma);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const int32_t bx = x / 32, by = y / 32;
        frame.setSample(x, y, 0, 255.0f * scale);
        for (int c = 0; c < 3; ++c) {
          const float clean = (bx + by) % 2 == 0 ? levels[(bx * 3 + by) % 5] + 6.0f * float(c)
                                                  : 128.0f + 90.0f * std::sin(float(x) * 0.9f + float(c)) *
                                                                 std::cos(float(y) * 0.7f);
          frame.setSample(x, y, c + 1, std::clamp(clean + noise(rng), 0.0f, 255.0f) * scale);
        }
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

TEST(RenderRepeatability, TwoRendersFromScratchGiveTheSameFrames) {
  const std::vector<HostFrame> clip = makeMixedClip(320, 192, 8);
  std::vector<HostFrame> first;
  for (int64_t workers : {1, 8}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    PluginHost host(true, true);
    const ProcessorInfo saved = processorInfo;
    processorInfo.cpuWorkerCount = workers;
    processorInfo.analysisWorkerCount = workers;
    const int32_t id = host.addClip(clip);
    std::vector<HostFrame> frames;
    for (int32_t time = 2; time < 7; ++time) {
      int32_t result = -1;
      frames.push_back(host.render(id, time, true, 0, &result));
      EXPECT_EQ(result, 0);
    }
    processorInfo = saved;
    if (first.empty()) {
      first = std::move(frames);
      continue;
    }
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i].samePixels(first[i])) << "frame " << i + 2;
  }
}

}  // namespace
