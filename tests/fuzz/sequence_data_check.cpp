// The sequence-data block as a host hands it back after a project load: any
// bytes of any size become the clip's handle, the effect re-sets the clip up
// through the stand-in host's handle callbacks, and one small frame renders.
// Re-set-up must give 0 or 512 and leave the clip a whole block; the render
// must succeed; set-down must give everything back.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/entry_point.h"
#include "engine/profiles/noise_profile.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tools/hostsim/host_sim.h"

namespace {

int32_t inProcessEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output, void* extra) {
  return effectEntryPoint(cmd, in, out, params, output, extra);
}

constexpr int32_t kRenderTime = 2;

// The effect set up once per process, with preferences of its own (no
// default profile) and a small generated clip.
struct Effect {
  HostSim host;
  int32_t clip = -1;
  std::string failure;

  Effect() {
    std::string folder = (std::filesystem::temp_directory_path() / "vv-fuzz-sequence-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
      failure = "no temporary folder for the preferences";
      return;
    }
    setenv("VV4AE_PATH", folder.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CI", "true", 1);
    host.setEntryPoint(inProcessEntry);
    if (host.globalSetup() != 0 || host.paramsSetup() != 0) {
      failure = "the effect does not set up";
      return;
    }
    GeneratedClipSettings settings;
    settings.width = 48;
    settings.height = 32;
    settings.frames = 6;
    clip = host.addGeneratedClip(settings);
  }
};

// What the clip is filtered with after the render: settings the check has
// nothing left to mend, and a ready profile only with sound fine-tune levels.
std::string unsoundState(HostSim& host, int32_t clip) {
  HostHandle handle = host.sequenceHandle(clip);
  const SequenceRuntimeState* state = handle ? runtimeStateOf(static_cast<SequenceData*>(*handle)) : nullptr;
  if (!state) return "the clip has no run-time state after the render";
  FilterSettings settings = *state->settings;
  if (FilterSettings::checkOutsideRecord(settings).any()) return "the clip is filtered with unchecked settings";
  if (state->profile->ready == 1) {
    for (const auto& channel : state->profile->levels)
      for (const NoiseLevelRecord& r : channel) {
        if (!std::isfinite(r.value) || r.value < 0.0f) return "a ready profile with a damaged fine-tune level";
        for (float f : r.bandFactors)
          if (!std::isfinite(f) || f < 0.0f) return "a ready profile with a damaged band factor";
      }
  }
  return {};
}

Effect& effect() {
  static Effect* e = new Effect;  // stays for the process: the host outlives every call
  return *e;
}

}  // namespace

namespace fuzzcheck {

std::string sequenceData(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return {};
  Effect& e = effect();
  if (!e.failure.empty()) return e.failure;
  HostSim& host = e.host;

  host.setSequenceBytes(e.clip, std::vector<uint8_t>(data, data + size));
  const int32_t restored = host.sequenceResetup(e.clip);
  if (restored != 0 && restored != 512) return "re-set-up gave " + std::to_string(restored);
  std::string failure;
  if (host.sequenceBytes(e.clip).size() != size_t(kSequenceDataBytes)) {
    failure = "re-set-up left the clip without a whole block";
  } else {
    const int32_t rendered = host.renderSmart(e.clip, kRenderTime);
    HostFrame out;
    if (rendered != 0) {
      failure = "the render after re-set-up gave " + std::to_string(rendered);
    } else if (!host.outputFrame(e.clip, kRenderTime, &out) || out.width() != host.clipWidth(e.clip)) {
      failure = "the render after re-set-up wrote no frame";
    } else {
      failure = unsoundState(host, e.clip);
    }
  }
  const int32_t down = host.sequenceSetdown(e.clip);
  if (failure.empty() && down != 0) failure = "set-down gave " + std::to_string(down);
  std::string why;
  if (failure.empty() && !host.balanced(&why)) failure = "the host is not balanced: " + why;
  return failure;
}

}  // namespace fuzzcheck
