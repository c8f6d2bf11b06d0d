/*
 * Exercises the threaded side of the filter engine, from whole video jobs down to single workers.
 * Video jobs are started, offered a look-ahead frame and finished as a host would do it, and their
 * pictures are compared with a direct spatial run or with the centre frame. Worker tests compare
 * results with the same analysis called directly, so threading must not change a value. Workers
 * are joined before their results are read, and those that share a semaphore give their slot back
 * even when they fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tests/support/alert_sinks.h"

using namespace engine_fixtures;

namespace {

class HostJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The worker count is global to the process, so it is saved here and restored in TearDown for
    // the tests that follow.
    savedWorkers_ = processorInfo.cpuWorkerCount;
    processorInfo.cpuWorkerCount = 3;
  }
  void TearDown() override { processorInfo.cpuWorkerCount = savedWorkers_; }

  static NoiseProfile& profile() {
    // Built on first use and never freed, so the profile outlives each engine that is attached to
    // it.
    static NoiseProfile* p = [] {
      auto* made = new NoiseProfile;
      makeProfile(*made);
      return made;
    }();
    return *p;
  }

  // The spatial filter of the centre alone, by the editing window's operation.
  static void spatialReference(const Image& centre, const FilterSettings& settings, Image& out) {
    // A fresh engine carries no cached state from the job under test into the reference.
    FilterEngine engine;
    attach(engine, profile(), settings);
    // A failed assertion leaves only this helper; the calling test goes on with whatever is in the
    // output.
    ASSERT_TRUE(engine.filterImageSpatial(centre, out, centre.sampleType));
  }

  int64_t savedWorkers_ = 1;
};

// Start on the host's render thread, the look-ahead offer from a second
// thread while the job runs, then finish.
uint8_t driveAsHost(FilterEngine& engine, Image** ring, Image* lookAhead, Image& output) {
  engine.startFilterVideo(ring, &output, 17);
  std::thread offer([&] { engine.offerLookAheadFrame(lookAhead); });
  // Joining here makes sure the offer has returned before the job is finished, while still letting
  // it overlap the running job.
  offer.join();
  return engine.finishFilterVideo();
}

TEST_F(HostJobTest, FiltersTheCentreWhenDrivenAsAHost) {
  for (int radius : {0, 1}) {
    FilterSettings settings = fullAmountSettings();
    settings.temporalFilterOn = radius > 0;
    // With the temporal filter off the radius of 2 must have no effect: the ring then holds just
    // the centre and the look-ahead frame.
    settings.temporalRadius = radius > 0 ? radius : 2;
    // A window needs 2 x radius + 1 frames, plus one for the look-ahead. Radius 1 gives four
    // frames, with the centre at index 1.
    std::vector<Image> frames(2 * radius + 2);
    for (size_t i = 0; i < frames.size(); ++i) makeNoisyFrame(frames[i], 320, 240, stUInt8, 40 + i);
    std::vector<Image*> ring;
    // The addresses are taken once the vector has its final size; growing it later would
    // invalidate them.
    for (Image& f : frames) ring.push_back(&f);

    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    ASSERT_EQ(driveAsHost(engine, ring.data(), ring.back(), output), 1) << "radius " << radius;
    // After finishing, the state is back to 0 and the thread is gone, which lets the same engine
    // accept the next frame.
    EXPECT_EQ(engine.jobState.load(), 0);
    EXPECT_EQ(engine.jobThread, nullptr);

    // Without the temporal filter the centre is filtered spatially alone;
    // with it, the spatial pass filters the temporal pass's result.
    Image expected;
    spatialReference(frames[radius], settings, expected);
    // The comparison works both ways: equality for radius 0, and a required difference for radius
    // 1, which shows that the temporal pass really took part.
    EXPECT_EQ(samePixels(output, expected), radius == 0) << "radius " << radius;
    EXPECT_LT(flatAreaNoise(output), 0.5 * flatAreaNoise(frames[radius]));

    // A second frame on the same engine reuses its grids, stacks and motion
    // cache, and filters the same window the same way.
    Image first;
    // Keeps the first picture, since the second run writes into the same output.
    first.copyFrom(output);
    ASSERT_EQ(driveAsHost(engine, ring.data(), ring.back(), output), 1);
    EXPECT_TRUE(samePixels(output, first)) << "radius " << radius;
  }
}

TEST_F(HostJobTest, MismatchedWindowIsLoggedAndTheCentreShown) {
  FilterSettings settings = fullAmountSettings();
  settings.temporalFilterOn = 1;
  settings.temporalRadius = 2;
  std::vector<Image> frames(6);
  for (size_t i = 0; i < frames.size(); ++i) makeNoisyFrame(frames[i], 100, 80, stUInt8, 60 + i);
  // One differing property of one frame inside the five-frame window is enough to reject the
  // window; size and depth still agree. The job nevertheless reports 1, because the centre can be
  // shown.
  frames[3].gammaMode = gmLinear;
  std::vector<Image*> ring;
  for (Image& f : frames) ring.push_back(&f);

  vvtest::RecordingLog sink;
  FilterEngine engine;
  attach(engine, profile(), settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, ring.data(), ring.back(), output), 1);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_NE(sink.entries[0].find("Filter Video: Incorrect Input Data.\n0: X=100, Y=80, BD=0, Field=0, Gamma=0 \n"
                                 "3: X=100, Y=80, BD=0, Field=0, Gamma=1"),
            std::string::npos)
      << sink.entries[0];
  EXPECT_TRUE(samePixels(output, frames[2]));
}

TEST_F(HostJobTest, WindowFramesWithoutBuffersAreCaught) {
  FilterSettings settings = fullAmountSettings();
  settings.temporalFilterOn = 1;
  settings.temporalRadius = 1;
  Image noBuffers;
  std::vector<Image> frames(4);
  for (size_t i = 0; i < frames.size(); ++i) makeNoisyFrame(frames[i], 100, 80, stUInt8, 70 + i);

  vvtest::RecordingLog sink;
  {
    // The first frame of the window, which the others are compared with.
    Image* ring[4] = {&noBuffers, &frames[1], &frames[2], &frames[3]};
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    // The faulty frame is a neighbour here, so the centre at index 1 is still delivered and the
    // job counts as successful.
    ASSERT_EQ(driveAsHost(engine, ring, ring[3], output), 1);
    EXPECT_TRUE(samePixels(output, frames[1]));
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_NE(sink.entries[0].find("0: X=0, Y=0"), std::string::npos) << sink.entries[0];
  }
  {
    // No centre: nothing to show.
    Image* ring[4] = {&frames[0], &noBuffers, &frames[2], &frames[3]};
    FilterEngine engine;
    attach(engine, profile(), settings);
    Image output;
    // A missing centre is the case that makes the job report 0.
    EXPECT_EQ(driveAsHost(engine, ring, ring[3], output), 0);
    // The sink spans both blocks, so the second job has added exactly one entry.
    EXPECT_EQ(sink.entries.size(), 2u);
  }
}

TEST_F(HostJobTest, FrameBelowTheSmallestSideIsCopied) {
  const FilterSettings settings = fullAmountSettings();
  Image frames[2];
  // The width alone is too small here; 1080 rows do not make up for it. The job still succeeds,
  // with the centre passed through unchanged.
  makeNoisyFrame(frames[0], 47, 1080, stUInt16, 3);
  makeNoisyFrame(frames[1], 47, 1080, stUInt16, 4);
  Image* ring[2] = {&frames[0], &frames[1]};
  FilterEngine engine;
  attach(engine, profile(), settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, ring, ring[1], output), 1);
  EXPECT_TRUE(samePixels(output, frames[0]));
}

TEST_F(HostJobTest, StackedFieldsAreFilteredHalfByHalf) {
  // An odd height: the two fields cover 2 x 100 rows, the last row is the centre's.
  const FilterSettings settings = fullAmountSettings();
  const int64_t w = 160, h = 201, half = 100;
  Image frames[2];
  makeNoisyFrame(frames[0], w, h, stUInt8, 21);
  makeNoisyFrame(frames[1], w, h, stUInt8, 22);
  frames[0].fieldLayout = frames[1].fieldLayout = flStackedFields;
  Image* ring[2] = {&frames[0], &frames[1]};
  FilterEngine engine;
  attach(engine, profile(), settings);
  Image output;
  ASSERT_EQ(driveAsHost(engine, ring, ring[1], output), 1);
  EXPECT_EQ(output.fieldLayout, flStackedFields);

  for (int k = 0; k < 2; ++k) {
    Image field, expected;
    // Each half is cut out and filtered as a picture of its own, so a match shows that no rows of
    // one field leaked into the other at the seam.
    frames[0].extractRegion(0, k * half, w, half, field, stUInt8);
    field.fieldLayout = k + 1;
    spatialReference(field, settings, expected);
    for (int c = 0; c < 3; ++c) {
      // Samples are one byte and rows are w bytes apart, so the second field starts at byte 100 x
      // 160 = 16000.
      EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(output.planes[c]) + k * half * w, expected.planes[c], half * w), 0)
          << "field " << k + 1 << " plane " << c;
    }
  }
  for (int c = 0; c < 3; ++c) {
    // Row 200 belongs to neither field and must be the centre's bytes, unfiltered.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(output.planes[c]) + (h - 1) * w,
                          static_cast<uint8_t*>(frames[0].planes[c]) + (h - 1) * w, w),
              0);
  }

  // Fields below the smallest side are copied into their halves of the output.
  Image low[2];
  // An odd height of 91 leaves 45 rows for each field. The same engine is used again, so it must
  // also cope with a change of frame size.
  makeNoisyFrame(low[0], w, 91, stUInt8, 23);
  makeNoisyFrame(low[1], w, 91, stUInt8, 24);
  low[0].fieldLayout = low[1].fieldLayout = flStackedFields;
  Image* lowRing[2] = {&low[0], &low[1]};
  Image lowOutput;
  ASSERT_EQ(driveAsHost(engine, lowRing, lowRing[1], lowOutput), 1);
  EXPECT_TRUE(samePixels(lowOutput, low[0]));
}

TEST(EngineWorkerThread, AnalysisModesReleaseTheirSemaphore) {
  std::vector<float> plane = [] {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(128.0f, 6.0f);
    std::vector<float> v(128 * 128);
    for (float& x : v) x = noise(rng);
    return v;
  }();
  NoiseParameters direct, threaded, levelsDirect, levelsThreaded;
  // The worker thread gets a stack of its own. The other one serves the direct call first and the
  // failing worker last, both on this thread, so the two uses never overlap.
  GrowingMemoryStack stack, workerStack;
  analyzePlaneNoise(plane.data(), 128, 128, &direct, 4, 2, &stack);
  analyzePlaneLevels(plane.data(), 128, 128, &levelsDirect);
  const float quantile = estimateQuantile(plane.data(), true, 1, 1000, 0.99f);

  SpinSemaphore semaphore;
  semaphore.init(3);
  float result = 0;
  EngineWorkerThread workers[4];
  for (EngineWorkerThread& worker : workers) {
    worker.plane = plane.data();
    worker.planeWidth = worker.planeHeight = 128;
    worker.doneSemaphore = &semaphore;
  }
  workers[0].mode = EngineWorkerThread::ewmPlaneAnalysis;
  workers[0].analysisModel = &threaded;
  // The level count and quality repeat the direct call's arguments; otherwise the byte comparison
  // at the end could not hold.
  workers[0].analysisLevels = 4;
  workers[0].analysisQuality = 2;
  workers[0].stack = &workerStack;
  workers[1].mode = EngineWorkerThread::ewmPlaneLevels;
  workers[1].analysisModel = &levelsThreaded;
  workers[2].mode = EngineWorkerThread::ewmQuantile;
  workers[2].quantileValues = plane.data();
  workers[2].quantileCount = 1000;
  workers[2].quantileFraction = 0.99f;
  workers[2].quantileSmallSampleRule = true;
  workers[2].quantileResult = &result;
  // A failing analysis (no plane) reports 0 and still gives its slot back.
  workers[3].mode = EngineWorkerThread::ewmPlaneAnalysis;
  // The missing plane makes this analysis fail, and the sink below receives what it logs.
  workers[3].plane = nullptr;
  workers[3].analysisModel = &threaded;
  workers[3].analysisLevels = 4;
  workers[3].stack = &stack;
  vvtest::RecordingLog sink;
  for (int i = 0; i < 3; ++i) {
    // The slot is taken by the starting thread before the worker runs, and the worker releases it
    // when it is done.
    semaphore.acquire();
    ASSERT_EQ(workers[i].start(), 0);
  }
  for (int i = 0; i < 3; ++i) workers[i].join();
  semaphore.acquire();
  // Calling run() directly does the work on this thread, so there is nothing to join.
  workers[3].run();
  semaphore.acquire();  // would spin for ever if a worker kept its slot
  for (int i = 0; i < 3; ++i) EXPECT_EQ(workers[i].result, 1);
  EXPECT_EQ(workers[3].result, 0);
  EXPECT_EQ(std::memcmp(&direct, &threaded, sizeof direct), 0);
  EXPECT_EQ(std::memcmp(&levelsDirect, &levelsThreaded, sizeof levelsDirect), 0);
  EXPECT_EQ(result, quantile);
  for (int i = 0; i < 3; ++i) semaphore.release();
}

// A quantile worker of runWorkerPass and LimitedWorkers: 1 when done.
void fillQuantile(EngineWorkerThread* worker, const std::vector<float>& values, float* result) {
  worker->mode = EngineWorkerThread::ewmQuantile;
  // Only the pointer is stored, so the values must outlive the worker's run.
  worker->quantileValues = values.data();
  worker->quantileCount = static_cast<int64_t>(values.size());
  worker->quantileFraction = 0.5f;
  worker->quantileResult = result;
  // Cleared so that a 1 found later can only come from the run.
  worker->result = 0;
}

TEST(WorkerPass, WorkersTakeSlotsAndStacksInOrderAndAreJoined) {
  const std::vector<float> values = {5.0f, 1.0f, 4.0f, 2.0f, 3.0f};
  const float expected = estimateQuantile(values.data(), false, 1, 5, 0.5f);
  FilterEngine engine;
  std::vector<int64_t> stackIndices;
  float results[4] = {0, 0, 0, 0};
  int shares = 0;
  // A pass of four means three worker threads plus the caller, who runs the last callback once.
  // Index 0 is left to the caller, so workers get 1 to 3 and worker k sits in slot k - 1.
  const bool ok = runWorkerPass(
      engine, 4,
      [&](EngineWorkerThread* worker, int64_t k) {
        stackIndices.push_back(k);
        EXPECT_EQ(engine.workers[k - 1], worker);
        fillQuantile(worker, values, &results[k]);
        worker->start();
      },
      [&] {
        ++shares;
        return uint8_t{1};
      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(shares, 1);
  EXPECT_EQ(stackIndices, (std::vector<int64_t>{1, 2, 3}));
  for (int k = 1; k < 4; ++k) EXPECT_EQ(results[k], expected) << k;
  // The slots are emptied by the end of the pass, which leaves them free for the next one.
  for (EngineWorkerThread* worker : engine.workers) EXPECT_EQ(worker, nullptr);
  EXPECT_FALSE(engine.isCancelled());
}

TEST(WorkerPass, OneWorkerIsTheCallerAlone) {
  FilterEngine engine;
  int starts = 0;
  // With no extra workers the start callback is never called, and the result of the pass is simply
  // that of the caller's share.
  EXPECT_TRUE(runWorkerPass(engine, 1, [&](EngineWorkerThread*, int64_t) { ++starts; }, [] { return true; }));
  EXPECT_FALSE(runWorkerPass(engine, 1, [&](EngineWorkerThread*, int64_t) { ++starts; }, [] { return false; }));
  EXPECT_EQ(starts, 0);
}

TEST(WorkerPass, AFailingWorkerOrCallerFailsThePass) {
  const std::vector<float> values = {1.0f, 2.0f, 3.0f};
  float result = 0;
  FilterEngine engine;
  // A worker of a mode the engine does not do reports 0.
  EXPECT_FALSE(runWorkerPass(
      engine, 3,
      [&](EngineWorkerThread* worker, int64_t k) {
        fillQuantile(worker, values, &result);
        // Worker 1 and the caller both succeed, so a single failed worker is enough to fail the
        // pass.
        if (k == 2) worker->mode = 0;
        worker->start();
      },
      [] { return true; }));
  EXPECT_FALSE(runWorkerPass(
      engine, 3,
      [&](EngineWorkerThread* worker, int64_t) {
        fillQuantile(worker, values, &result);
        worker->start();
      },
      [] { return false; }));
  // A worker whose thread was never started took no work: it counts as done.
  EXPECT_TRUE(runWorkerPass(engine, 3, [](EngineWorkerThread*, int64_t) {}, [] { return true; }));
  for (EngineWorkerThread* worker : engine.workers) EXPECT_EQ(worker, nullptr);
}

TEST(WorkerPass, AnExceptionOfTheCallersShareAbortsAndJoins) {
  const std::vector<float> values = {1.0f, 2.0f, 3.0f};
  const float expected = estimateQuantile(values.data(), false, 1, 3, 0.5f);
  float results[3] = {0, 0, 0};
  FilterEngine engine;
  // The exception reaches the caller only after the engine is marked cancelled and the workers are
  // joined. They hold pointers to this test's locals, so leaving earlier would let them use dead
  // memory.
  EXPECT_THROW(runWorkerPass(
                   engine, 3,
                   [&](EngineWorkerThread* worker, int64_t k) {
                     fillQuantile(worker, values, &results[k]);
                     worker->start();
                   },
                   []() -> bool { throw std::runtime_error("share failed"); }),
               std::runtime_error);
  EXPECT_TRUE(engine.isCancelled());
  for (EngineWorkerThread* worker : engine.workers) EXPECT_EQ(worker, nullptr);
  // Both results are complete, which shows that the workers had finished before the exception came
  // out.
  EXPECT_EQ(results[1], expected);
  EXPECT_EQ(results[2], expected);
}

TEST(LimitedWorkers, JobsRunWithinTheLimitAndGiveTheirSlotsBack) {
  // The planes are all built before the first worker starts, so no later growth of the vector can
  // disturb a running job.
  std::vector<std::vector<float>> planes;
  for (int i = 0; i < 5; ++i) planes.push_back({1.0f * i, 2.0f * i, 3.0f * i});
  SpinSemaphore semaphore;
  semaphore.init(2);
  float results[5] = {0, 0, 0, 0, 0};
  EngineWorkerThread* slots[5] = {};
  {
    LimitedWorkers workers(slots, semaphore);
    for (int i = 0; i < 5; ++i) {
      // Blocks while two jobs are running, so the third call waits for a finished one.
      EngineWorkerThread* worker = workers.add();
      EXPECT_EQ(slots[i], worker);
      fillQuantile(worker, planes[static_cast<size_t>(i)], &results[i]);
      // The worker returns its slot through this pointer; without it the third add() would wait
      // for ever.
      worker->doneSemaphore = &semaphore;
      LimitedWorkers::start(worker);
    }
    EXPECT_TRUE(workers.joinAll());
  }
  for (EngineWorkerThread* worker : slots) EXPECT_EQ(worker, nullptr);
  for (int i = 0; i < 5; ++i) {
    const std::vector<float>& plane = planes[static_cast<size_t>(i)];
    EXPECT_EQ(results[i], estimateQuantile(plane.data(), false, 1, 3, 0.5f)) << i;
  }
  // All five slots taken have been given back.
  EXPECT_EQ(semaphore.count, 0);
}

TEST(LimitedWorkers, AFailingJobFailsTheJoinAndStillGivesItsSlotBack) {
  SpinSemaphore semaphore;
  // With a limit of one, the second add() can return only if the failing first job has released
  // its slot.
  semaphore.init(1);
  NoiseParameters models[2];
  GrowingMemoryStack stacks[2];
  EngineWorkerThread* slots[2] = {};
  vvtest::RecordingLog sink;
  LimitedWorkers workers(slots, semaphore);
  for (int i = 0; i < 2; ++i) {
    EngineWorkerThread* worker = workers.add();  // the second waits for the first's slot
    worker->mode = EngineWorkerThread::ewmPlaneAnalysis;
    worker->plane = nullptr;  // no plane: the analysis fails
    worker->planeWidth = worker->planeHeight = 64;
    // Each job has its own model and stack, so nothing is shared between the two but the
    // semaphore.
    worker->analysisModel = &models[i];
    worker->analysisLevels = 2;
    worker->stack = &stacks[i];
    worker->doneSemaphore = &semaphore;
    worker->result = 0;
    LimitedWorkers::start(worker);
  }
  // Joining waits for both jobs and reports false because their results are 0.
  EXPECT_FALSE(workers.joinAll());
  EXPECT_EQ(semaphore.count, 0);
}

}  // namespace
