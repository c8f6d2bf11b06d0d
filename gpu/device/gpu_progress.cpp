/*
 * Turns a job's planned work items into weights that sum to about 1, then credits them as the
 * device completes the queued ones, with elapsed time filling the gaps. start plans into the items
 * array and hands it over to addWorkItem, which refills it from position 0, so a queued item earns
 * the weight planned at its position. The pass's thread and the estimating thread meet in credit
 * and report under the job's lock. advance feeds the job's time into a table shared by all
 * trackers, which later jobs read through estimate.
 */
#include "gpu/device/gpu_progress.h"

#include <algorithm>
#include <cstdlib>

#include "engine/runtime/hash.h"
#include "engine/runtime/stopwatch.h"
#include "engine/runtime/vi_static.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

// Just the ratios matter, since start divides by the sum: at quality 3 an element of kind 1 costs
// about 30 times one of kind 0 (0.04135448 against 0.00138658).
const float gpuWorkItemCosts[8][5] = {
    {0.00061803f, 0.00061803f, 0.00126688f, 0.00138658f, 0.00138658f},
    {0.00914589f, 0.00914589f, 0.0228694f, 0.04135448f, 0.04135448f},
    {0.03680236f, 0.03680236f, 0.03680236f, 0.03680236f, 0.03680236f},
    {0.05151821f, 0.05151821f, 0.05151821f, 0.05151821f, 0.05151821f},
    {0.02958624f, 0.02958624f, 0.02958624f, 0.02958624f, 0.02958624f},
    {0.00184844f, 0.00184844f, 0.00184844f, 0.00284844f, 0.00284844f},
    {0.00010044f, 0.00010044f, 0.00010044f, 0.00010044f, 0.00010044f},
    {0.00052605f, 0.00052605f, 0.00053819f, 0.00053819f, 0.00053819f},
};

namespace {

// Radii and block-matching flag of the spatial filter's quality records, by quality index.
struct PlanRadii {
  int64_t d, g, e, f, u;
  bool flag;
};
// A zero switches the stage off: quality 0 plans kinds 0 and 6, plus 7 with sharpening, and kind 4
// needs the flag, so it occurs at quality 4 alone.
constexpr PlanRadii kPlanRadii[5] = {
    {0, 0, 0, 0, 0, false}, {4, 0, 0, 4, 0, false},  {4, 0, 0, 8, 4, false},
    {4, 6, 0, 16, 4, false}, {4, 6, 12, 16, 4, true},
};

constexpr int64_t kSleepSliceMs = 5;
constexpr int64_t kRoundMs = 100;

GPUJobTiming jobTimings[kGPUJobTimingDevices][kGPUJobTimingEntries];
int jobTimingNext[kGPUJobTimingDevices];
VIStatic<VICommonCriticalSection> timingLock{51, 0x6B0C77A1ull};

bool validDevice(int64_t device) { return device >= 0 && device < kGPUJobTimingDevices; }

bool isSet(float value) { return value != NoiseParameters::kNotSet; }

}  // namespace

GPUJobTiming gpuJobTiming(int device, int entry) {
  if (!validDevice(device) || entry < 0 || entry >= kGPUJobTimingEntries) return GPUJobTiming{};
  CriticalSectionLock hold(*timingLock);
  return jobTimings[device][entry];
}

int gpuJobTimingNext(int device) {
  if (!validDevice(device)) return 0;
  CriticalSectionLock hold(*timingLock);
  return jobTimingNext[device];
}

void clearGPUJobTimings() {
  CriticalSectionLock hold(*timingLock);
  for (auto& device : jobTimings)
    for (GPUJobTiming& entry : device) entry = GPUJobTiming{};
  for (int& next : jobTimingNext) next = 0;
}

GPUProgress::~GPUProgress() { finish(); }

// A plane takes part when it has a band output, a residual noise floor, or a
// level with a reduction or sharpening amount. Per level, coarsest first, it
// plans: kind 0; kinds 1 (fine directional scale), 2 (middle) and 3
// (coarse, then 4 for block matching) and 5 (wide residual) where the
// quality has the radius, the model has the value and the level is wide
// enough; kind 6; kind 7 with sharpening.
void GPUProgress::planPlane(const ChannelFilterParams& channel, const NoiseParameters& model,
                            const void* planePointer, int64_t width, int64_t height) {
  const int64_t levels = std::clamp<int64_t>(channel.levelCount, 0, kChannelFilterLevels);
  const int64_t q = std::clamp<int64_t>(channel.qualityIndex, 0, 4);
  bool takesPart = planePointer != nullptr || channel.residualNoiseFloor > 0.0f;
  for (int64_t j = 0; j < levels && !takesPart; ++j)
    takesPart = channel.reductionAmount[j] != 0.0f || channel.sharpening[j] != 0.0f;
  if (!takesPart) return;

  const PlanRadii& r = kPlanRadii[q];
  const float* p = model.values;
  // The order has to match the order in which the pass queues its items, because weights are
  // matched by position. Example for quality 4 with a 20 x 20 level and its model values set: 20
  // exceeds 2 x 4 and 2 x 6 but not 2 x 12, so kinds 0, 1, 2, 5 and 6 are planned, and 3 and 4
  // drop out.
  for (int64_t j = levels - 1; j >= 0; --j) {
    const int64_t w = width >> j;
    const int64_t h = height >> j;
    const int64_t n = w * h;
    auto add = [&](int32_t kind) {
      if (itemCount >= kMaxItems) return;
      GPUProgressWorkItem& item = items[itemCount++];
      item.kind = kind;
      item.sizeClass = q;
      item.count = n;
    };
    add(0);
    if (r.f > 0 && isSet(p[80 + 80 * q + 16 * j]) && w > 2 * r.d && h > 2 * r.d) {
      add(1);
      if (r.g > 0 && isSet(p[505 + 80 * q + 16 * j]) && w > 2 * r.g && h > 2 * r.g) add(2);
      if (r.e > 0 && p[905 + 80 * q + 16 * j] > 0.0f && w > 2 * r.e && h > 2 * r.e) {
        add(3);
        if (r.flag && channel.blockMatchAmount[j] > 0.0f) add(4);
      }
      if (r.u > 0 && isSet(p[55 + 5 * q + j]) && w > 2 * r.u && h > 2 * r.u) add(5);
    }
    add(6);
    if (channel.sharpening[j] != 0.0f) add(7);
  }
}

void GPUProgress::start(GPUApi* deviceApi, std::atomic<float>* progressValue, bool isSynchronous,
                        bool firstPlaneOnly, const NoiseParameters* models, float jobShare,
                        const ChannelFilterParams* channels, const void* const* planePointers, int64_t width,
                        int64_t height) {
  // A tracker can be started again; the previous job is completed first so that its thread is gone
  // before the fields are reset.
  if (started_) finish();
  started_ = true;
  lock.init();
  startStopwatch(&startTime);
  jobAmount = width * height;
  progress = progressValue;
  synchronous = isSynchronous ? 1 : 0;
  share = jobShare;
  api = deviceApi;
  itemCount = plannedCount = nextItem = 0;
  lastCredited = -1;
  creditedWeight = reported = added_ = 0.0f;
  for (GPUProgressWorkItem& item : items) item = GPUProgressWorkItem{};
  // Stays -1 when the calling thread holds no slot; the job then has no estimate and its time is
  // not recorded.
  deviceIndex = gpuManager ? gpuManager->getCurrentDeviceIndex() : -1;

  const int planes = firstPlaneOnly ? 1 : 3;
  for (int c = 0; c < planes; ++c)
    planPlane(channels[c], models[c], planePointers ? planePointers[c] : nullptr, width, height);

  // The hash covers the sequence of kinds, zero-padded to a fixed length, with the device's memory
  // percentage behind the last one. The tile size is left out, so jobs of different sizes with the
  // same plan share a hash and estimate can scale between them.
  int32_t kinds[kMaxItems + 1] = {};
  for (int64_t i = 0; i < itemCount; ++i) kinds[i] = items[i].kind;
  const int64_t percent = validDevice(deviceIndex) ? currentGPUSettings.memoryPercent[deviceIndex] : 0;
  kinds[itemCount] = static_cast<int32_t>(static_cast<uint32_t>(percent));
  jobHash = hashMemory(kinds, sizeof kinds);

  float sum = 0.0f;
  for (int64_t i = 0; i < itemCount; ++i) {
    GPUProgressWorkItem& item = items[i];
    item.weight = static_cast<float>(item.count) * gpuWorkItemCosts[item.kind][item.sizeClass];
    sum += item.weight;
  }
  // Nothing to weigh (no items, or no elements) gives weights 0: the share
  // then comes at the end.
  for (int64_t i = 0; i < itemCount; ++i) items[i].weight = sum > 0.0f ? items[i].weight / sum : 0.0f;

  plannedCount = itemCount;
  // The plan stays in the array with plannedCount as its length, while itemCount starts over for
  // the queued items. addWorkItem leaves weight alone, which is how the planned weights survive.
  itemCount = 0;
  // The thread comes last because it reads the plan, the hash and the start time at once. If it
  // cannot be started the job goes on, and progress moves with the completed events alone.
  if (!synchronous) {
    thread = new GPUProgressThread(this);
    if (thread->start() != 0) {
      delete thread;
      thread = nullptr;
    }
  }
}

void GPUProgress::report(float fraction) {
  fraction = std::min(fraction, 1.0f);
  if (fraction <= reported) return;
  reported = fraction;
  if (!progress) return;
  // The last step aims at share itself, so rounding in earlier steps is made up. With share 0.3, a
  // report of 0.5 brings the sum to 0.15 and a following 0.8 adds 0.09.
  const float target = fraction >= 1.0f ? share : fraction * share;
  const float delta = target - added_;
  if (delta <= 0.0f) return;
  progress->fetch_add(delta, std::memory_order_relaxed);
  added_ += delta;
}

void GPUProgress::credit(int64_t item) {
  // The estimating thread may have credited this item ahead of its event; the completion then must
  // not count the weight a second time.
  if (item <= lastCredited) return;
  lastCredited = item;
  const float sum = creditedWeight + items[item].weight;
  // Elapsed time may have moved the progress beyond the credited weight: with reported at 0.5 and
  // a sum of 0.4 nothing is added, but creditedWeight still grows.
  if (sum > reported) report(sum);
  creditedWeight += items[item].weight;
}

void GPUProgress::consumeCompletions() {
  CriticalSectionLock hold(lock);
  while (nextItem < itemCount) {
    GPUProgressWorkItem& item = items[nextItem];
    if (item.event) {
      // The first unfinished event ends the loop, which keeps crediting in queue order. An item
      // without an event counts as done once everything before it is.
      if (!api->getEventStatus(item.event)) break;
      api->destroyEvent(&item.event);
    }
    credit(nextItem);
    ++nextItem;
  }
}

void GPUProgress::addWorkItem(int32_t kind, int64_t sizeClass, int64_t a, int64_t b, bool withEvent) {
  if (!started_ || itemCount >= kMaxItems) return;
  // Created before the item is appended, so an exception here leaves the list as it was.
  GPUEvent event = withEvent && !synchronous && api ? api->createEvent(true) : nullptr;
  {
    CriticalSectionLock hold(lock);
    GPUProgressWorkItem& item = items[itemCount];
    item.kind = std::clamp(kind, 0, 7);
    item.sizeClass = std::clamp<int64_t>(sizeClass, 0, 4);
    item.count = a * b;
    item.event = event;
    ++itemCount;
  }
  if (!synchronous) consumeCompletions();
}

void GPUProgress::stopThread() {
  if (!thread) return;
  // The thread takes the job's lock in its rounds, so the caller must not hold that lock while
  // joining.
  thread->stopRequested.store(1);
  thread->join();
  delete thread;
  thread = nullptr;
}

void GPUProgress::advance() {
  if (!started_) return;
  if (!synchronous) consumeCompletions();
  // The thread ends before the blocking waits, so from here on crediting follows the events alone.
  stopThread();
  while (nextItem < itemCount) {
    GPUProgressWorkItem& item = items[nextItem];
    if (item.event) {
      api->waitForGPUEventOnCPU(item.event);
      api->destroyEvent(&item.event);
    }
    CriticalSectionLock hold(lock);
    credit(nextItem);
    ++nextItem;
  }
  recordTime();
}

void GPUProgress::finish() {
  if (!started_) return;
  try {
    // After a completed advance nothing is outstanding, so the job's time is not recorded twice.
    if (nextItem < itemCount) advance();
  } catch (...) {
    // Another error is already on its way; the events left are given up.
    for (int64_t i = nextItem; i < itemCount; ++i) {
      try {
        if (items[i].event) api->destroyEvent(&items[i].event);
      } catch (...) {
        items[i].event = nullptr;
      }
    }
    nextItem = itemCount;
  }
  // Still needed when advance was skipped or threw early. The thread must be gone before the
  // report below, which runs without the lock, and before the object it points to is destroyed.
  stopThread();
  if (reported < 1.0f) report(1.0f);
  started_ = false;
}

int64_t GPUProgress::estimate() const {
  if (!validDevice(deviceIndex) || jobAmount <= 0) return 0;
  CriticalSectionLock hold(*timingLock);
  const GPUJobTiming* best = nullptr;
  int64_t bestDistance = 0;
  for (const GPUJobTiming& entry : jobTimings[deviceIndex]) {
    if (entry.amount == 0 || entry.jobHash != jobHash) continue;
    const int64_t distance = std::llabs(entry.amount - jobAmount);
    if (!best || distance < bestDistance) {
      best = &entry;
      bestDistance = distance;
    }
  }
  // Multiplying before dividing keeps the precision: a stored job of 1000000 elements that took
  // 5000 microseconds predicts 10000 for 2000000 elements.
  return best ? jobAmount * best->time / best->amount : 0;
}

void GPUProgress::recordTime() const {
  if (!validDevice(deviceIndex) || jobAmount <= 0) return;
  const int64_t elapsed = elapsedUs(startTime);
  CriticalSectionLock hold(*timingLock);
  GPUJobTiming* table = jobTimings[deviceIndex];
  GPUJobTiming* chosen = nullptr;
  // Entries fill from the front, so an equal job is met before the first empty entry and its old
  // time is replaced. When the table is full of other jobs, the round-robin index picks the entry
  // to overwrite.
  for (int i = 0; i < kGPUJobTimingEntries && !chosen; ++i) {
    if (table[i].amount == 0 || (table[i].jobHash == jobHash && table[i].amount == jobAmount)) chosen = &table[i];
  }
  if (!chosen) {
    int& next = jobTimingNext[deviceIndex];
    chosen = &table[next];
    next = (next + 1) % kGPUJobTimingEntries;
  }
  *chosen = GPUJobTiming{jobHash, jobAmount, elapsed};
}

void GPUProgressThread::run() {
  GPUProgress& job = *owner_;
  while (!stopRequested.load()) {
    const int64_t estimate = job.estimate();
    const int64_t elapsed = elapsedUs(job.startTime);
    // Once the job outlasts its estimate the thread adds nothing more and leaves the progress to
    // the events.
    if (estimate > 0 && elapsed <= estimate) {
      CriticalSectionLock hold(job.lock);
      int64_t predicted = -1;
      double running = 0.0;
      // Finds the last item that should have ended by now. With an estimate of 1000 and weights
      // 0.25, 0.5 and 0.25 the ends are 250, 750 and 1000; at 800 the first two are credited, and
      // the report below then lifts 0.75 to 0.8.
      for (int64_t i = 0; i < job.plannedCount; ++i) {
        running += static_cast<double>(job.items[i].weight) * static_cast<double>(estimate);
        if (static_cast<int64_t>(running) < elapsed) predicted = i;
      }
      for (int64_t i = std::max(job.lastCredited + 1, job.nextItem); i <= predicted; ++i) job.credit(i);
      const float t = static_cast<float>(elapsed) / static_cast<float>(estimate);
      if (t > job.reported) job.report(t);
    }
    // Sleeping in short slices lets a stop request take effect after about one slice instead of a
    // whole round.
    for (int64_t slept = 0; slept < kRoundMs && !stopRequested.load(); slept += kSleepSliceMs) sleepMs(kSleepSliceMs);
  }
}
