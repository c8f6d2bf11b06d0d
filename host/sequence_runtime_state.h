#pragma once
// The in-memory state behind one clip's sequence data: its engine, profile,
// settings, two rings of converted frames (ring 0 frames and upper fields,
// ring 1 lower fields) and the output image, all under one recursive lock.
// The list of the eight most recently rendered states lets idle states give
// their frame buffers back.
#include <atomic>
#include <cstdint>

#include "engine/profiles/filter_settings.h"
#include "engine/runtime/critical_section.h"

class FilterEngine;
class Image;
struct NoiseProfile;
struct SequenceData;

inline constexpr int kRingSlots = 12;        // 2r + 2 with r at most 5
inline constexpr int kMaxTemporalRadius = 5;
inline constexpr int kRecentStateCount = 8;

class SequenceRuntimeState {
 public:
  // owner: the block this state belongs to (checked when a block's pointer
  // word is read back); may be null for a state used on its own.
  explicit SequenceRuntimeState(const SequenceData* owner = nullptr);
  ~SequenceRuntimeState();
  SequenceRuntimeState(const SequenceRuntimeState&) = delete;
  SequenceRuntimeState& operator=(const SequenceRuntimeState&) = delete;

  // Frees the pixel buffers of the rings and the output and the engine's
  // working buffers. The caller holds the lock.
  void releaseBuffers();

  FilterEngine* engine = nullptr;
  NoiseProfile* profile = nullptr;
  FilterSettings* settings = nullptr;
  int64_t lastTime[2] = {-1, -1};
  int64_t lastRadius[2] = {-1, -1};
  Image* frameRing[2][kRingSlots] = {};
  Image* outputImage = nullptr;
  uint8_t inputOpaque = 0;
  // The stored settings record whose damage was last logged (its full
  // hash), so that each damaged record is logged once, not at every render.
  bool damagedSettingsLogged = false;
  uint32_t damagedSettingsHash = 0;
  VICommonCriticalSection lock;
  const SequenceData* owner = nullptr;
  // Set when the block lets the state go (flatten, set-down). Users holding
  // a pin see it after taking the lock and leave the state alone.
  std::atomic<bool> dropped{false};
  // Set, under the lock, when the block itself is disposed of (set-down, or
  // a set-up that replaces it): nothing may be read from or written into
  // the block any more. A block that was only flattened is still the clip's.
  std::atomic<bool> blockGone{false};
  int64_t pins = 0;  // users that may still take the lock; under the list's lock
};

// A use of a block's live state by a render or the editor: while the pin is
// held the state is not freed, even when the block lets it go meanwhile.
// After taking the state's lock the user checks stillAttached() and, when it
// is false, leaves the state and the block alone.
class PinnedRuntimeState {
 public:
  explicit PinnedRuntimeState(const SequenceData* block);
  // Leaves the lock when enterAttached took it, then lets the pin go.
  ~PinnedRuntimeState();
  PinnedRuntimeState(const PinnedRuntimeState&) = delete;
  PinnedRuntimeState& operator=(const PinnedRuntimeState&) = delete;

  SequenceRuntimeState* get() const { return state_; }
  bool stillAttached() const { return state_ && !state_->dropped.load(); }

  // Takes the pinned state's lock (held until the pin ends) and returns the
  // state. A state the block let go while this waited is left for the one
  // the block has now (set up again meanwhile), pinned and locked in its
  // place; null, with no lock held, when the block has none or is gone.
  SequenceRuntimeState* enterAttached();

 private:
  void pin(const SequenceData* block);
  void unpin();

  const SequenceData* block_ = nullptr;
  SequenceRuntimeState* state_ = nullptr;
  bool entered_ = false;
};

// Lets a block's state go: it no longer counts as live and leaves the recent
// list. True when nobody holds a pin on it, so the caller frees it; else the
// last pinned user frees it. The caller holds the state's lock, so that no
// render is inside.
bool detachRuntimeState(SequenceRuntimeState* state);
// The block is about to be disposed of: every state let go from it that a
// user still holds learns it (blockGone), after the users inside its lock
// have left it. The caller holds no state's lock but its own.
void markBlockGone(const SequenceData* block);
// Pins held on a state (for tests).
int64_t runtimeStatePins(const SequenceRuntimeState* state);

// True when state is a live run-time state (constructed and not yet
// destroyed) belonging to owner.
bool isLiveRuntimeState(const SequenceRuntimeState* state, const SequenceData* owner);

// Moves the state to the front of the recent list; a state that falls off
// the list gives its buffers back unless it is busy.
void touchRecentState(SequenceRuntimeState* state);
// Frees the buffers of every idle listed state and empties the list.
void releaseRecentStates();
// Removes every entry of the state from the list.
void forgetRecentState(SequenceRuntimeState* state);
// The list's entries, most recent first (for tests).
void recentStatesSnapshot(SequenceRuntimeState** out);
