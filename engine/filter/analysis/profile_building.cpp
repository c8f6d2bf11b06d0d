// Profile building (FilterEngine::buildProfile, rebuildProfileFromSample),
// the analysis correction and the equalizer measurement step.
#include "engine/filter/analysis/profile_building.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/filter/analysis/adaptive_noise.h"
#include "engine/filter/analysis/aft_noise_params.h"
#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_calibration.h"
#include "engine/filter/analysis/noise_equalizer.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/spatial/quality_tables.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/critical_section.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/memory_stack_scope.h"
#include "engine/runtime/range_coder.h"

namespace {

constexpr uint32_t kBuildPlanesCode = 0x7B5E1C20u;
constexpr uint32_t kSampleCodeBufferCode = 0x7B5E1C21u;
constexpr uint32_t kSamplePlaneCode = 0x7B5E1C22u;
constexpr uint32_t kCorrectionBlockCode = 0x7B5E1C23u;

// Planes 0..2 hold the area's own three channels and planes 3..5 the same samples after the
// profile's forward colour transform; each plane gets its own noise model.
constexpr int kAnalysisCount = 6;
constexpr int64_t kBuildLevels = 5;
constexpr int32_t kEveryQuality = -1;
constexpr int64_t kCorrectionStep = 16;
constexpr int64_t kCorrectionLevels = 2;
constexpr int32_t kCorrectionQuality = 2;
constexpr float kClippedLimit = 0.33f;
constexpr float kNoDeviation = 10000.0f;
constexpr double kSampleCodeSlack = 1.1;
constexpr int64_t kRebuildMaxSide = 256;

// The profile fields a build measures, filled completely before any of them
// is written into the profile.
struct ProfileAnalysis {
  NoiseParameters models[kProfileModelCount];
  AFT_NoiseParams corrections[3];
  float means[3];
  uint8_t clipping[3];
};

// Engine-allocator float planes, freed however the call ends.
struct FloatPlanes {
  float* p[kAnalysisCount] = {};
  FloatPlanes(int64_t count, int64_t samples) {
    for (int64_t k = 0; k < count; ++k) {
      p[k] = static_cast<float*>(Malloc(samples * static_cast<int64_t>(sizeof(float)), kBuildPlanesCode));
    }
  }
  ~FloatPlanes() {
    for (float* q : p) {
      if (q) freeMemory(q);
    }
  }
};

// Symmetric relative difference, max / min - 1: the pairs (2, 1) and (1, 2) both give 1, equal
// values give 0. Zero, negative or NaN input gives 10000, whose square then dominates the block
// sum.
float deviation(float a, float b) {
  // Not positive covers 0 and a ratio of two zeros.
  if (!(a > 0.0f) || !(b > 0.0f)) return kNoDeviation;
  return std::max(a, b) / std::min(a, b) - 1.0f;
}

float absRatio(float x, float y) { return std::fabs(x) / std::fabs(y); }

// Sum of squared deviations of one block's statistics from the whole area's.
void addBlockDeviations(const NoiseParameters& block, const NoiseParameters& whole, int64_t directions, float* sums) {
  // The index is the float position in AFT_NoiseParams: 0 for the level ratio, 1..16 and 17..32
  // for the directions of levels 0 and 1, 33..48 for the scale steps, 49 and 50 for mean over
  // high. computeAnalysisCorrection raises the same positions to the floor, so both layouts must
  // change together.
  auto add = [&](int64_t index, float a, float b) {
    const float d = deviation(a, b);
    sums[index] += d * d;
  };
  // Ratios within one model cancel the overall noise strength, so a block twice as noisy at both
  // levels still deviates by 0 here.
  add(0, absRatio(block.bandHigh(1), block.bandHigh(0)), absRatio(whole.bandHigh(1), whole.bandHigh(0)));
  for (int64_t p = 0; p < 2; ++p) {
    // A direction is compared with the block's general change in residual: if the residual and one
    // direction both double, both ratios are 2 and the deviation is 0.
    const float residual = absRatio(block.bestResidual(kCorrectionQuality, p), whole.bestResidual(kCorrectionQuality, p));
    for (int64_t d = 0; d < directions; ++d) {
      add(1 + 16 * p + d,
          absRatio(block.fineDirectional(kCorrectionQuality, p, d), whole.fineDirectional(kCorrectionQuality, p, d)),
          residual);
    }
  }
  for (int64_t p = 0; p < 2; ++p) {
    for (int64_t s = 0; s < NoiseParameters::kScaleStepCount; ++s) {
      const float a = block.bandVariation(p, s);
      const float b = whole.bandVariation(p, s);
      // A negative value is extrapolated or not set, so the comparison stops for this level and
      // its later steps get nothing from this block.
      if (a < 0.0f || b < 0.0f) break;
      add(33 + 8 * p + s, std::fabs(a), std::fabs(b));
    }
  }
  for (int64_t p = 0; p < 2; ++p) {
    add(49 + p, absRatio(block.bandMean(p), block.bandHigh(p)), absRatio(whole.bandMean(p), whole.bandHigh(p)));
  }
}

// The sample planes of the profile's area, range-coded. False, with nothing
// stored, when a plane does not fit the coder's buffer or the stored form.
bool storeSample(NoiseProfile& profile, const Image& area) {
  Image bytes;
  area.extractRegion(0, 0, area.width, area.height, bytes, stUInt8);
  if (!bytes.hasBuffers) return false;
  const int64_t n = area.width * area.height;
  const auto capacity = static_cast<int32_t>(static_cast<double>(n) * kSampleCodeSlack);
  // Owns one allocation until it is handed over; an early return for the second or third channel
  // thus frees the coding buffer and the planes already coded.
  struct Block {
    uint8_t* p = nullptr;
    ~Block() {
      if (p) freeMemory(p);
    }
  } buffer, planes[3];
  buffer.p = static_cast<uint8_t*>(Malloc(capacity, kSampleCodeBufferCode));
  int32_t lengths[3] = {};
  for (int c = 0; c < 3; ++c) {
    const int32_t length = rangeCompress(static_cast<const uint8_t*>(bytes.planes[c]), n, buffer.p, capacity);
    // The coder reports an overflow as -1; longer planes than the reader takes are no sample either.
    if (length <= 0 || length > kProfileSamplePlaneMaxBytes) return false;
    planes[c].p = static_cast<uint8_t*>(Malloc(length, kSamplePlaneCode));
    std::memcpy(planes[c].p, buffer.p, static_cast<size_t>(length));
    lengths[c] = length;
  }
  // Ownership passes to the profile only after all three planes were coded; clearing each local
  // pointer keeps ~Block from freeing what the profile now holds. Earlier sample pointers are
  // overwritten here, so the caller drops them first.
  for (int c = 0; c < 3; ++c) {
    profile.samplePlanes[c] = planes[c].p;
    planes[c].p = nullptr;
    profile.sampleLengths[c] = lengths[c];
  }
  profile.sampleWidth = static_cast<int32_t>(area.width);
  profile.sampleHeight = static_cast<int32_t>(area.height);
  profile.samplesPresent = 1;
  return true;
}

}  // namespace

int32_t profileAreaSizeClass(int64_t width, int64_t height) {
  const int64_t side = std::min(width, height);
  int32_t k = 0;
  // A side of 15 gives 0, 16 gives 1, 100 gives 3 (16, 32 and 64 fit) and 256 or more gives 5.
  // fineTuneProfile uses the result as its pyramid level count.
  for (int64_t limit : {16, 32, 64, 128, 256}) {
    if (limit <= side) ++k;
  }
  return k;
}

void computeAnalysisCorrection(const float* plane, int64_t width, int64_t height, const NoiseParameters& whole,
                               AFT_NoiseParams* out, uint8_t applyFloor, GrowingMemoryStack* stack) {
  if (!plane || !out || !stack || width < 0 || height < 0) {
    throw std::invalid_argument("computeAnalysisCorrection: missing input");
  }
  float sums[AFT_NoiseParams::kFloatCount] = {};
  const int64_t directions = directionalQualityTable[kCorrectionQuality].directionCount;

  // Planes too small for one block keep no correction of their own.
  if (width >= kCorrectionBlockSide && height >= kCorrectionBlockSide) {
    // Blocks overlap by half. A width of 512 gives (512 - 32) / 16 + 1 = 31 positions; a width of
    // 100 gives 5, the last covering columns 64..95, so the remaining four columns are not
    // measured.
    const int64_t nx = (width - kCorrectionBlockSide) / kCorrectionStep + 1;
    const int64_t ny = (height - kCorrectionBlockSide) / kCorrectionStep + 1;
    MemoryStackScope scope(stack);
    float* block = nullptr;
    scope.take(kCorrectionBlockCode, &block, kCorrectionBlockSide * kCorrectionBlockSide * int64_t{sizeof(float)},
               nullptr);
    NoiseParameters blockModel;
    // Fields that the two-level, single-quality analysis leaves alone then hold -1e6 instead of
    // indeterminate values.
    blockModel.reset();
    for (int64_t i = 0; i < nx; ++i) {
      for (int64_t j = 0; j < ny; ++j) {
        const float* from = plane + (kCorrectionStep * j) * width + kCorrectionStep * i;
        for (int64_t r = 0; r < kCorrectionBlockSide; ++r) {
          std::memcpy(block + r * kCorrectionBlockSide, from + r * width, kCorrectionBlockSide * sizeof(float));
        }
        analyzePlaneNoise(block, kCorrectionBlockSide, kCorrectionBlockSide, &blockModel, kCorrectionLevels,
                          kCorrectionQuality, stack);
        addBlockDeviations(blockModel, whole, directions, sums);
      }
    }
    const auto blocks = static_cast<float>(nx * ny);
    for (float& v : sums) v = std::sqrt(v / blocks);
  }
  std::memcpy(out, sums, sizeof sums);

  if (applyFloor == 1) {
    ensureSyntheticNoiseCalibration();
    float floor[AFT_NoiseParams::kFloatCount];
    std::memcpy(floor, &syntheticNoiseFloor(), sizeof floor);
    float v[AFT_NoiseParams::kFloatCount];
    std::memcpy(v, out, sizeof v);
    auto raise = [&](int64_t i) { v[i] = std::max(v[i], floor[i]); };
    raise(0);
    // Only the directions that quality index 2 has are raised; the positions of any others stay 0.
    for (int64_t d = 0; d < directions; ++d) {
      raise(1 + d);
      raise(17 + d);
    }
    for (int64_t i = 33; i <= 50; ++i) raise(i);
    std::memcpy(out, v, sizeof v);
  }
}

void storeEqualizerMeasurement(NoiseProfile* profile, const float* const factors[3], const float value[3],
                               const float brightness[3], const uint8_t flagged[3]) {
  for (int c = 0; c < 3; ++c) {
    // Each channel finds its own point, so one measurement may touch three different brightness
    // points.
    const int point = brightnessPointIndex(brightness[c]);
    mergeEqualizerLevel(profile->levels[c][point], factors[c], flagged[c], profile->fineTuneMergeMode, value[c]);
  }
}

// Measures everything into a ProfileAnalysis first and writes the profile only after the last
// cancel check, so a cancelled or failed analysis returns false with the profile's measured fields
// unchanged. The three progress steps add up to 1 (0.4 + 0.4 + 0.2).
bool FilterEngine::buildProfile(const Image& source, uint8_t resetEqualizer) {
  if (!profile) throw std::invalid_argument("buildProfile: no noise profile");
  if (!source.hasBuffers || !source.planes[0] || source.width < 1 || source.height < 1) {
    throw std::invalid_argument("buildProfile: area without buffers");
  }
  const int32_t colorSpace = profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("buildProfile: unknown colour space");
  }
  resetProgress();
  clearCancelled();

  // The directional analyses and the stored sample take at most 512 x 512
  // samples: a larger area is profiled by its centred part.
  const Image* areaPtr = &source;
  Image part;
  if (source.width > kProfileAreaMaxSide || source.height > kProfileAreaMaxSide) {
    // An area of 1920 x 300 gives a 512 x 300 part starting at column 704, row 0.
    const int64_t pw = std::min(source.width, kProfileAreaMaxSide);
    const int64_t ph = std::min(source.height, kProfileAreaMaxSide);
    source.extractRegion((source.width - pw) / 2, (source.height - ph) / 2, pw, ph, part, source.sampleType);
    if (!part.hasBuffers) throw std::invalid_argument("buildProfile: area part cannot be allocated");
    areaPtr = &part;
  }
  const Image& area = *areaPtr;
  const int64_t w = area.width, h = area.height, n = w * h;

  auto work = std::make_unique<ProfileAnalysis>();
  // Image::channelMeans writes nothing for an image whose pixels were dropped.
  std::memcpy(work->means, profile->auxiliaryWords, sizeof work->means);

  FloatPlanes planes(kAnalysisCount, n);
  area.toFloatPlanes(planes.p[0], planes.p[1], planes.p[2]);
  // Fills planes 3..5 from 0..2, so it must follow toFloatPlanes. Planes 0..2 are read again for
  // the corrections after the analyses.
  colorSpaceTable.forward[colorSpace](planes.p[0], planes.p[1], planes.p[2], planes.p[3], planes.p[4], planes.p[5],
                                      n);

  // One scratch stack per analysis, because the six can run at the same time.
  std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[kAnalysisCount]);
  SpinSemaphore semaphore;
  semaphore.init(passWorkerCount());
  bool ok = true;
  {
    // In the engine's first six slots.
    LimitedWorkers analyses(workers, semaphore);
    for (int k = 0; k < kAnalysisCount; ++k) {
      if (k == 3) addProgress(0.4f);
      EngineWorkerThread* worker = analyses.add();
      // The fields are set before start, since the worker reads them once it runs.
      worker->mode = EngineWorkerThread::ewmPlaneAnalysis;
      worker->engine = this;
      worker->plane = planes.p[k];
      worker->planeWidth = w;
      worker->planeHeight = h;
      worker->analysisModel = &work->models[k];
      worker->analysisLevels = kBuildLevels;
      worker->analysisQuality = kEveryQuality;
      worker->stack = &stacks[k];
      worker->doneSemaphore = &semaphore;
      worker->result = 0;
      LimitedWorkers::start(worker);
    }
    // The models may only be read once the workers have been joined; the stacks and planes must
    // outlive them too.
    ok = analyses.joinAll();
  }
  semaphore.checkReleased();

  // Last point at which a cancel takes effect; from here on the build runs to its end.
  if (isCancelled() || !ok) return false;
  addProgress(0.4f);

  area.channelMeans(&work->means[0], &work->means[1], &work->means[2]);
  float clipped[3] = {0.0f, 0.0f, 0.0f};
  area.clippedFractions(&clipped[0], &clipped[1], &clipped[2]);
  for (int c = 0; c < 3; ++c) work->clipping[c] = clipped[c] > kClippedLimit ? 1 : 0;

  for (int c = 0; c < 3; ++c) {
    // The channel's finished model is the reference for its blocks. Stack 0 is free again after
    // the join.
    computeAnalysisCorrection(planes.p[c], w, h, work->models[c], &work->corrections[c], 1, &stacks[0]);
  }
  addProgress(0.2f);

  std::memcpy(profile->models, work->models, sizeof work->models);
  std::memcpy(profile->auxiliaryBlocks, work->corrections, sizeof work->corrections);
  std::memcpy(profile->auxiliaryWords, work->means, sizeof work->means);
  std::memcpy(profile->clipping, work->clipping, sizeof work->clipping);
  profile->ready = 1;

  if (resetEqualizer == 1) {
    // The profile matches its own area by definition, so a neutral measurement (all factors and
    // the value 1) goes in at the area's brightness. Any other value of resetEqualizer keeps the
    // present equalizer.
    resetNoiseEqualizer(profile);
    const float ones[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const float* const factors[3] = {ones, ones, ones};
    const float values[3] = {1.0f, 1.0f, 1.0f};
    storeEqualizerMeasurement(profile, factors, values, work->means, work->clipping);
  }

  profile->dropSamples();
  // A failed store does not fail the build: the profile then just has no sample to rebuild from.
  storeSample(*profile, area);

  profile->sizeClass = profileAreaSizeClass(w, h);
  profile->areaWidth = static_cast<int32_t>(w);
  profile->areaHeight = static_cast<int32_t>(h);
  profile->updateSignature();
  return true;
}

bool FilterEngine::rebuildProfileFromSample() {
  clearCancelled();
  if (!profile) throw std::invalid_argument("rebuildProfileFromSample: no noise profile");
  Image sample;
  if (!profile->unpackSampleImage(&sample)) return false;
  Image corner;
  // Takes the top-left corner of at most 256 x 256, not the centre. buildProfile then offers that
  // corner as the new sample and sets the area size to it, while resetEqualizer 0 keeps the
  // equalizer.
  sample.extractRegion(0, 0, std::min(sample.width, kRebuildMaxSide), std::min(sample.height, kRebuildMaxSide), corner,
                       stUInt8);
  sample.freeBuffers();
  return buildProfile(corner, 0);
}
