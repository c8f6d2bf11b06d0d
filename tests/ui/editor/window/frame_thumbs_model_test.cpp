// The frame thumbnails' model on a task of eleven small noisy frames: exact
// copies, missing frames, the temporal window, and thumbnails built lazily
// once per frame, scan type and gamma.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/imagefiles/image_io.h"
#include "engine/runtime/growing_memory_stack.h"
#include "host/task/image_thumb_builder.h"
#include "tests/ui/editor/window/shell_fixtures.h"
#include "tests/ui/viewer/viewer_test_images.h"
#include "ui/editor/frame_thumbs_model.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Noise of its own for each seed; equal seeds give equal frames.
TestFrame<ImageIO> noisyFrame(uint32_t seed) {
  // Each sample depends only on seed, plane and position, with no running generator, so frames can
  // be rebuilt in any order. Values stay within 96 to 159.
  return TestFrame<ImageIO>(kWidth, kHeight, stUInt8, false, false, [seed](int plane, int x, int y) {
    uint32_t h = seed * 2654435761u ^ static_cast<uint32_t>(plane * 97 + x * 131 + y * 7919);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 96.0 + static_cast<double>(h % 64);
  });
}

class Thumbs : public ::testing::Test {
 protected:
  // seeds[i] is frame i's content; a negative seed leaves the frame out.
  void makeTask(const std::vector<int>& seeds) {
    frames.clear();
    frames.reserve(seeds.size());
    // Entries start null, and a null entry is how a missing frame reaches the task. The seeds must
    // not outnumber kFrameCount, as their index is used directly.
    ImageIO* list[VITask::kFrameCount] = {};
    for (size_t i = 0; i < seeds.size(); ++i) {
      if (seeds[i] < 0) continue;
      frames.push_back(std::make_unique<TestFrame<ImageIO>>(noisyFrame(static_cast<uint32_t>(seeds[i]))));
      // The slot follows the seed's index, not the position in frames: with seed 9 negative,
      // list[10] points to frames[9].
      list[i] = frames.back()->get();
    }
    task.setFrames(list);
  }
  static std::vector<int> distinctSeeds() { return {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}; }
  QVariant role(FrameThumbsModel& model, int row, int r) { return model.data(model.index(row), r); }
  // Waits until every present frame shows its thumbnail.
  bool waitForThumbnails(FrameThumbsModel& model) {
    QElapsedTimer timer;
    timer.start();
    // The time limit turns a thumbnail that never arrives into a failed assertion instead of a
    // hang.
    while (timer.elapsed() < 20000) {
      bool all = true;
      // State 0 means still pending. A missing frame reports 2 and so counts as done, which lets
      // the wait finish on a task with gaps.
      for (int row = 0; row < 11; ++row) all = all && role(model, row, ftrThumbnailState).toInt() != 0;
      if (all) return true;
      // Waiting through qWait keeps the event loop running, so results delivered as events can
      // reach the model.
      QTest::qWait(5);
    }
    return false;
  }

  OptionsScope options;
  // Declared before the task, so it is destroyed after it and the images outlive the task that was
  // given pointers to them.
  std::vector<std::unique_ptr<TestFrame<ImageIO>>> frames;
  VITask task;
};

TEST_F(Thumbs, IdenticalFramesAreExactCopiesOfTheFirst) {
  std::vector<int> seeds = distinctSeeds();
  seeds[3] = seeds[4] = seeds[5] = 42;
  makeTask(seeds);
  FrameThumbsModel model(&task, nullptr);
  for (int row = 0; row < 11; ++row) {
    // The first frame of a run is the original, so row 3 stays 0 and only rows 4 and 5 report 2,
    // the value for an exact copy.
    const int expected = row == 4 || row == 5 ? 2 : 0;
    EXPECT_EQ(role(model, row, ftrRepetition).toInt(), expected) << row;
    EXPECT_TRUE(role(model, row, ftrFramePresent).toBool()) << row;
  }
  EXPECT_EQ(role(model, 4, Qt::ToolTipRole).toString(),
            QStringLiteral("This frame is an exact copy of the previous one.\nThis situation is automatically resolved "
                           "by Vorn Video and does not require using the \"Slow Shutter\" option."));
  EXPECT_EQ(role(model, 3, Qt::ToolTipRole).toString(), QString());
  EXPECT_TRUE(role(model, 5, ftrCurrentFrame).toBool());
  EXPECT_EQ(task.currentFrameIndex, 5);
  EXPECT_EQ(role(model, 0, ftrThumbnailSize).toSize(), QSize(52, 30));
  EXPECT_EQ(role(model, 0, Qt::DisplayRole).toString(), QString());
  EXPECT_FALSE(role(model, 0, Qt::UserRole + 40).isValid());
}

TEST_F(Thumbs, AlmostExactCopyIsFoundByTheEngine) {
  makeTask(distinctSeeds());
  // Frame 7 repeats frame 6 but for one sample.
  Image* earlier = task.frame(6);
  Image* later = task.frame(7);
  // Copies one byte per sample for three planes of full size, which fits the 8-bit frames built by
  // noisyFrame.
  for (int p = 0; p < 3; ++p) std::memcpy(later->planes[p], earlier->planes[p], kWidth * kHeight);
  // Flipping the lowest bit changes the sample by a single level, enough to make the copy inexact.
  static_cast<uint8_t*>(later->planes[0])[100] ^= 1;
  // The samples were edited behind the image's back, so its signature must be refreshed before the
  // model compares frames.
  later->updateSignature();
  FrameThumbsModel model(&task, nullptr);
  for (int row = 0; row < 11; ++row) EXPECT_EQ(role(model, row, ftrRepetition).toInt(), row == 7 ? 1 : 0) << row;
  EXPECT_TRUE(role(model, 7, Qt::ToolTipRole).toString().startsWith(
      QStringLiteral("This frame is an almost exact copy of the previous one.\n")));
  // One near copy has to pull the value below the 100 that wholly distinct frames give; the exact
  // figure is left open.
  const int percent = role(model, 0, ftrDistinctPercent).toInt();
  EXPECT_GT(percent, 50);
  EXPECT_LT(percent, 100);
  // The window asks for the clip's percentage at the invalid index.
  EXPECT_EQ(model.data(QModelIndex(), ftrDistinctPercent).toInt(), percent);
}

TEST_F(Thumbs, DistinctPercentIsTheClipsAtAnyIndex) {
  makeTask(distinctSeeds());
  FrameThumbsModel model(&task, nullptr);
  for (const QModelIndex& index : {QModelIndex(), model.index(0), model.index(10)})
    EXPECT_EQ(model.data(index, ftrDistinctPercent), QVariant(100)) << index.row();
  // Other roles stay unanswered off the rows.
  EXPECT_FALSE(model.data(QModelIndex(), ftrRepetition).isValid());
  // The tool tip belongs to a row, so unlike the percentage it has no answer at the invalid index.
  EXPECT_FALSE(model.data(QModelIndex(), Qt::ToolTipRole).isValid());
}

TEST_F(Thumbs, MissingFrameIsDisabledWithItsToolTip) {
  std::vector<int> seeds = distinctSeeds();
  // A gap near the end leaves frames on both sides, so rows must keep their numbers and the count
  // must stay 11.
  seeds[9] = -1;
  makeTask(seeds);
  FrameThumbsModel model(&task, nullptr);
  const QModelIndex missing = model.index(9);
  EXPECT_FALSE(model.flags(missing) & Qt::ItemIsEnabled);
  EXPECT_FALSE(model.flags(missing) & Qt::ItemIsSelectable);
  EXPECT_TRUE(model.flags(model.index(8)) & Qt::ItemIsEnabled);
  EXPECT_FALSE(role(model, 9, ftrFramePresent).toBool());
  EXPECT_EQ(role(model, 9, ftrThumbnailState).toInt(), 2);
  EXPECT_EQ(role(model, 9, Qt::ToolTipRole).toString(),
            QStringLiteral("This frame has not been provided by the host application"));
  EXPECT_EQ(model.rowCount(), 11);
  ASSERT_TRUE(waitForThumbnails(model));
  // Still 2 after the other thumbnails are finished: absence is a final state, not a build in
  // progress.
  EXPECT_EQ(role(model, 9, ftrThumbnailState).toInt(), 2);
  EXPECT_EQ(role(model, 8, ftrThumbnailState).toInt(), 1);
}

TEST_F(Thumbs, TemporalWindowFollowsTheCurrentSettings) {
  makeTask(distinctSeeds());
  FrameThumbsModel model(&task, nullptr);
  // A reference to the live settings: the edits below send no notification, so the model has to
  // read them afresh on each query.
  FilterSettings& settings = *task.currentVariant->currentSettings;
  // The radius alone must not mark any row while the filter is off.
  settings.temporalFilterOn = 0;
  settings.temporalRadius = 2;
  for (int row = 0; row < 11; ++row) EXPECT_FALSE(role(model, row, ftrInTemporalWindow).toBool()) << row;
  settings.temporalFilterOn = 1;
  for (int row = 0; row < 11; ++row)
    EXPECT_EQ(role(model, row, ftrInTemporalWindow).toBool(), row >= 3 && row <= 7) << row;
  // A new current frame moves the window and tells the rows around it.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // With radius 2 the window moves from rows 3 to 7 around frame 5 to rows 6 to 10 around frame 8,
  // so row 5 drops out and row 10 comes in.
  model.onCurrentSelectionChanged(model.index(8), model.index(5));
  EXPECT_EQ(task.currentFrameIndex, 8);
  EXPECT_TRUE(role(model, 10, ftrInTemporalWindow).toBool());
  EXPECT_FALSE(role(model, 5, ftrInTemporalWindow).toBool());
  // Guards the last() calls below, which need at least one recorded signal.
  ASSERT_GE(changed.count(), 1);
  // The last signal must span exactly the new window; earlier ones are not restricted.
  EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 6);
  EXPECT_EQ(changed.last().at(1).toModelIndex().row(), 10);
}

TEST_F(Thumbs, EachThumbnailIsBuiltOncePerScanType) {
  makeTask(distinctSeeds());
  FrameThumbsModel model(&task, nullptr);
  int built = 0;
  // Connected before any row is queried, so the count includes the very first build.
  QObject::connect(model.builder, &ImageThumbBuilder::calculated, [&built](const void*) { ++built; });
  ASSERT_TRUE(waitForThumbnails(model));
  EXPECT_EQ(built, 11);
  for (int row = 0; row < 11; ++row) {
    EXPECT_EQ(role(model, row, ftrThumbnailState).toInt(), 1) << row;
    // The image travels as an untyped pointer in the variant, so this cast must match the type the
    // model stores.
    const auto* thumb = static_cast<const Image*>(role(model, row, ftrThumbnail).value<void*>());
    ASSERT_NE(thumb, nullptr);
    // The tighter side decides the scale: 30/48 = 0.625 is below 52/64 = 0.8125, and 64 x 0.625 =
    // 40.
    EXPECT_EQ(thumb->width, 40);  // 64 x 48 fitted into 52 x 30
    EXPECT_EQ(thumb->height, 30);
  }
  // Notifications that need no new thumbnails build none.
  model.onScanTypeChanged();
  model.onGammaChanged();
  Q_EMIT task.presetChanged(&task, true, false, false, false);
  // Gives a build started by mistake time to finish and be counted before the total is checked.
  QTest::qWait(100);
  EXPECT_EQ(built, 11);

  // Another scan type has its own cache; switching back finds the first.
  GrowingMemoryStack stack;
  task.setScanType(true, stack);
  // The states must drop to 0 at once; showing the old scan type's thumbnails would be wrong.
  for (int row = 0; row < 11; ++row) EXPECT_EQ(role(model, row, ftrThumbnailState).toInt(), 0) << row;
  ASSERT_TRUE(waitForThumbnails(model));
  // Eleven builds for each of the two scan types.
  EXPECT_EQ(built, 22);
  task.setScanType(false, stack);
  // Checked without waiting: the first cache must answer immediately, and the pause after it
  // confirms that no rebuild follows.
  for (int row = 0; row < 11; ++row) EXPECT_EQ(role(model, row, ftrThumbnailState).toInt(), 1) << row;
  QTest::qWait(100);
  EXPECT_EQ(built, 22);
}

}  // namespace
