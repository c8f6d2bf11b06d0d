#include "host/render_ring.h"

#include <algorithm>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"

int64_t renderRadius(const FilterSettings& settings) {
  if (!settings.temporalFilterOn) return 0;
  return std::clamp<int64_t>(settings.temporalRadius, 1, kMaxTemporalRadius);
}

void refreshStateSettings(SequenceRuntimeState& state, const SequenceData& block) {
  FilterSettings::assignUpgraded(*state.settings, block.clipSettings);
  // A stored radius outside 1..5 would reach past the 12 ring slots.
  state.settings->temporalRadius = std::clamp<int32_t>(state.settings->temporalRadius, 1, kMaxTemporalRadius);
}

int32_t renderGammaValue(const SequenceRuntimeState& state) {
  return state.profile && state.profile->ready ? state.profile->gammaMode : 0;
}

int ringIndexForField(int32_t field) { return field == 2 ? 1 : 0; }

bool recordRender(SequenceRuntimeState& state, int ring, int64_t time, int64_t step, int64_t radius) {
  const bool consecutive = state.lastTime[ring] == time - step && state.lastRadius[ring] == radius;
  state.lastTime[ring] = time;
  state.lastRadius[ring] = radius;
  return consecutive;
}

void forgetRender(SequenceRuntimeState& state, int ring) { state.lastRadius[ring] = -1; }

void rotateRing(Image** ring, int64_t radius) {
  if (radius < 1) return;
  Image* first = ring[0];
  for (int64_t k = 0; k <= 2 * radius; ++k) ring[k] = ring[k + 1];
  first->signature = kSignatureStale;
  ring[2 * radius + 1] = first;
}

bool slotUsable(const Image& slot, const Image& current) {
  return slot.hasBuffers && slot.sampleType == current.sampleType && slot.width == current.width &&
         slot.height == current.height && slot.signature != kSignatureStale;
}
