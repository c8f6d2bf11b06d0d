// The probe effect as a loadable plug-in. VV_PROBE_RENDER_MS gives each
// render that many milliseconds of work, done as a sleep, for tests of the
// host's timing; VV_PROBE_FAIL_TIME makes the render at that time run out
// of memory after it wrote its output, and VV_PROBE_FAIL_SEQUENCE_SETUP the
// sequence set-up after it made its block, for tests of what the host keeps.
// VV_PROBE_GATE names a file the render of the second frame (time step 1)
// waits for, up to 30 seconds, so that a test sees what the host made of
// the first frame while the run goes on; when the file does not come, the
// render goes on and leaves the file's name plus ".timeout".
#include "tests/tools/hostsim/probe_effect.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

void waitForGate(const char* gate) {
  struct stat st{};
  for (int i = 0; i < 3000; ++i) {
    if (stat(gate, &st) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (FILE* f = std::fopen((std::string(gate) + ".timeout").c_str(), "w")) std::fclose(f);
}

}  // namespace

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
  static const char* const gate = std::getenv("VV_PROBE_GATE");
  const bool render = cmd == cmdSmartRender || cmd == cmdRender;
  if (render && gate && in_data && in_data->current_time == in_data->time_step) waitForGate(gate);
  static const bool failSequenceSetup = std::getenv("VV_PROBE_FAIL_SEQUENCE_SETUP") != nullptr;
  const int32_t result = probe::probeEntry(cmd, in_data, out_data, params, output, extra);
  if (cmd == cmdSequenceSetup && failSequenceSetup && result == errNone) return errOutOfMemory;
  if (renderMs > 0 && render) {
    std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
  }
  if (render && in_data && in_data->current_time == failTime) return errOutOfMemory;
  return result;
}
