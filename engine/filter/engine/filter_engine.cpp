/*
 * Keeps the state that engine operations share and answers how many threads a pass may use.
 * Scratch stacks and the motion state are made on demand, kept for later calls, and freed together
 * by releaseBuffers. Cancellation arrives through abort or the callback and ends in one flag,
 * which isCancelled reports. The slot queries consult the test hooks before the device layer, and
 * passWorkerCount builds on them.
 */
#include "engine/filter/engine/filter_engine.h"

#include "engine/filter/engine/engine_worker_thread.h"
#include "engine/filter/motion/motion_state.h"
#include "engine/filter/engine/tile_grid.h"
#include "engine/runtime/growing_memory_stack.h"
#include "engine/runtime/image.h"
#include "engine/runtime/processor_info.h"
#include "engine/runtime/stopwatch.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

EngineTestHooks engineTestHooks;
DeviceTileCounters deviceTileCounters;

FilterEngine::FilterEngine() {
  startStopwatch(spatialStopwatch);
  startStopwatch(temporalStopwatch);
}

// Joins no threads, so a running job or pass must have ended before the engine is destroyed.
// Borrowed inputs such as the profile are left alone.
FilterEngine::~FilterEngine() {
  releaseBuffers();
  backup.release();
}

void FilterEngine::releaseBuffers() {
  delete spatialGrid;
  spatialGrid = nullptr;
  delete temporalGrid;
  temporalGrid = nullptr;
  delete motionState.exchange(nullptr);
  delete temporalOutput;
  temporalOutput = nullptr;
  for (Image*& image : compensated) {
    delete image;
    image = nullptr;
  }
  if (scratchStacks) {
    for (int64_t i = 0; i < kEngineMaxWorkers; ++i) scratchStacks[i].releaseAll();
    delete[] scratchStacks;
    scratchStacks = nullptr;
  }
}

void FilterEngine::saveAdaptiveState(AdaptiveNoiseState* out) const {
  if (out) *out = adaptive;
}

void FilterEngine::restoreAdaptiveState(const AdaptiveNoiseState& in) { adaptive = in; }

// Without a profile the old backup stays. restoreProfile copies whatever the backup holds, so this
// has to run first.
void FilterEngine::backupProfile() {
  if (profile) backup.copyFrom(*profile);
}

void FilterEngine::restoreProfile() {
  if (profile) profile->copyFrom(backup);
}

void FilterEngine::abort() {
  cancelled.store(1);
  if (MotionState* m = motionState.load()) m->abort();
}

// The share counts only on creation; an existing motion state is returned with the share it
// already had.
MotionState* FilterEngine::ensureMotionState(float progressShare) {
  MotionState* m = motionState.load();
  if (!m) {
    m = new MotionState(this, progressShare);
    motionState.store(m);
  }
  return m;
}

void FilterEngine::resetProgress() { progressValue.store(0.0f); }

void FilterEngine::clearGpuErrorFlag() {
  deviceError.store(0);
  if (MotionState* m = motionState.load()) m->gpuErrorFlag.store(0);
}

bool FilterEngine::isCancelled() {
  // The callback must not be a VETerminateNotifier on this same engine: it calls isCancelled again
  // and would recurse without end.
  if (cancelCallback && cancelCallback->isTerminated()) cancelled.store(1);
  return cancelled.load() != 0;
}

void FilterEngine::ensureScratchStacks() {
  if (!scratchStacks) scratchStacks = new GrowingMemoryStack[kEngineMaxWorkers];
}

int64_t FilterEngine::totalDeviceSlots() {
  if (engineTestHooks.deviceSlots >= 0) return engineTestHooks.deviceSlots;
  if (!gpuManager) return 0;
  return static_cast<int64_t>(currentGPUSettings.enabledDeviceCount) * currentGPUSettings.workersPerDevice;
}

int64_t FilterEngine::freeDeviceSlots() {
  if (engineTestHooks.freeDeviceSlots >= 0) return engineTestHooks.freeDeviceSlots;
  if (engineTestHooks.deviceSlots >= 0) return engineTestHooks.deviceSlots;
  if (!gpuManager) return 0;
  return static_cast<int64_t>(gpuManager->countFreeSlots(0));
}

int64_t FilterEngine::processorWorkerCount() {
  const int64_t n = processorInfo.cpuWorkerCount;
  return n < 1 ? 1 : (n > kEngineMaxWorkers ? kEngineMaxWorkers : n);
}

int64_t FilterEngine::passWorkerCount() {
  if (currentGPUSettings.useOnlyGPU) {
    const int64_t free = freeDeviceSlots();
    // With no free slot the pass falls back to processor threads; 200 free slots would be cut to
    // 128, the number of worker slots.
    if (free >= 1) return free > kEngineMaxWorkers ? kEngineMaxWorkers : free;
  }
  return processorWorkerCount();
}

