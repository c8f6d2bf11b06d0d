/*
 * Picks how many parts a grid's first cut gets by trying candidates on live frames and timing
 * them. Each update chooses a candidate index, the pass runs with it, and recordPassTime then
 * credits the elapsed time to that same index, so the two must alternate. Cursor, best index and
 * best time carry the cycle between frames.
 */
#include "engine/filter/engine/tile_split_tuner.h"

#include "engine/filter/engine/filter_engine.h"
#include "gpu/device/gpu_settings.h"

TileSplitEnvironment currentTileSplitEnvironment() {
  TileSplitEnvironment environment;
  environment.deviceSlots = FilterEngine::totalDeviceSlots();
  environment.freeSlots = FilterEngine::freeDeviceSlots();
  environment.gpuOnly = currentGPUSettings.useOnlyGPU != 0;
  environment.processorWorkers = FilterEngine::processorWorkerCount();
  return environment;
}

bool TileSplitTuner::update(int64_t period, uint8_t force) {
  return update(period, force, currentTileSplitEnvironment());
}

bool TileSplitTuner::update(int64_t period, uint8_t force, const TileSplitEnvironment& environment) {
  int64_t c = environment.deviceSlots;
  int64_t d = c > 0 && environment.gpuOnly ? c : environment.processorWorkers;
  currentChoice = 0;
  if (c != deviceSlots || d != workers || force) {
    cursor = 0;
    bestIndex = kTileSplitCandidateCount - 1;
    deviceSlots = c;
    workers = d;
  }
  // With any slot busy, the choice stays at index 0 and the cursor holds its place.
  if (c > 0 && environment.freeSlots == c) {
    int64_t i = cursor;
    if (i == 0) {
      bestTime = INT64_MAX;
      repeats = 2;
    }
    if (i >= kTileSplitCandidateCount) {
      currentChoice = bestIndex;
    } else {
      // Enough tiles for every slot, and one more when processor workers take part too.
      int64_t needed = c < d ? c + 1 : c;
      while (i < kTileSplitCandidateCount && tileSplitCandidates[i] < needed) ++i;
      if (i < kTileSplitCandidateCount) {
        currentChoice = i;
        // Stepping back cancels the advance below. With 2 slots and 8 workers, needed is 3, so
        // index 2 runs three frames, then indices 3 and 4 one each.
        if (repeats > 0) {
          --repeats;
          --i;
        }
      } else {
        currentChoice = bestIndex;
      }
    }
    cursor = i + 1 < period ? i + 1 : 0;
  }
  bool changed = currentChoice != previousChoice;
  previousChoice = currentChoice;
  return changed;
}

void TileSplitTuner::recordPassTime(int64_t elapsedMicroseconds) {
  if (elapsedMicroseconds < bestTime) {
    bestTime = elapsedMicroseconds;
    bestIndex = currentChoice;
  }
}
