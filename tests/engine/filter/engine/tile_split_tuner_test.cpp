/*
 * Plays frames through a TileSplitTuner with invented device counts and pass times, so the choice
 * of split is checked without a device or a clock. Each simulated frame calls update, which picks
 * a candidate index, and then recordPassTime, which credits a time to that index. The tests follow
 * the resulting cycle: trials of the candidates, a long run on the fastest, and what restarts or
 * bypasses it.
 */
#include "engine/filter/engine/tile_split_tuner.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/filter/engine/filter_engine.h"

namespace {

// Busy slots lower only freeSlots. deviceSlots keeps the total, since a changed total restarts the
// cycle while a busy frame must leave it where it is.
TileSplitEnvironment environment(int64_t slots, int64_t processorWorkers, bool gpuOnly = false, int64_t busy = 0) {
  TileSplitEnvironment e;
  e.deviceSlots = slots;
  e.freeSlots = slots - busy;
  e.gpuOnly = gpuOnly;
  e.processorWorkers = processorWorkers;
  return e;
}

// Runs frames through the tuner, reporting a pass time per frame from
// timeOf(choice); returns the chosen indexes and how many frames said "changed".
std::vector<int64_t> runFrames(TileSplitTuner& tuner, const TileSplitEnvironment& e, int frames,
                               int64_t (*timeOf)(int64_t), int* changes = nullptr) {
  std::vector<int64_t> chosen;
  for (int f = 0; f < frames; ++f) {
    bool changed = tuner.update(kTileSplitTuningPeriod, 0, e);
    if (changes && changed) ++*changes;
    chosen.push_back(tuner.currentChoice);
    // Must follow update, so that the time is credited to the index just chosen. The changes
    // counter is added to and never cleared here, so callers start it at zero.
    tuner.recordPassTime(timeOf(tuner.currentChoice));
  }
  return chosen;
}

// Index 4 is tried after 3 and reports 5004 against 1000, so the last trial must not displace the
// best.
int64_t indexThreeFastest(int64_t choice) { return choice == 3 ? 1000 : 5000 + choice; }

TEST(TileSplitTuner, InitialState) {
  TileSplitTuner t;
  EXPECT_EQ(t.cursor, 0);
  EXPECT_EQ(t.repeats, 2);
  // Matches no index, so even a first choice of 0 counts as a change.
  EXPECT_EQ(t.previousChoice, -1);
  EXPECT_EQ(t.currentChoice, 0);
  EXPECT_EQ(t.bestIndex, 0);
  EXPECT_EQ(t.bestTime, INT64_MAX);
  EXPECT_EQ(t.splitCount(), 1);
}

TEST(TileSplitTuner, WithoutDevicesAlwaysOneSplitAndNoRelayout) {
  TileSplitTuner t;
  int changes = 0;
  // 250 frames span more than two cycles of 101, so a restart that tried other indexes would show.
  std::vector<int64_t> chosen = runFrames(t, environment(0, 8), 250, indexThreeFastest, &changes);
  for (int64_t c : chosen) ASSERT_EQ(c, 0);
  EXPECT_EQ(changes, 1);  // only the very first frame (no previous choice)
}

TEST(TileSplitTuner, OneDeviceOnlySlotKeepsIndexZeroEveryFrame) {
  TileSplitTuner t;
  std::vector<int64_t> chosen = runFrames(t, environment(1, 8, true), 250, indexThreeFastest);
  for (int64_t c : chosen) ASSERT_EQ(c, 0);
  EXPECT_EQ(t.cursor, 0);
}

TEST(TileSplitTuner, OneDeviceAndEightWorkersCycleOf101Frames) {
  TileSplitTuner t;
  int changes = 0;
  std::vector<int64_t> chosen = runFrames(t, environment(1, 8), 101 + 7, indexThreeFastest, &changes);
  const std::vector<int64_t> start = {1, 1, 1, 2, 3, 4};
  for (size_t f = 0; f < start.size(); ++f) EXPECT_EQ(chosen[f], start[f]) << "frame " << f;
  for (size_t f = 6; f < 101; ++f) ASSERT_EQ(chosen[f], 3) << "frame " << f;
  // The next cycle starts at frame 101 with the same sequence.
  for (size_t f = 0; f < start.size(); ++f) EXPECT_EQ(chosen[101 + f], start[f]) << "frame " << 101 + f;
  EXPECT_EQ(chosen[107], 3);
  // Changes: 0->1, 1->2, 2->3, 3->4, 4->3, then 3->1, 1->2, 2->3, 3->4, 4->3.
  EXPECT_EQ(changes, 10);
}

TEST(TileSplitTuner, NewDeviceCountRestartsTheCycleWithBestIndexFour) {
  TileSplitTuner t;
  runFrames(t, environment(1, 8), 20, indexThreeFastest);
  EXPECT_EQ(t.bestIndex, 3);
  // Two slots and processor workers: at least 3 tiles, so indexes 2 (x3), 3, 4.
  t.update(kTileSplitTuningPeriod, 0, environment(2, 8));
  EXPECT_EQ(t.bestIndex, 4);
  EXPECT_EQ(t.currentChoice, 2);
  // The update above was the first of three trials of index 2. Two more follow, then 3 and 4 at
  // time 20, and the fifth frame settles on 2 with time 10.
  std::vector<int64_t> rest = runFrames(t, environment(2, 8), 5, [](int64_t c) { return c == 2 ? int64_t(10) : 20; });
  EXPECT_EQ(rest, (std::vector<int64_t>{2, 2, 3, 4, 2}));
}

TEST(TileSplitTuner, ForceRestartsAndBusySlotsChooseZero) {
  TileSplitTuner t;
  runFrames(t, environment(1, 8), 10, indexThreeFastest);
  // The tuner had settled on 3, so the forced restart at index 1 reports a change.
  EXPECT_TRUE(t.update(kTileSplitTuningPeriod, 1, environment(1, 8)));
  EXPECT_EQ(t.currentChoice, 1);
  EXPECT_EQ(t.bestIndex, 4);
  EXPECT_EQ(t.bestTime, INT64_MAX);
  const int64_t cursor = t.cursor;
  EXPECT_TRUE(t.update(kTileSplitTuningPeriod, 0, environment(1, 8, false, 1)));
  EXPECT_EQ(t.currentChoice, 0);
  EXPECT_EQ(t.cursor, cursor);  // a busy frame does not move the cycle
}

TEST(TileSplitTuner, NoQualifyingCandidateUsesTheBestIndex) {
  TileSplitTuner t;
  // Eight device-only slots need at least 8 tiles: no candidate has that many.
  t.update(kTileSplitTuningPeriod, 0, environment(8, 8, true));
  // No time has been recorded, so the best index is still the 4 set by the restart.
  EXPECT_EQ(t.currentChoice, 4);
  EXPECT_EQ(t.cursor, 6);
}

TEST(TileSplitTuner, EnvironmentComesFromTheEngineHooks) {
  // The hooks are global and restored at the end. The checks between are EXPECTs, so a failed one
  // still reaches the restore.
  const EngineTestHooks saved = engineTestHooks;
  engineTestHooks.deviceSlots = 1;
  engineTestHooks.freeDeviceSlots = 1;
  TileSplitEnvironment e = currentTileSplitEnvironment();
  EXPECT_EQ(e.deviceSlots, 1);
  EXPECT_EQ(e.freeSlots, 1);
  EXPECT_EQ(e.processorWorkers, FilterEngine::processorWorkerCount());
  TileSplitTuner t;
  t.update(kTileSplitTuningPeriod, 0);
  EXPECT_EQ(t.deviceSlots, 1);
  engineTestHooks = saved;
}

}  // namespace
