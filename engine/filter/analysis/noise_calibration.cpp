/*
 * Generates a fixed pseudo-random plane, measures it at every quality, then derives a correction
 * from the resulting model; both records stay in process-wide statics. An atomic flag gates the
 * work, checked once without the lock and again under it. The accessors never start a measurement
 * themselves, so ensureSyntheticNoiseCalibration has to run before their records mean anything.
 */
#include "engine/filter/analysis/noise_calibration.h"

#include <atomic>

#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/profile_building.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/vi_static.h"

// The synthetic-noise model starts as "not set" rather than zero.
template <>
struct VIStaticTraits<NoiseParameters> {
  static NoiseParameters* create() {
    auto* model = new NoiseParameters;
    model->reset();
    return model;
  }
  static void destroy(NoiseParameters* model) { delete model; }
};

namespace {

constexpr uint32_t kCalibrationPlaneCode = 0xA5401C0Bu;
constexpr uint32_t kNoiseSeed = 0x12345678u;
constexpr int kStatesPerSample = 10;
constexpr int64_t kCalibrationLevels = 5;
constexpr int32_t kEveryQuality = -1;

VIStatic<AFT_NoiseParams> syntheticFloor{50, 0x08F81943ull};
VIStatic<NoiseParameters> syntheticModel{50, 0xD838A933ull};
VIStatic<VICommonCriticalSection> calibrationLock{50, 0x61F4C9F6ull};

// Read outside the lock: set with release once both records are complete.
std::atomic<uint8_t> calibrated{0};
std::atomic<int64_t> calibrationRuns{0};

// Owns the plane's memory, so it is freed also when the analysis throws.
struct PlaneBlock {
  float* p;
  explicit PlaneBlock(int64_t bytes) : p(static_cast<float*>(Malloc(bytes, kCalibrationPlaneCode))) {}
  ~PlaneBlock() { freeMemory(p); }
};

}  // namespace

void generateSyntheticNoisePlane(float* out) {
  uint32_t s = kNoiseSeed;
  for (int64_t k = 0; k < kSyntheticNoiseSide * kSyntheticNoiseSide; ++k) {
    uint32_t sum = 0;
    for (int j = 0; j < kStatesPerSample; ++j) {
      s = nextMixWord(s);
      // Ten terms of at most 31 keep the sum within 310, which a float holds exactly.
      sum += s & 31u;
    }
    out[k] = static_cast<float>(sum);
  }
}

void ensureSyntheticNoiseCalibration() {
  if (calibrated.load(std::memory_order_acquire) == 1) return;
  CriticalSectionLock hold(*calibrationLock.get());
  // A thread that waited for the lock finds the flag set here and leaves, so records already in
  // use are not rewritten.
  if (calibrated.load(std::memory_order_acquire) == 1) return;

  const int64_t n = kSyntheticNoiseSide * kSyntheticNoiseSide;
  PlaneBlock plane(n * static_cast<int64_t>(sizeof(float)));
  generateSyntheticNoisePlane(plane.p);
  {
    GrowingMemoryStack stack;
    NoiseParameters* model = syntheticModel.get();
    // Has to precede the correction, which takes the model filled here.
    analyzePlaneNoise(plane.p, kSyntheticNoiseSide, kSyntheticNoiseSide, model, kCalibrationLevels, kEveryQuality,
                      &stack);
    computeAnalysisCorrection(plane.p, kSyntheticNoiseSide, kSyntheticNoiseSide, *model, syntheticFloor.get(), 0,
                              &stack);
  }
  calibrationRuns.fetch_add(1);
  // Comes last: a thread that loads 1 with acquire also sees both finished records. After an
  // exception the flag is still 0, so the next caller measures again.
  calibrated.store(1, std::memory_order_release);
}

const NoiseParameters& syntheticNoiseModel() { return *syntheticModel.get(); }

const AFT_NoiseParams& syntheticNoiseFloor() { return *syntheticFloor.get(); }

int64_t syntheticNoiseCalibrationRuns() { return calibrationRuns.load(); }
