#pragma once
// The filtered preview of one rectangle of the task's current frame, as the
// filter settings page shows it beside the source. Two passes, each on a
// VEThread of its own: the temporal pass over the frame and its neighbours,
// then the spatial pass over the area. Both keep their results in caches, so
// that returning to earlier settings, areas or frames shows the result at
// once, and a change of spatial settings alone reuses the temporal result.
//
// Use: requestStart; on readyToStartPreview, start; on finishedFilterPreview
// with success, read previewImage, channelImage (channels 1 to 4) and
// requestedArea, which the images cover.
//
// Everything here runs on the interface thread; the passes' finished()
// signals reach the slots as queued calls. The threads' outputs are touched
// only after waiting for them.
#include <QEvent>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "host/task/preview_result_cache.h"

class Image;
class VEThread;
class VITask;
struct NoiseProfile;

// Posted to the preview by a start that completes without a pass (the
// output shortcut, a spatial cache hit, an empty area).
class CopyPreviewEvent : public QEvent {
 public:
  explicit CopyPreviewEvent(uint32_t number);
  // Registered with Qt at the first construction of a VIPreview.
  static QEvent::Type eventType();
  uint32_t requestNumber;
};

// Cuts image, covering imageArea, down to area (left, top, right, bottom,
// inclusive, inside imageArea), row by row: in place, keeping the buffers,
// when area keeps at least nine tenths of the width and of the height;
// otherwise into a new image that replaces the old one.
void cutToArea(std::unique_ptr<Image>& image, const QRect& imageArea, const QRect& area);

class VIPreview : public QObject {
  Q_OBJECT

 public:
  static constexpr int kProgressIntervalMs = 30;
  static constexpr int64_t kMinDirectSide = 48;       // narrower or lower areas run on whole tiles
  static constexpr int64_t kStopLockTimeoutMs = 3000;  // editorFilterLock time-out while the task stops
  static constexpr int kMaxWindow = 11;

  // cacheByteLimit: the byte limit of each of the two caches.
  explicit VIPreview(QObject* parent = nullptr, int64_t cacheByteLimit = PreviewResultCache::kDefaultByteLimit);
  // Stops and waits for a running pass (no slot runs for it) and frees everything.
  ~VIPreview() override;

  bool event(QEvent* e) override;

  // readyToStartPreview at once when idle; otherwise the pass is cancelled
  // and its end emits it.
  void requestStart();
  // Previews area (frame pixels, clipped to the frame) of the task's
  // current frame; channel: 0 the plain preview, 1 to 3 also the frequency
  // image of the Y, Cr or Cb channel, 4 all three.
  void start(VITask* task, const QRect& area, int32_t channel);
  // Stops the progress timer and cancels a running pass; with wait, also
  // waits for it and drops what it queued for the preview.
  void stop(bool wait);
  bool isRunning() const;
  void releaseResults(bool intermediates, bool results);

  // ---- state
  VITask* task = nullptr;  // borrowed
  VEThread* thread = nullptr;
  bool destroying = false;
  bool restartPending = false;
  uint32_t requestNumber = 0;
  uint32_t sourceSignature = 0;
  int64_t frameIndex = 0;
  int32_t channel = 0;
  QRect requestedArea;
  QRect processingArea;
  PreviewCacheKey spatialKey{};
  uint32_t spatialKeyHash = 0;
  PreviewCacheKey temporalKey{};
  uint32_t temporalKeyHash = 0;
  std::unique_ptr<NoiseProfile> profile;
  FilterSettings settings{};
  AdaptiveNoiseState adaptiveState;
  bool temporalRuns = false;  // the request's settings filter temporally
  bool sourceMissing = false;  // the request had no frame to preview

  std::unique_ptr<Image> previewImage;
  std::unique_ptr<Image> channelImage;
  std::unique_ptr<Image> componentImages[3];  // channel 4: Y, Cr, Cb

  std::unique_ptr<Image> spatialInput;
  std::unique_ptr<Image> mixSource;
  std::unique_ptr<Image> temporalResult;
  // Frame width x height floats (a single-plane float image); moved into
  // the temporal cache with the temporal result.
  std::unique_ptr<Image> floatMap;
  float* croppedMap = nullptr;    // processing width x height
  Image* window[kMaxWindow] = {};
  Image zeroFrame;

  float spatialShare = 1.0f;
  QTimer progressTimer;
  PreviewResultCache spatialCache;
  PreviewResultCache temporalCache;

  // Pass threads constructed, for tests.
  int64_t temporalThreadsCreated = 0;
  int64_t spatialThreadsCreated = 0;

 Q_SIGNALS:
  void readyToStartPreview();
  void finishedFilterPreview(bool success, uint32_t srcHash);
  void isRunningChanged();
  void progressChanged(float progress);

 private Q_SLOTS:
  void onFinishTemporalFilterPreview();
  void onFinishSpatialFilterPreview();
  void onProgressTimerTimeout();

 private:
  const Image* sourceFrame() const;
  int64_t lockTimeoutMs() const;
  int32_t passPriority() const;
  VEThread* createPassThread(int32_t func);
  // Waits for the ended pass thread, deletes it; its result.
  bool takeThreadResult();
  void prepareImages();
  void runTemporalPass();
  // hit: the temporal cache's entry, when the pass was not run.
  void endTemporalPass(bool threadRan, const PreviewCacheEntry* hit);
  void runSpatialPass();
  void postCompletion();
  void freeMaps();
};
