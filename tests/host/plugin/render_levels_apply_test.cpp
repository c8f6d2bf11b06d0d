// Fine-tune levels applied in the editing window to a clip whose engine state
// stays live (busy while the window opens, so the opener cannot release it):
// the clip's next frame is filtered with the new levels.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/image.h"
#include "host/editor_opener.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "host/task/vi_task.h"
#include "tests/host/plugin/render_fixtures.h"
#include "ui/editor/message_boxes.h"

namespace {

using namespace render_fixtures;

constexpr float kAppliedLevel = 2.5f;

class HeldClipLevelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousBoxes = setMessageBoxRunner([this](QMessageBox& box) {
      boxes.append(box.text() + " " + box.informativeText());
      return int(QMessageBox::Ok);
    });
  }
  void TearDown() override {
    setEditorRunner(nullptr);
    setMessageBoxRunner(previousBoxes);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
  }

  static SequenceData* blockOf(PluginHost& host, int32_t clip) {
    return reinterpret_cast<SequenceData*>(host.blockBytes(clip));
  }

  // A clip of the noisy blocks whose curves follow the profile alone (no
  // measurement of the footage rebuilds them between frames).
  static int32_t addClip(PluginHost& host) {
    const int32_t clip = host.addClip(makeClip(HostPixelFormat::argb8));
    SequenceData* block = blockOf(host, clip);
    EXPECT_TRUE(block);
    if (!block) return clip;
    block->clipSettings.adaptToChangingNoise = 0;
    block->checksum = sequenceChecksum(*block);
    return clip;
  }

  // The profile page opened from the clip's profile button: every level of
  // every channel set by hand, then Apply.
  static int32_t applyLevels(PluginHost& host, int32_t clip, int32_t time) {
    setEditorRunner([](VITask& task) {
      task.beginLevelsChange();
      for (int c = 0; c < kProfileChannelCount; ++c)
        for (int k = 0; k < kProfileLevelCount; ++k) task.setProfileLevel(c, k, kAppliedLevel, 1, 0, 0);
      task.endLevelsChange(true);
      task.applied = true;
    });
    const int32_t result = host.sim.userChangedParam(clip, 2, time);
    setEditorRunner(nullptr);
    return result;
  }

  static bool listedAsRecent(const SequenceRuntimeState* state) {
    SequenceRuntimeState* recent[kRecentStateCount];
    recentStatesSnapshot(recent);
    for (SequenceRuntimeState* s : recent)
      if (s == state) return true;
    return false;
  }

  QStringList boxes;
  MessageBoxRunner previousBoxes;
};

TEST_F(HeldClipLevelsTest, NextFrameOfABusyClipUsesTheAppliedLevels) {
  PluginHost host(true, true);
  const int32_t held = addClip(host);
  const int32_t fromStart = addClip(host);
  const int32_t unchanged = addClip(host);

  // References: the same two frames with the new levels from the start and
  // with the profile's own.
  ASSERT_EQ(applyLevels(host, fromStart, 4), 0);
  HostFrame expected[2], old[2];
  for (int i = 0; i < 2; ++i) {
    int32_t result = -1;
    expected[i] = host.render(fromStart, 4 + i, true, 0, &result);
    ASSERT_EQ(result, 0);
    old[i] = host.render(unchanged, 4 + i, true, 0, &result);
    ASSERT_EQ(result, 0);
  }
  ASSERT_FALSE(expected[1].samePixels(old[1]));

  int32_t result = -1;
  const HostFrame first = host.render(held, 4, true, 0, &result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(first.samePixels(old[0]));
  SequenceRuntimeState* state = runtimeStateOf(blockOf(host, held));
  ASSERT_TRUE(state);
  ASSERT_TRUE(listedAsRecent(state));
  ASSERT_TRUE(state->outputImage->hasBuffers);
  const uint32_t signature = state->profile->signature;

  // A render of the clip elsewhere holds its state while the window opens;
  // it lets go once the opener has released the idle clips.
  std::atomic<bool> holding{false}, letGoInTime{false};
  std::thread busy([&] {
    CriticalSectionLock hold(state->lock);
    holding = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listedAsRecent(state) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    letGoInTime = !listedAsRecent(state);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(applyLevels(host, held, 4), 0);
  busy.join();
  ASSERT_TRUE(letGoInTime);

  // Live and held: buffers kept, levels in, signature as it was.
  ASSERT_TRUE(state->outputImage->hasBuffers);
  EXPECT_EQ(state->profile->signature, signature);
  EXPECT_EQ(state->profile->levels[1][4].value, kAppliedLevel);

  const HostFrame second = host.render(held, 5, true, 0, &result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(second.samePixels(expected[1]));
  EXPECT_FALSE(second.samePixels(old[1]));
  std::string why;
  EXPECT_TRUE(host.sim.balanced(&why)) << why;
}

}  // namespace
