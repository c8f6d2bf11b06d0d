/*
 * Turns image sizes and filter settings into work units for progress, and derives frame distances
 * from the slow-shutter settings. The free functions do the arithmetic on plain numbers; the
 * engine members at the end pick the settings and forward to them. checkInputFrames stands apart:
 * it tests that a window of frames is uniform and logs the first mismatch it meets.
 */
#include "engine/filter/engine/filter_engine_estimates.h"

#include <algorithm>
#include <cstdio>

#include "engine/filter/engine/channel_params.h"
#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/filter_settings.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"

namespace {

// Work below one unit still counts as one.
int64_t unitsAtLeastOne(double samples) {
  // The test is made on the double, before truncation: 1023 samples give 1 unit, 829440 give 810.
  if (samples < 1024.0) return 1;
  return int64_t(samples) >> 10;
}

float slowShutterFactor(const FilterSettings& s, float measuredFraction, float* fractionUsed) {
  float fraction = 1.0f;
  // The floor of 0.1 rules out a division by zero and keeps the returned factor at 10 or less.
  // With slow shutter off the fraction is 1, whatever was measured.
  if (s.slowShutterOn) fraction = std::max(0.1f, s.slowShutterMode != 0 ? measuredFraction : s.slowShutterFrameRate);
  if (fractionUsed) *fractionUsed = fraction;
  return 1.0f / fraction;
}

}  // namespace

int64_t estimateTemporalPreviewWork(int64_t width, int64_t height, const FilterSettings& settings) {
  return unitsAtLeastOne(double(width) * double(height) * double(settings.temporalRadius) * 0.2);
}

int64_t estimateFilterWork(int64_t width, int64_t height, uint8_t grey, const FilterSettings& settings) {
  double factor = channelLevelCount(settings, 0) > 3 ? 1.15 : 1.0;
  // Grey takes off a fixed half, leaving 0.65 or 0.5. A 1920 x 1080 colour image with three levels
  // and quality 1 gives 4050 units, the same in grey 2025.
  if (grey) factor -= 0.5;
  const int32_t quality = spatialParameterSettings(settings).spatialQualityMode;
  return unitsAtLeastOne(double(width) * double(height) * factor * double(quality + 1));
}

int64_t estimateAutoFineTuneWork(int64_t width, int64_t height) {
  const double workers = double(std::max<int64_t>(1, processorInfo.analysisWorkerCount));
  // No minimum applies here, so a small image can yield 0. For 1920 x 1080 and 8 workers, 25920
  // samples become 25 units.
  return int64_t(double(width) * double(height) * 0.2 / workers * 0.5) >> 10;
}

int distinctFrameDistanceProgressive(const FilterSettings& settings, float measuredFraction, float* fractionUsed) {
  const float a = slowShutterFactor(settings, measuredFraction, fractionUsed);
  // Adding 0.95 rounds up unless the excess is below about 0.05: a fraction of 0.4 gives 2.5 and
  // then 3, while 1.0 stays 1.
  return std::min(int(a + 0.95f), 5);
}

int distinctFrameDistance(const FilterSettings& settings, float measuredFraction, float* fractionUsed) {
  const float a = slowShutterFactor(settings, measuredFraction, fractionUsed);
  int n = int(a + 0.95f);
  // Mode 1 doubles the distance and other nonzero modes force 1. The cap comes last, so 3 doubled
  // to 6 ends as 5.
  if (settings.dustAndScratchesMode == 1)
    n *= 2;
  else if (settings.dustAndScratchesMode != 0)
    n = 1;
  return std::min(n, 5);
}

// Expects 2 * radius + 1 entries and compares each with frame 0. A null array or an unusable frame
// 0 is reported as index 0.
uint8_t checkInputFrames(const Image* const* frames, int64_t radius, const char* operationName) {
  auto usable = [](const Image* f) { return f && f->hasBuffers; };
  const Image* first = frames ? frames[0] : nullptr;
  int64_t bad = -1;
  if (!usable(first)) {
    bad = 0;
  } else {
    // Runs from the last frame down, so with several bad frames the highest index is the one
    // logged.
    for (int64_t i = 2 * radius; i >= 1; --i) {
      const Image* f = frames[i];
      if (!usable(f) || f->width != first->width || f->height != first->height || f->grey != first->grey ||
          f->sampleType != first->sampleType || f->fieldLayout != first->fieldLayout ||
          f->gammaMode != first->gammaMode) {
        bad = i;
        break;
      }
    }
  }
  if (bad < 0) return 1;
  if (operationName) {
    // Stands in for a null frame, so that the message can still print both entries.
    static const Image kNoFrame;
    const Image& a = first ? *first : kNoFrame;
    const Image& b = (frames && frames[bad]) ? *frames[bad] : kNoFrame;
    char text[kMaxLogText + 1];
    std::snprintf(text, sizeof text,
                  "%s: Incorrect Input Data.\n%d: X=%lld, Y=%lld, BD=%d, Field=%d, Gamma=%d \n%lld: X=%lld, Y=%lld, "
                  "BD=%d, Field=%d, Gamma=%d",
                  operationName, 0, static_cast<long long>(a.width), static_cast<long long>(a.height),
                  int(a.sampleType), int(a.fieldLayout), int(a.gammaMode), static_cast<long long>(bad),
                  static_cast<long long>(b.width), static_cast<long long>(b.height), int(b.sampleType),
                  int(b.fieldLayout), int(b.gammaMode));
    logError(text, nullptr, -1);
  }
  return 0;
}

int64_t benchmarkWarmupRuns(uint8_t gpu) { return gpu ? 7 : 0; }

// ---- the engine's members

namespace {

const FilterSettings& chosenSettings(const FilterEngine& engine, const FilterSettings* s) {
  // The caller's settings win, then the engine's, then the factory ones, so the estimates work
  // before any settings are set.
  if (s) return *s;
  return engine.settings ? *engine.settings : factoryFilterSettings;
}

}  // namespace

int64_t FilterEngine::estimateTemporalPreviewWork(const Image& image, const FilterSettings* s) const {
  // The leading :: is needed, since the member hides the free function of the same name.
  return ::estimateTemporalPreviewWork(image.width, image.height, chosenSettings(*this, s));
}

int64_t FilterEngine::estimateFilterWork(const Image& image, const FilterSettings* s) const {
  return ::estimateFilterWork(image.width, image.height, image.grey ? 1 : 0, chosenSettings(*this, s));
}

int64_t FilterEngine::estimateAutoFineTuneWork(const Image& image) const {
  return ::estimateAutoFineTuneWork(image.width, image.height);
}

// A flat amount that does not depend on the image.
int64_t FilterEngine::estimateAreaProfileWork(const Image&) const { return 300; }

int64_t FilterEngine::estimateBuildProfileWork(const Image& image) const {
  // Three channels in units of 1024 samples: 256 x 256 gives 192.
  return image.width * 3 * image.height / 1024;
}

int64_t FilterEngine::estimateUniformAreaSearchWork(const Image& image) const {
  // Doubles the already truncated estimate, so 25 units become 50.
  return 2 * estimateAutoFineTuneWork(image);
}
