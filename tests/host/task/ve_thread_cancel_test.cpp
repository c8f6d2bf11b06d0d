// Cancelling a running operation while the interface thread polls its
// progress, in the analysis phase and in the filtering phase. Built for the
// thread checker as well: the end is awaited through an atomic flag set by a
// direct connection to finished(), which the checker can follow. The profile
// is not measured: its content does not matter here, and the checker's build
// would spend minutes on the analysis.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/imagefiles/image_io.h"
#include "host/task/output_image.h"
#include "host/task/ve_thread.h"
#include "tests/host/task/task_test_fixtures.h"

// The thread checker's suppressions for Qt's wait conditions are the
// program's (tsan_qt_suppressions.cpp).

namespace {

using namespace engine_fixtures;
using namespace task_fixtures;

#ifdef VV_SANITIZER_BUILD
constexpr int64_t kWidth = 320, kHeight = 240;
#else
constexpr int64_t kWidth = 1280, kHeight = 720;
#endif

struct Poll {
  float maxAnalysis = 0.0f;
  float maxFiltering = 0.0f;
  bool outOfRange = false;
};

// Polls both phases every millisecond until cancelWhen says so, cancels,
// then polls on until the thread has ended.
template <class Condition>
Poll cancelWhen(VEThread& thread, const std::atomic<bool>& ended, Condition condition) {
  Poll poll;
  bool cancelled = false;
  while (!ended.load(std::memory_order_acquire)) {
    const float a = thread.analysisProgress();
    const float f = thread.filteringProgress();
    poll.outOfRange = poll.outOfRange || a < 0.0f || a > 1.001f || f < 0.0f || f > 1.001f;
    poll.maxAnalysis = std::max(poll.maxAnalysis, a);
    poll.maxFiltering = std::max(poll.maxFiltering, f);
    if (!cancelled && condition(a, f)) {
      thread.cancel();
      cancelled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(cancelled) << "the operation ended before it could be cancelled";
  return poll;
}

class VEThreadCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    makeNoisyFrame(frame_, kWidth, kHeight, stUInt8, 11);
    thread_ = std::make_unique<VEThread>(VEThread::funcFilter, unmeasured_, spatialSettings(), &adaptive_);
    QObject::connect(
        thread_.get(), &QThread::finished, thread_.get(), [this] { ended_.store(true, std::memory_order_release); },
        Qt::DirectConnection);
  }
  void TearDown() override {
    ASSERT_TRUE(thread_->wait(120000));
    EXPECT_FALSE(thread_->filterLockTaken);
    EXPECT_EQ(atomicLoad(&editorFilterLock->lockWord), 0);
  }

  NoiseProfile unmeasured_;
  ImageIO frame_;
  OutputImage output_;
  AdaptiveNoiseState adaptive_;
  std::unique_ptr<VEThread> thread_;
  std::atomic<bool> ended_{false};
};

TEST_F(VEThreadCancel, DuringTheAnalysis) {
  // The automatic fine-tune in the background, then the filter.
  thread_->startFilter(&frame_, &output_, stUInt8, false, true, true, 0);
  const Poll poll = cancelWhen(*thread_, ended_, [](float a, float) { return a > 0.0f; });
  EXPECT_FALSE(poll.outOfRange);
  EXPECT_GT(poll.maxAnalysis, 0.0f);
  EXPECT_FALSE(thread_->result);
  EXPECT_FALSE(output_.filtered);
}

TEST_F(VEThreadCancel, DuringTheFiltering) {
  thread_->startFilter(&frame_, &output_, stUInt8, false, false, true, VEThread::kWaitWithoutLimit);
  const Poll poll = cancelWhen(*thread_, ended_, [](float, float f) { return f > 0.0f; });
  EXPECT_FALSE(poll.outOfRange);
  EXPECT_EQ(poll.maxAnalysis, 0.0f);  // no analysis work
  EXPECT_GT(poll.maxFiltering, 0.0f);
  EXPECT_FALSE(thread_->result);
  EXPECT_FALSE(output_.filtered);
  EXPECT_FALSE(output_.holdsImage());
}

}  // namespace
