#pragma once
// Scales one frame down on a thread of its own for the editor's strip of
// frame thumbnails. One request at a time: a new start waits for the
// previous thread, and a request superseded that way reports nothing (its
// result was overwritten by the new one). The receiver of calculated reads
// target (normally into the task's thumbnail cache with setFrameThumbnail).
//
// The caller keeps the source alive and unchanged until ready() or
// calculated arrives. Interface thread only; the thread writes only target.
#include <QObject>
#include <QThread>
#include <cstdint>

#include "engine/runtime/image.h"
#include "host/task/thumbnail.h"

class ImageThumbBuilderThread : public QThread {
  Q_OBJECT

 public:
  ImageThumbBuilderThread(const Image* source, Image* target, int32_t width, int32_t height, QObject* parent);

  // The builder's fit of a frame into a width x height box: the box width or
  // height, the other side from the frame's aspect, raised to the box when
  // it falls one short. A source with a side of 0 (or an empty box) fits to
  // 0 x 0; a fitted side is never below 1.
  static ThumbnailSize fit(int64_t sourceWidth, int64_t sourceHeight, int64_t boxWidth, int64_t boxHeight);

  const Image* source;
  Image* target;
  int32_t width;
  int32_t height;

 protected:
  void run() override;
};

class ImageThumbBuilder : public QObject {
  Q_OBJECT

 public:
  explicit ImageThumbBuilder(QObject* parent = nullptr);
  // Waits for a thread still present.
  ~ImageThumbBuilder() override;

  void start(const Image* source, int32_t width, int32_t height, const void* data);
  // Waits for a running thread (its result is not reported), then ready().
  void stop();

  ImageThumbBuilderThread* thread = nullptr;
  Image target;
  const void* data = nullptr;

 Q_SIGNALS:
  void ready();
  void calculated(const void* data);

 private Q_SLOTS:
  void threadFinished();

 private:
  // Waits for and deletes the thread, dropping its queued finish.
  void releaseThread();
};
