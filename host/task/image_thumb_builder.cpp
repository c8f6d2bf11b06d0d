/*
 * Runs each thumbnail request on a new thread that scales into the builder's target. start
 * launches it, and threadFinished deletes it and reports the result; start and stop can also end
 * it through releaseThread, and then calculated is not emitted for it. Because target is shared,
 * the previous thread must have ended before the next one starts.
 */
#include "host/task/image_thumb_builder.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

#include "host/task/thread_checker.h"

ImageThumbBuilderThread::ImageThumbBuilderThread(const Image* sourceImage, Image* targetImage, int32_t boxWidth,
                                                 int32_t boxHeight, QObject* parent)
    : QThread(parent), source(sourceImage), target(targetImage), width(boxWidth), height(boxHeight) {}

ThumbnailSize ImageThumbBuilderThread::fit(int64_t sourceWidth, int64_t sourceHeight, int64_t boxWidth,
                                           int64_t boxHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return {};
  const float r = static_cast<float>(sourceHeight) / static_cast<float>(sourceWidth);
  const float boxWidthF = static_cast<float>(boxWidth);
  const float boxHeightF = static_cast<float>(boxHeight);
  ThumbnailSize size;
  // Finds the side that limits the fit: 1920 x 1080 in 160 x 120 gives r = 0.5625 and a height of
  // 90, so the full width is used. 1000 x 745 in 100 x 75 gives about 74.5, cut to 74 and then
  // raised to 75.
  if (boxHeightF > boxWidthF * r) {
    size.width = boxWidth;
    size.height = static_cast<int64_t>(boxWidthF * r);
    if (size.height == boxHeight - 1) size.height = boxHeight;
  } else {
    size.height = boxHeight;
    size.width = static_cast<int64_t>(boxHeightF / r);
    if (size.width == boxWidth - 1) size.width = boxWidth;
  }
  // Without this, 10000 x 10 in a 100 x 100 box would get a height of 0.
  size.width = std::max<int64_t>(size.width, 1);
  size.height = std::max<int64_t>(size.height, 1);
  return size;
}

void ImageThumbBuilderThread::run() {
  if (!source || !target) return;
  const ThumbnailSize size = fit(source->width, source->height, width, height);
  if (size.width == 0 || !source->hasBuffers) {
    target->freeBuffers();
    return;
  }
  try {
    source->downscaleTo(*target, size.width, size.height);
    if (target->hasBuffers) target->updateSignature();
  } catch (...) {
    // Out of memory (or another engine failure): no thumbnail, and the strip
    // shows the frame's as missing rather than the host ending.
    target->freeBuffers();
  }
}

ImageThumbBuilder::ImageThumbBuilder(QObject* parent) : QObject(parent) {}

ImageThumbBuilder::~ImageThumbBuilder() {
  if (thread) {
    thread->wait();
    acquireThreadEnd(thread);
    delete thread;
    thread = nullptr;
  }
}

void ImageThumbBuilder::releaseThread() {
  thread->wait();
  acquireThreadEnd(thread);
  delete thread;
  thread = nullptr;
  // threadFinished would take a finish still queued for the end of the next thread. The removal
  // follows the wait, after which the old thread can post no more.
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void ImageThumbBuilder::start(const Image* source, int32_t width, int32_t height, const void* requestData) {
  if (thread) releaseThread();
  data = requestData;
  thread = new ImageThumbBuilderThread(source, &target, width, height, this);
  connect(thread, &QThread::finished, this, &ImageThumbBuilder::threadFinished);
  publishThreadEnd(thread);
  thread->start(QThread::InheritPriority);
}

void ImageThumbBuilder::stop() {
  if (thread) releaseThread();
  Q_EMIT ready();
}

void ImageThumbBuilder::threadFinished() {
  if (!thread) return;
  thread->wait();
  acquireThreadEnd(thread);
  delete thread;
  thread = nullptr;
  Q_EMIT ready();
  Q_EMIT calculated(data);
  Q_EMIT ready();
}
