#pragma once
// Progress of the spatial denoising pass on a device. The pass queues its
// kernels much faster than the device runs them, so the progress follows
// the work instead: the pass's work items are planned and weighed from a
// cost table before it starts; each item, as the pass queues it, gets a
// device event, and its weight is credited when the event completes.
// Between completions a thread moves the progress on with the elapsed time,
// measured against the time the same job took before on the same device
// (a per-device table of past job times, keyed by a hash of the job). At
// the end the progress is topped up to the job's full share and the job's
// time recorded.
//
// While the host renders the tracker is synchronous: no thread, no events;
// everything is credited at the end.
#include <atomic>
#include <cstdint>

#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/engine/channel_filter_params.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/vi_thread.h"
#include "gpu/device/gpu_api.h"

class GPUProgress;

struct GPUProgressWorkItem {
  int32_t kind = 0;       // 0-7, the stage of the per-level step
  int64_t sizeClass = 0;  // the plane's quality index 0-4
  int64_t count = 0;      // elements processed
  float weight = 0.0f;    // share of the job, from the plan
  GPUEvent event = nullptr;
};

class GPUProgressThread : public VIThread {
 public:
  explicit GPUProgressThread(GPUProgress* owner) : owner_(owner) {}
  void run() override;

  std::atomic<uint8_t> stopRequested{0};

 private:
  GPUProgress* owner_;
};

struct GPUJobTiming {
  uint32_t jobHash = 0;
  int64_t amount = 0;  // the job's jobAmount; 0 = empty entry
  int64_t time = 0;    // microseconds
};

inline constexpr int kGPUJobTimingDevices = 16;
inline constexpr int kGPUJobTimingEntries = 100;

// Cost of one element of work by kind (rows) and quality index (columns).
extern const float gpuWorkItemCosts[8][5];

class GPUProgress {
 public:
  static constexpr int kMaxItems = 120;

  GPUProgress() = default;
  // finish(): never throws.
  ~GPUProgress();
  GPUProgress(const GPUProgress&) = delete;
  GPUProgress& operator=(const GPUProgress&) = delete;

  // Plans, hashes and weighs the job of a tile of width x height: plane 0
  // and, unless firstPlaneOnly, planes 1 and 2, each with its channel
  // block, noise model and per-plane pointer (a non-null one forces the
  // plane in). progress (the engine's, 0..1) grows by share over the job.
  // Starts the estimating thread unless synchronous.
  void start(GPUApi* api, std::atomic<float>* progress, bool synchronous, bool firstPlaneOnly,
             const NoiseParameters* models, float share, const ChannelFilterParams* channels,
             const void* const* planePointers, int64_t width, int64_t height);
  // Appends the running item {kind, sizeClass, a x b} at the next position
  // (nothing past kMaxItems); with an event (none when synchronous) it
  // records one on the current stream and credits the items whose events
  // have completed, in order.
  void addWorkItem(int32_t kind, int64_t sizeClass, int64_t a, int64_t b, bool withEvent);
  // Completes the job: waits for the outstanding events, credits every item
  // and records the job's time. The pass calls it at its normal end.
  void advance();
  // The destructor's body: completes what remains, stops the thread and tops
  // the progress up to the full share. Never throws.
  void finish();

  // The time this job is expected to take on its device, in microseconds:
  // the time of the stored equal job (same hash) nearest in size, scaled
  // to this job's size; 0 when there is none.
  int64_t estimate() const;

  // Appends the planned items of one plane (see the .cpp for the rules).
  void planPlane(const ChannelFilterParams& channel, const NoiseParameters& model, const void* planePointer,
                 int64_t width, int64_t height);

  GPUProgressThread* thread = nullptr;
  uint32_t jobHash = 0;
  int64_t jobAmount = 0;
  VICommonCriticalSection lock;  // guards crediting and the item positions
  GPUProgressWorkItem items[kMaxItems];
  int64_t itemCount = 0;
  int64_t plannedCount = 0;
  int64_t nextItem = 0;
  int64_t lastCredited = -1;
  std::atomic<float>* progress = nullptr;
  float creditedWeight = 0.0f;
  float reported = 0.0f;  // part of the job already added to progress, 0..1
  float share = 0.0f;
  GPUApi* api = nullptr;
  int64_t deviceIndex = -1;
  uint8_t synchronous = 1;
  int64_t startTime = 0;

 private:
  friend class GPUProgressThread;
  // Under lock.
  void credit(int64_t item);
  // Raises reported to fraction (at most 1) and adds the difference to
  // progress, so that the additions of a job sum to exactly its share.
  void report(float fraction);
  // Credits the items from nextItem on whose events have completed.
  void consumeCompletions();
  void stopThread();
  void recordTime() const;

  float added_ = 0.0f;  // the sum of what was added to progress
  bool started_ = false;
};

// Past job times, 16 devices x 100 entries, and the round-robin index of
// each device; guarded by one lock (order 51). Read for tests.
GPUJobTiming gpuJobTiming(int device, int entry);
int gpuJobTimingNext(int device);
// Empties the table (tests).
void clearGPUJobTimings();
