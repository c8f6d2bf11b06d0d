/*
 * Keeps a registry of live states, so that an address read back from a block is compared with it
 * before anything is dereferenced. A user pins the state it finds under the registry's lock, then
 * waits for the state's own lock with the registry's lock free. When a block lets a state go, the
 * state leaves the registry and is freed by whichever side finds no pin left. Beside this runs a
 * short list of recently used states; one pushed off its end gives its buffers back if it is idle.
 */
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

// States let go by their blocks while users still held them.
std::vector<SequenceRuntimeState*>& droppedStates() {
  static std::vector<SequenceRuntimeState*>* list = new std::vector<SequenceRuntimeState*>();
  return *list;
}

// Clears both lists, since a state that was let go while pinned stands in droppedStates and no
// longer in liveStates.
void unregisterLive(const SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  auto& list = liveStates();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const LiveState& e) { return e.state == state; }),
             list.end());
  auto& dropped = droppedStates();
  dropped.erase(std::remove(dropped.begin(), dropped.end(), state), dropped.end());
}

// Lets one pin go; the last pin of a state its block let go frees it.
void releasePin(SequenceRuntimeState* state) {
  bool last = false;
  {
    CriticalSectionLock guard(*recentStatesLock);
    // The count and the flag are read under the lock detachRuntimeState uses to set the flag and
    // read the count, so just one side frees the state.
    last = --state->pins == 0 && state->dropped.load();
  }
  // Deleted after the guard has ended, because the destructor takes recentStatesLock itself.
  if (last) delete state;
}

// Frees an idle state's buffers; a busy one keeps them.
void releaseIfIdle(SequenceRuntimeState* state) {
  // Callers hold recentStatesLock, while a thread inside this state's lock may be asking for that
  // one (enterAttached does, through pin), so waiting here could deadlock.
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
  // Comes last, so that no lookup can find a state whose engine and images are not made yet.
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
  // The engine was handed pointers to the settings and the profile, so it goes before them.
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
  // Only addresses are compared, so a stale pointer is never read. The owner check turns down a
  // pointer word that sits in another block than the one the state was made for.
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

PinnedRuntimeState::PinnedRuntimeState(const SequenceData* block) : block_(block) { pin(block); }

// The lookup and the count happen under one hold of the lock, so the state cannot be freed between
// them. A null block, a zero word or a word naming no live state of this block leaves state_ null.
void PinnedRuntimeState::pin(const SequenceData* block) {
  state_ = nullptr;
  if (!block || block->statePointer == 0) return;
  auto* named = reinterpret_cast<SequenceRuntimeState*>(static_cast<uintptr_t>(block->statePointer));
  CriticalSectionLock guard(*recentStatesLock);
  if (!listedLive(named, block)) return;
  ++named->pins;
  state_ = named;
}

void PinnedRuntimeState::unpin() {
  if (!state_) return;
  releasePin(state_);
  state_ = nullptr;
}

PinnedRuntimeState::~PinnedRuntimeState() {
  // The lock is left before the pin goes, because unpin may delete the state and the lock with it.
  if (entered_) state_->lock.leave();
  unpin();
}

SequenceRuntimeState* PinnedRuntimeState::enterAttached() {
  if (entered_) return state_;
  // The flag is read only once inside the lock, as the block may let the state go during the wait.
  // Say A is pinned and the block replaces it with B: this pass finds A dropped, pins B and leaves
  // A, and the next pass locks B.
  while (state_) {
    state_->lock.enter();
    if (!state_->dropped.load()) {
      entered_ = true;
      return state_;
    }
    // Let go while this waited. Under the old state's lock, a set-down of
    // the block (markBlockGone) waits, so the block can still be read here.
    SequenceRuntimeState* old = state_;
    if (old->blockGone.load()) {
      old->lock.leave();
      unpin();
      return nullptr;
    }
    // pin overwrites state_ without releasing anything, so old still carries the earlier pin,
    // which is released after its lock is left.
    pin(block_);
    old->lock.leave();
    releasePin(old);
  }
  return nullptr;
}

// Pins the block's dropped states under recentStatesLock, then waits for each one's lock with that
// lock free. The pins keep the states alive during the wait, and the last user may leave
// meanwhile, in which case releasePin frees the state here.
void markBlockGone(const SequenceData* block) {
  std::vector<SequenceRuntimeState*> held;
  {
    CriticalSectionLock guard(*recentStatesLock);
    for (SequenceRuntimeState* s : droppedStates())
      if (s->owner == block) {
        ++s->pins;
        held.push_back(s);
      }
  }
  for (SequenceRuntimeState* s : held) {
    {
      CriticalSectionLock hold(s->lock);
      s->blockGone.store(true);
    }
    releasePin(s);
  }
}

bool detachRuntimeState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  state->dropped.store(true);
  auto& list = liveStates();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const LiveState& e) { return e.state == state; }),
             list.end());
  for (SequenceRuntimeState*& s : recentStates)
    if (s == state) s = nullptr;
  // Off the registry, the state can gain no pin from a block's pointer word, so with a count of
  // zero it has no user left.
  if (state->pins == 0) return true;
  droppedStates().push_back(state);  // until its last user frees it
  return false;
}

int64_t runtimeStatePins(const SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  return state->pins;
}

void touchRecentState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  SequenceRuntimeState* dropped = recentStates[kRecentStateCount - 1];
  // Runs from the end down so that each entry is copied before it is overwritten. Earlier entries
  // of the same state are not removed, so a state can be listed several times.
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
  // Busy states leave the list too, though they kept their buffers.
  for (SequenceRuntimeState*& s : recentStates) s = nullptr;
}

// Needed before a state is freed without detachRuntimeState: the destructor leaves recentStates
// alone, and releaseIfIdle would later follow the stale pointer.
void forgetRecentState(SequenceRuntimeState* state) {
  CriticalSectionLock guard(*recentStatesLock);
  for (SequenceRuntimeState*& s : recentStates)
    if (s == state) s = nullptr;
}

// out needs room for kRecentStateCount pointers; empty slots come out null.
void recentStatesSnapshot(SequenceRuntimeState** out) {
  CriticalSectionLock guard(*recentStatesLock);
  std::copy(recentStates, recentStates + kRecentStateCount, out);
}
