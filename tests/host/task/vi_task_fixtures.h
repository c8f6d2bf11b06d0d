#pragma once
// Shared set-up of the processing-task tests: the preferences the task reads,
// eleven noisy frames handed over as the host glue does, the clip's profile
// and preset, and waiting for queued results.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "engine/imagefiles/image_io.h"
#include "host/task/vi_task.h"
#include "tests/host/task/task_test_fixtures.h"
#include "ui/dialogs/vorn_video_options.h"

namespace vitask_fixtures {

// The preferences as loaded (colour space 1, output file kind 2, 8-bit
// output), published in globalOptions for the life of the object.
class OptionsScope {
 public:
  OptionsScope() : options_(nullptr) {
    options_.engineVariant = 1;
    options_.outputFileKind = 2;
    options_.outputSampleTypeMode = 0;
    globalOptions = &options_;
  }
  ~OptionsScope() { globalOptions = nullptr; }
  VornVideoOptions& operator*() { return options_; }
  VornVideoOptions* operator->() { return &options_; }

 private:
  VornVideoOptions options_;
};

// Eleven frames of one size, each with its own noise.
struct ClipFrames {
  ClipFrames(int64_t width, int64_t height, int32_t sampleType = stUInt8, uint32_t seed = 40) {
    for (int i = 0; i < 11; ++i) {
      engine_fixtures::makeNoisyFrame(frames[i], width, height, sampleType, seed + static_cast<uint32_t>(i));
      pointers[i] = &frames[i];
    }
  }
  ImageIO frames[11];
  ImageIO* pointers[11];
};

// The task as the host glue fills it: frames, "clip profile", "clip preset".
inline void fillTask(VITask& task, ClipFrames& clip) {
  task.setFrames(clip.pointers);
  task.setProfile(task_fixtures::measuredProfile(), QStringLiteral("clip profile"));
  task.currentVariant->setPreset(task_fixtures::spatialSettings(), QStringLiteral("clip preset"));
}

// Delivers queued calls until done() holds (at most two minutes).
template <class Condition>
bool waitUntil(Condition done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Delivers queued calls until the task's operation has been taken over.
inline bool waitIdle(VITask& task) {
  return waitUntil([&] { return task.threadIdle; });
}

}  // namespace vitask_fixtures
