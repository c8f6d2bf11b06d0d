/*
 * Keeps a state's frame rings in step with the times being rendered. A render asks recordRender
 * whether it follows the previous one, rotates the ring, and may then keep the neighbours
 * slotUsable accepts. The remaining functions derive the radius and gamma of that render from the
 * stored settings and the profile. Nothing here takes a lock.
 */
#include "host/render_ring.h"

#include <algorithm>
#include <string>

#include "engine/profiles/filter_settings.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"

int64_t renderRadius(const FilterSettings& settings) {
  if (!settings.temporalFilterOn) return 0;
  return std::clamp<int64_t>(settings.temporalRadius, 1, kMaxTemporalRadius);
}

void takeClipSettings(SequenceRuntimeState& state, const SequenceData& block, FilterSettings& target) {
  FilterSettings::assignUpgraded(target, block.clipSettings);
  // Copied before the check alters target in place, so that the log can set damaged values beside
  // their replacements.
  const FilterSettings upgraded = target;
  // A project is a file from disk: its record gets the check a preset gets,
  // except that a value that is no number takes its factory value instead of
  // refusing the clip's settings. The checked record also keeps the radius
  // within the 12 ring slots.
  const FilterSettingsCheck found = FilterSettings::checkOutsideRecord(target);
  if (!found.any()) return;
  // Hashes the stored bytes, not the repaired ones: repeated refreshes of one damaged record log
  // once, a different one logs again.
  const uint32_t stored = FilterSettings::hash(block.clipSettings);
  if (state.damagedSettingsLogged && state.damagedSettingsHash == stored) return;
  state.damagedSettingsLogged = true;
  state.damagedSettingsHash = stored;
  const std::string text =
      "The clip's stored filter settings held damaged values; it is filtered with these values reset until new "
      "settings are applied: " +
      found.describe(upgraded, target) + ".";
  logError(text.c_str(), nullptr, -1);
}

void refreshStateSettings(SequenceRuntimeState& state, const SequenceData& block) {
  takeClipSettings(state, block, *state.settings);
}

int32_t renderGammaValue(const SequenceRuntimeState& state) {
  return state.profile && state.profile->ready ? state.profile->gammaMode : 0;
}

int ringIndexForField(int32_t field) { return field == 2 ? 1 : 0; }

bool recordRender(SequenceRuntimeState& state, int ring, int64_t time, int64_t step, int64_t radius) {
  // With step 10 and last time 40, time 50 is consecutive; rendering 40 again is not.
  const bool consecutive = state.lastTime[ring] == time - step && state.lastRadius[ring] == radius;
  state.lastTime[ring] = time;
  state.lastRadius[ring] = radius;
  return consecutive;
}

// No render has radius -1, so the next comparison fails at whatever time.
void forgetRender(SequenceRuntimeState& state, int ring) { state.lastRadius[ring] = -1; }

void rotateRing(Image** ring, int64_t radius) {
  if (radius < 1) return;
  Image* first = ring[0];
  // Only pointers move. For radius 2, slots 1..5 become 0..4, which makes the old look-ahead frame
  // the last neighbour.
  for (int64_t k = 0; k <= 2 * radius; ++k) ring[k] = ring[k + 1];
  first->signature = kSignatureStale;
  ring[2 * radius + 1] = first;
}

bool slotUsable(const Image& slot, const Image& current) {
  return slot.hasBuffers && slot.sampleType == current.sampleType && slot.width == current.width &&
         slot.height == current.height && slot.signature != kSignatureStale;
}
