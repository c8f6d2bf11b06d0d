// The host's render lock and the editor's filtering lock are apart: an
// editor filtering step runs while a host render holds the render lock, and
// a host render through the entry function runs while an editor step holds
// the filtering lock. A wrong lock would hang, so each side runs under a
// time limit and the hold is let go when the limit passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/imagefiles/image_io.h"
#include "host/entry_point.h"
#include "host/task/output_image.h"
#include "host/task/ve_thread.h"
#include "tests/host/plugin/render_fixtures.h"
#include "tests/host/task/task_test_fixtures.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

// Holds a lock on a thread of its own until released.
class LockHolder {
 public:
  explicit LockHolder(VICriticalSectionChecked* lock) : lock_(lock) {
    thread_ = std::thread([this] {
      lock_->enter(0);
      owner_ = pthread_self();
      holding_ = true;
      while (!release_) std::this_thread::sleep_for(1ms);
      lock_->leave();
    });
    while (!holding_) std::this_thread::sleep_for(1ms);
  }
  ~LockHolder() {
    release_ = true;
    thread_.join();
  }
  // Still held by the holder, once, as it took it.
  bool heldAsTaken() const {
    return atomicLoad(&lock_->lockWord) == 1 && lock_->owner.load() == owner_.load() && lock_->depth == 0;
  }
  void release() { release_ = true; }

 private:
  VICriticalSectionChecked* lock_;
  std::thread thread_;
  std::atomic<bool> holding_{false}, release_{false};
  std::atomic<pthread_t> owner_{};
};

TEST(EditorRenderLocks, EditorFilterRunsWhileAHostRenderHoldsTheRenderLock) {
  ImageIO frame;
  engine_fixtures::makeNoisyFrame(frame, 160, 120, stUInt8, 5);
  OutputImage output;
  LockHolder render(renderLock.get());
  VEThread thread(VEThread::funcFilter, task_fixtures::measuredProfile(), task_fixtures::spatialSettings(), nullptr);
  thread.startFilter(&frame, &output, stUInt8, false, false, true, VEThread::kWaitWithoutLimit);
  const bool ended = thread.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit).count());
  if (!ended) render.release();
  ASSERT_TRUE(ended) << "the editor's filter waited for the host's render lock";
  EXPECT_TRUE(thread.result);
  EXPECT_TRUE(output.filtered);
  EXPECT_TRUE(render.heldAsTaken());
}

TEST(EditorRenderLocks, HostRenderRunsWhileAnEditorStepHoldsTheFilteringLock) {
  using namespace render_fixtures;
  PluginHost host(true, true);
  const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
  LockHolder editor(editorFilterLock.get());
  auto render = std::async(std::launch::async, [&] {
    int32_t result = -1;
    HostFrame out = host.render(clip, 2, false, 0, &result);
    return std::make_pair(result, out);
  });
  const bool ended = render.wait_for(kLimit) == std::future_status::ready;
  if (!ended) editor.release();
  ASSERT_TRUE(ended) << "the host render waited for the editor's filtering lock";
  const auto [result, out] = render.get();
  EXPECT_EQ(result, 0);
  // Filtered for real, not passed through.
  EXPECT_GT(noiseOf(host.sim.clipFrame(clip, 2), true) / noiseOf(out, true), 3.0);
  EXPECT_TRUE(editor.heldAsTaken());
}

}  // namespace
