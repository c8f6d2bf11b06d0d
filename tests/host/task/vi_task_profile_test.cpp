// The task's profile operations: building and tuning through the operation
// thread, files, level edits in batches, device texts and the pending area.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <cstring>

#include "engine/profiles/noise_profile.h"
#include "engine/profiles/profile_descriptions.h"
#include "host/task/vi_task.h"
#include "tests/host/task/vi_task_fixtures.h"

namespace {

using namespace engine_fixtures;
using namespace profiling_fixtures;
using namespace task_fixtures;
using namespace vitask_fixtures;

// Drives one VITask through its profile operations and checks what ends up in its profile,
// profileName and profileModified. Building and tuning run on an operation thread and return at
// once. Their results reach the task only when queued calls are delivered, so those tests wait on
// a signal count before they look at the profile. Loading, level edits, device texts and clearing
// take effect before the call returns and are checked directly. Both kinds announce themselves
// through profileChanged, which the fixture records in changes_, so the tests check the number of
// notifications and their flags as well as the data.
constexpr Patch kProfilePatch{60, 20, 200};

// One profileChanged emission.
struct Change {
  // The order follows the five Bool arguments of the signal, because the recording lambda fills
  // the struct by position. Swapping two names here would still compile, and the tests would then
  // check the wrong flag.
  bool data, name, loaded, flag, deviceMode;
};

class VITaskProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the plain noisy frame 5, the one that becomes the task's workingImage, before
    // fillTask hands the clip over. The patch covers columns 60 to 259 and rows 20 to 219, so it
    // lies inside the 320x240 frame.
    makeTexturedFrame(clip_.frames[5], 320, 240, stUInt8, kProfilePatch, 6);
    fillTask(task_, clip_);
    // Connected after fillTask, so nothing the set-up emits is recorded and changes_ starts empty
    // in every test.
    QObject::connect(&task_, &VITask::profileChanged, [this](VITask*, Bool d, Bool n, Bool l, Bool f, Bool m) {
      changes_.push_back({d, n, l, f, m});
    });
  }
  QString expectedBuiltName() const {
    return QString::fromLocal8Bit(unspecifiedDeviceName(task_.workingImage).c_str()) + QStringLiteral(".dnp");
  }

  // The order of these members matters. globalOptions must be set before the task is constructed,
  // and the task keeps pointers to the clip's frames, so both have to be declared before it and
  // thus outlive it.
  OptionsScope options_;
  ClipFrames clip_{320, 240};
  VITask task_;
  std::vector<Change> changes_;
};

TEST_F(VITaskProfile, TakingOverTheClipProfile) {
  EXPECT_EQ(task_.profileName, QStringLiteral("clip profile"));
  EXPECT_FALSE(task_.profileModified);
  EXPECT_EQ(task_.profile->signature, measuredProfile().signature);
  VITask fresh;
  // A new task already carries the name "clip profile", so this shows that the data is taken over
  // even when the name gives no sign of a change.
  fresh.setProfile(measuredProfile(), QStringLiteral("clip profile"));  // name unchanged
  EXPECT_TRUE(fresh.profile->ready);
}

TEST_F(VITaskProfile, BuildingFromAFlatArea) {
  // Emptied first, so that the ready profile checked below has to come from the build and not from
  // fillTask.
  task_.profile->clear();
  QSignalSpy built(&task_, &VITask::finishedBuildProfile);
  task_.buildProfile(task_.frame(5), kProfilePatch.x, kProfilePatch.y, kProfilePatch.side, kProfilePatch.side, false);
  EXPECT_TRUE(task_.isBuildingProfile());
  // The area image exists only while the operation does: it is there when buildProfile returns,
  // and gone once finishedBuildProfile has been delivered.
  ASSERT_NE(task_.areaImage, nullptr);
  EXPECT_EQ(task_.areaImage->width, kProfilePatch.side);
  ASSERT_TRUE(waitUntil([&] { return built.count() == 1; }));
  EXPECT_TRUE(built[0][1].value<Bool>());
  EXPECT_TRUE(task_.profile->ready);
  EXPECT_EQ(task_.profile->areaWidth, kProfilePatch.side);
  EXPECT_EQ(task_.profileName, expectedBuiltName());
  // Spelled out as well, because the comparison above would accept whatever text
  // unspecifiedDeviceName returns.
  EXPECT_EQ(task_.profileName, QStringLiteral("Unspecified device (320x240p).dnp"));
  EXPECT_TRUE(task_.profileModified);
  EXPECT_EQ(task_.areaImage, nullptr);
  EXPECT_EQ(task_.profile->frameWidth, 320);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].data);
  EXPECT_TRUE(changes_[0].name);
  EXPECT_TRUE(changes_[0].flag);
  EXPECT_TRUE(changes_[0].deviceMode);
  EXPECT_FALSE(task_.isBuildingProfile());
}

TEST_F(VITaskProfile, AutomaticBuildOfATexturedFrame) {
  task_.profile->clear();
  std::vector<FindFlatAreaError> found;
  QRect area;
  // The last argument is a reference that arrives as true; the receiver can clear it to keep the
  // result out of the task. This signal comes before finishedBuildProfile, so the choice is made
  // in time.
  QObject::connect(&task_, &VITask::finishedFindBuildAndTune, [&](FindFlatAreaError e, QRect r, Bool& apply) {
    found.push_back(e);
    area = r;
    EXPECT_TRUE(apply);
  });
  QSignalSpy built(&task_, &VITask::finishedBuildProfile);
  task_.autoBuildProfile(task_.frame(5), 0);
  EXPECT_EQ(task_.currentFunction(), VEThread::funcFindBuildAndTuneProfile);
  ASSERT_TRUE(waitUntil([&] { return built.count() == 1; }));
  EXPECT_TRUE(built[0][1].value<Bool>());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], 0);
  EXPECT_GE(area.left(), kProfilePatch.x);
  EXPECT_GE(area.top(), kProfilePatch.y);
  // QRect::right() is the last column inside the rectangle, hence the strict comparison: the patch
  // ends at column 259, and 60 + 200 is 260.
  EXPECT_LT(area.right(), kProfilePatch.x + kProfilePatch.side);
  EXPECT_LT(area.bottom(), kProfilePatch.y + kProfilePatch.side);
  EXPECT_TRUE(task_.profile->ready);
  EXPECT_EQ(task_.profileName, expectedBuiltName());
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].data);
}

TEST_F(VITaskProfile, AReceiverMayDeclineTheBuiltProfile) {
  const uint32_t before = task_.profile->signature;
  QObject::connect(&task_, &VITask::finishedFindBuildAndTune,
                   [](FindFlatAreaError, QRect, Bool& apply) { apply = false; });
  QSignalSpy built(&task_, &VITask::finishedBuildProfile);
  task_.autoBuildProfile(task_.frame(5), 0);
  ASSERT_TRUE(waitUntil([&] { return built.count() == 1; }));
  // Declining is not a failure: the build still reports success, but profile, name and
  // notifications stay as they were.
  EXPECT_TRUE(built[0][1].value<Bool>());
  EXPECT_EQ(task_.profile->signature, before);
  EXPECT_EQ(task_.profileName, QStringLiteral("clip profile"));
  EXPECT_TRUE(changes_.empty());
}

TEST_F(VITaskProfile, ALoadDuringABuildStopsItSilently) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("saved.dnp"));
  ASSERT_EQ(task_.saveProfile(path), 0);
  EXPECT_EQ(task_.profileName, path);
  // Saving has already renamed the profile to the path. Clearing the record here makes the single
  // change counted below belong to the load.
  changes_.clear();

  QSignalSpy built(&task_, &VITask::finishedBuildProfile);
  task_.buildProfile(task_.frame(5), kProfilePatch.x, kProfilePatch.y, kProfilePatch.side, kProfilePatch.side, true);
  EXPECT_EQ(task_.loadProfile(path), 0);
  EXPECT_TRUE(task_.stopRequested);
  ASSERT_NE(task_.thread, nullptr);
  // loadProfile waits for the build to end before it returns. The stopped thread stays attached,
  // and delivering the queued calls afterwards must not bring a late build result over the loaded
  // profile.
  EXPECT_TRUE(task_.thread->isFinished());
  QCoreApplication::processEvents();
  EXPECT_EQ(built.count(), 0);
  EXPECT_EQ(task_.profileName, path);
  EXPECT_FALSE(task_.profileModified);
  EXPECT_TRUE(task_.profile->ready);
  EXPECT_EQ(task_.profile->exifBlock.length, 0);
  EXPECT_FALSE(task_.saveProfileExif(dir.filePath(QStringLiteral("exif.bin"))));
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].data);
  EXPECT_TRUE(changes_[0].loaded);
  EXPECT_TRUE(changes_[0].deviceMode);

  // A file that is not a profile: the profile stays, the result passes through.
  const QString notProfile = dir.filePath(QStringLiteral("note.dnp"));
  {
    QFile f(notProfile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a profile at all, but long enough to be read as one");
  }
  const uint32_t signature = task_.profile->signature;
  EXPECT_NE(task_.loadProfile(notProfile), 0);
  EXPECT_EQ(task_.profile->signature, signature);
  EXPECT_EQ(task_.profileName, path);
}

TEST_F(VITaskProfile, FineTuningOnAnArea) {
  // A value other than 0, so that the reset is visible. fineTune clears it in the task's profile
  // and in the thread's own before it returns, which is why both are checked without waiting.
  task_.profile->fineTuneMergeMode = 3;
  QSignalSpy tuned(&task_, &VITask::finishedFineTune);
  // Columns 80 to 175 and rows 40 to 135, well inside the flat patch.
  task_.fineTune(task_.frame(5), kProfilePatch.x + 20, kProfilePatch.y + 20, 96, 96);
  EXPECT_EQ(task_.profile->fineTuneMergeMode, 0);
  EXPECT_EQ(task_.thread->profile->fineTuneMergeMode, 0);
  ASSERT_TRUE(waitUntil([&] { return tuned.count() == 1; }));
  EXPECT_TRUE(tuned[0][1].value<Bool>());
  EXPECT_TRUE(task_.profileModified);
  EXPECT_EQ(task_.areaImage, nullptr);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].data);
  EXPECT_FALSE(changes_[0].deviceMode);
}

TEST_F(VITaskProfile, LevelEditsInABatchNotifyOnce) {
  task_.beginLevelsChange();
  // Touches levels[0][0], levels[1][2] and levels[2][4]. The last three arguments are
  // setWithoutMeasurement, aboveThree and doubtful, as the record read back below shows.
  for (int k = 0; k < 3; ++k) ASSERT_NE(task_.setProfileLevel(k, 2 * k, 1.5f, 1, 0, 1), nullptr);
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(task_.profileModified);
  task_.endLevelsChange(true);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].data);
  EXPECT_TRUE(changes_[0].flag);
  EXPECT_TRUE(task_.profileModified);
  const NoiseLevelRecord& r = task_.profile->levels[1][2];
  EXPECT_EQ(r.value, 1.5f);
  EXPECT_EQ(r.setWithoutMeasurement, 1);
  EXPECT_EQ(r.aboveThree, 0);
  EXPECT_EQ(r.doubtful, 1);

  changes_.clear();
  task_.beginLevelsChange();
  // Batches nest. Only the outermost end decides whether to notify, and here it passes false, so
  // the true of the inner end and the true of the surplus end both have no effect. The level
  // itself is written all the same.
  task_.beginLevelsChange();
  task_.setProfileLevel(0, 0, 2.0f, 0, 1, 0);
  task_.endLevelsChange(true);  // not the outermost end
  task_.endLevelsChange(false);
  task_.endLevelsChange(true);  // no batch open
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(task_.profile->levels[0][0].aboveThree, 1);

  task_.setProfileLevel(2, 8, 0.5f, 0, 0, 0);  // outside a batch
  EXPECT_EQ(changes_.size(), 1u);
  NoiseLevelRecord before[3][9];
  std::memcpy(before, task_.profile->levels, sizeof before);
  // The first index runs from 0 to 2. An index of 3 returns null, and the whole table is compared
  // to show that nothing was written.
  EXPECT_EQ(task_.setProfileLevel(3, 0, 9.0f, 1, 1, 1), nullptr);
  EXPECT_EQ(std::memcmp(before, task_.profile->levels, sizeof before), 0);
  EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(VITaskProfile, CompletionAndUndo) {
  task_.undoLastMeasurement();  // nothing measured: nothing to undo
  EXPECT_TRUE(changes_.empty());
  task_.setProfileLevel(0, 2, 1.4f, 0, 0, 0);
  // Makes entries 2 and 6 of the first row count as measured, with 1.4 and 1.8. Entry 4 lies
  // between them without a measurement and is the one completion has to fill.
  task_.profile->levels[0][2].measurementCount = 1;
  task_.profile->levels[0][6].init(1.8f);
  task_.profile->levels[0][6].setWithoutMeasurement = 0;
  task_.profile->levels[0][6].measurementCount = 1;
  NoiseLevelRecord before[3][9];
  std::memcpy(before, task_.profile->levels, sizeof before);
  changes_.clear();
  task_.autoCompleteProfile();
  EXPECT_EQ(changes_.size(), 1u);
  EXPECT_NE(task_.profile->levels[0][4].value, before[0][4].value);
  task_.undoLastMeasurement();
  EXPECT_EQ(changes_.size(), 2u);
  // Undo puts back all 27 records byte for byte, not just the entry that was looked at.
  EXPECT_EQ(std::memcmp(before, task_.profile->levels, sizeof before), 0);
  task_.resetFineTune();
  EXPECT_EQ(task_.profile->levels[0][2].value, 1.0f);
  EXPECT_EQ(changes_.size(), 3u);
}

TEST_F(VITaskProfile, DeviceTextsAreCutBetweenWholeCharacters) {
  // The limits count bytes in the locale's encoding, so the codec is fixed here; with another one
  // the lengths below would differ.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  task_.setDeviceName(QString(60, QLatin1Char('n')));
  EXPECT_EQ(std::strlen(task_.profile->deviceName), 50u);
  EXPECT_EQ(std::string(task_.profile->deviceName), std::string(50, 'n'));
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].deviceMode);
  EXPECT_FALSE(changes_[0].data);
  EXPECT_TRUE(task_.profileModified);

  // 49 bytes, then a two-byte character that would end at byte 51.
  task_.setDeviceName(QString(49, QLatin1Char('a')) + QChar(0xE9) + QStringLiteral("b"));
  // 49 + 2 is 51, over the limit of 50. The text ends before that character, and the b after it is
  // dropped too although it would have fitted.
  EXPECT_EQ(std::string(task_.profile->deviceName), std::string(49, 'a'));
  // A character outside the basic plane (four bytes) at the limit.
  task_.setDeviceName(QString(47, QLatin1Char('c')) + QString::fromUcs4(U"\U0001F600"));
  EXPECT_EQ(std::strlen(task_.profile->deviceName), 47u);
  // 46 + 4 is exactly 50, so the character is kept; with 47 letters before it the sum was 51 and
  // it was dropped whole.
  task_.setDeviceName(QString(46, QLatin1Char('c')) + QString::fromUcs4(U"\U0001F600"));
  EXPECT_EQ(std::strlen(task_.profile->deviceName), 50u);

  task_.setDeviceDescription(QString(499, QLatin1Char('d')) + QChar(0xE9));
  EXPECT_EQ(std::strlen(task_.profile->deviceDescription), 499u);
  task_.setDeviceDescription(QString(600, QLatin1Char('d')));
  EXPECT_EQ(std::strlen(task_.profile->deviceDescription), 500u);

  task_.setUnspecifiedDevice();
  EXPECT_STREQ(task_.profile->deviceName, "Unspecified device");
}

TEST_F(VITaskProfile, ClearingAndThePendingArea) {
  task_.setProfileNameFromImage(task_.workingImage);
  EXPECT_EQ(task_.profileName, expectedBuiltName());
  changes_.clear();
  task_.clearProfile();
  EXPECT_EQ(task_.profileName, QStringLiteral("clip profile"));
  EXPECT_FALSE(task_.profileModified);
  EXPECT_FALSE(task_.profile->ready);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_TRUE(changes_[0].name);

  QRect area;
  // Starts as true, so the false expected below must have been written by the call even though
  // there was no area to take.
  bool flag = true;
  EXPECT_FALSE(task_.takeProfileArea(&area, &flag));
  EXPECT_TRUE(area.isNull());
  EXPECT_EQ(area, QRect(QPoint(0, 0), QPoint(-1, -1)));
  EXPECT_FALSE(flag);
  task_.setProfileArea(QRect(10, 20, 30, 40), true);
  EXPECT_TRUE(task_.takeProfileArea(&area, &flag));
  EXPECT_EQ(area, QRect(10, 20, 30, 40));
  EXPECT_TRUE(flag);
  // Taking the area consumes it, so a second call finds none and resets the rectangle to null.
  EXPECT_FALSE(task_.takeProfileArea(&area, &flag));
  EXPECT_TRUE(area.isNull());
}

}  // namespace
