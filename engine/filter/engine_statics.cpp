#include "engine/filter/engine_statics.h"

namespace {

constexpr FilterSettings makeTuningAssistSettings() {
  FilterSettings s = factoryFilterSettings;
  s.channelReductionAmounts[0] = 0.9f;
  s.channelReductionAmounts[1] = 0.9f;
  s.channelReductionAmounts[2] = 0.9f;
  s.frequencyReductionAmounts[3] = 1.0f;
  s.frequencyReductionAmounts[4] = 1.0f;
  return s;
}

}  // namespace

// Constant initialisation: built by the compiler, never written at run time.
constinit const FilterSettings tuningAssistSettings = makeTuningAssistSettings();
constinit const float noiseAssistTemporalAmount = 0.0f;
constinit const float slowShutterAssistTemporalAmount = 1.0f;
