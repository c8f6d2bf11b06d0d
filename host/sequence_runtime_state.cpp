#include "host/sequence_runtime_state.h"

#include <algorithm>
#include <vector>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/image.h"
#include "engine/runtime/vi_static.h"
#include "host/sequence_data.h"

namespace {

// Guards the recent list and the registry of live states. Under it another
// state's lock is only ever tried, never waited for.
VIStatic<VICommonCriticalSection> recentStatesLock{1000, 0x5E0C57A7ull};

SequenceRuntimeState* recentStates[kRecentStateCount] = {};

struct LiveState {
  const SequenceRuntimeState* state;
  const SequenceData* owner;
};
// Every constructed state until its destructor runs; a block's pointer word
// is trusted only when it names one of these with the same owner.
std::vector<LiveState>& liveStates() {
  static std::vector<LiveState>* list = new std::vector<LiveState>();  // outlives exit-time statics
  return *list;
}

void registerLive(const SequenceRuntimeState* state, const SequenceData* owner) {
  CriticalSectionLock guard(*recentStatesLock);
  liveStates().push_back({state, owner});
}

void unregisterLive(const SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  auto& list = liveStates();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const LiveState& e) { return e.state == state; }),
             list.end());
}

// Frees an idle state's buffers; a busy one keeps them.
void releaseIfIdle(SequenceRuntimeState* state) {
  if (!state->lock.tryEnter()) return;
  state->releaseBuffers();
  state->lock.leave();
}

}  // namespace

SequenceRuntimeState::SequenceRuntimeState(const SequenceData* ownerBlock) : owner(ownerBlock) {
  lock.init();
  settings = new FilterSettings;
  profile = new NoiseProfile();
  engine = new FilterEngine();
  *settings = defaultFilterSettings;
  engine->setNoiseProfile(profile);
  engine->setChannelTemplate(&builtInChannelTemplate);
  engine->setFilterSettings(settings);
  for (auto& ring : frameRing)
    for (Image*& slot : ring) slot = new Image();
  outputImage = new Image();
  registerLive(this, owner);
}

SequenceRuntimeState::~SequenceRuntimeState() {
  unregisterLive(this);
  for (auto& ring : frameRing)
    for (Image*& slot : ring) {
      delete slot;
      slot = nullptr;
    }
  delete outputImage;
  outputImage = nullptr;
  delete engine;
  engine = nullptr;
  delete settings;
  settings = nullptr;
  profile->release();
  delete profile;
  profile = nullptr;
  lock.checkReleased();
}

void SequenceRuntimeState::releaseBuffers() {
  for (auto& ring : frameRing)
    for (Image* slot : ring) slot->freeBuffers();
  outputImage->freeBuffers();
  engine->releaseBuffers();
}

namespace {

// Under recentStatesLock.
bool listedLive(const SequenceRuntimeState* state, const SequenceData* owner) {
  for (const LiveState& e : liveStates())
    if (e.state == state) return e.owner == owner;
  return false;
}

}  // namespace

bool isLiveRuntimeState(const SequenceRuntimeState* state, const SequenceData* owner) {
  if (!state) return false;
  CriticalSectionLock guard(*recentStatesLock);
  return listedLive(state, owner);
}

PinnedRuntimeState::PinnedRuntimeState(const SequenceData* block) {
  if (!block || block->statePointer == 0) return;
  auto* named = reinterpret_cast<SequenceRuntimeState*>(static_cast<uintptr_t>(block->statePointer));
  CriticalSectionLock guard(*recentStatesLock);
  if (!listedLive(named, block)) return;
  ++named->pins;
  state_ = named;
}

PinnedRuntimeState::~PinnedRuntimeState() {
  if (!state_) return;
  bool last = false;
  {
    CriticalSectionLock guard(*recentStatesLock);
    last = --state_->pins == 0 && state_->dropped.load();
  }
  if (last) delete state_;
}

bool detachRuntimeState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  state->dropped.store(true);
  auto& list = liveStates();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const LiveState& e) { return e.state == state; }),
             list.end());
  for (SequenceRuntimeState*& s : recentStates)
    if (s == state) s = nullptr;
  return state->pins == 0;
}

int64_t runtimeStatePins(const SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  return state->pins;
}

void touchRecentState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  SequenceRuntimeState* dropped = recentStates[kRecentStateCount - 1];
  for (int i = kRecentStateCount - 1; i > 0; --i) recentStates[i] = recentStates[i - 1];
  recentStates[0] = state;
  if (!dropped || dropped == state) return;
  for (SequenceRuntimeState* s : recentStates)
    if (s == dropped) return;
  releaseIfIdle(dropped);
}

void releaseRecentStates() {
  CriticalSectionLock guard(*recentStatesLock);
  for (int i = kRecentStateCount - 1; i >= 0; --i) {
    SequenceRuntimeState* s = recentStates[i];
    if (!s) continue;
    // A state listed twice is released once.
    bool seenEarlier = false;
    for (int j = kRecentStateCount - 1; j > i; --j) seenEarlier |= recentStates[j] == s;
    if (!seenEarlier) releaseIfIdle(s);
  }
  for (SequenceRuntimeState*& s : recentStates) s = nullptr;
}

void forgetRecentState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  for (SequenceRuntimeState*& s : recentStates)
    if (s == state) s = nullptr;
}

void recentStatesSnapshot(SequenceRuntimeState** out) {
  CriticalSectionLock guard(*recentStatesLock);
  std::copy(recentStates, recentStates + kRecentStateCount, out);
}
