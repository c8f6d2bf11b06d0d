// The probe effect as a loadable plug-in. VV_PROBE_RENDER_MS gives each
// render that many milliseconds of work, done as a sleep, for tests of the
// host's timing; VV_PROBE_FAIL_TIME makes the render at that time run out
// of memory after it wrote its output, for tests of what the host keeps.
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
  static const int failTime = [] {
    const char* text = std::getenv("VV_PROBE_FAIL_TIME");
    return text ? std::atoi(text) : -1;
  }();
  const int32_t result = probe::probeEntry(cmd, in_data, out_data, params, output, extra);
  const bool render = cmd == cmdSmartRender || cmd == cmdRender;
  if (renderMs > 0 && render) {
    std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
  }
  if (render && in_data && in_data->current_time == failTime) return errOutOfMemory;
  return result;
}
