/*
 * Checks the state that an engine keeps around its operations more than the picture it makes: the
 * cancel flag, progress, buffers, the adaptive noise state and the profile backup. Tests that
 * filter attach a profile and settings first, then either call filterImageSpatial or pair
 * startFilterVideo with finishFilterVideo, whose result must be 1 before the state is inspected.
 * There is no fixture here, so the one test that changes process-wide settings saves and restores
 * them itself.
 */
#include "engine/filter/engine/filter_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/processor_info.h"
#include "gpu/device/gpu_settings.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"

using namespace engine_fixtures;

namespace {

// One profile for all tests that only read it. BackupAndRestoreProfile overwrites a model and
// therefore makes its own.
NoiseProfile& sharedProfile() {
  static NoiseProfile* p = [] {
    auto* made = new NoiseProfile;
    makeProfile(*made);
    return made;
  }();
  return *p;
}

// A cancel callback whose answer the test can flip between two queries. The answer is atomic, so
// it may be set on one thread and read on another.
struct SwitchableNotifier : TerminateNotifier {
  bool isTerminated() override { return answer.load(); }
  std::atomic<bool> answer{false};
};

TEST(FilterEngine, FreshEngine) {
  FilterEngine engine;
  EXPECT_EQ(engine.progress(), 0.0f);
  EXPECT_FALSE(engine.isCancelled());
  AdaptiveNoiseState state;
  // Any value other than the expected 1 will do: it proves that saveAdaptiveState really writes
  // the field instead of leaving it alone.
  state.countdown = 9;
  engine.saveAdaptiveState(&state);
  EXPECT_EQ(state.countdown, 1);
  EXPECT_EQ(state.lastFrameIndex, INT64_MAX);
  for (float g : state.gains) EXPECT_EQ(g, 1.0f);
  EXPECT_EQ(state.referenceDistance, 1.0f);
  EXPECT_EQ(engine.hostRender, 1);
  EXPECT_EQ(engine.jobState.load(), 0);
  EXPECT_EQ(engine.deviceError.load(), 0);
  EXPECT_EQ(engine.spatialGrid, nullptr);
  EXPECT_EQ(engine.scratchStacks, nullptr);
}

TEST(FilterEngine, CancelCallbackAnswerIsLatched) {
  FilterEngine engine;
  SwitchableNotifier callback;
  engine.setTerminateNotifier(&callback);
  // Asks on behalf of the engine: a true answer from the callback is also stored in the engine's
  // cancel flag, so taking the answer back afterwards does not undo the cancel.
  VETerminateNotifier notifier(&engine);
  EXPECT_FALSE(notifier.isTerminated());
  callback.answer = true;
  EXPECT_TRUE(notifier.isTerminated());
  callback.answer = false;
  EXPECT_TRUE(engine.isCancelled());  // stays set until the next operation starts
}

TEST(FilterEngine, AbortBeforeAnOperationIsClearedByIt) {
  NoiseProfile& profile = sharedProfile();
  const FilterSettings settings = fullAmountSettings();
  FilterEngine engine;
  attach(engine, profile, settings);
  Image frame, output;
  makeNoisyFrame(frame, 96, 96, stUInt8, 1);
  // Sets the flag while nothing is running. The operation below must clear it at its start, or it
  // would stop at once and return false.
  engine.abort();
  EXPECT_TRUE(engine.isCancelled());
  EXPECT_TRUE(engine.filterImageSpatial(frame, output, stUInt8));
  EXPECT_FALSE(engine.isCancelled());
  EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);
}

TEST(FilterEngine, ReleaseBuffersTwiceThenAnOperationRecreates) {
  NoiseProfile& profile = sharedProfile();
  const FilterSettings settings = fullAmountSettings();
  FilterEngine engine;
  attach(engine, profile, settings);
  Image frame, first, second;
  makeNoisyFrame(frame, 128, 96, stUInt8, 2);
  // The ring holds the 2r + 1 window frames and the frame after them. With radius 0 that makes two
  // entries, and both may point to the same image.
  Image* ring[2] = {&frame, &frame};
  engine.startFilterVideo(ring, &first, 0);
  ASSERT_EQ(engine.finishFilterVideo(), 1);
  // Makes sure that there is something to release; otherwise the null checks after
  // releaseBuffers() would prove nothing.
  ASSERT_NE(engine.spatialGrid, nullptr);
  ASSERT_NE(engine.scratchStacks, nullptr);
  engine.releaseBuffers();
  // The second call meets pointers that are already null and must leave them so.
  engine.releaseBuffers();
  EXPECT_EQ(engine.spatialGrid, nullptr);
  EXPECT_EQ(engine.temporalGrid, nullptr);
  EXPECT_EQ(engine.scratchStacks, nullptr);
  engine.startFilterVideo(ring, &second, 1);
  ASSERT_EQ(engine.finishFilterVideo(), 1);
  EXPECT_NE(engine.spatialGrid, nullptr);
  // The recreated buffers must give the same pixels as the first ones, so nothing the result
  // depends on may be lost with a release.
  EXPECT_TRUE(samePixels(first, second));
}

TEST(FilterEngine, AdaptiveStateMovesBetweenEngines) {
  FilterEngine a, b;
  AdaptiveNoiseState state;
  // The values all differ from those of a fresh engine (1, INT64_MAX, 1.0 and 1.0), so a field
  // dropped on the way from a to b would show up as its default.
  state.countdown = 3;
  state.lastFrameIndex = 41;
  state.gains[1] = 1.5f;
  state.referenceDistance = 2.0f;
  a.restoreAdaptiveState(state);
  AdaptiveNoiseState copy;
  a.saveAdaptiveState(&copy);
  b.restoreAdaptiveState(copy);
  AdaptiveNoiseState out;
  b.saveAdaptiveState(&out);
  EXPECT_EQ(out.countdown, 3);
  EXPECT_EQ(out.lastFrameIndex, 41);
  EXPECT_EQ(out.gains[1], 1.5f);
  EXPECT_EQ(out.referenceDistance, 2.0f);
}

TEST(FilterEngine, NewProfileSignatureResetsTheAdaptiveState) {
  NoiseProfile& profile = sharedProfile();
  const FilterSettings settings = spatialFactorySettings();
  FilterEngine engine;
  attach(engine, profile, settings);
  AdaptiveNoiseState state;
  state.countdown = 5;
  state.gains[0] = 2.0f;
  state.referenceDistance = 3.0f;
  // Restored before the first job, when the engine has not yet worked with this profile's
  // signature. That job sees a new signature and discards these values, so 5, 2.0 and 3.0 come
  // back as 1, 1.0 and 1.0.
  engine.restoreAdaptiveState(state);
  Image frame, output;
  makeNoisyFrame(frame, 64, 64, stUInt8, 3);
  Image* ring[2] = {&frame, &frame};
  engine.startFilterVideo(ring, &output, 0);
  ASSERT_EQ(engine.finishFilterVideo(), 1);
  AdaptiveNoiseState after;
  engine.saveAdaptiveState(&after);
  EXPECT_EQ(after.countdown, 1);
  EXPECT_EQ(after.gains[0], 1.0f);
  EXPECT_EQ(after.referenceDistance, 1.0f);
  EXPECT_EQ(engine.lastProfileSignature, profile.signature);
}

TEST(FilterEngine, BackupAndRestoreProfile) {
  NoiseProfile profile;
  makeProfile(profile);
  const uint32_t signature = profile.signature;
  const float level = profile.models[3].bandHigh(0);
  FilterEngine engine;
  engine.setNoiseProfile(&profile);
  engine.backupProfile();
  profile.models[3].bandHigh(0) = 99.0f;
  // Makes the signature follow the changed model, so that the restore has to bring back both. The
  // engine works on the caller's own object through the pointer it was given, which is why the
  // checks read profile directly.
  profile.updateSignature();
  engine.restoreProfile();
  EXPECT_EQ(profile.models[3].bandHigh(0), level);
  EXPECT_EQ(profile.signature, signature);
}

TEST(FilterEngine, ConcurrentProgressAdditionsAreNotLost) {
  FilterEngine engine;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) engine.addProgress(1.0f);
    });
  }
  for (std::thread& t : threads) t.join();
  // Exact equality is allowed: 8 * 100000 = 800000 is far below 2^24, up to which a float holds
  // every whole number, so no addition is rounded. A lost update would leave a smaller sum.
  EXPECT_EQ(engine.progress(), 800000.0f);
  engine.resetProgress();
  EXPECT_EQ(engine.progress(), 0.0f);
}

TEST(FilterEngine, PassWorkerCountFollowsTheDeviceSlots) {
  const int64_t savedWorkers = processorInfo.cpuWorkerCount;
  const uint8_t savedGpuOnly = currentGPUSettings.useOnlyGPU;
  struct Case {
    int64_t cpuWorkers, slots, freeSlots;
    uint8_t gpuOnly;
    int64_t total, free, workers;
  };
  // Free slots replace the processor workers only when the preference is on and at least one slot
  // is free: 2 free slots give 2 workers, 0 free slots fall back to 6. The result is held between
  // 1 and 128. A freeSlots of -1 lets the free count follow the total.
  const Case cases[] = {
      {6, -1, -1, 0, 0, 0, 6},   // no device layer
      {6, -1, -1, 1, 0, 0, 6},   // graphics processors only, but none
      {6, 2, -1, 0, 2, 2, 6},    // slots, preference off
      {6, 2, -1, 1, 2, 2, 2},    // graphics processors only
      {6, 2, 0, 1, 2, 0, 6},     // every slot busy
      {0, -1, -1, 0, 0, 0, 1},   // at least one worker
      {500, -1, -1, 0, 0, 0, 128},
  };
  for (const Case& c : cases) {
    processorInfo.cpuWorkerCount = c.cpuWorkers;
    currentGPUSettings.useOnlyGPU = c.gpuOnly;
    engineTestHooks.deviceSlots = c.slots;
    engineTestHooks.freeDeviceSlots = c.freeSlots;
    EXPECT_EQ(FilterEngine::totalDeviceSlots(), c.total);
    EXPECT_EQ(FilterEngine::freeDeviceSlots(), c.free);
    EXPECT_EQ(FilterEngine::passWorkerCount(), c.workers) << c.cpuWorkers << " " << c.slots << " " << int(c.gpuOnly);
  }
  // Restored by hand, which works because the loop uses EXPECT: a failed ASSERT would return
  // before these lines and leave the last case's 500 workers to later tests.
  engineTestHooks = EngineTestHooks{};
  processorInfo.cpuWorkerCount = savedWorkers;
  currentGPUSettings.useOnlyGPU = savedGpuOnly;
}

}  // namespace
