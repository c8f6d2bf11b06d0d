#pragma once
// Helpers the editing window's tests share: running the event loop for a
// while, and one engine-built patch profile per program.
#include <QApplication>
#include <QElapsedTimer>

#include "engine/runtime/processor_info.h"
#include "tests/engine/filter/analysis/profiling_fixtures.h"
#include "tests/engine/filter/engine/filter_engine_fixtures.h"
#include "tools/shots/event_wait.h"
#include "ui/dialogs/vorn_video_options.h"

namespace editor_form_fixtures {

inline void processEventsFor(int ms) { shots::settle(ms); }

// Runs events until done() holds or ms milliseconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 60000) { return shots::waitUntil(done, ms); }

// What every window test sets before it opens a window: two engine
// workers on the vector paths, the given worker count and the engine of
// the preferences in force, and no update check.
inline void useWindowTestPreferences(VornVideoOptions& options, int threads) {
  processorInfo.cpuWorkerCount = 2;
  processorInfo.analysisWorkerCount = 2;
  engine_fixtures::useVectorPaths();
  options.NumThreads = threads;
  options.engineVariant = 1;
  options.CheckForUpdates = false;
  globalOptions = &options;
  qRegisterMetaType<uint32_t>("uint32_t");
}

// The ready profile the engine builds from the flat patch of a noisy
// width x height frame; built on the first call, whose size holds for the program.
inline const NoiseProfile& patchProfileOnce(int64_t width, int64_t height, profiling_fixtures::Patch patch) {
  static NoiseProfile* profile = [&] {
    engine_fixtures::useVectorPaths();
    return profiling_fixtures::buildPatchProfile(width, height, patch);
  }();
  return *profile;
}

// The small frames of the start-up and variant toolbar tests, and the
// profile of their flat patch.
constexpr int64_t kSmallFrameWidth = 160, kSmallFrameHeight = 120;
constexpr profiling_fixtures::Patch kSmallFramePatch{30, 10, 100};

inline const NoiseProfile& smallPatchProfile() {
  return patchProfileOnce(kSmallFrameWidth, kSmallFrameHeight, kSmallFramePatch);
}

}  // namespace editor_form_fixtures
