// The probe effect as a loadable plug-in. VV_PROBE_RENDER_MS gives each
// render that many milliseconds of work, done as a sleep, for tests of the
// host's timing.
#include "tests/tools/hostsim/probe_effect.h"

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" __attribute__((visibility("default"))) int32_t EntryPointFunc(
    int32_t cmd, InData* in_data, OutData* out_data, ParamDef* params[], EffectWorld* output,
    void* extra) {
  static const int renderMs = [] {
    const char* text = std::getenv("VV_PROBE_RENDER_MS");
    return text ? std::atoi(text) : 0;
  }();
  const int32_t result = probe::probeEntry(cmd, in_data, out_data, params, output, extra);
  if (renderMs > 0 && (cmd == cmdSmartRender || cmd == cmdRender)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
  }
  return result;
}
