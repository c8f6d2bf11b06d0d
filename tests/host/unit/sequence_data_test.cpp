#include "host/sequence_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/hash.h"
#include "host/render_ring.h"
#include "host/sequence_runtime_state.h"
#include "tests/host/unit/host_unit_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

// A ready profile with recognisable models, levels and texts (not measured),
// optionally with an EXIF block and a packed sample of its area.
std::unique_ptr<NoiseProfile> makeProfile(int64_t exifBytes, bool withSamples = false) {
  auto p = std::make_unique<NoiseProfile>();
  p->reset();
  for (int m = 0; m < kProfileModelCount; ++m)
    for (int i = 0; i < 60; ++i) p->models[m].values[i] = 0.5f + float(m) + float(i) / 64.0f;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < kProfileLevelCount; ++k) p->levels[c][k].init(1.0f + 0.1f * float(c * 9 + k));
  std::snprintf(p->deviceName, sizeof p->deviceName, "Test camera");
  std::snprintf(p->deviceDescription, sizeof p->deviceDescription, "ISO 800, 1/50 sec");
  if (exifBytes > 0) {
    std::vector<uint8_t> exif(static_cast<size_t>(exifBytes), 0x4D);
    p->exifBlock.assign(exif.data(), exifBytes);
  }
  if (withSamples) {
    for (int c = 0; c < 3; ++c) {
      p->sampleLengths[c] = 3000 + 100 * c;
      p->samplePlanes[c] = static_cast<uint8_t*>(Malloc(p->sampleLengths[c], 1));
      std::memset(p->samplePlanes[c], 0x30 + c, static_cast<size_t>(p->sampleLengths[c]));
    }
    p->sampleWidth = 64;
    p->sampleHeight = 48;
    p->samplesPresent = 1;
  }
  p->ready = 1;
  p->gammaMode = 2;
  p->frameWidth = 160;
  p->frameHeight = 120;
  p->updateSignature();
  return p;
}

using host_unit::expectSameProfile;

class SequenceCommands : public testing::Test {
 protected:
  void SetUp() override {
    releaseRecentStates();
    globalOptions = new VornVideoOptions(nullptr);
    profilePath = testing::TempDir() + "sequence_data_test_" + std::to_string(getpid()) + ".dnp";
  }
  void TearDown() override {
    for (HostHandle h : {host.out.sequence_data}) {
      if (h && host.sizes.count(h)) {
        host.in.sequence_data = h;
        sequenceSetdown(&host.in, &host.out);
      }
    }
    delete globalOptions;
    globalOptions = nullptr;
    std::remove(profilePath.c_str());
  }
  // Names the profile's file, sample planes included, as the default profile.
  void useDefaultProfile(const NoiseProfile& profile) {
    ASSERT_EQ(profile.saveToFile(profilePath.c_str(), true), 0);
    globalOptions->DefProfileMethod = 3;
    globalOptions->DefaultNoiseProfile = QString::fromStdString(profilePath);
  }
  // Set-up of a new clip; the in-data then carries its handle as the host's would.
  SequenceData* setUpClip() {
    EXPECT_EQ(sequenceSetup(&host.in, &host.out), 0);
    host.in.sequence_data = host.out.sequence_data;
    return host.out.sequence_data ? static_cast<SequenceData*>(*host.out.sequence_data) : nullptr;
  }
  host_unit::FakeHost host;
  std::string profilePath;
};

TEST_F(SequenceCommands, NewBlockLayoutWithoutDefaultProfile) {
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  EXPECT_EQ(host.sizes[host.out.sequence_data], 62968);
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  EXPECT_NE(block->statePointer, 0u);
  for (int i = 8; i < 60008; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(std::memcmp(bytes + 60008, &defaultFilterSettings, 2828), 0);
  for (int i = 62836; i < 62872; ++i) ASSERT_EQ(bytes[i], 0) << i;  // checksum 0 and the zeroed reserve
  // The checksum of a block: the two hashes added modulo 2^32.
  block->clipSettings.temporalRadius = 3;
  block->profileArea[777] = 9;
  EXPECT_EQ(sequenceChecksum(*block),
            uint32_t(hashBytes(bytes + 60008, 2828) + hashBytes(bytes + 8, 60000)));
  SequenceRuntimeState* state = runtimeStateOf(block);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->profile->ready, 0);
}

TEST_F(SequenceCommands, RefusedHandleGives512) {
  host.refuseHandles = true;
  EXPECT_EQ(sequenceSetup(&host.in, &host.out), 512);
  EXPECT_EQ(host.out.sequence_data, nullptr);
}

TEST_F(SequenceCommands, DefaultProfileIsStoredAndSurvivesFlattenAndResetup) {
  auto profile = makeProfile(0, true);
  useDefaultProfile(*profile);
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  expectSameProfile(*runtimeStateOf(block)->profile, *profile);
  EXPECT_EQ(runtimeStateOf(block)->profile->samplesPresent, 1);
  // The area holds the profile without its sample planes.
  {
    NoiseProfile stored;
    bool rebuild = false;
    ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
    expectSameProfile(stored, *profile);
    EXPECT_EQ(stored.samplesPresent, 0);
  }

  EXPECT_EQ(sequenceFlatten(&host.in, &host.out), 0);
  EXPECT_EQ(block->statePointer, 0u);
  HostHandle first = host.out.sequence_data;
  // The host stores the block and reads it back into a new handle.
  std::vector<uint8_t> stored(reinterpret_cast<uint8_t*>(block), reinterpret_cast<uint8_t*>(block) + 62968);
  HostHandle restored = host.makeHandle(62968);
  std::memcpy(*restored, stored.data(), stored.size());
  host.in.sequence_data = restored;
  host.out.sequence_data = restored;
  EXPECT_EQ(sequenceResetup(&host.in, &host.out), 0);
  auto* again = static_cast<SequenceData*>(*restored);
  SequenceRuntimeState* state = runtimeStateOf(again);
  ASSERT_TRUE(state);
  expectSameProfile(*state->profile, *profile);
  EXPECT_EQ(state->profile->samplesPresent, 0);
  // Settings take the block's on the first render.
  again->clipSettings.temporalRadius = 4;
  refreshStateSettings(*state, *again);
  EXPECT_EQ(state->settings->temporalRadius, 4);
  // A second re-set-up leaves the state alone.
  EXPECT_EQ(sequenceResetup(&host.in, &host.out), 0);
  EXPECT_EQ(runtimeStateOf(again), state);
  host.in.utils.dispose_handle(first);  // the flattened original, as the host drops it
}

TEST_F(SequenceCommands, ProfileWithALargeExifBlockIsKeptWithoutIt) {
  auto profile = makeProfile(12000);
  useDefaultProfile(*profile);
  host_unit::RecordingLogSink log;
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  NoiseProfile stored;
  bool rebuild = false;
  ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
  expectSameProfile(stored, *profile);
  EXPECT_EQ(stored.exifBlock.length, 0);
  // The clip's state keeps the whole profile.
  EXPECT_EQ(runtimeStateOf(block)->profile->exifBlock.length, 12000);
  EXPECT_EQ(log.text(), "");

  // A block that fits is written as it is.
  auto small = makeProfile(8000);
  EXPECT_EQ(storeProfileInArea(*block, *small), 0);
  ASSERT_EQ(stored.readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuild), 0);
  EXPECT_EQ(stored.exifBlock.length, 8000);
}

TEST_F(SequenceCommands, BlocksOfAnotherSizeAreNeverRead) {
  // A block of another size: re-set-up starts the clip afresh, the other
  // commands refuse it, set-down only disposes it.
  HostHandle foreign = host.makeHandle(1000);
  std::memset(*foreign, 0xAB, 1000);
  host.in.sequence_data = host.out.sequence_data = foreign;
  EXPECT_EQ(sequenceFlatten(&host.in, &host.out), 512);
  EXPECT_EQ(currentSequenceBlock(&host.in, &host.out), nullptr);
  EXPECT_EQ(sequenceResetup(&host.in, &host.out), 0);
  ASSERT_TRUE(host.out.sequence_data);
  EXPECT_EQ(host.sizes[host.out.sequence_data], 62968);  // the foreign one was disposed and replaced
  EXPECT_EQ(host.disposed, 1);
  EXPECT_EQ(static_cast<SequenceData*>(*host.out.sequence_data)->clipSettings.temporalRadius,
            defaultFilterSettings.temporalRadius);
  host.in.sequence_data = host.out.sequence_data;
  EXPECT_TRUE(runtimeStateOf(currentSequenceBlock(&host.in, &host.out)));

  HostHandle big = host.makeHandle(70000);
  host.in.sequence_data = big;
  const int disposedBefore = host.disposed;
  EXPECT_EQ(sequenceSetdown(&host.in, &host.out), 0);
  EXPECT_EQ(host.disposed, disposedBefore + 1);
  EXPECT_EQ(host.out.sequence_data, nullptr);
}

TEST_F(SequenceCommands, StatePointerIsTrustedOnlyForALiveStateOfTheSameBlock) {
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  SequenceRuntimeState* own = runtimeStateOf(block);
  ASSERT_TRUE(own);

  // A copy of the block that was never flattened carries the first block's
  // pointer: it gets a state of its own.
  HostHandle copy = host.makeHandle(62968);
  std::memcpy(*copy, block, 62968);
  auto* copied = static_cast<SequenceData*>(*copy);
  EXPECT_EQ(runtimeStateOf(copied), nullptr);
  InData in = host.in;
  OutData out{};
  in.sequence_data = out.sequence_data = copy;
  EXPECT_EQ(sequenceResetup(&in, &out), 0);
  SequenceRuntimeState* second = runtimeStateOf(copied);
  ASSERT_TRUE(second);
  EXPECT_NE(second, own);
  EXPECT_EQ(runtimeStateOf(block), own);

  // A stored word from another run names nothing.
  EXPECT_EQ(sequenceSetdown(&in, &out), 0);
  HostHandle stale = host.makeHandle(62968);
  auto* staleBlock = static_cast<SequenceData*>(*stale);
  staleBlock->statePointer = 0x00007F12345678F0ull;
  in.sequence_data = out.sequence_data = stale;
  EXPECT_EQ(sequenceFlatten(&in, &out), 0);
  EXPECT_EQ(staleBlock->statePointer, 0u);
  staleBlock->statePointer = reinterpret_cast<uintptr_t>(own);  // live, but another block's
  EXPECT_EQ(sequenceResetup(&in, &out), 0);
  EXPECT_NE(runtimeStateOf(staleBlock), own);
  EXPECT_TRUE(runtimeStateOf(staleBlock));
  EXPECT_EQ(runtimeStateOf(block), own);
  EXPECT_EQ(sequenceSetdown(&in, &out), 0);
}

TEST_F(SequenceCommands, FlattenWaitsForTheStateLock) {
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  SequenceRuntimeState* state = runtimeStateOf(block);
  std::atomic<bool> held{false}, release{false}, flattened{false};
  std::thread render([&] {
    state->lock.enter();
    held = true;
    while (!release) std::this_thread::yield();
    // The state is still whole while its holder works on it.
    EXPECT_EQ(runtimeStateOf(block), state);
    EXPECT_FALSE(flattened.load());
    state->lock.leave();
  });
  while (!held) std::this_thread::yield();
  std::thread flatten([&] {
    EXPECT_EQ(sequenceFlatten(&host.in, &host.out), 0);
    flattened = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  render.join();
  flatten.join();
  EXPECT_TRUE(flattened.load());
  EXPECT_EQ(block->statePointer, 0u);
}

TEST_F(SequenceCommands, FlattenWithoutHandleGives512AndSetdownClearsTheHandle) {
  EXPECT_EQ(sequenceFlatten(&host.in, &host.out), 512);
  SequenceData* block = setUpClip();
  ASSERT_TRUE(block);
  touchRecentState(runtimeStateOf(block));
  EXPECT_EQ(sequenceSetdown(&host.in, &host.out), 0);
  EXPECT_EQ(host.out.sequence_data, nullptr);
  EXPECT_TRUE(host.sizes.empty());
  SequenceRuntimeState* listed[kRecentStateCount];
  recentStatesSnapshot(listed);
  for (SequenceRuntimeState* s : listed) EXPECT_EQ(s, nullptr);
}

}  // namespace
