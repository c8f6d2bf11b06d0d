// Memory running out on the editor's own threads, with nobody to answer the
// alert: the thumbnail builder reports a missing thumbnail and the engine
// operation thread (operations, preview passes) fails its operation, each
// instead of ending the process, also where the allocation is made outside
// an operation's steps (the profile backup of a build).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "host/task/image_thumb_builder.h"
#include "host/task/ve_thread.h"
#include "tests/host/task/task_test_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace profiling_fixtures;
using namespace task_fixtures;

// Every request of the threads the test starts finds no memory while armed.
std::atomic<bool> gArmed{false};
std::thread::id gTestThread;
std::atomic<int> gRefused{0};

bool exhaustedOffTheTestThread(int64_t, uint32_t code) {
  if (!gArmed.load() || code == 1 || std::this_thread::get_id() == gTestThread) return false;
  ++gRefused;
  return true;
}

// Nobody answers the alerts.
class SilentAlerts : public AlertSink {
 public:
  void show(const char*, const char*) override {}
  bool interactive() const override { return false; }
};

class ThreadOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    gTestThread = std::this_thread::get_id();
    gRefused = 0;
    previousSink_ = setAlertSink(&alerts_);
    previousHook_ = setAllocationFaultHook(exhaustedOffTheTestThread);
  }
  void TearDown() override {
    gArmed = false;
    setAllocationFaultHook(previousHook_);
    setAlertSink(previousSink_);
  }

 private:
  SilentAlerts alerts_;
  AlertSink* previousSink_ = nullptr;
  AllocationFaultHook previousHook_ = nullptr;
};

TEST_F(ThreadOutOfMemory, ThumbnailBuilderReportsAMissingThumbnail) {
  Image source;
  makeNoisyFrame(source, 320, 240, stUInt8, 3);
  ImageThumbBuilder builder;
  bool calculated = false;
  QObject::connect(&builder, &ImageThumbBuilder::calculated, [&](const void*) { calculated = true; });
  gArmed = true;
  builder.start(&source, 190, 140, nullptr);
  QElapsedTimer clock;
  clock.start();
  while (!calculated && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  gArmed = false;
  ASSERT_TRUE(calculated);
  EXPECT_GT(gRefused.load(), 0);
  EXPECT_FALSE(builder.target.hasBuffers);  // the strip shows it as missing

  // Memory is back: the next request makes the thumbnail.
  calculated = false;
  builder.start(&source, 190, 140, nullptr);
  clock.restart();
  while (!calculated && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(calculated);
  EXPECT_TRUE(builder.target.hasBuffers);
  EXPECT_GT(builder.target.width, 0);
}

TEST_F(ThreadOutOfMemory, EngineOperationFails) {
  Image area, frame, output;
  makeFlatArea(area, 128, 128, stUInt8, 110.0f, kSigma, 7);
  makeNoisyFrame(frame, 160, 120, stUInt8, 4);
  // A profile built here keeps its noise samples, so that its backup allocates.
  NoiseProfile built;
  {
    FilterEngine engine;
    engine.setNoiseProfile(&built);
    ASSERT_TRUE(engine.buildProfile(area, 1));
  }
  ASSERT_EQ(built.samplesPresent, 1);
  struct Case {
    const char* name;
    VEThread::Funcs func;
    std::function<void(VEThread&)> start;
  };
  const Case cases[] = {
      // The profile backup and its restore run outside the steps.
      {"build and tune", VEThread::funcBuildAndTuneProfile,
       [&](VEThread& t) { t.startBuildAndTuneProfile(&area, &frame); }},
      {"find, build and tune", VEThread::funcFindBuildAndTuneProfile,
       [&](VEThread& t) { t.startFindBuildAndTuneProfile(&frame, 0); }},
      {"preview's spatial pass", VEThread::funcSpatialPreview,
       [&](VEThread& t) {
         t.startSpatialPreview(&frame, &frame, &output, stFloat, nullptr, nullptr, nullptr, nullptr, false, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VEThread thread(c.func, built, spatialFactorySettings(), nullptr);
    gRefused = 0;
    gArmed = true;
    c.start(thread);
    finish(thread);
    gArmed = false;
    EXPECT_GT(gRefused.load(), 0);
    EXPECT_FALSE(thread.result);
  }
}

}  // namespace
