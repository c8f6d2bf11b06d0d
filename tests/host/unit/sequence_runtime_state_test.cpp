/*
 * Checks the list of recently rendered clip states and the record of live ones. The fixture makes
 * nine states with filled images; the tests touch them in some order, then look at which still
 * hold buffers and at a snapshot of the list. The list belongs to no object of the tests, so the
 * fixture empties it before and after each of its tests. A lock held on a second thread plays the
 * part of a render in progress.
 */
#include "host/sequence_runtime_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/runtime/image.h"

namespace {

// Holds a state's lock on a thread of its own until released, as a render
// of that clip on another host thread would.
class LockHolder {
 public:
  // Returns only after held_ is set, so from the next statement on the state's lock is owned by
  // another thread.
  explicit LockHolder(SequenceRuntimeState& state)
      : thread_([this, &state] {
          state.lock.enter();
          held_ = true;
          while (!release_) std::this_thread::yield();
          state.lock.leave();
        }) {
    while (!held_) std::this_thread::yield();
  }
  // The lock has been left once the join returns, so the state must outlive its holder.
  ~LockHolder() {
    release_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  // Declared last so that both flags are initialized before the thread starts to use them.
  std::thread thread_;
};

void fillBuffers(SequenceRuntimeState& state) {
  for (auto& ring : state.frameRing)
    for (Image* slot : ring) slot->allocate(8, 4, stUInt8, false, true, false);
  state.outputImage->allocate(8, 4, stUInt8, false, true, false);
}

// Not the opposite of holdsNoBuffers: a partly filled state makes both return false, so a test has
// to ask for the exact outcome it expects.
bool holdsBuffers(const SequenceRuntimeState& state) {
  for (const auto& ring : state.frameRing)
    for (const Image* slot : ring)
      if (!slot->hasBuffers) return false;
  return state.outputImage->hasBuffers;
}

bool holdsNoBuffers(const SequenceRuntimeState& state) {
  for (const auto& ring : state.frameRing)
    for (const Image* slot : ring)
      if (slot->hasBuffers) return false;
  return !state.outputImage->hasBuffers;
}

class RecentStates : public testing::Test {
 protected:
  void SetUp() override {
    releaseRecentStates();
    for (int i = 0; i < 9; ++i) {
      clips.push_back(std::make_unique<SequenceRuntimeState>());
      fillBuffers(*clips.back());
    }
  }
  void TearDown() override { releaseRecentStates(); }
  std::vector<std::unique_ptr<SequenceRuntimeState>> clips;
};

TEST_F(RecentStates, NewStateIsWiredToItsOwnProfileAndSettings) {
  SequenceRuntimeState& s = *clips[0];
  EXPECT_EQ(s.engine->profile, s.profile);
  EXPECT_EQ(s.engine->settings, s.settings);
  EXPECT_EQ(s.engine->channelTemplate, &builtInChannelTemplate);
  EXPECT_EQ(s.lastTime[0], -1);
  EXPECT_EQ(s.lastRadius[1], -1);
  EXPECT_EQ(s.inputOpaque, 0);
  // clips[0] was filled in SetUp, so it takes a new state to show that construction allocates no
  // images.
  SequenceRuntimeState fresh;
  EXPECT_TRUE(FilterSettings::equals(*fresh.settings, defaultFilterSettings));
  EXPECT_TRUE(holdsNoBuffers(fresh));
}

TEST_F(RecentStates, NinthClipEvictsTheFirstAndRefillingWorks) {
  for (auto& c : clips) touchRecentState(c.get());
  EXPECT_TRUE(holdsNoBuffers(*clips[0]));
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(holdsBuffers(*clips[i])) << i;
  SequenceRuntimeState* listed[kRecentStateCount];
  recentStatesSnapshot(listed);
  // Newest first: listed[0] is clips[8] and, with eight places, listed[7] is clips[1].
  for (int i = 0; i < kRecentStateCount; ++i) EXPECT_EQ(listed[i], clips[8 - i].get());
  // The first clip renders again: its frames come back, the second clip goes.
  fillBuffers(*clips[0]);
  touchRecentState(clips[0].get());
  EXPECT_TRUE(holdsBuffers(*clips[0]));
  EXPECT_TRUE(holdsNoBuffers(*clips[1]));
}

TEST_F(RecentStates, EvictionSkipsABusyState) {
  {
    LockHolder busy(*clips[0]);
    for (auto& c : clips) touchRecentState(c.get());
    EXPECT_TRUE(holdsBuffers(*clips[0]));
  }
  // Once idle it is off the list and stays as it was until it renders again.
  EXPECT_TRUE(holdsBuffers(*clips[0]));
}

TEST_F(RecentStates, AStateFillingTheListEvictsNothing) {
  // One state takes eight turns in a row before another takes one; neither may lose its images.
  for (int i = 0; i < 8; ++i) touchRecentState(clips[0].get());
  touchRecentState(clips[1].get());
  EXPECT_TRUE(holdsBuffers(*clips[0]));
  EXPECT_TRUE(holdsBuffers(*clips[1]));
}

TEST_F(RecentStates, ReleaseFreesIdleStatesAndEmptiesTheList) {
  touchRecentState(clips[0].get());
  touchRecentState(clips[1].get());
  touchRecentState(clips[2].get());
  {
    // The busy state must keep its images, yet the checks below expect it off the list like the
    // idle ones.
    LockHolder busy(*clips[2]);
    releaseRecentStates();
  }
  EXPECT_TRUE(holdsNoBuffers(*clips[0]));
  EXPECT_TRUE(holdsNoBuffers(*clips[1]));
  EXPECT_TRUE(holdsBuffers(*clips[2]));
  SequenceRuntimeState* listed[kRecentStateCount];
  recentStatesSnapshot(listed);
  for (SequenceRuntimeState* s : listed) EXPECT_EQ(s, nullptr);
}

TEST_F(RecentStates, ForgetRemovesEveryEntryOfTheState) {
  touchRecentState(clips[0].get());
  touchRecentState(clips[1].get());
  touchRecentState(clips[0].get());
  forgetRecentState(clips[0].get());
  SequenceRuntimeState* listed[kRecentStateCount];
  recentStatesSnapshot(listed);
  for (SequenceRuntimeState* s : listed) EXPECT_NE(s, clips[0].get());
  // clips[1] keeps its place: removing the newer entry leaves a gap instead of moving the rest up.
  EXPECT_EQ(listed[1], clips[1].get());
}

TEST(LiveStates, OnlyConstructedStatesOfTheirOwnBlockCount) {
  auto* blockA = reinterpret_cast<const SequenceData*>(0x1000);
  auto* blockB = reinterpret_cast<const SequenceData*>(0x2000);
  auto* state = new SequenceRuntimeState(blockA);
  EXPECT_TRUE(isLiveRuntimeState(state, blockA));
  EXPECT_FALSE(isLiveRuntimeState(state, blockB));
  // An address where no state was built has to be refused by its value alone; the same goes for
  // the deleted state below.
  EXPECT_FALSE(isLiveRuntimeState(reinterpret_cast<SequenceRuntimeState*>(0xDEADBEEF), blockA));
  delete state;
  EXPECT_FALSE(isLiveRuntimeState(state, blockA));
}

}  // namespace
