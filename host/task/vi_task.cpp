// The processing task: construction, frames and source, operation threads,
// filtering and the Finish slots of filtering.
#include "host/task/vi_task.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaType>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image_conversions.h"
#include "host/task/freq_image.h"
#include "host/task/thread_checker.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

void registerTaskTypes() {
  // The static's initializer runs the registrations on the first call, so constructing further
  // tasks costs one check. Queued signals can carry these types once Qt knows them by name.
  static const bool registered = [] {
    registerBoolMetaType();
    qRegisterMetaType<VITask*>("VITask*");
    qRegisterMetaType<VEThread::Funcs>("VEThread::Funcs");
    qRegisterMetaType<FindFlatAreaError>("FindFlatAreaError");
    return true;
  }();
  (void)registered;
}

// The sample type of filtered output by the preference: 0 8-bit, 1 16-bit,
// 2 the source's (8-bit without one), 3 float.
int32_t preferredOutputSampleType(const Image* source) {
  // Without options the mode falls back to 0, and an unknown mode lands in the default branch, so
  // both give 8-bit output.
  const uint32_t mode = globalOptions ? globalOptions->outputSampleTypeMode : 0;
  switch (mode) {
    case 1: return stUInt16;
    case 2: return source ? source->sampleType : stUInt8;
    case 3: return stFloat;
    default: return stUInt8;
  }
}

}  // namespace

VITask::VITask() : profile(std::make_unique<NoiseProfile>()), engine(std::make_unique<FilterEngine>()) {
  registerTaskTypes();
  profileName = QStringLiteral("clip profile");
  if (globalOptions) profile->colorSpace = static_cast<int32_t>(globalOptions->engineVariant);
  // There is no source yet, so mode 2 yields 8-bit here; loadSourceImage chooses again once an
  // image is loaded.
  outputSampleType = preferredOutputSampleType(nullptr);
  for (PresetVariant& variant : variants) {
    // The whole array is connected up front, inactive variants included; the slots compare
    // sender() with currentVariant to drop their signals.
    connect(&variant, &PresetVariant::presetChanged, this, &VITask::onPresetChanged);
    connect(&variant, &PresetVariant::presetHistoryChanged, this, &VITask::onPresetHistoryChanged);
  }
  // The engine is handed a raw pointer to the task's profile, which is why the destructor frees
  // the engine before the profile.
  engine->setNoiseProfile(profile.get());
  engine->setChannelTemplate(&builtInChannelTemplate);
  engine->setFilterSettings(currentVariant->currentSettings.get());
  engine->hostRender = 0;
  // This slot points to the task's own image for its whole life; setFrames refills that image
  // instead of changing the pointer.
  frames[kCentreFrame] = &workingImage;
  connect(&progressTimer, &QTimer::timeout, this, &VITask::onProgressTimerTimeout);
  freqImage = std::make_unique<FreqImage>();
  freqImage->setSource(&workingImage);
}

VITask::~VITask() {
  freqImage.reset();
  // A filter run was given pointers to workingImage and output, so the thread must have ended
  // before any member goes away.
  if (thread) {
    stopAndWaitChecked(thread, this);
    delete thread;
    thread = nullptr;
  }
  areaImage.reset();
  engine.reset();
  profile.reset();
  viewerOverlay.reset();
}

// ---- frames and source

void VITask::stopRunningOperation() {
  if (!thread || threadIdle) return;
  // The flag stays set until the next startThread. The stopped thread is not deleted here but
  // remains attached.
  stopRequested = true;
  stopAndWaitChecked(thread, this);
}

void VITask::stopFrameReaders() {
  stopRunningOperation();
  freqImage->stopCalculation(true);
}

void VITask::setFrames(ImageIO* const* newFrames) {
  stopFrameReaders();
  for (int64_t i = 0; i < kFrameCount; ++i) {
    // The neighbours are stored as bare pointers, so the caller must keep those frames alive until
    // they are replaced. newFrames must have kFrameCount entries, of which null ones are accepted.
    if (i != kCentreFrame) frames[i] = newFrames[i];
  }
  if (newFrames[kCentreFrame]) {
    workingImage.copyFrom(*newFrames[kCentreFrame]);
  } else {
    workingImage.freeBuffers();
  }
  freqImage->setSource(&workingImage);
}

void VITask::neighbourFrames(int64_t radius, ImageIO** out, bool* outside) const {
  *outside = false;
  if (radius < 0) return;
  for (int64_t k = 0; k <= 2 * radius; ++k) {
    // With the current frame at 5 and radius 2, k runs over frames 3 to 7. At frame 1 the first
    // index is -1, so out[0] becomes null and outside is set. out needs room for 2 * radius + 1
    // pointers.
    const int64_t i = currentFrameIndex - radius + k;
    if (i >= 0 && i < kFrameCount) {
      out[k] = frames[i];
    } else {
      out[k] = nullptr;
      *outside = true;
    }
  }
}

void VITask::setCurrentFrame(int64_t i) {
  if (i == currentFrameIndex || i < 0 || i >= kFrameCount) return;
  currentFrameIndex = i;
  freqImage->setSource(frames[i]);
  Q_EMIT workingImageChanged();
}

Image* VITask::frameThumbnail(int64_t i) const {
  const int32_t layout = workingImage.fieldLayout, gamma = workingImage.gammaMode;
  // Layout and gamma index the thumbnail array, so they are range-checked along with the frame.
  // Thumbnails stored under another mode stay in their slots and are found again when the working
  // image returns to that mode.
  if (i < 0 || i >= kFrameCount || layout < 0 || layout >= kFieldLayouts || gamma < 0 || gamma >= kGammaModes) {
    return nullptr;
  }
  return thumbnails[layout][gamma][i].get();
}

void VITask::setFrameThumbnail(int64_t i, const Image& image) {
  const int32_t layout = workingImage.fieldLayout, gamma = workingImage.gammaMode;
  if (i < 0 || i >= kFrameCount || layout < 0 || layout >= kFieldLayouts || gamma < 0 || gamma >= kGammaModes) {
    return;
  }
  std::unique_ptr<Image>& slot = thumbnails[layout][gamma][i];
  if (!slot) slot = std::make_unique<Image>();
  slot->copyFrom(image);
}

void VITask::setScanType(bool interlaced, GrowingMemoryStack& stack) {
  const int32_t layout = interlaced ? flStackedFields : flProgressive;
  bool anyChange = false;
  // This is tested before the readers are stopped, so asking for the layout the frames already
  // have does not abort a running operation. Null frames do not count.
  for (ImageIO* f : frames) anyChange = anyChange || (f && f->fieldLayout != layout);
  if (!anyChange) return;
  stopFrameReaders();
  const int32_t before = workingImage.fieldLayout;
  for (ImageIO* f : frames) {
    // Stale frames are not converted; they merely get the new label below, once the working image
    // has really changed layout.
    if (f && f->signature != kSignatureStale) f->convertFieldLayout(layout, stack);
  }
  // The working image decides the outcome: if its layout is as before, stale frames keep their
  // label and no signal is sent.
  if (workingImage.fieldLayout == before) return;
  for (ImageIO* f : frames) {
    if (f && f->signature == kSignatureStale) f->fieldLayout = workingImage.fieldLayout;
  }
  freqImage->setSource(frames[currentFrameIndex]);
  Q_EMIT scanTypeChanged();
}

void VITask::setGammaMode(int32_t mode) {
  if (workingImage.sampleType != stFloat) return;
  const int32_t before = workingImage.gammaMode;
  // A request for linear ends in square-root coding, and the way back is a request for the
  // delivered mode. Any other pair, such as linear requested when already coded, returns with
  // nothing touched.
  const bool toCoded = before == gmAsDelivered && mode == gmLinear;
  const bool toDelivered = before == gmSquareRootCoded && mode == gmAsDelivered;
  if (!toCoded && !toDelivered) return;
  stopFrameReaders();
  for (ImageIO* f : frames) {
    if (!f || f->signature == kSignatureStale) continue;
    if (toCoded) {
      // Assigning the field just relabels the samples, while the setGammaMode call changes the
      // mode from that label. The label must therefore be linear before the call; the other branch
      // mirrors this by going to linear first and relabelling afterwards.
      f->gammaMode = gmLinear;
      f->setGammaMode(gmSquareRootCoded);
    } else {
      f->setGammaMode(gmLinear);
      f->gammaMode = gmAsDelivered;
    }
  }
  // Stale frames were skipped above and take the working image's label, so that the frames agree
  // on one mode.
  if (workingImage.gammaMode != before) {
    for (ImageIO* f : frames) {
      if (f && f->signature == kSignatureStale) f->gammaMode = workingImage.gammaMode;
    }
  }
  freqImage->setSource(frames[currentFrameIndex]);
  Q_EMIT gammaChanged();
}

int32_t VITask::loadSourceImage(const QString& path, bool infoOnly) {
  // The old source goes before the new one is read, so a failed load leaves the task without a
  // source, with an empty path and a cleared stamp.
  clearSource();
  const QByteArray localPath = path.toLocal8Bit();
  const ImageLoadResult loaded =
      infoOnly ? workingImage.loadInfo(localPath.constData(), true) : workingImage.load(localPath.constData(), false, true);
  SourceFileStamp stamp;
  stamp.clear();
  if (loaded.code != ilcSuccess) {
    sourcePath.clear();
  } else {
    sourcePath = path;
    const QFileInfo info(path);
    // No output-name suffix is configured: folder, base name, ".", extension.
    const int32_t kind = globalOptions ? globalOptions->outputFileKind : 0;
    OutputImageSaveParams params;
    // completeBaseName drops the last extension alone: "shot.v2.tif" gives "shot.v2." plus the
    // extension of the chosen output kind, in the source's folder.
    params.path = info.dir().filePath(info.completeBaseName() + QStringLiteral(".") +
                                      QString::fromLatin1(imageFileExtension(kind)));
    params.pathPresent = true;
    output.setSaveParams(params);
    outputSampleType = preferredOutputSampleType(&workingImage);
    stamp = SourceFileStamp::fromFile(path);
    freqImage->setSource(&workingImage);
  }
  thumbnail.update(stamp, workingImage);
  return loaded.code;
}

void VITask::clearSource() {
  stopFrameReaders();
  workingImage.freeBuffers();
  SourceFileStamp empty;
  empty.clear();
  thumbnail.update(empty, workingImage);
  sourcePath.clear();
  freqImage->setSource(&workingImage);
  output.onSrcImageChanged();
}

QString VITask::sourceName(bool fullPath) const {
  // An image whose pixels were dropped still counts as a source.
  if (!workingImage.hasBuffers && !workingImage.pixelsDropped) return QStringLiteral("n/a");
  return fullPath ? sourcePath : QFileInfo(sourcePath).fileName();
}

// ---- operation threads

void VITask::createThread(VEThread::Funcs function) {
  thread = new VEThread(function, *profile, *currentVariant->currentSettings, nullptr);
}

void VITask::startThread(VEThread::Funcs function) {
  if (thread) {
    // This is emitted while the old thread is still attached, so receivers can still query the
    // task about the operation being replaced.
    Q_EMIT beforeThreadTerminated(thread->func);
    stopAndWaitChecked(thread, this);
    delete thread;
    thread = nullptr;
  }
  ++threadGeneration;
  createThread(function);
  // The new thread is not running yet: the caller connects its signals first and then starts the
  // work, as filter does, so no early signal is lost.
  thread->priority = threadPriority;
  progressTimer.start(kProgressIntervalMs);
  // A flag left over from an earlier stop would make finishFiltering report the new run as failed.
  stopRequested = false;
  threadIdle = false;
  Q_EMIT threadCreated(this);
  Q_EMIT taskProgressUpdated(this);
}

void VITask::connectFinish(void (VITask::*slot)()) {
  connect(thread, &QThread::finished, this, slot);
  // Connected last, so that the thread checker's release follows the queued call.
  publishThreadEnd(thread);
}

void VITask::onThreadResult(bool) {}

void VITask::awaitThreadEnd() {
  // finished() is emitted shortly before the thread has fully ended, so its slot must still wait
  // before reading results or deleting the thread.
  thread->wait();
  acquireThreadEnd(thread);
}

void VITask::releaseFinishedThread() {
  awaitThreadEnd();
  threadIdle = true;
  delete thread;
  thread = nullptr;
  progressTimer.stop();
}

void VITask::stopBackgroundThread(bool wait) {
  if (!thread) return;
  // Set even when the thread is just cancelled: it may complete with a good result before
  // noticing, and finishFiltering must still report failure.
  stopRequested = true;
  if (wait) {
    stopAndWaitChecked(thread, this);
  } else {
    thread->cancel();
  }
}

// Without a thread this also answers funcFilter, so the value alone does not show that a filter
// operation exists.
VEThread::Funcs VITask::currentFunction() const { return thread ? thread->func : VEThread::funcFilter; }

float VITask::threadProgress() const { return threadIdle || !thread ? 0.0f : thread->analysisProgress(); }

bool VITask::isInAnalysisPhase() const { return !threadIdle && thread && thread->phase == 1; }

bool VITask::isBuildingProfile() const {
  return thread && (thread->func == VEThread::funcBuildProfile || thread->func == VEThread::funcBuildAndTuneProfile ||
                    thread->func == VEThread::funcFindBuildAndTuneProfile);
}

void VITask::onProgressTimerTimeout() { Q_EMIT taskProgressUpdated(this); }

// ---- filtering

void VITask::filterAll(int64_t lockTimeoutMs) { filter(true, lockTimeoutMs); }

void VITask::filter(bool all, int64_t lockTimeoutMs) {
  operationImage = &workingImage;
  startThread(all ? VEThread::funcFilter : VEThread::funcSpatialPreview);
  connect(thread, &VEThread::finishedPreparingProfileInBG, this, &VITask::FinishPrepareProfileInBG);
  // The lambda runs directly in the emitting thread, so it captures the pointer instead of reading
  // the task's thread member, which belongs to the interface thread. Its release pairs with the
  // checkerAcquire in FinishPrepareProfileInBG.
  VEThread* preparing = thread;
  connect(
      thread, &VEThread::finishedPreparingProfileInBG, thread, [preparing] { checkerRelease(preparing->profile.get()); },
      Qt::DirectConnection);
  connectFinish(all ? &VITask::FinishFilterAll : &VITask::FinishFilter);
  // A requested background build implies tuning and filtering; a requested fine-tune implies
  // filtering. With neither requested and the output already filtered, all three are false.
  const bool search = buildProfileInBG;
  const bool tune = buildProfileInBG || autoFineTuneInBG;
  const bool filterStep = tune || !output.filtered;
  thread->startFilter(&workingImage, &output, outputSampleType, search, tune, filterStep, lockTimeoutMs);
}

void VITask::finishFiltering(void (VITask::*finished)(VITask*, Bool)) {
  // finished() arrives as a queued call, by which time the thread may already be gone.
  if (!thread) return;
  awaitThreadEnd();
  // Read before releaseFinishedThread deletes the thread. The signals follow that release, so a
  // receiver finds the task idle and may start the next operation.
  const bool success = thread->result && !stopRequested;
  onThreadResult(success);
  releaseFinishedThread();
  Q_EMIT threadDestroyed(this);
  Q_EMIT taskProgressUpdated(this);
  Q_EMIT(this->*finished)(this, success);
}

void VITask::FinishFilterAll() { finishFiltering(&VITask::finishedFilterAll); }

void VITask::FinishFilter() { finishFiltering(&VITask::finishedFilter); }

void VITask::FinishPrepareProfileInBG() {
  if (!thread) return;
  checkerAcquire(thread->profile.get());
  // Name and flag are saved before the changes, since notifyProfileChanged compares them with the
  // new values to tell what changed.
  const QString oldName = profileName;
  const bool oldModified = profileModified;
  profile->copyFrom(*thread->profile);
  const bool built = thread->findAndBuild;
  if (built) {
    if (operationImage) profile->setSource(*operationImage, false);
    // Notifications raised while the name is set are held back, so that the single call at the end
    // reports everything together.
    ++notifySuppress;
    setProfileNameFromImage(workingImage);
    --notifySuppress;
    profileModified = true;
  }
  const int32_t* a = thread->foundArea;
  // The array holds left, top, right and bottom, inclusive: 10, 20, 41, 51 is an area of 32 by 32.
  // A right or bottom edge before its opposite means that no area was found.
  if (a[2] >= a[0] && a[3] >= a[1]) {
    pendingProfileArea = QRect(QPoint(a[0], a[1]), QPoint(a[2], a[3]));
    hasPendingProfileArea = true;
    profileAreaFlag = true;
  } else {
    hasPendingProfileArea = false;
  }
  notifyProfileChanged(true, oldName, false, oldModified, built, true);
  Q_EMIT finishedPrepareProfileInBG(this);
}

// ---- change notifications

void VITask::notifyProfileChanged(bool dataChanged, const QString& oldName, bool loadedFromFile, bool oldModified,
                                  bool deviceNameModeChanged, bool bgProfileChange) {
  if (notifySuppress > 0) return;
  // A ready profile cancels pending background requests, so the next filter run does not search or
  // tune again.
  if (profile->ready) {
    buildProfileInBG = false;
    autoFineTuneInBG = false;
  }
  if (dataChanged) output.onFilterParamsChanged(bgProfileChange);
  const bool nameChanged = profileName != oldName;
  const bool changedFlagChanged = profileModified != oldModified;
  if (dataChanged || nameChanged || loadedFromFile || changedFlagChanged || deviceNameModeChanged) {
    Q_EMIT profileChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged, deviceNameModeChanged);
  }
}

void VITask::onPresetChanged(Bool dataChanged, Bool nameChanged, Bool loadedFromFile, Bool changedFlagChanged) {
  // sender() is null outside a signal delivery, so calling this slot directly does nothing.
  if (sender() != currentVariant) return;
  if (dataChanged) output.onFilterParamsChanged(false);
  Q_EMIT presetChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}

void VITask::onPresetHistoryChanged() {
  if (sender() != currentVariant) return;
  Q_EMIT presetHistoryChanged(this);
}
