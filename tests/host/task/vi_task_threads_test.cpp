// The task's operation threads and its frequency-image calculation replaced,
// stopped, cancelled and left behind by a deleted task, with the interface
// thread polling progress meanwhile. Small frames and an unmeasured profile:
// built for the thread checker, where the content does not matter.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "engine/profiles/noise_profile.h"
#include "host/task/freq_image.h"
#include "host/task/vi_task.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace task_fixtures;
using namespace vitask_fixtures;

constexpr int64_t kThreadsWidth = 160, kThreadsHeight = 120;

class VITaskThreads : public ::testing::Test {
 protected:
  void fill(VITask& task) {
    task.setFrames(clip_.pointers);
    task.setProfile(unmeasured_, QStringLiteral("clip profile"));
    task.currentVariant->setPreset(spatialSettings(), QStringLiteral("clip preset"));
  }
  // Polls the progress readers until the task is idle again.
  bool pollUntilIdle(VITask& task) {
    bool inRange = true;
    const bool idle = waitUntil([&] {
      const float p = task.threadProgress();
      inRange = inRange && p >= 0.0f && p <= 1.001f;
      (void)task.isInAnalysisPhase();
      return task.threadIdle;
    });
    return idle && inRange;
  }

  OptionsScope options_;
  NoiseProfile unmeasured_;
  ClipFrames clip_{kThreadsWidth, kThreadsHeight};
};

TEST_F(VITaskThreads, ReplacedStoppedAndCancelled) {
  VITask task;
  fill(task);
  QSignalSpy filtered(&task, &VITask::finishedFilterAll);
  QSignalSpy tuned(&task, &VITask::finishedAutoFineTune);
  QSignalSpy terminated(&task, &VITask::beforeThreadTerminated);

  task.filterAll(VEThread::kWaitWithoutLimit);
  task.autoFineTune(task.frame(5));  // replaces the filter
  EXPECT_EQ(terminated.count(), 1);
  ASSERT_TRUE(pollUntilIdle(task));
  EXPECT_EQ(tuned.count(), 1);
  EXPECT_EQ(filtered.count(), 0);

  task.filterAll(VEThread::kWaitWithoutLimit);
  task.stopBackgroundThread(false);
  ASSERT_TRUE(pollUntilIdle(task));
  ASSERT_EQ(filtered.count(), 1);
  EXPECT_FALSE(filtered[0][1].value<Bool>());

  task.filterAll(VEThread::kWaitWithoutLimit);
  task.stopBackgroundThread(true);
  EXPECT_FALSE(task.threadIdle);
  task.autoFineTune(task.frame(5));  // releases the stopped one
  EXPECT_EQ(terminated.count(), 2);
  ASSERT_TRUE(pollUntilIdle(task));
  EXPECT_EQ(filtered.count(), 1);
}

TEST_F(VITaskThreads, FrameChangesStopTheOperationAndTheCalculation) {
  VITask task;
  fill(task);
  QSignalSpy filtered(&task, &VITask::finishedFilterAll);
  for (int round = 0; round < 3; ++round) {
    task.freqImage->update(FreqImage::chAll, FreqImage::fmNormal);
    task.freqImage->calculate(FreqImage::chAll, FreqImage::fmNormal);
    task.filterAll(VEThread::kWaitWithoutLimit);
    if (round == 0) task.clearSource();
    if (round == 1) task.setFrames(clip_.pointers);
    if (round == 2) task.setCurrentFrame(3);  // the calculation only
    EXPECT_FALSE(task.freqImage->isCalculating());
  }
  ASSERT_TRUE(pollUntilIdle(task));  // the last filter was left running
  EXPECT_EQ(filtered.count(), 1);
}

TEST_F(VITaskThreads, DeletedWhileWorking) {
  for (int which = 0; which < 3; ++which) {
    auto task = std::make_unique<VITask>();
    fill(*task);
    task->freqImage->update(FreqImage::chFirst, FreqImage::fmNormal);
    task->freqImage->calculate(FreqImage::chFirst, FreqImage::fmNormal);
    if (which == 0) task->filterAll(VEThread::kWaitWithoutLimit);
    if (which == 1) task->autoFineTune(task->frame(5));
    if (which == 2) task->fineTune(task->frame(5), 8, 8, 64, 64);
    task.reset();
    QCoreApplication::processEvents();
  }
}

}  // namespace
