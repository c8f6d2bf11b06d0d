// Area inspection and uniformity (FilterEngine::inspectArea, areaNonUniformity).
#include "engine/filter/analysis/area_uniformity.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/filter/engine/color_space.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/filter/analysis/noise_analysis.h"
#include "engine/filter/analysis/noise_parameters.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"

namespace {

constexpr int64_t kLastScoredLevel = 4;
constexpr int64_t kFirstVariationStep = 1;
constexpr int64_t kLastVariationStep = 7;
// The limit tightens per step: brightness starts at 0.3, then 0.18, then 0.108, down to about
// 0.014 at step 7. Averaging should quickly remove variation that is pure noise; structure
// survives it and exceeds the limit.
constexpr float kVariationShrink = 0.6f;
constexpr float kLevelFloor = 1e-5f;
constexpr int64_t kInspectLevels = 5;
constexpr int32_t kInspectQuality = 0;

// The three float planes of inspectArea, given back however the call ends.
struct AreaPlanes {
  // The null start values let the destructor skip planes that were not yet allocated when an
  // exception ends the call.
  float* p[3] = {nullptr, nullptr, nullptr};
  ~AreaPlanes() {
    for (float* q : p) {
      if (q) freeMemory(q);
    }
  }
};

}  // namespace

float areaNonUniformity(const NoiseParameters& model, uint8_t brightnessChannel) {
  const bool brightness = brightnessChannel != 0;
  const int64_t firstLevel = brightness ? 1 : 2;
  const float allowedSpread = brightness ? 0.3f : 0.6f;
  const float allowedTail = brightness ? 1.8f : 2.6999998f;

  float sum = 0.0f;
  int64_t scored = 0;
  for (int64_t level = firstLevel; level <= kLastScoredLevel; ++level) {
    const float high = model.bandHigh(level);
    if (high < kLevelFloor) break;
    // Starting at 1 gives a scored level at least 1, so a very even level cannot offset an uneven
    // one in the mean.
    float spread = 1.0f;
    float allowed = allowedSpread;
    for (int64_t s = kFirstVariationStep; s <= kLastVariationStep; ++s) {
      const float v = model.bandVariation(level, s);
      // A negative variation ends the steps of this level; the steps before it still count.
      if (v < 0.0f) break;
      spread = std::max(spread, std::fabs(v) / allowed);
      allowed *= kVariationShrink;
    }
    // With high 0.018 and median 0.005 the ratio is 3.6, which for brightness gives 3.6 / 1.8 = 2,
    // the limit of uniform.
    const float tail = std::fabs(high / model.bandMedian(level)) / allowedTail;
    sum += std::max(tail, spread);
    ++scored;
  }
  return scored > 0 ? sum / static_cast<float>(scored) : 1.0f;
}

void FilterEngine::inspectArea(const Image& area, uint8_t* uniform0, uint8_t* uniform1, uint8_t* uniform2,
                               float* noiseMagnitude) {
  if (!uniform0 || !uniform1 || !uniform2 || !noiseMagnitude) {
    throw std::invalid_argument("inspectArea: missing output");
  }
  *uniform0 = *uniform1 = *uniform2 = 1;
  *noiseMagnitude = 0.0f;
  const int64_t w = area.width, h = area.height;
  // A too small area keeps the defaults set above, three uniform flags and magnitude 0, and
  // returns before the buffer and profile checks can throw.
  if (std::min(w, h) < kInspectAreaMinSide) return;
  if (!area.hasBuffers || !area.planes[0]) throw std::invalid_argument("inspectArea: area without buffers");
  if (!profile) throw std::invalid_argument("inspectArea: no noise profile");
  const int32_t colorSpace = profile->colorSpace;
  if (colorSpace < 0 || colorSpace >= kColorSpaceCount) {
    throw std::invalid_argument("inspectArea: unknown colour space");
  }

  const int64_t n = w * h;
  AreaPlanes planes;
  const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
  for (float*& p : planes.p) p = static_cast<float*>(Malloc(planeBytes, kInspectAreaPlanesCode));
  area.toFloatPlanes(planes.p[0], planes.p[1], planes.p[2]);

  NoiseParameters models[3];
  {
    GrowingMemoryStack stack;
    for (int c = 0; c < 3; ++c) {
      models[c].reset();
      analyzePlaneNoise(planes.p[c], w, h, &models[c], kInspectLevels, kInspectQuality, &stack);
    }
  }

  // Level 0 of an area of at least 16 on a side is always measured, so every
  // level holds a measured or extrapolated value; a not-set value (which the
  // analysis does not leave here) would count as no noise.
  double sum = 0.0;
  // Root of the summed squares over three channels and five levels: band means 0.03 and 0.04 with
  // the rest 0 give 0.05.
  for (const NoiseParameters& m : models) {
    for (int64_t p = 0; p < kInspectLevels; ++p) {
      const float v = m.bandMean(p);
      if (v == NoiseParameters::kNotSet) continue;
      sum += static_cast<double>(v) * static_cast<double>(v);
    }
  }
  *noiseMagnitude = static_cast<float>(std::sqrt(sum));

  // The conversion overwrites the planes, so the noise magnitude has to be measured before it. The
  // magnitude thus refers to the area's own channels, the flags below to those of the profile's
  // colour space.
  colorSpaceTable.forward[colorSpace](planes.p[0], planes.p[1], planes.p[2], planes.p[0], planes.p[1],
                                      planes.p[2], n);
  // The models are filled again from the converted planes, and the scores below rest on these
  // values.
  for (int c = 0; c < 3; ++c) analyzePlaneLevels(planes.p[c], w, h, &models[c]);

  uint8_t* flags[3] = {uniform0, uniform1, uniform2};
  for (int c = 0; c < 3; ++c) {
    *flags[c] = areaNonUniformity(models[c], luminanceChannelFlags[colorSpace][c]) < 2.0f ? 1 : 0;
  }
}
