// The processing task's operations on its noise profile: taking it over,
// files, device texts, fine-tune levels, the pending profiling area, and the
// engine operations that build or tune it with their Finish slots.
#include <QTextCodec>
#include <algorithm>

#include "engine/filter/analysis/noise_equalizer.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/profiles/profile_descriptions.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"

// Returns the longest prefix made of whole characters whose encoded bytes fit in limit. With a
// UTF-8 locale and limit 4, "añb€" takes 7 bytes, so the loop adds 1, 2 and 1 bytes, finds no room
// for the 3 of "€" and returns "añb".
QByteArray localTextPrefix(const QString& text, int limit) {
  QTextCodec* codec = QTextCodec::codecForLocale();
  QByteArray whole = codec->fromUnicode(text);
  if (whole.size() <= limit) return whole;
  QByteArray prefix;
  for (int i = 0; i < text.size();) {
    // A surrogate pair goes to the codec as one unit, because neither half can be encoded by
    // itself.
    const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    const QByteArray piece = codec->fromUnicode(text.mid(i, length));
    // Stopping here, rather than skipping to a shorter character, keeps the result a true prefix.
    if (prefix.size() + piece.size() > limit) break;
    prefix += piece;
    i += length;
  }
  return prefix;
}

// ---- taking over, files

void VITask::setProfile(const NoiseProfile& source, const QString& name) {
  // The old name and flag are read before the change overwrites them, since notifyProfileChanged
  // gets them afterwards. The other operations here follow the same pattern.
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profile->copyFrom(source);
  profileName = name;
  profileModified = false;
  notifyProfileChanged(true, oldName, false, oldModified, true, false);
}

int VITask::loadProfile(const QString& path) {
  // The stop comes first because the load overwrites the profile in place.
  stopRunningOperation();
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  bool rebuildNeeded = false;
  int result = profile->loadFromFile(path.toLocal8Bit().constData(), &rebuildNeeded);
  // A failed load keeps the old name and modified flag, yet the notification below is still sent.
  if (result == 0) {
    // When the rebuild fails, the analysis is cleared and the caller gets 6, but the task still
    // takes the new path as its name.
    if (rebuildNeeded && !engine->rebuildProfileFromSample()) {
      profile->clearAnalysis();
      result = 6;
    }
    profileName = path;
    profileModified = false;
    profile->exifBlock.clear();
  }
  notifyProfileChanged(true, oldName, true, oldModified, result == 0, false);
  return result;
}

int VITask::saveProfile(const QString& path) {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  // Without global options the samples are left out.
  const bool withSamples = globalOptions && globalOptions->StoreNModelImage;
  const int result = profile->saveToFile(path.toLocal8Bit().constData(), withSamples);
  // Only a successful save renames the profile and clears the modified flag; after a failure it
  // still counts as unsaved.
  if (result == 0) {
    profileName = path;
    profileModified = false;
  }
  notifyProfileChanged(false, oldName, false, oldModified, false, false);
  return result;
}

bool VITask::saveProfileExif(const QString& path) { return profile->saveExifToFile(path.toLocal8Bit().constData()); }

void VITask::clearProfile() {
  stopRunningOperation();
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profile->clear();
  profileName = QStringLiteral("clip profile");
  profileModified = false;
  notifyProfileChanged(true, oldName, false, oldModified, true, false);
}

// ---- device texts

void VITask::setUnspecifiedDevice() {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profile->updateDeviceText(true);
  profileModified = true;
  notifyProfileChanged(false, oldName, false, oldModified, true, false);
}

// The target must be a text field of this task's own profile, because the change is recorded and
// announced as a change of that profile.
void VITask::setDeviceText(const QString& text, char* target, int limit) {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  // The text is cut to limit bytes on a character boundary before the copy; the size passed is one
  // larger, for the terminating null.
  copyToCharBuffer(localTextPrefix(text, limit).toStdString(), target, limit + 1);
  profileModified = true;
  notifyProfileChanged(false, oldName, false, oldModified, true, false);
}

void VITask::setDeviceName(const QString& text) { setDeviceText(text, profile->deviceName, kDeviceNameLimit); }

void VITask::setDeviceDescription(const QString& text) {
  setDeviceText(text, profile->deviceDescription, kDeviceDescriptionLimit);
}

// ---- fine-tune levels

void VITask::resetFineTune() {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  resetNoiseEqualizer(profile.get());
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

void VITask::autoCompleteProfile() {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  // The snapshot must precede autoComplete, so that undoLastMeasurement can bring back the levels
  // from before it.
  profile->saveLevelsSnapshot();
  profile->autoComplete(true);
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

void VITask::undoLastMeasurement() {
  // Without a snapshot there is nothing to go back to.
  if (!profile->snapshotValid) return;
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profile->restoreLevelsSnapshot();
  profileModified = true;
  notifyProfileChanged(true, oldName, false, oldModified, false, false);
}

// Batches nest, so each call needs its own endLevelsChange. While the counter is above zero,
// setProfileLevel writes levels without marking or announcing the change.
void VITask::beginLevelsChange() { ++levelsBatch; }

NoiseLevelRecord* VITask::setProfileLevel(int channel, int level, float value, uint8_t setWithoutMeasurement,
                                          uint8_t aboveThree, uint8_t flagged) {
  // An index out of range writes nothing and gives null, so callers must check the result before
  // using it.
  if (channel < 0 || channel >= kProfileChannelCount || level < 0 || level >= kProfileLevelCount) return nullptr;
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  NoiseLevelRecord& record = profile->levels[channel][level];
  // The flags are set after init, so the caller's values stand whatever init writes.
  record.init(value);
  record.setWithoutMeasurement = setWithoutMeasurement;
  record.aboveThree = aboveThree;
  record.doubtful = flagged;
  if (levelsBatch == 0) {
    profileModified = true;
    notifyProfileChanged(true, oldName, false, oldModified, false, false);
  }
  return &record;
}

// Only the call that closes the outermost batch can notify. For two begins and two ends the
// counter runs 1, 2, 1, 0, and just the last end's notify argument counts. With notify false, the
// modified flag stays as it was.
void VITask::endLevelsChange(bool notify) {
  // An end without a matching begin is ignored, which keeps the counter from going negative.
  if (levelsBatch <= 0) return;
  --levelsBatch;
  if (levelsBatch == 0 && notify) {
    const QString oldName = profileName;
    const bool oldModified = profileModified;
    profileModified = true;
    notifyProfileChanged(true, oldName, false, oldModified, false, false);
  }
}

// ---- pending profiling area and name

void VITask::setProfileArea(const QRect& area, bool flag) {
  // There is one slot: a second area set before the first is taken replaces it.
  pendingProfileArea = area;
  profileAreaFlag = flag;
  hasPendingProfileArea = true;
}

bool VITask::takeProfileArea(QRect* area, bool* flag) {
  if (!hasPendingProfileArea) {
    *area = QRect();
    *flag = false;
    return false;
  }
  *area = pendingProfileArea;
  *flag = profileAreaFlag;
  // Each stored area is handed out once; the next call gets an empty rectangle and false.
  hasPendingProfileArea = false;
  return true;
}

void VITask::setProfileNameFromImage(const Image& image) {
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profileName = QString::fromLocal8Bit(unspecifiedDeviceName(image).c_str()) + QStringLiteral(".dnp");
  notifyProfileChanged(false, oldName, false, oldModified, false, false);
}

// ---- engine operations

void VITask::startAreaOperation(VEThread::Funcs function, ImageIO* frame, int64_t x, int64_t y, int64_t width,
                                int64_t height) {
  // The part of the rectangle inside the frame; a running operation may
  // still read the old area image, so it is replaced only after the stop.
  auto area = std::make_unique<Image>();
  // Clips to the frame: x = -10 and width = 100 on a frame 50 wide give left 0 and right min(90,
  // 50) = 50.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min(x + width, frame->width), bottom = std::min(y + height, frame->height);
  // A rectangle wholly outside the frame leaves the area image empty, and the operation is started
  // all the same.
  if (right > left && bottom > top) frame->extractRegion(left, top, right - left, bottom - top, *area, frame->sampleType);
  operationImage = frame;
  startThread(function);
  areaImage = std::move(area);
}

void VITask::buildProfile(ImageIO* frame, int64_t x, int64_t y, int64_t width, int64_t height, bool tune) {
  if (!frame) return;
  startAreaOperation(tune ? VEThread::funcBuildAndTuneProfile : VEThread::funcBuildProfile, frame, x, y, width,
                     height);
  // The slot is connected before the work is handed over, so that even a very quick finish reaches
  // it.
  connectFinish(&VITask::FinishBuildProfile);
  if (tune) {
    // The thread gets a bare pointer; the task keeps ownership of the area image until the Finish
    // slot resets it.
    thread->startBuildAndTuneProfile(areaImage.get(), frame);
  } else {
    thread->startBuildProfile(areaImage.get());
  }
}

void VITask::autoBuildProfile(ImageIO* frame, int32_t searchOption) {
  if (!frame) return;
  operationImage = frame;
  startThread(VEThread::funcFindBuildAndTuneProfile);
  connectFinish(&VITask::FinishBuildProfile);
  thread->startFindBuildAndTuneProfile(frame, searchOption);
}

void VITask::fineTune(ImageIO* frame, int64_t x, int64_t y, int64_t width, int64_t height) {
  if (!frame) return;
  profile->fineTuneMergeMode = 0;
  startAreaOperation(VEThread::funcFineTune, frame, x, y, width, height);
  connectFinish(&VITask::FinishFineTune);
  thread->startFineTune(areaImage.get());
}

void VITask::autoFineTune(ImageIO* frame) {
  if (!frame) return;
  operationImage = frame;
  startThread(VEThread::funcAutoFineTune);
  connectFinish(&VITask::FinishAutoFineTune);
  thread->startAutoFineTune(frame);
}

// ---- Finish slots of the profile operations

void VITask::FinishBuildProfile() {
  // A finish that arrives when the task no longer has a thread is ignored.
  if (!thread) return;
  awaitThreadEnd();
  // Remembers which operation this is, since receivers of the signals below may start another one.
  const uint64_t generation = threadGeneration;
  bool success = false;
  // The receiver of finishedFindBuildAndTune can set this to false. The operation then still
  // counts as a success, but the task's profile stays untouched and no profile change is
  // announced.
  Bool applyProfile = true;
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  if (thread->result && !stopRequested) {
    if (thread->func == VEThread::funcFindBuildAndTuneProfile) {
      // The four values are the corners left, top, right and bottom. QRect counts both corners as
      // inside, so 10, 20, 19, 29 is an area of 10 by 10.
      const int32_t* a = thread->foundArea;
      Q_EMIT finishedFindBuildAndTune(thread->findResult, QRect(QPoint(a[0], a[1]), QPoint(a[2], a[3])),
                                      applyProfile);
      // A receiver that started another operation replaced this one.
      if (generation != threadGeneration) return;
      if (!applyProfile) success = true;
    }
    if (applyProfile) {
      profile->copyFrom(*thread->profile);
      profileModified = true;
      if (operationImage) profile->setSource(*operationImage, false);
      // setProfileNameFromImage notifies by itself; suppressing that leaves the single
      // notification below, which carries the name from before the build.
      ++notifySuppress;
      setProfileNameFromImage(workingImage);
      --notifySuppress;
      success = true;
    }
  }
  areaImage.reset();
  Q_EMIT taskProgressUpdated(this);
  // Checked again after this signal, because releasing now would hit the thread of a newer
  // operation.
  if (generation != threadGeneration) return;
  releaseFinishedThread();
  Q_EMIT threadDestroyed(this);
  Q_EMIT taskProgressUpdated(this);
  if (applyProfile) notifyProfileChanged(success, oldName, false, oldModified, success, false);
  Q_EMIT finishedBuildProfile(this, success);
}

// Shared ending of both fine-tune operations; the finished argument is the signal to emit last.
// Unlike a build, tuning keeps the profile's name.
void VITask::finishTune(bool withArea, void (VITask::*finished)(VITask*, Bool)) {
  if (!thread) return;
  awaitThreadEnd();
  const uint64_t generation = threadGeneration;
  const bool success = thread->result && !stopRequested;
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  if (success) {
    // The result is copied from the thread's profile only on success, so a failed or stopped run
    // leaves the task's profile as it was.
    profile->copyFrom(*thread->profile);
    profileModified = true;
  }
  if (withArea) areaImage.reset();
  Q_EMIT taskProgressUpdated(this);
  if (generation != threadGeneration) return;
  releaseFinishedThread();
  Q_EMIT threadDestroyed(this);
  Q_EMIT taskProgressUpdated(this);
  notifyProfileChanged(success, oldName, false, oldModified, false, false);
  Q_EMIT(this->*finished)(this, success);
}

void VITask::FinishFineTune() { finishTune(true, &VITask::finishedFineTune); }

// Automatic tuning works on the whole frame and sets up no area image, so there is none to free.
void VITask::FinishAutoFineTune() { finishTune(false, &VITask::finishedAutoFineTune); }
