// The processing task: frames, scan type and gamma, the source image, the
// operation threads and whole-frame filtering.
#include "host/task/vi_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "host/task/freq_image.h"
#include "tests/engine/tiff/tiff_test_builder.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace task_fixtures;
using namespace vitask_fixtures;

// Checks the parts of VITask around frames and whole-frame work: which images it reads, how scan
// type and gamma convert them, how a still is loaded, and how its operation threads start, end and
// replace one another. An operation starts at once, but its end is taken over only when queued
// calls are delivered, so the tests can look at the running state first and then wait for a
// finished signal. A stopped operation reports nothing, while a cancelled one reports failure. The
// fixture publishes the preferences before a test constructs its task and withdraws them after
// that task is gone.
class VITaskTest : public ::testing::Test {
 protected:
  OptionsScope options_;
};

TEST_F(VITaskTest, ConstructionDefaults) {
  // Set before the task is constructed, because the constructor takes the colour space of both
  // profiles from the preferences.
  options_->engineVariant = 2;
  options_->outputSampleTypeMode = 2;
  VITask task;
  EXPECT_EQ(task.currentFrameIndex, 5);
  // Frame 5 is the task's own working image; the other ten indexes give back the host's pointers,
  // as the next test shows.
  EXPECT_EQ(task.frame(5), &task.workingImage);
  EXPECT_EQ(task.profileName, QStringLiteral("clip profile"));
  EXPECT_EQ(task.profile->colorSpace, 2);
  EXPECT_EQ(task.freqImage->profile->colorSpace, 2);
  EXPECT_EQ(task.outputSampleType, stUInt8);  // "as the source" without one
  EXPECT_EQ(task.variantCount, 1);
  EXPECT_EQ(task.currentVariant, &task.variants[0]);
  EXPECT_EQ(task.previousVariantIndex, -1);
  EXPECT_TRUE(task.threadIdle);
  EXPECT_EQ(task.currentFunction(), VEThread::funcFilter);
  EXPECT_EQ(task.threadProgress(), 0.0f);
  EXPECT_TRUE(task.pendingProfileArea.isNull());
  EXPECT_EQ(task.sourceName(false), QStringLiteral("n/a"));
  EXPECT_EQ(task.freqImage->source, &task.workingImage);
}

TEST_F(VITaskTest, FramesAndNeighbours) {
  ClipFrames clip(64, 48);
  VITask task;
  task.setFrames(clip.pointers);
  EXPECT_TRUE(samePixels(task.workingImage, clip.frames[5]));
  for (int i = 0; i < 11; ++i) {
    if (i != 5) {
      EXPECT_EQ(task.frame(i), &clip.frames[i]);
    }
  }

  // neighbourFrames(n) fills 2n + 1 slots centred on the current frame, so slot k holds frame
  // current - n + k. The largest request here is n = 6, which needs 13 slots.
  ImageIO* out[13];
  bool outside = true;
  task.neighbourFrames(5, out, &outside);
  EXPECT_FALSE(outside);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(out[k], task.frame(k));
  // Around frame 5 this reaches from -1 to 11. Both ends lie outside the clip and become null, and
  // the flag reports it.
  task.neighbourFrames(6, out, &outside);
  EXPECT_TRUE(outside);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(out[12], nullptr);
  for (int k = 1; k < 12; ++k) EXPECT_EQ(out[k], task.frame(k - 1));
  ImageIO* untouched = &clip.frames[0];
  // A negative radius asks for no slots: the array is left alone, and the flag, still true from
  // the call before, is set back to false.
  task.neighbourFrames(-1, &untouched, &outside);
  EXPECT_FALSE(outside);
  EXPECT_EQ(untouched, &clip.frames[0]);

  QSignalSpy changed(&task, &VITask::workingImageChanged);
  task.setCurrentFrame(5);
  EXPECT_EQ(changed.count(), 0);
  task.setCurrentFrame(2);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(task.freqImage->source, task.frame(2));
  // Around frame 2 the range is -1 to 5, so only slot 0 is empty and slot 1 holds frame 0.
  task.neighbourFrames(3, out, &outside);
  EXPECT_TRUE(outside);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(out[1], task.frame(0));
}

TEST_F(VITaskTest, ScanTypeConvertsFramesAndKeepsThumbnailsApart) {
  ClipFrames clip(64, 48);
  // The conversion has to reach this frame too, since the loop below expects the new field layout
  // on all eleven.
  clip.frames[0].allocateLikeZeroed(clip.frames[1]);  // a black neighbour, no content
  VITask task;
  task.setFrames(clip.pointers);
  Image thumb;
  makeNoisyFrame(thumb, 19, 14, stUInt8, 7);
  task.setFrameThumbnail(3, thumb);
  ASSERT_NE(task.frameThumbnail(3), nullptr);
  EXPECT_TRUE(samePixels(*task.frameThumbnail(3), thumb));
  EXPECT_EQ(task.frameThumbnail(4), nullptr);

  Image stacked;
  // The expected pixels come from a separate copy, converted before setScanType runs, so they do
  // not depend on what that call does to the clip.
  stacked.copyFrom(clip.frames[2]);
  GrowingMemoryStack stack;
  stacked.convertFieldLayout(flStackedFields, stack);

  QSignalSpy scan(&task, &VITask::scanTypeChanged);
  task.setScanType(true, stack);
  EXPECT_EQ(scan.count(), 1);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(task.frame(i)->fieldLayout, flStackedFields) << i;
  EXPECT_TRUE(samePixels(*task.frame(2), stacked));
  EXPECT_EQ(task.frameThumbnail(3), nullptr);  // none stored for stacked fields
  task.setScanType(true, stack);
  EXPECT_EQ(scan.count(), 1);  // nothing to change

  task.setScanType(false, stack);
  EXPECT_EQ(scan.count(), 2);
  EXPECT_TRUE(samePixels(*task.frame(2), clip.frames[2]));
  // Switching to stacked fields only hid the thumbnail. It is kept for the other scan type and
  // returns with it, unchanged.
  ASSERT_NE(task.frameThumbnail(3), nullptr);
  EXPECT_TRUE(samePixels(*task.frameThumbnail(3), thumb));
}

TEST_F(VITaskTest, GammaModeOnlyForFloatFrames) {
  {
    ClipFrames clip(32, 32);
    VITask task;
    task.setFrames(clip.pointers);
    QSignalSpy gamma(&task, &VITask::gammaChanged);
    // For 8-bit frames the request is ignored: no signal, and the mode stays as delivered.
    task.setGammaMode(1);
    EXPECT_EQ(gamma.count(), 0);
    EXPECT_EQ(task.workingImage.gammaMode, gmAsDelivered);
  }
  ClipFrames clip(32, 32, stFloat);
  VITask task;
  task.setFrames(clip.pointers);
  QSignalSpy gamma(&task, &VITask::gammaChanged);
  task.setGammaMode(2);  // not a combination that converts
  EXPECT_EQ(gamma.count(), 0);
  // Read before the conversion, as the reference for both directions. Frame 3 is a neighbour, so
  // the check also shows that more than the working image is converted.
  const float before = static_cast<const float*>(clip.frames[3].planes[1])[17];
  task.setGammaMode(1);
  EXPECT_EQ(gamma.count(), 1);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(task.frame(i)->gammaMode, gmSquareRootCoded) << i;
  // The coding is sqrt(255 * v), which leaves 0 and 255 where they are and lifts what lies
  // between: 64 becomes about 127.7.
  EXPECT_NEAR(static_cast<const float*>(task.frame(3)->planes[1])[17], std::sqrt(255.0f * before), 1e-3f);
  task.setGammaMode(0);
  EXPECT_EQ(gamma.count(), 2);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(task.frame(i)->gammaMode, gmAsDelivered) << i;
  // Undoing the root in float does not give back the exact value, hence the tolerance.
  EXPECT_NEAR(static_cast<const float*>(task.frame(3)->planes[1])[17], before, 1e-3f);
}

// A classic uncompressed RGB TIFF of the given bits per sample.
std::vector<uint8_t> rgbTiff(int width, int height, int bits) {
  tifftest::TiffBuilder b(false, 0);
  // The pixels are written ahead of the directory, so their offset is taken now and entered as the
  // strip offset (tag 273) later.
  const uint32_t pixelsAt = b.size();
  // 400 x 300 at 8 bits gives 360000 bytes, at 16 bits 720000.
  const uint32_t bytes = static_cast<uint32_t>(width * height * 3 * bits / 8);
  for (uint32_t i = 0; i < bytes; ++i) b.add8(static_cast<uint8_t>((i * 37 + i / 7) & 255));
  const uint16_t bps = static_cast<uint16_t>(bits);
  // One strip holds the whole picture: rows per strip (278) equals the height, and the strip's
  // byte count (279) is the full pixel size. The entries are listed in ascending tag order, as
  // TIFF requires.
  const auto main = b.ifd({b.shorts(256, {static_cast<uint16_t>(width)}), b.shorts(257, {static_cast<uint16_t>(height)}),
                           b.shorts(258, {bps, bps, bps}), b.shorts(259, {1}), b.shorts(262, {2}),
                           b.longs(273, {pixelsAt}), b.shorts(277, {3}), b.longs(278, {static_cast<uint32_t>(height)}),
                           b.longs(279, {bytes})});
  b.setFirstIfd(main.offset);
  return b.data();
}

// Returns void because the ASSERT macros leave a function with a plain return. A failure here
// therefore ends only this helper, not the test that called it.
void writeBytes(const QString& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST_F(VITaskTest, LoadingASourceImage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The extra dot checks that only the last suffix is replaced for the output path: still.8.tif
  // must become still.8.jpg, not still.jpg.
  const QString path8 = dir.filePath(QStringLiteral("still.8.tif"));
  const QString path16 = dir.filePath(QStringLiteral("still16.tif"));
  writeBytes(path8, rgbTiff(400, 300, 8));
  writeBytes(path16, rgbTiff(400, 300, 16));

  // Mode 0 gives 8-bit, 1 gives 16-bit and 3 gives float output. Mode 2 follows the source, so it
  // is tried with both files. In the fixed modes the file has a different depth, so that following
  // the source by mistake would show.
  struct Case {
    uint32_t mode;
    const QString* path;
    int32_t sampleType;
  } cases[] = {{0, &path16, stUInt8}, {1, &path8, stUInt16}, {2, &path16, stUInt16}, {2, &path8, stUInt8},
               {3, &path8, stFloat}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.path->toStdString());
    options_->outputSampleTypeMode = c.mode;
    VITask task;
    QSignalSpy saveParams(&task.output, &OutputImage::saveParamsChanged);
    EXPECT_EQ(task.loadSourceImage(*c.path, false), 0);
    EXPECT_EQ(task.sourcePath, *c.path);
    EXPECT_EQ(task.outputSampleType, c.sampleType);
    EXPECT_EQ(task.workingImage.width, 400);
    EXPECT_GE(saveParams.count(), 1);
    const QString base = c.path == &path8 ? QStringLiteral("still.8") : QStringLiteral("still16");
    EXPECT_EQ(task.output.savePath, dir.filePath(base + QStringLiteral(".jpg")));
    ASSERT_TRUE(task.thumbnail.image.hasBuffers);
    // The source is 400x300, a ratio of 0.75. The height is set to 140, and the width of 186.67 is
    // cut to 186.
    EXPECT_EQ(task.thumbnail.image.width, 186);  // 140 / 0.75
    EXPECT_EQ(task.thumbnail.image.height, 140);
    EXPECT_EQ(task.thumbnail.imageStamp.size, QFileInfo(*c.path).size());
    EXPECT_EQ(task.sourceName(false), QFileInfo(*c.path).fileName());
    EXPECT_EQ(task.sourceName(true), *c.path);
    EXPECT_EQ(task.freqImage->source, &task.workingImage);
  }

  // A failed load: no source, no thumbnail, the output path cleared.
  VITask task;
  // A successful load comes first, so that the failed one has a path, a thumbnail and an output
  // path to clear.
  ASSERT_EQ(task.loadSourceImage(path8, false), 0);
  EXPECT_EQ(task.loadSourceImage(dir.filePath(QStringLiteral("missing.tif")), false), ilcNoFile);
  EXPECT_TRUE(task.sourcePath.isEmpty());
  EXPECT_FALSE(task.thumbnail.image.hasBuffers);
  EXPECT_TRUE(task.output.savePath.isEmpty());
  EXPECT_EQ(task.sourceName(true), QStringLiteral("n/a"));
  // Information only: the path and the size, no pixels and so no thumbnail.
  EXPECT_EQ(task.loadSourceImage(path16, true), 0);
  EXPECT_EQ(task.sourcePath, path16);
  EXPECT_EQ(task.workingImage.width, 400);
  EXPECT_FALSE(task.workingImage.hasBuffers);
  EXPECT_FALSE(task.thumbnail.image.hasBuffers);
}

TEST_F(VITaskTest, FilterAllEqualsTheEngine) {
  ClipFrames clip(256, 256);
  VITask task;
  fillTask(task, clip);
  QSignalSpy created(&task, &VITask::threadCreated);
  QSignalSpy destroyed(&task, &VITask::threadDestroyed);
  QSignalSpy progress(&task, &VITask::taskProgressUpdated);
  QSignalSpy finished(&task, &VITask::finishedFilterAll);
  task.filterAll(VEThread::kWaitWithoutLimit);
  EXPECT_EQ(created.count(), 1);
  // These checks do not race with the worker: even if it has already finished, its end is not
  // taken over until waitUntil delivers queued calls.
  EXPECT_FALSE(task.threadIdle);
  EXPECT_EQ(task.currentFunction(), VEThread::funcFilter);
  EXPECT_TRUE(task.progressTimer.isActive());
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
  EXPECT_TRUE(finished[0][1].value<Bool>());
  EXPECT_EQ(destroyed.count(), 1);
  // How many updates arrive depends on timing, so only a lower bound is checked.
  EXPECT_GE(progress.count(), 2);
  EXPECT_EQ(task.thread, nullptr);
  EXPECT_TRUE(task.threadIdle);
  EXPECT_FALSE(task.progressTimer.isActive());
  ASSERT_TRUE(task.output.filtered);

  NoiseProfile profile;
  // The reference engine works on copies of the task's profile and settings and on the clip's own
  // frame 5, so the comparison covers everything the task adds around the engine.
  profile.copyFrom(*task.profile);
  FilterSettings settings = *task.currentVariant->currentSettings;
  FilterEngine engine;
  attach(engine, profile, settings);
  engine.hostRender = 0;
  ImageIO expected;
  // stUInt8 matches the task's output type under the fixture's preferences; another type would
  // make the comparison meaningless.
  ASSERT_TRUE(engine.filterImageSpatial(clip.frames[5], expected, stUInt8));
  EXPECT_TRUE(samePixels(task.output.outputFrame, expected));

  // Filtered already: the next filterAll has nothing to do but succeeds.
  task.filterAll(VEThread::kWaitWithoutLimit);
  ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
  EXPECT_TRUE(finished[1][1].value<Bool>());
  EXPECT_TRUE(task.output.filtered);
}

TEST_F(VITaskTest, ANewOperationReplacesTheRunningOne) {
  ClipFrames clip(256, 256);
  VITask task;
  fillTask(task, clip);
  QSignalSpy terminated(&task, &VITask::beforeThreadTerminated);
  QSignalSpy filtered(&task, &VITask::finishedFilterAll);
  QSignalSpy tuned(&task, &VITask::finishedAutoFineTune);
  task.filterAll(VEThread::kWaitWithoutLimit);
  VEThread* first = task.thread;
  // No queued call is delivered between the two starts, so the filter still counts as running here
  // even if its thread is already done.
  task.autoFineTune(task.frame(5));  // before the filter's end is taken over
  ASSERT_EQ(terminated.count(), 1);
  // The signal names the operation being replaced, not the new one.
  EXPECT_EQ(terminated[0][0].value<VEThread::Funcs>(), VEThread::funcFilter);
  EXPECT_NE(task.thread, nullptr);
  EXPECT_EQ(task.currentFunction(), VEThread::funcAutoFineTune);
  (void)first;
  ASSERT_TRUE(waitIdle(task));
  // Delivers whatever is still queued after the task went idle, so that a late report of the
  // replaced filter would be counted below.
  QCoreApplication::processEvents();
  EXPECT_EQ(filtered.count(), 0);  // the replaced operation reports nothing
  ASSERT_EQ(tuned.count(), 1);
}

TEST_F(VITaskTest, StopWithAndWithoutWaiting) {
  ClipFrames clip(256, 256);
  VITask task;
  fillTask(task, clip);
  QSignalSpy filtered(&task, &VITask::finishedFilterAll);
  task.filterAll(VEThread::kWaitWithoutLimit);
  task.stopBackgroundThread(false);  // cancelled: the Finish slot reports failure
  ASSERT_TRUE(waitUntil([&] { return filtered.count() == 1; }));
  // The operation ends through the normal path, with false as the success argument.
  EXPECT_FALSE(filtered[0][1].value<Bool>());

  task.filterAll(VEThread::kWaitWithoutLimit);
  task.stopBackgroundThread(true);  // stopped: nothing reports, the thread stays attached
  QCoreApplication::processEvents();
  EXPECT_EQ(filtered.count(), 1);
  ASSERT_NE(task.thread, nullptr);
  EXPECT_TRUE(task.thread->isFinished());
  // The task becomes idle only when an end is taken over. A stopped operation never gets that far,
  // so the flag stays false although the thread has finished, and progress is still read from that
  // thread.
  EXPECT_FALSE(task.threadIdle);
  EXPECT_EQ(task.threadProgress(), task.thread->analysisProgress());

  QSignalSpy terminated(&task, &VITask::beforeThreadTerminated);
  task.filterAll(VEThread::kWaitWithoutLimit);  // the next operation releases it
  EXPECT_EQ(terminated.count(), 1);
  ASSERT_TRUE(waitUntil([&] { return filtered.count() == 2; }));
  EXPECT_TRUE(filtered[1][1].value<Bool>());
}

// Every operation that frees, replaces or converts frames first stops what
// reads them: the running operation and the frequency-image calculation.
TEST_F(VITaskTest, FrameChangesStopTheReaders) {
  QTemporaryDir dir;
  const QString still = dir.filePath(QStringLiteral("still.tif"));
  writeBytes(still, rgbTiff(64, 64, 8));
  // Pairs a frame change with the name shown in the failure trace, so that one loop can put every
  // change through the same checks.
  struct Change {
    const char* name;
    std::function<void(VITask&, ClipFrames&)> apply;
  };
  GrowingMemoryStack stack;
  const Change changes[] = {
      {"clearSource", [](VITask& t, ClipFrames&) { t.clearSource(); }},
      {"loadSourceImage", [&](VITask& t, ClipFrames&) { t.loadSourceImage(still, false); }},
      {"setFrames", [](VITask& t, ClipFrames& c) { t.setFrames(c.pointers); }},
      {"setScanType", [&](VITask& t, ClipFrames&) { t.setScanType(true, stack); }},
      {"setGammaMode", [](VITask& t, ClipFrames&) { t.setGammaMode(1); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Float frames, because setGammaMode leaves 8-bit ones alone and would then have nothing to
    // convert. Clip and task are new for each change, so no conversion carries over to the next.
    ClipFrames clip(256, 256, stFloat);
    VITask task;
    fillTask(task, clip);
    QSignalSpy filtered(&task, &VITask::finishedFilterAll);
    task.freqImage->update(FreqImage::chFirst, FreqImage::fmNormal);
    // Asserted, because without a calculation under way the isCalculating check below would prove
    // nothing.
    ASSERT_TRUE(task.freqImage->calculate(FreqImage::chFirst, FreqImage::fmNormal));
    task.filterAll(VEThread::kWaitWithoutLimit);
    // Called with both readers started and no queued call delivered yet. When it returns, both
    // must have stopped, since the frames they read may have been freed or converted.
    change.apply(task, clip);
    EXPECT_FALSE(task.freqImage->isCalculating());
    ASSERT_NE(task.thread, nullptr);
    EXPECT_TRUE(task.thread->isFinished());
    EXPECT_TRUE(task.stopRequested);
    QCoreApplication::processEvents();
    // The stop is silent: once the queued calls are delivered there is still no finished signal.
    EXPECT_EQ(filtered.count(), 0);
  }
}

TEST_F(VITaskTest, DeletedWhileAnOperationRuns) {
  ClipFrames clip(320, 240);
  // Deletes the task during a filter, an automatic build and a build on a given area, each with a
  // frequency-image calculation started as well. There is nothing to compare: the test passes if
  // the destructor returns and nothing crashes. The clip is declared outside the loop, so the
  // frames outlive each task.
  for (int which = 0; which < 3; ++which) {
    auto task = std::make_unique<VITask>();
    fillTask(*task, clip);
    task->freqImage->update(FreqImage::chAll, FreqImage::fmNormal);
    task->freqImage->calculate(FreqImage::chAll, FreqImage::fmNormal);
    if (which == 0) task->filterAll(VEThread::kWaitWithoutLimit);
    if (which == 1) task->autoBuildProfile(task->frame(5), 0);
    if (which == 2) task->buildProfile(task->frame(5), 10, 10, 200, 200, true);
    task.reset();
    // Runs calls still queued when the task was deleted; none of them may touch the deleted
    // object.
    QCoreApplication::processEvents();
  }
}

}  // namespace
