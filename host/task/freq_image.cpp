/*
 * Caches one image per (channel, mode) pair and lets at most one thread compute at a time. A page
 * calls update; freqImageChanged then carries the image, or null when the page must call
 * calculate. That starts the thread, and threadFinished stores the outcome and reports it. For a
 * pair, stale, sourceSignature and allocatedPixels together decide whether its image may be shown.
 * A non-null thread means that a calculation runs or that its finish is not handled yet.
 */
#include "host/task/freq_image.h"

#include <QMetaType>
#include <QThread>

#include "engine/profiles/noise_profile.h"
#include "host/task/thread_checker.h"
#include "host/task/ve_thread.h"
#include "ui/dialogs/vorn_video_options.h"

namespace {

void registerFreqImageTypes() {
  static const bool registered = [] {
    qRegisterMetaType<FreqImage::Channel>("FreqImage::Channel");
    qRegisterMetaType<FreqImage::Frequency>("FreqImage::Frequency");
    qRegisterMetaType<FreqImage::Mode>("FreqImage::Mode");
    return true;
  }();
  (void)registered;
}

// chNone passes this test, since 0 is a valid array index, so update and calculate reject it
// separately.
bool inRange(int channel, int mode) {
  return channel >= 0 && channel < FreqImage::kChannels && mode >= 0 && mode < FreqImage::kModes;
}

}  // namespace

FreqImage::FreqImage(QObject* parent)
    : QObject(parent), profile(std::make_unique<NoiseProfile>()), settings(defaultFilterSettings) {
  registerFreqImageTypes();
  registerBoolMetaType();
  if (globalOptions) profile->colorSpace = static_cast<int32_t>(globalOptions->engineVariant);
  lock.init();
}

FreqImage::~FreqImage() {
  lock.enter();
  // Set before the wait so that a finish handled from here on takes the short path in
  // threadFinished, which emits nothing.
  destroying = true;
  if (thread) {
    thread->cancel();
    thread->wait();
    acquireThreadEnd(thread);
    delete thread;
    thread = nullptr;
  }
  lock.leave();
}

bool FreqImage::sourceValid() const { return source && source->hasBuffers && !source->pixelsDropped; }

bool FreqImage::sourceUsable() const { return sourceValid() && source->width > 0 && source->height > 0; }

// Needs a non-null thread. The stopped pair stays stale, because calculate leaves that flag set
// until threadFinished clears it. Resetting cancelRequested and waiting is left to the callers.
void FreqImage::stopAndReleaseThread() {
  stopAndWaitChecked(thread, this);
  delete thread;
  thread = nullptr;
  // The request that waited for the stopped calculation's end is not answered.
  pendingChannel = chNone;
}

// The thread is stopped before source is replaced, because it may still be reading the old image.
// Marking the pairs stale keeps their planes and signatures: when the new source has the same
// signature, the next update clears the flag and the image is shown again without a calculation.
void FreqImage::setSource(const Image* image) {
  lock.enter();
  cancelRequested = true;
  waiting = true;
  if (thread) stopAndReleaseThread();
  cancelRequested = false;
  waiting = false;
  source = image;
  // A source without pixels, or with a side of 0, keeps no images.
  if (!sourceUsable()) {
    releaseImages(false);
  } else {
    for (auto& row : stale) row[0] = row[1] = true;
  }
  lock.leave();
}

const ImageWithLevels* FreqImage::image(Channel channel, Mode mode) const {
  if (!inRange(channel, mode)) return nullptr;
  CriticalSectionLock hold(lock);
  if (stale[channel][mode] || allocatedPixels[channel][mode] == 0 || !sourceUsable()) return nullptr;
  return &images[channel][mode];
}

// A freed or failed pair has signature 0 and so differs from a source with a nonzero signature. An
// unusable source gives false, and image still returns null then.
bool FreqImage::pairStale(int channel, int mode) const {
  return sourceUsable() && source->signature != sourceSignature[channel][mode];
}

void FreqImage::update(Channel channel, Mode mode) {
  if (channel == chNone || !inRange(channel, mode)) return;
  lock.enter();
  if (thread) {
    // The last request made during a calculation wins: with channel 1 running, requests for 2 and
    // then 3 leave 3 pending. Repeating the running pair does nothing unless it is already
    // cancelled; then it becomes pending too, as its result will be discarded.
    if (cancelRequested || runningChannel != channel || runningMode != mode) {
      cancelRequested = true;
      pendingChannel = channel;
      pendingMode = mode;
      thread->cancel();
    }
    lock.leave();
    return;
  }
  stale[channel][mode] = pairStale(channel, mode);
  lock.leave();
  Q_EMIT freqImageChanged(channel, mode, image(channel, mode));
}

// The channel-4 image is attached to the component planes, so it is cleared first and the
// components after it; freeing the components alone would leave it pointing at freed memory.
void FreqImage::freePair(int channel, int mode) {
  images[channel][mode].freeBuffers();
  if (channel == chAll) {
    for (Image& component : components[mode]) component.freeBuffers();
  }
}

void FreqImage::releaseImages(bool ask) {
  const bool valid = sourceValid();
  for (int c = 0; c < kChannels; ++c) {
    for (int m = 0; m < kModes; ++m) {
      Bool deny = false;
      if (ask && valid) Q_EMIT beforeRelease(static_cast<Channel>(c), static_cast<Mode>(m), deny);
      if (deny) continue;
      allocatedPixels[c][m] = 0;
      sourceSignature[c][m] = 0;
      stale[c][m] = valid;
      freePair(c, m);
    }
  }
}

bool FreqImage::allocatePair(int channel, int mode) {
  const int64_t w = sourceUsable() ? source->width : 0;
  const int64_t h = sourceUsable() ? source->height : 0;
  const int64_t size = w * h;
  if (channel == chNone) return true;
  ImageWithLevels& target = images[channel][mode];
  // Equal pixel counts of another shape need new planes too.
  if (allocatedPixels[channel][mode] == size && target.width == w && target.height == h) return true;
  freePair(channel, mode);
  allocatedPixels[channel][mode] = 0;
  if (size == 0) return true;
  bool ok;
  if (channel == chAll) {
    ok = true;
    for (Image& component : components[mode]) ok = ok && component.allocate(w, h, stFloat, true, false, true);
    if (ok) {
      Image* c = components[mode];
      target.attach(c[0].planes[0], c[1].planes[0], c[2].planes[0], nullptr, w, h, stFloat, false);
    }
  } else {
    ok = target.allocate(w, h, stFloat, false, false, true);
  }
  if (ok) {
    allocatedPixels[channel][mode] = size;
    return true;
  }
  // Also frees the components that were allocated before the one that failed.
  freePair(channel, mode);
  allocatedPixels[channel][mode] = 0;
  sourceSignature[channel][mode] = 0;
  stale[channel][mode] = true;
  Q_EMIT allocateFailed(static_cast<Channel>(channel), static_cast<Mode>(mode));
  return false;
}

bool FreqImage::calculate(Channel channel, Mode mode) {
  if (channel == chNone || !inRange(channel, mode)) return false;
  lock.enter();
  if (!stale[channel][mode] || thread || waiting || !sourceUsable()) {
    lock.leave();
    return false;
  }
  Q_EMIT beforeCalculationStarted();
  releaseImages(true);
  if (!allocatePair(channel, mode)) {
    lock.leave();
    return false;
  }
  // The planes are about to be overwritten: no signature may vouch for them.
  sourceSignature[channel][mode] = 0;
  thread = new VEThread(VEThread::funcFreqImages, *profile, settings, nullptr);
  thread->priority = globalOptions ? globalOptions->frequencyImageThreadPriority() : QThread::NormalPriority;
  runningChannel = channel;
  runningMode = mode;
  // Connected before the start so that even a very short calculation is reported.
  connect(thread, &QThread::finished, this, &FreqImage::threadFinished);
  publishThreadEnd(thread);
  ImageWithLevels& target = images[channel][mode];
  Image* bands[3] = {nullptr, nullptr, nullptr};
  if (channel == chAll) {
    for (int k = 0; k < 3; ++k) bands[k] = &components[mode][k];
  } else {
    // Channels 1 to 3 map to bands 0 to 2: channel 2 sets bands[1] and leaves the other two null.
    bands[channel - 1] = &target;
  }
  thread->startFrequencyImages(source, bands[0], bands[1], bands[2], channel == chAll, mode == fmProfileAssist,
                               target.lowLevels, target.highLevels);
  lock.leave();
  Q_EMIT inProgressChanged(channel, mode);
  return true;
}

bool FreqImage::isCalculating() const {
  CriticalSectionLock hold(lock);
  return thread != nullptr;
}

void FreqImage::stopCalculation(bool wait) {
  lock.enter();
  if (thread) {
    cancelRequested = true;
    if (wait) {
      waiting = true;
      stopAndReleaseThread();
      waiting = false;
      // Nothing is left to report the cancel to; the next calculation starts clean.
      cancelRequested = false;
    } else {
      thread->cancel();
    }
  }
  lock.leave();
}

void FreqImage::threadFinished() {
  if (!thread) return;
  if (destroying) {
    thread->wait();
    acquireThreadEnd(thread);
    delete thread;
    thread = nullptr;
    return;
  }
  lock.enter();
  const bool cancelled = cancelRequested;
  cancelRequested = false;
  // QThread emits finished before the thread has fully ended, so it is waited for before its
  // result is read and the object deleted.
  thread->wait();
  acquireThreadEnd(thread);
  const bool ok = thread->result;
  delete thread;
  thread = nullptr;

  if (cancelled && pendingChannel != chNone) {
    const Channel c = pendingChannel;
    const Mode m = pendingMode;
    pendingChannel = chNone;
    stale[c][m] = pairStale(c, m);
    lock.leave();
    Q_EMIT freqImageChanged(c, m, image(c, m));
    Q_EMIT afterCalculationFinished();
    return;
  }

  // Copied because a receiver of the signals below may start another calculation and change the
  // running fields.
  const Channel c = runningChannel;
  const Mode m = runningMode;
  // A cancel discards the result even when the thread completed in time.
  const bool failed = cancelled || !ok;
  if (failed) {
    freePair(c, m);
    allocatedPixels[c][m] = 0;
    sourceSignature[c][m] = 0;
  } else {
    sourceSignature[c][m] = source ? source->signature : 0;
  }
  stale[c][m] = failed;
  lock.leave();
  Q_EMIT freqImageChanged(c, m, image(c, m));
  Q_EMIT inProgressChanged(c, m);
  Q_EMIT afterCalculationFinished();
}
