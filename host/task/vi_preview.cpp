/*
 * Produces the filtered preview of one area of the task's current frame, in two background passes:
 * a temporal pass over a window of whole frames, then a spatial pass over the area only. start
 * takes a snapshot of profile, settings and area, answers from the task's output or a cache when
 * it can, and otherwise runs prepareImages and runTemporalPass. The finish handler of each pass
 * takes over the ended thread and moves the request on, with adaptiveState carried from the first
 * pass to the second. Requests that need no thread end through a posted event, so each of them
 * completes after start has returned.
 */
#include "host/task/vi_preview.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/image.h"
#include "host/task/thread_checker.h"
#include "host/task/ve_thread.h"
#include "host/task/vi_task.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

// Allocation code of the preview's float maps.
constexpr uint32_t kFloatMapCode = 0x5E7A91C3u;

// Registration happens once and the value is kept, because a second registration would yield a
// different type and event() would no longer recognise the posted events.
QEvent::Type registeredEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// QRect edges are inclusive, so a single pixel has right equal to left and is not empty, while a
// default QRect has right = -1 and is.
bool areaEmpty(const QRect& r) { return r.right() < r.left() || r.bottom() < r.top(); }

PreviewCacheKey makeKey(uint32_t signature, int64_t frame, uint32_t profileSignature, uint32_t settingsHash,
                        const QRect& area, int32_t channel) {
  PreviewCacheKey key;
  key.sourceSignature = signature;
  key.frameIndex = static_cast<uint32_t>(frame);
  key.profileSignature = profileSignature;
  key.settingsHash = settingsHash;
  key.left = static_cast<uint32_t>(area.left());
  key.top = static_cast<uint32_t>(area.top());
  key.width = static_cast<uint32_t>(area.width());
  key.height = static_cast<uint32_t>(area.height());
  key.channel = static_cast<uint32_t>(channel);
  return key;
}

// Rows [x, x + w) of [y, y + h) of a plane with the given pitch, packed.
void copyRows(const uint8_t* from, int64_t fromPitch, uint8_t* to, int64_t x, int64_t y, int64_t w, int64_t h,
              int64_t bytesPerSample) {
  const int64_t rowBytes = w * bytesPerSample;
  for (int64_t row = 0; row < h; ++row) {
    // The target may be the same buffer as the source, where ranges can overlap, hence memmove.
    // Going upwards is also needed: with w no wider than the pitch, packed row n ends no later
    // than source row n + 1 begins, so no unread row is overwritten.
    std::memmove(to + row * rowBytes, from + (y + row) * fromPitch + x * bytesPerSample,
                 static_cast<size_t>(rowBytes));
  }
}

}  // namespace

CopyPreviewEvent::CopyPreviewEvent(uint32_t number) : QEvent(eventType()), requestNumber(number) {}

QEvent::Type CopyPreviewEvent::eventType() { return registeredEventType(); }

// Leaves the image untouched when it has no buffers or when area is empty or reaches outside
// imageArea. Both rectangles are in frame coordinates; their difference gives the offset inside
// the image.
void cutToArea(std::unique_ptr<Image>& image, const QRect& imageArea, const QRect& area) {
  if (!image || !image->hasBuffers) return;
  if (!imageArea.contains(area) || areaEmpty(area)) return;
  const int64_t x = area.left() - imageArea.left(), y = area.top() - imageArea.top();
  const int64_t w = area.width(), h = area.height();
  const int64_t bps = image->bytesPerSample;
  const int64_t pitch = image->width * bps;
  // The second and third planes of a grey image are left out because all three pointers may name
  // one buffer, as in the grey channel image attached in onFinishSpatialFilterPreview. Moving that
  // buffer three times would shift its content three times.
  void* planes[4] = {image->planes[0], image->grey ? nullptr : image->planes[1],
                     image->grey ? nullptr : image->planes[2], image->alpha};
  // When at least nine tenths of both sides remain, the buffer is reused and its unused tail
  // accepted; otherwise a smaller image is allocated. From 1000 x 1000, 950 x 920 stays in place,
  // but 950 x 800 does not (8000 < 9000).
  const bool inPlace = w * 10 >= image->width * 9 && h * 10 >= image->height * 9;
  if (inPlace) {
    // Rows move towards the start of the buffer, each no further than its own start.
    for (void* plane : planes) {
      if (plane) copyRows(static_cast<uint8_t*>(plane), pitch, static_cast<uint8_t*>(plane), x, y, w, h, bps);
    }
    // The rows are now packed at the new width, and the pitch is derived from the width, so the
    // fields must change together with the data.
    image->width = w;
    image->height = h;
    return;
  }
  auto cut = std::make_unique<Image>();
  cut->allocate(w, h, image->sampleType, image->grey, image->alpha != nullptr, false);
  void* targets[4] = {cut->planes[0], cut->grey ? nullptr : cut->planes[1], cut->grey ? nullptr : cut->planes[2],
                      cut->alpha};
  for (int k = 0; k < 4; ++k) {
    if (planes[k] && targets[k]) {
      copyRows(static_cast<const uint8_t*>(planes[k]), pitch, static_cast<uint8_t*>(targets[k]), x, y, w, h, bps);
    }
  }
  cut->fieldLayout = image->fieldLayout;
  cut->gammaMode = image->gammaMode;
  cut->signature = image->signature;
  image = std::move(cut);
}

// ---- construction

VIPreview::VIPreview(QObject* parent, int64_t cacheByteLimit)
    : QObject(parent),
      profile(std::make_unique<NoiseProfile>()),
      spatialCache(cacheByteLimit),
      temporalCache(cacheByteLimit) {
  (void)registeredEventType();
  connect(&progressTimer, &QTimer::timeout, this, &VIPreview::onProgressTimerTimeout);
}

// The flag goes up first, so that a finish handler or event still arriving returns without
// touching anything. The thread has to be ended before the images, since it works on borrowed
// pointers to them and to adaptiveState.
VIPreview::~VIPreview() {
  destroying = true;
  stop(true);
  delete thread;
  thread = nullptr;
  releaseResults(true, true);
  spatialCache.clear();
  temporalCache.clear();
  profile->release();
}

// ---- control

void VIPreview::requestStart() {
  // Without a thread the caller may start at once. Otherwise the running pass is only cancelled,
  // and its finish handler emits readyToStartPreview once the thread has been taken over.
  if (!thread) {
    Q_EMIT readyToStartPreview();
    return;
  }
  thread->cancel();
  Q_EMIT progressChanged(0.0f);
  restartPending = true;
}

// The thread object is not deleted here. Without wait, the finish handler later takes it, sees the
// cancelled flag and reports a failed preview; with wait, the caller deletes it, as the destructor
// does.
void VIPreview::stop(bool wait) {
  progressTimer.stop();
  if (!thread) return;
  thread->cancel();
  Q_EMIT progressChanged(0.0f);
  if (wait) stopAndWaitChecked(thread, this);
}

bool VIPreview::isRunning() const { return thread && thread->isRunning(); }

void VIPreview::freeMaps() {
  floatMap.reset();
  if (croppedMap) freeMemory(croppedMap);
  croppedMap = nullptr;
}

void VIPreview::releaseResults(bool intermediates, bool results) {
  if (intermediates) {
    spatialInput.reset();
    mixSource.reset();
    temporalResult.reset();
    freeMaps();
  }
  if (results) {
    // The channel image may refer to the component images' planes.
    channelImage.reset();
    previewImage.reset();
    for (auto& component : componentImages) component.reset();
    sourceSignature = 0;
  }
}

// prepareImages and runTemporalPass dereference this answer unchecked. They may, because start
// ends the request before calling them when there is no usable frame.
const Image* VIPreview::sourceFrame() const {
  if (!task || task->currentFrameIndex < 0 || task->currentFrameIndex >= VITask::kFrameCount) return nullptr;
  const Image* frame = task->frame(task->currentFrameIndex);
  if (!frame || !frame->hasBuffers || frame->width <= 0 || frame->height <= 0) return nullptr;
  return frame;
}

int64_t VIPreview::lockTimeoutMs() const { return task && task->stopRequested ? kStopLockTimeoutMs : 0; }

int32_t VIPreview::passPriority() const {
  return globalOptions ? globalOptions->previewThreadPriority() : QThread::NormalPriority;
}

VEThread* VIPreview::createPassThread(int32_t func) {
  // The thread copies the profile and settings but keeps the pointer to adaptiveState, reading it
  // before its operation and writing it back afterwards. This object must therefore outlive the
  // thread.
  auto* pass = new VEThread(static_cast<VEThread::Funcs>(func), *profile, settings, &adaptiveState);
  pass->priority = passPriority();
  if (func == VEThread::funcTemporalPreview) {
    ++temporalThreadsCreated;
    connect(pass, &QThread::finished, this, &VIPreview::onFinishTemporalFilterPreview);
  } else {
    ++spatialThreadsCreated;
    connect(pass, &QThread::finished, this, &VIPreview::onFinishSpatialFilterPreview);
  }
  publishThreadEnd(pass);
  return pass;
}

bool VIPreview::takeThreadResult() {
  // finished() is emitted from the thread while it is still winding up. Waiting makes the results
  // readable and the deletion permissible, as a running QThread must not be destroyed.
  thread->wait();
  acquireThreadEnd(thread);
  // A pass cancelled after its work was done still ends the request.
  const bool ok = thread->result && !thread->cancelled;
  delete thread;
  thread = nullptr;
  return ok;
}

// The number lets event() tell a completion of the current request from one that a later start has
// overtaken.
void VIPreview::postCompletion() { QCoreApplication::postEvent(this, new CopyPreviewEvent(requestNumber)); }

// ---- start

void VIPreview::start(VITask* newTask, const QRect& area, int32_t requestedChannel) {
  if (thread) {
    stopAndWaitChecked(thread, this);
    delete thread;
    thread = nullptr;
  }
  progressTimer.stop();
  releaseResults(true, true);
  // Completions still queued for earlier requests stop matching from here on.
  ++requestNumber;

  task = newTask;
  const Image* source = sourceFrame();
  sourceMissing = source == nullptr;
  sourceSignature = source ? source->signature : 0;
  frameIndex = task ? task->currentFrameIndex : 0;
  if (task && task->profile) {
    // Both passes get their thread from this copy, so a change to the task's profile between them
    // cannot mix two profiles in one preview. The settings are copied below for the same reason.
    profile->copyFrom(*task->profile);
    profile->dropSamples();
  } else {
    profile->release();
  }
  settings = task && task->currentVariant && task->currentVariant->currentSettings
                 ? *task->currentVariant->currentSettings
                 : defaultFilterSettings;
  adaptiveState = AdaptiveNoiseState{};
  // 0 is the plain preview, 1 to 3 pick one band slot and 4 fills all the component images.
  // runSpatialPass indexes with channel - 1 and relies on this range.
  channel = std::clamp<int32_t>(requestedChannel, 0, 4);
  // Frames and output images are read only inside their bounds.
  const QRect clipped = source ? area.intersected(QRect(0, 0, static_cast<int>(source->width),
                                                        static_cast<int>(source->height)))
                               : QRect();
  requestedArea = areaEmpty(clipped) ? QRect() : clipped;
  processingArea = requestedArea;
  temporalRuns = settings.temporalFilterOn != 0 && settings.temporalRadius > 0;

  // The key names the requested area, not the widened processing area, so images must be cut back
  // before they are stored under it. The temporal key differs only in its settings hash.
  spatialKey = makeKey(sourceSignature, frameIndex, profile->signature, FilterSettings::effectiveHash(settings),
                       requestedArea, channel);
  spatialKeyHash = spatialKey.hash();
  temporalKey = makeKey(sourceSignature, frameIndex, profile->signature, FilterSettings::temporalHash(settings),
                        requestedArea, channel);
  temporalKeyHash = temporalKey.hash();
  PreviewCacheEntry* hit = source ? spatialCache.find(spatialKey, spatialKeyHash) : nullptr;

  previewImage = std::make_unique<Image>();
  channelImage = std::make_unique<Image>();
  if (!source) {
    postCompletion();
    return;
  }

  // The task's filtered frame holds the plain preview already.
  const ImageIO& output = task->output.outputFrame;
  // The output frame holds no frequency images, so it can serve channel 0 only, and only for the
  // centre frame in 8 bits with the whole area inside it.
  const bool outputUsable = channel == 0 && task->output.filtered && output.hasBuffers &&
                            output.sampleType == stUInt8 && task->currentFrameIndex == VITask::kCentreFrame &&
                            !areaEmpty(requestedArea) &&
                            QRect(0, 0, static_cast<int>(output.width), static_cast<int>(output.height))
                                .contains(requestedArea);
  if (outputUsable) {
    output.extractRegion(requestedArea.left(), requestedArea.top(), requestedArea.width(), requestedArea.height(),
                         *previewImage, stUInt8);
    postCompletion();
    return;
  }

  if (hit) {
    spatialCache.touch(*hit);
    previewImage->copyFrom(*hit->images[0]);
    if (channel != 0) channelImage->copyFrom(*hit->images[1]);
    postCompletion();
    return;
  }

  if (areaEmpty(processingArea)) {
    postCompletion();
    return;
  }

  // A grey source gets only the first component; the null pointers of the others are what later
  // marks the channel image as grey.
  if (channel == 4) {
    componentImages[0] = std::make_unique<Image>();
    if (!source->grey) {
      componentImages[1] = std::make_unique<Image>();
      componentImages[2] = std::make_unique<Image>();
    }
  }
  // This has to come first: the passes read the processing area and the input images it sets up.
  // On a temporal cache hit, runTemporalPass goes straight on to start the spatial thread.
  prepareImages();
  runTemporalPass();
  Q_EMIT isRunningChanged();
}

void VIPreview::prepareImages() {
  const Image& source = *sourceFrame();
  // Small areas and all channel views are widened outwards to the tile grid, limited to the frame.
  // With t = 32, columns 40 to 99 become 32 to 127: 40 / 32 * 32 = 32 and 32 * (131 / 32) - 1 =
  // 127. In a frame 120 wide, the right edge is 119.
  if (channel != 0 || processingArea.width() < kMinDirectSide || processingArea.height() < kMinDirectSide) {
    const int64_t t = std::max<int64_t>(1, task->engine->spatialTileSize(channel == 4 ? 1 : 0));
    const int64_t left = processingArea.left() / t * t;
    const int64_t top = processingArea.top() / t * t;
    const int64_t right = std::min<int64_t>(t * ((processingArea.right() + 1 + t - 1) / t) - 1, source.width - 1);
    const int64_t bottom = std::min<int64_t>(t * ((processingArea.bottom() + 1 + t - 1) / t) - 1, source.height - 1);
    processingArea = QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                           QPoint(static_cast<int>(right), static_cast<int>(bottom)));
  }
  const int64_t w = processingArea.width(), h = processingArea.height();
  if (channel == 4) {
    for (auto& component : componentImages) {
      if (component) component->allocate(w, h, stFloat, true, false, false);
    }
  } else if (channel != 0) {
    channelImage->allocate(w, h, stFloat, false, false, false);
  }

  spatialInput = std::make_unique<Image>();
  const int64_t x = processingArea.left(), y = processingArea.top();
  // With a temporal pass, spatialInput stays empty until endTemporalPass fills it, and the
  // original is extracted separately only if some mix amount differs from 1. Without one,
  // spatialInput is the original itself and serves both purposes in runSpatialPass.
  if (temporalRuns) {
    bool mixes = false;
    if (settings.mixWithOriginalOn) {
      mixes = settings.mixAmount != 1.0f;
      for (float amount : settings.channelMixAmounts) mixes = mixes || amount != 1.0f;
    }
    if (mixes) {
      mixSource = std::make_unique<Image>();
      source.extractRegion(x, y, w, h, *mixSource, stFloat);
    }
  } else {
    source.extractRegion(x, y, w, h, *spatialInput, stFloat);
  }
}

void VIPreview::runTemporalPass() {
  const Image& source = *sourceFrame();
  if (PreviewCacheEntry* hit = temporalCache.find(temporalKey, temporalKeyHash)) {
    // The area is taken straight from the stored result and map.
    temporalCache.touch(*hit);
    // The state the temporal pass left behind was stored with its result; the spatial pass needs
    // it just as if the thread had run.
    adaptiveState = hit->adaptiveState;
    // No temporal work remains, so the spatial pass covers the whole progress range.
    spatialShare = 1.0f;
    endTemporalPass(false, hit);
    return;
  }
  // Result and map cover the whole frame and are cropped later. With the temporal filter off both
  // stay null, yet the thread still runs.
  if (temporalRuns) {
    temporalResult = std::make_unique<Image>();
    floatMap = std::make_unique<Image>();
    floatMap->allocate(source.width, source.height, stFloat, true, false, false);
  }

  thread = createPassThread(VEThread::funcTemporalPreview);
  thread->previewWorkSplit(processingArea.width(), processingArea.height(), source.width, source.height,
                           source.grey, &spatialShare, nullptr);
  const int64_t r = std::clamp<int64_t>(settings.temporalRadius, 0, VEThread::kMaxTemporalRadius);
  ImageIO* neighbours[kMaxWindow] = {};
  bool outside = false;
  task->neighbourFrames(r, neighbours, &outside);
  bool zeroFilled = false;
  for (int64_t k = 0; k < 2 * r + 1; ++k) {
    Image* frame = neighbours[k];
    if (!frame || !frame->hasBuffers) {
      // Missing neighbours share one zeroed frame shaped like the source, prepared at most once
      // per pass. Radius 2 needs five entries, and each must have buffers.
      if (!zeroFilled) zeroFrame.allocateLikeZeroed(source);
      zeroFilled = true;
      frame = &zeroFrame;
    }
    window[k] = frame;
  }
  // The thread borrows these pointers until it ends, which is why the window, the zero frame and
  // the outputs are members rather than locals.
  thread->startTemporalPreview(window, temporalResult.get(), stFloat,
                               floatMap ? static_cast<float*>(floatMap->planes[0]) : nullptr, lockTimeoutMs());
  progressTimer.start(kProgressIntervalMs);
}

void VIPreview::onFinishTemporalFilterPreview() {
  if (destroying || !thread) return;
  endTemporalPass(true, nullptr);
}

void VIPreview::endTemporalPass(bool threadRan, const PreviewCacheEntry* hit) {
  // A failed or cancelled pass releases everything and stores nothing, so the cache holds results
  // of completed passes only.
  if (threadRan && !takeThreadResult()) {
    progressTimer.stop();
    releaseResults(true, true);
    Q_EMIT finishedFilterPreview(false, 0);
    if (restartPending) {
      restartPending = false;
      Q_EMIT readyToStartPreview();
    }
    Q_EMIT isRunningChanged();
    return;
  }

  const Image* result = hit ? hit->images[0].get() : temporalResult.get();
  const Image* map = hit ? hit->images[2].get() : floatMap.get();
  // With the temporal filter off this is skipped: spatialInput already holds the source area and
  // croppedMap stays null. Equal sizes let one offset serve both result and map.
  if (temporalRuns && result && map && result->hasBuffers && map->hasBuffers && map->width == result->width &&
      map->height == result->height) {
    const int64_t x = processingArea.left(), y = processingArea.top();
    const int64_t w = processingArea.width(), h = processingArea.height();
    result->extractRegion(x, y, w, h, *spatialInput, stFloat);
    croppedMap = static_cast<float*>(Malloc(w * h * static_cast<int64_t>(sizeof(float)), kFloatMapCode));
    copyRows(static_cast<const uint8_t*>(map->planes[0]), map->width * static_cast<int64_t>(sizeof(float)),
             reinterpret_cast<uint8_t*>(croppedMap), x, y, w, h, sizeof(float));
  }

  // The temporal result and its map move into the cache: the spatial pass
  // needs only their areas, copied out above.
  if (!hit && !temporalCache.find(temporalKey, temporalKeyHash)) {
    // With the temporal filter off the entry carries no images, only the adaptive state, and a
    // later hit still saves the pass.
    std::unique_ptr<Image> stored[3];
    if (temporalRuns) {
      stored[0] = std::move(temporalResult);
      stored[2] = std::move(floatMap);
    }
    temporalCache.insertTaking(temporalKey, temporalKeyHash, stored, &adaptiveState);
  }
  runSpatialPass();
}

void VIPreview::runSpatialPass() {
  thread = createPassThread(VEThread::funcSpatialPreview);
  Image* bands[3] = {nullptr, nullptr, nullptr};
  if (channel == 4) {
    for (int k = 0; k < 3; ++k) bands[k] = componentImages[k].get();
  } else if (channel != 0) {
    bands[channel - 1] = channelImage.get();
  }
  const Image* unfiltered = mixSource ? mixSource.get() : spatialInput.get();
  thread->startSpatialPreview(spatialInput.get(), unfiltered, previewImage.get(), stUInt8, croppedMap, bands[0],
                              bands[1], bands[2], channel == 4, lockTimeoutMs());
  progressTimer.start(kProgressIntervalMs);
}

void VIPreview::onFinishSpatialFilterPreview() {
  if (destroying) return;
  const bool threadRan = thread != nullptr;
  // Reached from a finished spatial thread or, with no thread, from a posted completion. In the
  // second case the outcome depends only on whether a source frame existed.
  bool ok = !sourceMissing;
  if (threadRan) {
    ok = takeThreadResult();
    // The component images are kept on success, because the channel image attached below uses
    // their planes without owning them.
    releaseResults(true, !ok);
  }
  progressTimer.stop();
  Q_EMIT progressChanged(ok ? 1.0f : 0.0f);

  if (ok && threadRan && channel == 4 && componentImages[0]) {
    Image* y = componentImages[0].get();
    Image* cr = componentImages[1].get();
    Image* cb = componentImages[2].get();
    const bool grey = !cr || !cb || !cr->hasBuffers || !cb->hasBuffers;
    channelImage->attach(y->planes[0], grey ? y->planes[0] : cr->planes[0], grey ? y->planes[0] : cb->planes[0],
                         nullptr, y->width, y->height, stFloat, grey);
  }
  // Cutting precedes the cache insertion, as the key stands for the requested area. For columns 32
  // to 127 and a request of 40 to 99, 60 columns are kept from offset 8.
  if (ok && processingArea != requestedArea) {
    cutToArea(previewImage, processingArea, requestedArea);
    cutToArea(channelImage, processingArea, requestedArea);
    processingArea = requestedArea;
  }
  if (ok && !spatialCache.find(spatialKey, spatialKeyHash)) {
    spatialCache.insert(spatialKey, spatialKeyHash, previewImage.get(), channelImage.get(), nullptr, nullptr);
  }

  // The result is announced before a pending restart, because the restart may call start, which
  // releases these images. The flag is cleared before its signal so that a slot can set it anew.
  Q_EMIT finishedFilterPreview(ok, ok ? sourceSignature : 0);
  if (restartPending) {
    restartPending = false;
    Q_EMIT readyToStartPreview();
  }
  Q_EMIT isRunningChanged();
}

bool VIPreview::event(QEvent* e) {
  if (e->type() != CopyPreviewEvent::eventType()) return QObject::event(e);
  if (destroying) return true;
  const auto* copy = static_cast<CopyPreviewEvent*>(e);
  // An overtaken completion reports failure and leaves the images and state of the newer request
  // alone.
  if (copy->requestNumber == requestNumber && !thread) {
    onFinishSpatialFilterPreview();
  } else {
    Q_EMIT finishedFilterPreview(false, 0);
  }
  return true;
}

void VIPreview::onProgressTimerTimeout() {
  // A tick can fall between the end of a thread and its finish handler, or after a cancel that has
  // already reported 0; reporting then would make the display jump.
  if (destroying || !thread || !thread->isRunning() || thread->cancelled) return;
  const float p = thread->filteringProgress();
  const float s = spatialShare;
  // The temporal pass fills the range up to 1 - s and the spatial pass the rest. With s = 0.25, a
  // half-done temporal pass shows 0.375 and a half-done spatial pass 0.875.
  const float progress = thread->func == VEThread::funcTemporalPreview ? (1.0f - s) * p : (1.0f - s) + s * p;
  Q_EMIT progressChanged(progress);
}
