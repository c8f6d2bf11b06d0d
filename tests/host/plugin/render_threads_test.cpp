// Four host render threads on two clips at once: each clip's renders are
// serialised by its own state, the clips share the recent-state list and the
// render lock. Built for the thread checker as well.
#include <gtest/gtest.h>

#include <thread>

#include "tests/host/plugin/render_fixtures.h"

namespace {

using namespace render_fixtures;

TEST(RenderThreads, TwoClipsOnFourThreads) {
  PluginHost host(true);
  const int32_t clipA = host.addClip(makeClip(HostPixelFormat::argb8));
  const int32_t clipB = host.addClip(makeClip(HostPixelFormat::argbFloat));
  ClipRenderReport reports[2];
  std::thread threads[2];
  const int32_t clips[2] = {clipA, clipB};
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      ClipRenderOptions options;
      options.firstFrame = 2;
      options.frameCount = 6;
      options.threads = 2;
      options.smart = i == 0;
      reports[i] = host.sim.renderClip(clips[i], options);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reports[i].firstError, 0);
    EXPECT_EQ(reports[i].framesRendered, 6);
    for (int32_t time = 2; time < 8; ++time) {
      HostFrame out;
      ASSERT_TRUE(host.sim.outputFrame(clips[i], time, &out)) << time;
      EXPECT_GT(noiseOf(host.sim.clipFrame(clips[i], time), true) / noiseOf(out, true), 3.0) << time;
    }
  }
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

}  // namespace
