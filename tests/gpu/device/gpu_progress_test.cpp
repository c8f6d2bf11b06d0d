/*
 * Runs GPUProgress against a fake GPU layer to check how a job is planned, how its work items
 * become progress, and how finished jobs feed the timing table. Tests adjust the fixture's
 * channels, start a job, add items and then read the plan or the shared atomic progress.
 * Synchronous jobs are credited at advance(), the others through events and a thread that can also
 * move progress by a stored time. On both paths the full share is in once the job has ended. The
 * timing table outlives a job, so the fixture clears it around each test.
 */
#include "gpu/device/gpu_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/support/alert_sinks.h"
#include "tests/support/fake_gpu_layer.h"

namespace {

using vvtest::FakeDevice;
using vvtest::FakeGpuLayer;
using vvtest::FakeOp;

// One stand-in device whose first slot this thread holds, so that the
// tracker knows its device; an empty timing table.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.start("H", true, 1);
    GPUApiKind kind = gakCuda;
    GPUMemoryStack* stack = nullptr;
    ASSERT_TRUE(gpuManager->acquireDevice(&stack, &kind, 0, false, false));
    api = layer.api[gakCuda];
    clearGPUJobTimings();
    // With every model value set, a kind disappears from a plan only because of its channel
    // settings or plane size, unless a test unsets a value itself.
    for (auto& m : models)
      for (float& v : m.values) v = 1.0f;
    for (auto& c : channels) {
      c = ChannelFilterParams{};
      c.levelCount = 1;
      c.qualityIndex = 0;
      c.reductionAmount[0] = 1.0f;
    }
  }
  void TearDown() override {
    gpuManager->releaseDevice(true);
    clearGPUJobTimings();
  }

  // Reads only the first plannedCount entries, in plan order, so tests can compare the whole
  // sequence and not just which kinds occur.
  std::vector<int32_t> plannedKinds(const GPUProgress& p) const {
    std::vector<int32_t> kinds;
    for (int64_t i = 0; i < p.plannedCount; ++i) kinds.push_back(p.items[i].kind);
    return kinds;
  }
  // Starts a job of the planned items on the first plane.
  void start(GPUProgress& p, bool synchronous, float share, int64_t w, int64_t h) {
    p.start(api, &progress, synchronous, true, models, share, channels, planes, w, h);
  }
  // Adds every planned item as the pass would.
  void addPlanned(GPUProgress& p) {
    // The bound is read once, before the calls that modify p.
    const int64_t planned = p.plannedCount;
    for (int64_t i = 0; i < planned; ++i) p.addWorkItem(p.items[i].kind, p.items[i].sizeClass, p.items[i].count, 1, true);
  }

  FakeGpuLayer layer{{FakeDevice("Card")}, {}};
  vvtest::FakeGpuApi* api = nullptr;
  NoiseParameters models[3];
  ChannelFilterParams channels[3];
  const void* planes[3] = {nullptr, nullptr, nullptr};
  std::atomic<float> progress{0.0f};
};

TEST_F(ProgressTest, PlansTheKindsEachLevelRuns) {
  struct Case {
    const char* name;
    int64_t quality, levels, w, h;
    float sharpening, blockMatch;
    std::vector<int32_t> kinds;
  };
  // The kinds are listed level by level. The last case reads as 0, 6 for the coarsest of three
  // levels, then 0, 1, 5, 6 for each of the two finer ones.
  const Case cases[] = {
      {"12 x 12 at quality 3: not above 2g", 3, 1, 12, 12, 0, 0, {0, 1, 5, 6}},
      {"16 x 16 at quality 3", 3, 1, 16, 16, 0, 0, {0, 1, 2, 5, 6}},
      {"quality 0: no directional scales", 0, 1, 64, 64, 0, 0, {0, 6}},
      {"sharpening adds kind 7", 1, 1, 64, 64, 0.5f, 0, {0, 1, 6, 7}},
      {"quality 4 with block matching", 4, 1, 64, 64, 0, 0.5f, {0, 1, 2, 3, 4, 5, 6}},
      {"coarsest level first, small levels skip", 2, 3, 32, 32, 0, 0, {0, 6, 0, 1, 5, 6, 0, 1, 5, 6}},
  };
  for (const Case& c : cases) {
    channels[0].qualityIndex = c.quality;
    channels[0].levelCount = c.levels;
    for (int j = 0; j < 5; ++j) {
      channels[0].sharpening[j] = c.sharpening;
      channels[0].blockMatchAmount[j] = c.blockMatch;
    }
    GPUProgress p;
    start(p, true, 0.5f, c.w, c.h);
    EXPECT_EQ(plannedKinds(p), c.kinds) << c.name;
  }
  // A model value not set drops its kind.
  channels[0].qualityIndex = 3;
  // The loop left three levels and quality 2 in channel 0. Quality 3 with one level at 16 x 16
  // brings back the second case, whose plan was 0, 1, 2, 5, 6.
  channels[0].levelCount = 1;
  channels[0].sharpening[0] = 0;
  // The index is 745 for quality 3. Unsetting this one value must remove kind 2 and leave the rest
  // of the plan alone.
  models[0].values[505 + 80 * 3] = NoiseParameters::kNotSet;
  GPUProgress p;
  start(p, true, 0.5f, 16, 16);
  EXPECT_EQ(plannedKinds(p), (std::vector<int32_t>{0, 1, 5, 6}));
}

TEST_F(ProgressTest, PlanesWithoutWorkArePlannedOnlyWhenForced) {
  channels[1].reductionAmount[0] = 0;
  channels[2].reductionAmount[0] = 0;
  GPUProgress a;
  a.start(api, &progress, true, false, models, 0.5f, channels, planes, 32, 32);
  EXPECT_EQ(a.plannedCount, 2);  // plane 0 only
  const float band = 0;
  // Plane 2 still has a zero reduction amount, so its non-null pointer alone must bring it into
  // the plan. Plane 1 gets in through its residual noise floor instead.
  const void* forced[3] = {nullptr, nullptr, &band};
  channels[1].residualNoiseFloor = 0.1f;
  GPUProgress b;
  b.start(api, &progress, true, false, models, 0.5f, channels, forced, 32, 32);
  // Three planes with two kinds each, against one plane before. The hash must differ too, or the
  // two jobs would share stored times.
  EXPECT_EQ(b.plannedCount, 6);
  EXPECT_NE(a.jobHash, b.jobHash);
}

TEST_F(ProgressTest, WeightsFollowTheCostTableAndZeroWorkGivesZeroWeights) {
  channels[0].qualityIndex = 1;
  GPUProgress p;
  start(p, true, 0.5f, 64, 64);
  ASSERT_EQ(plannedKinds(p), (std::vector<int32_t>{0, 1, 6}));
  // The raw cost is the pixel count, 64 * 64 = 4096, times the table entry for the kind. Dividing
  // by the sum makes the weights add up to 1.
  const float raw[3] = {4096 * gpuWorkItemCosts[0][1], 4096 * gpuWorkItemCosts[1][1], 4096 * gpuWorkItemCosts[6][1]};
  const float sum = raw[0] + raw[1] + raw[2];
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p.items[i].weight, raw[i] / sum);

  GPUProgress empty;
  // An empty plane makes every raw cost 0, so a plain division by the sum would be 0 / 0 and give
  // NaN.
  start(empty, true, 0.5f, 0, 0);
  ASSERT_EQ(empty.plannedCount, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(empty.items[i].weight, 0.0f);
    EXPECT_FALSE(std::isnan(empty.items[i].weight));
  }
}

TEST_F(ProgressTest, NoItemIsStoredPastTheTable) {
  GPUProgress p;
  start(p, true, 0.5f, 8, 8);
  // Ten more additions than the table can hold, on top of a started job. The count must stop
  // exactly at the limit.
  for (int i = 0; i < GPUProgress::kMaxItems + 10; ++i) p.addWorkItem(0, 0, 8, 8, true);
  EXPECT_EQ(p.itemCount, GPUProgress::kMaxItems);
}

TEST_F(ProgressTest, SynchronousJobsMakeNoEventsAndCreditAtTheEnd) {
  channels[0].qualityIndex = 2;
  {
    GPUProgress p;
    start(p, true, 0.25f, 64, 64);
    EXPECT_EQ(p.thread, nullptr);
    addPlanned(p);
    EXPECT_EQ(progress.load(), 0.0f);
    p.advance();
    EXPECT_FLOAT_EQ(progress.load(), 0.25f);
  }
  // Checked again after the destructor, which must not credit the share a second time.
  EXPECT_EQ(progress.load(), 0.25f);
  EXPECT_EQ(api->calls(FakeOp::createEvent), 0);
  // SetUp cleared the table, so this job's time is in the first entry.
  const GPUJobTiming first = gpuJobTiming(0, 0);
  EXPECT_EQ(first.amount, 64 * 64);
  EXPECT_GT(first.time, 0);
}

TEST_F(ProgressTest, CompletedEventsCreditTheirItemsAndTheAdditionsSumToTheShare) {
  channels[0].qualityIndex = 3;
  channels[0].levelCount = 3;
  // None of these shares is exact in binary, so adding up rounded parts could miss the share by a
  // little. The final check compares exactly.
  for (float share : {0.3f, 1.0f / 3.0f, 0.7f, 1e-3f}) {
    // Without this, the time stored for the previous share would give the job an estimate, and the
    // thread could move progress by time as well as by events.
    clearGPUJobTimings();
    progress = 0.0f;
    {
      GPUProgress p;
      start(p, false, share, 96, 80);
      ASSERT_NE(p.thread, nullptr);
      const int64_t planned = p.plannedCount;
      float seen = 0.0f;
      for (int64_t i = 0; i < planned; ++i) {
        p.addWorkItem(p.items[i].kind, p.items[i].sizeClass, p.items[i].count, 1, true);
        api->completeAllEvents();  // the device keeps up; the next item consumes them
        EXPECT_GE(progress.load(), seen);
        EXPECT_LE(progress.load(), share);
        seen = progress.load();
      }
      EXPECT_GT(seen, 0.0f);
      EXPECT_LT(seen, share);  // the last item is still outstanding
      p.advance();
      EXPECT_EQ(api->liveEvents(), 0u);
    }
    EXPECT_EQ(progress.load(), share) << share;
  }
}

TEST_F(ProgressTest, AJobEndingEarlyWaitsForItsEventsAndCompletesTheShare) {
  progress = 0.0f;
  {
    GPUProgress p;
    start(p, false, 0.5f, 64, 64);
    // Only one item is added and its event is never completed by the test, so the destructor has
    // to wait for it and credit the remainder of the plan.
    p.addWorkItem(0, 0, 64, 64, true);
  }  // no advance: the destructor finishes
  EXPECT_EQ(progress.load(), 0.5f);
  EXPECT_EQ(api->liveEvents(), 0u);
  EXPECT_EQ(gpuJobTiming(0, 0).amount, 64 * 64);

  // A failing wait while another error is handled: nothing leaves the destructor.
  progress = 0.0f;
  {
    // Declared before p and therefore destroyed after it, so it is still in place while p's
    // destructor meets the failing wait.
    vvtest::RecordingLog quiet;
    GPUProgress p;
    start(p, false, 0.5f, 64, 64);
    p.addWorkItem(0, 0, 64, 64, true);
    // The block above already made waits, so the failure is set for the next call counted from
    // now.
    api->failAt(FakeOp::waitForGPUEventOnCPU, api->calls(FakeOp::waitForGPUEventOnCPU) + 1);
  }
  EXPECT_EQ(progress.load(), 0.5f);
  EXPECT_EQ(api->liveEvents(), 0u);
}

TEST_F(ProgressTest, AnEqualJobIsEstimatedFromTheStoredTimeOfTheNearestSize) {
  // The first run has no estimate: only completed events move it.
  {
    GPUProgress p;
    start(p, false, 0.5f, 100, 100);
    EXPECT_EQ(p.estimate(), 0);
    p.addWorkItem(0, 0, 100, 100, true);
    // Long enough for a thread that moved progress without an estimate to show itself. It also
    // gives the stored time a value well above zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(progress.load(), 0.0f);
  }
  const GPUJobTiming small = gpuJobTiming(0, 0);
  ASSERT_EQ(small.amount, 10000);
  {
    GPUProgress p;
    // The kinds are the same at three times the area, so the hash matches but the amount gets an
    // entry of its own.
    start(p, true, 0.5f, 300, 100);
    p.advance();
  }
  const GPUJobTiming large = gpuJobTiming(0, 1);
  ASSERT_EQ(large.amount, 30000);
  ASSERT_EQ(large.jobHash, small.jobHash);

  struct Case {
    int64_t w, h;
    int64_t expected;
  };
  // The stored amounts are 10000 and 30000. 12000 is 2000 from the first, 28000 is 2000 from the
  // second, and 20000 is 10000 from both. The time is multiplied before the integer division to
  // keep precision.
  const Case cases[] = {
      {100, 100, small.time},                  // the same job
      {120, 100, 12000 * small.time / 10000},  // nearest is the small one, scaled
      {200, 140, 28000 * large.time / 30000},
      {200, 100, 20000 * small.time / 10000},  // a tie: the first entry
  };
  // These jobs add no items and never advance. The expected values hold only if such a job leaves
  // the two stored entries as they are.
  for (const Case& c : cases) {
    GPUProgress p;
    start(p, true, 0.5f, c.w, c.h);
    EXPECT_EQ(p.estimate(), c.expected) << c.w << " x " << c.h;
  }
  // Another job (other kinds) has no estimate.
  channels[0].qualityIndex = 1;
  GPUProgress other;
  start(other, true, 0.5f, 100, 100);
  EXPECT_EQ(other.estimate(), 0);
}

TEST_F(ProgressTest, WithAnEstimateTheThreadMovesTheProgressByTime) {
  progress = 0.0f;
  {
    GPUProgress first;
    start(first, true, 0.5f, 100, 100);
    // Gives the stored time a floor of 400 ms. Times are in microseconds, so the estimate checked
    // below must exceed 300000.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    first.advance();
  }
  progress = 0.0f;
  GPUProgress second;
  start(second, false, 0.5f, 100, 100);
  ASSERT_GT(second.estimate(), 300000);
  // Since the event never completes during the polling, any movement seen there comes from the
  // time estimate.
  second.addWorkItem(0, 0, 100, 100, true);  // its event stays pending
  // The thread's first round moves it; a loaded machine may start it late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (progress.load() == 0.0f && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const float moved = progress.load();
  EXPECT_GT(moved, 0.0f);
  EXPECT_LT(moved, 0.5f);
  second.advance();
  // Called explicitly because second is still in scope at the check. The time-based part and the
  // final credit must together give exactly the share.
  second.finish();
  EXPECT_EQ(progress.load(), 0.5f);
}

TEST_F(ProgressTest, AfterOneHundredJobsNewJobsOverwriteInRoundRobin) {
  // With height 1 the amount equals w, so each width is a separate size of the same job and an
  // entry's amount tells which run wrote it.
  auto run = [&](int64_t w) {
    GPUProgress p;
    start(p, true, 0.5f, w, 1);
    p.advance();
  };
  for (int64_t w = 1; w <= 100; ++w) run(w);
  // One hundred different sizes have filled the table, and the next position has wrapped to 0.
  EXPECT_EQ(gpuJobTimingNext(0), 0);
  run(50);  // an equal job keeps its entry
  EXPECT_EQ(gpuJobTiming(0, 49).amount, 50);
  EXPECT_EQ(gpuJobTimingNext(0), 0);
  run(101);
  run(102);
  EXPECT_EQ(gpuJobTiming(0, 0).amount, 101);
  EXPECT_EQ(gpuJobTiming(0, 1).amount, 102);
  // Widths 101 and 102 replaced the entries of widths 1 and 2. Width 3 is untouched and is next to
  // be overwritten.
  EXPECT_EQ(gpuJobTiming(0, 2).amount, 3);
  EXPECT_EQ(gpuJobTimingNext(0), 2);
}

}  // namespace
