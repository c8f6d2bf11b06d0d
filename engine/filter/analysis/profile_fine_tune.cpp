// Profile fine-tuning (FilterEngine::fineTuneProfile).
#include "engine/filter/analysis/profile_fine_tune.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/filter/analysis/profile_building.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/memory_stack_scope.h"

namespace {

constexpr int64_t kBandCount = 5;
// Only bandMean is read from these models, and it has no quality index, so one quality is enough.
constexpr int32_t kFineTuneQuality = 0;
constexpr float kClippedLimit = 0.33f;
constexpr float kPlaneShare = 0.33333334f;

}  // namespace

// Compares the area's three channels with the profile's first three models. The profile changes
// only in the last steps, so each false return leaves its equalizer as it was.
bool FilterEngine::fineTuneProfile(const Image& area, GrowingMemoryStack* stack) {
  if (!profile) throw std::invalid_argument("fineTuneProfile: no noise profile");
  if (!stack) throw std::invalid_argument("fineTuneProfile: no scratch stack");
  if (!area.hasBuffers || !area.planes[0]) throw std::invalid_argument("fineTuneProfile: area without buffers");
  resetProgress();
  clearCancelled();

  const int64_t w = area.width, h = area.height;
  // The size class serves as the level count: a smaller side of 100 gives 3 levels.
  const int64_t levels = profileAreaSizeClass(w, h);
  // Without one pyramid level there is no ratio to store; the profile stays.
  if (levels == 0) return false;

  const int64_t planeBytes = w * h * static_cast<int64_t>(sizeof(float));
  MemoryStackScope scope(stack);
  float *p0 = nullptr, *p1 = nullptr, *p2 = nullptr;
  scope.take(kFineTunePlanesCode, &p0, planeBytes, &p1, planeBytes, &p2, planeBytes, nullptr);
  area.toFloatPlanes(p0, p1, p2);
  const float* planes[3] = {p0, p1, p2};

  NoiseParameters models[3];
  for (int c = 0; c < 3; ++c) {
    models[c].reset();
    analyzePlaneNoise(planes[c], w, h, &models[c], levels, kFineTuneQuality, stack);
    addProgress(kPlaneShare);
    if (isCancelled()) return false;
  }
  // The models hold all that is needed from the planes.
  scope.releaseAll();

  float ratios[3][kBandCount];
  float values[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int64_t p = 0; p < levels; ++p) {
      // Magnitudes are compared because a negative mean marks an extrapolated level.
      ratios[c][p] = std::fabs(models[c].bandMean(p)) / std::fabs(profile->models[c].bandMean(p));
      sum += ratios[c][p];
    }
    values[c] = static_cast<float>(sum / static_cast<double>(levels));
    // Splits strength from shape: level ratios 2, 2 and 1 give the value 1.67 and the factors 1.2,
    // 1.2 and 0.6, whose mean is 1.
    for (int64_t p = 0; p < levels; ++p) ratios[c][p] /= values[c];
    // Levels too coarse for the area get the neutral factor 1.
    for (int64_t p = levels; p < kBandCount; ++p) ratios[c][p] = 1.0f;
  }

  float brightness[3] = {0.0f, 0.0f, 0.0f};
  area.channelMeans(&brightness[0], &brightness[1], &brightness[2]);
  float clipped[3] = {0.0f, 0.0f, 0.0f};
  area.clippedFractions(&clipped[0], &clipped[1], &clipped[2]);
  uint8_t flagged[3];
  for (int c = 0; c < 3; ++c) flagged[c] = clipped[c] > kClippedLimit ? 1 : 0;

  // Taken before the merge below changes the equalizer levels, so it keeps the state from before
  // this fine-tune.
  profile->saveLevelsSnapshot();
  const float* const factors[3] = {ratios[0], ratios[1], ratios[2]};
  storeEqualizerMeasurement(profile, factors, values, brightness, flagged);
  return true;
}
