#pragma once
// Tuning of a tile grid's start split count. While frames are filtered for
// the host, the tuner tries the candidate split counts in turn (the pass
// runner times each pass and reports it), then keeps the fastest until the
// next cycle. It tunes only when graphics-processor slots exist.
#include <cstdint>

inline constexpr int64_t kTileSplitCandidateCount = 5;
// Split counts by candidate index.
inline constexpr int64_t tileSplitCandidates[kTileSplitCandidateCount] = {1, 2, 3, 4, 6};
// Period of the per-frame filter passes.
inline constexpr int64_t kTileSplitTuningPeriod = 100;

// What the tuner reads of the machine at each update.
struct TileSplitEnvironment {
  int64_t deviceSlots = 0;       // enabled devices x configured workers per device
  int64_t freeSlots = 0;         // free slots at the default per-device limit
  bool gpuOnly = false;          // the graphics-processor-only preference
  int64_t processorWorkers = 1;  // the processor worker count
};

// The environment of this process as the engine's passes see it (no slots
// without a device layer; the engine's test hooks apply).
TileSplitEnvironment currentTileSplitEnvironment();

class TileSplitTuner {
 public:
  // Chooses the candidate for this frame from the current environment; true
  // when it differs from the previous frame's (the grid must be laid out
  // again). force is 1 when the frame geometry changed.
  bool update(int64_t period, uint8_t force);
  // The same for a given environment.
  bool update(int64_t period, uint8_t force, const TileSplitEnvironment& environment);
  // After the pass: keeps the pass time as the best of the cycle when lower.
  void recordPassTime(int64_t elapsedMicroseconds);
  // Split count of the current choice.
  int64_t splitCount() const { return tileSplitCandidates[currentChoice]; }

  int64_t cursor = 0;          // position in the tuning cycle
  int64_t repeats = 2;         // further frames of the first tried candidate
  int64_t previousChoice = -1;
  int64_t currentChoice = 0;
  int64_t bestIndex = 0;       // fastest candidate of this cycle
  int64_t bestTime = INT64_MAX;  // its pass time, microseconds
  int64_t deviceSlots = 0;     // slot count seen at the last update
  int64_t workers = 0;         // worker count seen at the last update
};
