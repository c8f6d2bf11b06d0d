/*
 * Measures noise in square blocks of a picture and compares it with the noise profile, either to
 * rewrite the profile's brightness levels (modes 0 and 1) or to report one gain per channel (mode
 * 2). autoFineTune lays out the scratch memory, block order and tally, then runs
 * measureNoiseBlocks on several threads, which draw block numbers from a shared counter. Each
 * block is scored by blockScore and handed to the tally, which fills one sample list per channel
 * and brightness point. Once every block is settled, quantiles of those lists go to
 * mergeChannelLevels or become the gains. resetAdaptiveState uses the mode 2 path when the picture
 * or profile changes.
 */
#include "engine/filter/analysis/adaptive_noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/noise_quantile.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_level_record.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/statistics.h"

namespace {

constexpr int kPoints = kProfileLevelCount;  // brightness points 0, 32, ..., 256
constexpr int64_t kBlockSamples = kNoiseBlockEdge * kNoiseBlockEdge;
constexpr int64_t kModeTwoEnough = 32;       // samples per list that end a point's measurement in mode 2
constexpr float kGainQuantile = 0.66f;

// Excess of the larger value over the smaller: 2 and 3 give 0.5, equal values give 0. A zero on
// either side, even on both, gives 10000 instead of a division by zero. Arguments must not be
// negative, so callers pass absolute values.
float relativeDifference(float x, float y) {
  if (x == 0.0f || y == 0.0f) return 10000.0f;
  return std::max(x, y) / std::min(x, y) - 1.0f;
}

float ramp(float x, float t) { return ratioRamp(x, t, -0.25f); }

}  // namespace

// The block outcomes of one measurement, taken into the sample lists in
// block order whatever order the threads finish them in: the lists, and the
// quantiles and sums over them, are those of one thread measuring the
// blocks one after the other.
struct NoiseBlockTally {
  // Guards the outcomes, the settled count and the lists while the threads run; mode and count are
  // set before they start and stay fixed.
  std::mutex lock;
  NoiseBlockOutcome* outcomes = nullptr;
  int64_t count = 0;
  int64_t settled = 0;  // blocks 0 .. settled - 1 are in the lists
  int32_t mode = 0;
  BlockSampleList (*lists)[kPoints] = nullptr;

  // In mode 2 a block whose three points hold enough samples is not
  // measured. Judged on the settled blocks only, which never hold more
  // samples than the blocks before it: one thread would skip it too.
  bool full(const uint8_t points[3]) {
    // Mode is constant during the pass, so the other modes return without touching the lock.
    if (mode != 2) return false;
    std::lock_guard<std::mutex> hold(lock);
    return fullNow(points);
  }

  void record(int64_t index, const NoiseBlockOutcome& outcome) {
    std::lock_guard<std::mutex> hold(lock);
    outcomes[index] = outcome;
    // Settling stops at the first block still pending. If block 2 finishes first nothing is added;
    // block 0 then settles alone, and block 1 settles both itself and block 2.
    while (settled < count && outcomes[settled].kind != nbkPending) {
      const NoiseBlockOutcome& o = outcomes[settled++];
      // Fullness is judged again here because a thread may have measured this block before earlier
      // ones were settled. Lists only grow, so a block skipped by full() would also be found full
      // at this point.
      if (o.kind == nbkClipped || fullNow(o.points) || o.kind != nbkTaken) continue;
      for (int c = 0; c < 3; ++c) {
        // No bound check is needed: a block adds at most one sample per channel, and each list has
        // room for as many samples as there are blocks.
        BlockSampleList& l = lists[c][o.points[c]];
        l.values[l.count++] = o.values[c];
      }
    }
  }

 private:
  // The caller must already hold the lock. record() uses this instead of full() because locking
  // the same std::mutex twice in one thread is undefined behaviour. All three channels must have
  // enough samples at their own point.
  bool fullNow(const uint8_t points[3]) const {
    if (mode != 2) return false;
    for (int c = 0; c < 3; ++c) {
      if (lists[c][points[c]].count < kModeTwoEnough) return false;
    }
    return true;
  }
};

// Picks the nearest brightness point, halves going up: a mean of 47 gives 63 / 32, truncated to
// point 1 (brightness 32), while 48 gives exactly 2 (brightness 64). Both ends are tested on the
// float, since converting an out-of-range float to int is undefined.
int brightnessPointIndex(float mean) {
  const float t = (mean + 16.0f) / 32.0f;
  if (!(t >= 0.0f)) return 0;  // negative or not a number
  if (t >= static_cast<float>(kPoints - 1)) return kPoints - 1;
  return static_cast<int>(t);
}

// Multiplies one ramp per compared model feature into a single score for how the block's model pm
// relates to the profile's model qm. The first two ratios use the tolerance a directly; the others
// use a per-feature tolerance from vm, scaled by b. Mostly ratios within a model are compared, so
// a common factor on the block's values cancels out there.
float blockScore(const NoiseParameters& pm, const NoiseParameters& qm, const AFT_NoiseParams& vm, float a,
                 float b) {
  const float* p = pm.values;
  const float* q = qm.values;
  float v[AFT_NoiseParams::kFloatCount];
  std::memcpy(v, &vm, sizeof v);

  float s = ramp(std::fabs(p[5] / q[5]), a) * ramp(std::fabs(p[6] / q[6]), a) *
            ramp(relativeDifference(std::fabs(p[6] / p[5]), std::fabs(q[6] / q[5])), v[0] * b);
  const int64_t directions = directionalQualityTable[2].directionCount;
  for (int64_t d = 0; d < directions; ++d) {
    s *= ramp(relativeDifference(std::fabs(p[240 + d] / q[240 + d]), std::fabs(p[490] / q[490])), v[1 + d] * b) *
         ramp(relativeDifference(std::fabs(p[256 + d] / q[256 + d]), std::fabs(p[491] / q[491])), v[17 + d] * b);
  }
  for (int j = 0; j < 2; ++j) {
    for (int k = 1; k <= 7; ++k) {
      const float x = p[15 + 8 * j + k];
      const float y = q[15 + 8 * j + k];
      // A negative entry in either model ends this group of up to seven; the entries after it are
      // not compared. A zero tolerance below skips just its own entry.
      if (x < 0.0f || y < 0.0f) break;
      const float t = v[33 + 8 * j + k];
      if (t != 0.0f) s *= ramp(relativeDifference(std::fabs(x), std::fabs(y)), t * b);
    }
    s *= ramp(relativeDifference(std::fabs(p[j] / p[j + 5]), std::fabs(q[j] / q[j + 5])), v[49 + j] * b);
  }
  return s;
}

// Merges a new value x into one record. Mode 0 keeps the larger value, mode 1 the smaller, mode 2
// averages and mode 3 overwrites. In modes 0 to 2 a record that is not properly measured takes x
// whatever its size, while a flagged x never displaces a measured one.
void mergeEqualizerLevel(NoiseLevelRecord& r, const float* f, uint8_t flagged, int32_t mode, float x) {
  const bool measured = r.measurementCount != 0 && r.setWithoutMeasurement == 0 && r.doubtful == 0;
  bool set = false;
  switch (mode) {
    case 0:
      set = !(measured && (x <= r.value || flagged));
      break;
    case 1:
      set = !(measured && (x >= r.value || flagged));
      break;
    case 2:
      if (!measured) {
        set = true;
      } else if (!flagged) {
        // Halving gives the newest value half the weight, so this is not the mean of all
        // measurements: 4, then 8, then 2 gives 6 and then 4.
        r.value = (r.value + x) / 2.0f;
        for (int i = 0; i < 5; ++i) r.bandFactors[i] = (r.bandFactors[i] + f[i]) / 2.0f;
        r.measurementCount += 1;
        r.setWithoutMeasurement = 0;
        r.aboveThree = r.value > 3.0f;
      }
      break;
    case 3:
      set = true;
      break;
    default:
      break;
  }
  if (!set) return;
  r.value = x;
  for (int i = 0; i < 5; ++i) r.bandFactors[i] = f[i];
  r.measurementCount = 1;
  r.setWithoutMeasurement = 0;
  r.aboveThree = x > 3.0f;
  // A flagged value can still fill an unmeasured record, but it leaves the record doubtful, so the
  // next merge treats it as unmeasured and may replace it.
  r.doubtful = flagged;
}

// Points with enough samples take their measured quantile; the other usable points are scaled by
// the mean change of those measured both before and now. If records 2 and 4 become 3 and 5, the
// ratios 1.5 and 1.25 average 1.375, and an unsampled record of 2 becomes 2.75.
void mergeChannelLevels(NoiseLevelRecord* records, const BlockSampleList* lists, int32_t mode) {
  const int64_t needed = mode == 1 ? 8 : 4;
  static const float ones[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  double sum = 0.0;
  int64_t changed = 0;
  bool enough[kPoints];
  for (int p = 0; p < kPoints; ++p) {
    enough[p] = lists[p].count >= needed;
    if (!enough[p]) continue;
    const float m = estimateQuantile(lists[p].values, false, 1, lists[p].count, kGainQuantile);
    // A record holding 0 gives no ratio (and would scale the others by infinity).
    if (records[p].measurementCount >= 1 && records[p].value != 0.0f) {
      // The ratio needs the old value, so it must be taken before the merge below overwrites the
      // record.
      sum += m / records[p].value;
      ++changed;
    }
    // The 3 is the overwrite mode of mergeEqualizerLevel, independent of this function's own mode,
    // which only sets the number of samples needed.
    mergeEqualizerLevel(records[p], ones, 0, 3, m);
  }
  if (changed == 0) return;
  const float scale = static_cast<float>(sum / static_cast<double>(changed));
  for (int p = 0; p < kPoints; ++p) {
    NoiseLevelRecord& r = records[p];
    if (enough[p] || !(r.measurementCount > 0 || r.setWithoutMeasurement == 1)) continue;
    r.value *= scale;
    for (float& f : r.bandFactors) f = 1.0f;
    // The scaled value is an estimate, so the record stops counting as measured and will not
    // contribute a ratio in a later run.
    r.measurementCount = 0;
    r.setWithoutMeasurement = 1;
    r.aboveThree = r.value > 3.0f;
  }
}

// Returns 1 only when every block was settled and no thread stopped early; otherwise profile
// levels and gains stay as they were. A caller that passes a stack must pass the first of an
// array, because worker k uses stack + k.
uint8_t FilterEngine::autoFineTune(const Image* image, int32_t mode, const Image* reference, float* gain0,
                                   float* gain1, float* gain2, GrowingMemoryStack* stack) {
  if (!image || !image->hasBuffers || !profile || mode < 0 || mode > 2) return 0;
  if (reference && (!reference->hasBuffers || reference->width < image->width ||
                    reference->height < image->height)) {
    reference = nullptr;  // a reference that cannot cover the blocks is not used
  }

  // Stack 0 and the workers' stacks, from the caller's array or our own.
  std::unique_ptr<GrowingMemoryStack[]> own;
  if (!stack) {
    own.reset(new GrowingMemoryStack[kEngineMaxWorkers]);
    stack = own.get();
  }

  cancelled.store(0);
  progressValue.store(0.0f);
  blockEdge = kNoiseBlockEdge;
  // Whole blocks only: a strip narrower than one block at the right or bottom edge is not
  // measured. A picture smaller than a block gives a count of 0.
  const int64_t columns = image->width / kNoiseBlockEdge;
  const int64_t rows = image->height / kNoiseBlockEdge;
  const int64_t count = columns * rows;
  // Samples per list, the block count rounded up to a multiple of 4: 10 blocks give 12.
  const int64_t room = (count + 3) / 4 * 4;

  MemoryStackScope scope(stack);
  NoiseBlockRect* list = nullptr;
  int64_t* order = nullptr;
  float* values = nullptr;
  NoiseBlockOutcome* outcomes = nullptr;
  scope.take(kFineTuneScratchCode, &list, count * static_cast<int64_t>(sizeof(NoiseBlockRect)), &order,
             count * static_cast<int64_t>(sizeof(int64_t)), &values,
             3 * kPoints * room * static_cast<int64_t>(sizeof(float)), &outcomes,
             count * static_cast<int64_t>(sizeof(NoiseBlockOutcome)), nullptr);
  // Must precede the threads: record() relies on pending marks to know where to stop settling.
  for (int64_t i = 0; i < count; ++i) outcomes[i].kind = nbkPending;
  NoiseBlockTally tally;
  tally.outcomes = outcomes;
  tally.count = count;
  tally.mode = mode;
  tally.lists = blockSamples;
  for (int c = 0; c < 3; ++c) {
    for (int p = 0; p < kPoints; ++p) {
      blockSamples[c][p].count = 0;
      blockSamples[c][p].values = values ? values + (c * kPoints + p) * room : nullptr;
    }
  }
  // In mode 2 the lists can fill before the last block, so the order decides which blocks
  // contribute; shuffling keeps them from being simply the top rows.
  if (mode == 2) {
    shuffledIndices(order, count);
  } else {
    for (int64_t i = 0; i < count; ++i) order[i] = i;
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t j = order[i] / columns, k = order[i] % columns;
    list[i] = {k * kNoiseBlockEdge, j * kNoiseBlockEdge, kNoiseBlockEdge, kNoiseBlockEdge};
  }
  blockList = list;
  blockCount = count;
  nextBlock = 0;
  blockTally = &tally;

  // The caller runs the loop beside W - 1 workers.
  const int64_t w = std::clamp<int64_t>(processorInfo.analysisWorkerCount, 1, kEngineMaxWorkers - 1);
  bool ok = false;
  try {
    ok = runWorkerPass(
        *this, w,
        [&](EngineWorkerThread* worker, int64_t k) {
          EngineWorkerThread::startNoiseBlocks(worker, this, image, reference, mode, stack + k);
        },
        [&] { return measureNoiseBlocks(image, reference, mode, stack); });
  } catch (...) {
    blockList = nullptr;
    blockTally = nullptr;
    throw;
  }
  blockTally = nullptr;
  // A cancelled or failed pass leaves ok false or blocks unsettled, and either one blocks the
  // updates below.
  const uint8_t result = ok && tally.settled == count ? 1 : 0;

  if (result && mode != 2) {
    profile->saveLevelsSnapshot();
    for (int c = 0; c < 3; ++c) {
      mergeChannelLevels(profile->levels[c], blockSamples[c], mode);
      NoiseProfile::completeChannelLevels(profile->levels[c], false);
    }
  }
  // Each gain is the mean, over points with more than two samples and a nonzero level, of measured
  // quantile over profile level. A channel without such a point reports -1. The profile itself is
  // not changed in this mode.
  if (result && mode == 2 && gain0 && gain1 && gain2) {
    float* gains[3] = {gain0, gain1, gain2};
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      int64_t n = 0;
      for (int p = 0; p < kPoints; ++p) {
        const float v = profile->levels[c][p].value;
        const BlockSampleList& l = blockSamples[c][p];
        if (v == 0.0f || l.count <= 2) continue;
        sum += estimateQuantile(l.values, false, 1, l.count, kGainQuantile) / v;
        ++n;
      }
      *gains[c] = n > 0 ? static_cast<float>(sum / static_cast<double>(n)) : -1.0f;
    }
  }

  // The lists point into scratch memory that is given back when the scope ends, so they are
  // emptied once the quantiles have been read.
  for (auto& channel : blockSamples) {
    for (BlockSampleList& l : channel) l = BlockSampleList{};
  }
  blockList = nullptr;
  return result;
}

// Loop run by each thread, with its own stack, until the block numbers run out (returns 1), or a
// region cannot be extracted or the pass is cancelled (returns 0).
uint8_t FilterEngine::measureNoiseBlocks(const Image* image, const Image* reference, int32_t mode,
                                         GrowingMemoryStack* stack) {
  MemoryStackScope scope(stack);
  float* block[3] = {};
  float* ref[3] = {};
  const int64_t planeBytes = kBlockSamples * static_cast<int64_t>(sizeof(float));
  scope.take(kNoiseBlockScratchCode, &block[0], planeBytes, &block[1], planeBytes, &block[2], planeBytes, &ref[0],
             planeBytes, &ref[1], planeBytes, &ref[2], planeBytes, nullptr);
  std::vector<NoiseParameters> models(6);  // the block's three, then the differences'
  Image region;
  Image referenceRegion;
  const float a = mode == 1 ? 2.0f : 3.0f;
  const float b = mode == 1 ? 3.0f : 4.0f;
  // Profile model and correction of each RGB channel, in the order G, R, B.
  static const int kScoreOrder[3] = {1, 0, 2};

  for (;;) {
    const int64_t index = atomicAdd(&nextBlock, 1);
    // Tested before the progress step, which divides by the block count and would otherwise do so
    // with 0 for an empty grid.
    if (index >= blockCount) return 1;
    addProgress(1.0f / static_cast<float>(blockCount));
    const NoiseBlockRect& rect = blockList[index];

    image->extractRegion(rect.x, rect.y, rect.width, rect.height, region, image->sampleType);
    if (!region.hasBuffers) return 0;
    region.toFloatPlanes(block[0], block[1], block[2]);

    NoiseBlockOutcome outcome{};
    outcome.kind = [&]() -> uint8_t {
      float clipped[3];
      region.clippedFractions(&clipped[0], &clipped[1], &clipped[2]);
      if (clipped[0] > 0.33f || clipped[1] > 0.33f || clipped[2] > 0.33f) return nbkClipped;
      float means[3];
      region.channelMeans(&means[0], &means[1], &means[2]);
      for (int c = 0; c < 3; ++c) outcome.points[c] = static_cast<uint8_t>(brightnessPointIndex(means[c]));
      if (blockTally->full(outcome.points)) return nbkFull;

      float score = 1.0f;
      for (int c : kScoreOrder) {
        analyzePlaneNoise(block[c], rect.width, rect.height, &models[c], 2, 2, stack);
        score *= blockScore(models[c], profile->models[c], profile->auxiliaryBlocks[c], a, b);
        // Ends the block early and spares the analysis of the remaining channels.
        if (score < 0.5f) return nbkRejected;
      }

      if (reference) {
        reference->extractRegion(rect.x, rect.y, rect.width, rect.height, referenceRegion, reference->sampleType);
        if (!referenceRegion.hasBuffers) return nbkRejected;
        referenceRegion.toFloatPlanes(ref[0], ref[1], ref[2]);
        for (int c = 0; c < 3; ++c) {
          for (int64_t i = 0; i < kBlockSamples; ++i) ref[c][i] = block[c][i] - ref[c][i];
          analyzePlaneNoise(ref[c], rect.width, rect.height, &models[3 + c], 2, 0, stack);
        }
        // Accepts the block only if the difference is at least as noisy as the block itself and at
        // most twice as much, for all channels and both values: with own 4, a diff of 4 to 8
        // passes, 3 or 9 does not.
        for (int level = 0; level < 2; ++level) {
          for (int c = 0; c < 3; ++c) {
            const float own = std::fabs(models[c].values[5 + level]);
            const float diff = std::fabs(models[3 + c].values[5 + level]);
            if (own > diff || diff > 2.0f * own) return nbkRejected;
          }
        }
      }

      // Written as a negation so that a score that is not a number, which slips past the test in
      // the loop, is rejected too, as is exactly 0.5.
      if (!(score > 0.5f)) return nbkRejected;
      for (int c = 0; c < 3; ++c) {
        outcome.values[c] = std::fabs(models[c].values[0]) / std::fabs(profile->models[c].values[0]);
      }
      return nbkTaken;
    }();
    // Rejected and skipped blocks are recorded as well; one left pending would keep all later
    // blocks from settling.
    blockTally->record(index, outcome);

    if (isCancelled()) return 0;
  }
}

void FilterEngine::resetAdaptiveState(const Image& image) {
  adaptive.resetKeepDistance();
  if (!profile) return;
  const uint32_t key = image.signature + profile->signature;
  // The key combines picture and profile signatures, so repeated calls with the same pair do not
  // measure again.
  if (settings && settings->adaptToChangingNoise && key != lastAdaptiveKey) {
    float gains[3] = {-1.0f, -1.0f, -1.0f};
    if (autoFineTune(&image, 2, nullptr, &gains[0], &gains[1], &gains[2], nullptr)) {
      for (int c = 0; c < 3; ++c) {
        // A gain of -1 means nothing was measured for the channel, which then keeps the gain it
        // had after the reset above.
        if (gains[c] >= 0.0f) adaptive.gains[c] = gains[c];
      }
    }
  }
  lastAdaptiveKey = key;
}
