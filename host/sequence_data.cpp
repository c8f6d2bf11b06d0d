#include "host/sequence_data.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/profiles/noise_profile.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/hash.h"
#include "host/application_shell.h"
#include "host/sequence_runtime_state.h"
#include "platform/hostapi/effect_types.h"
#include "ui/dialogs/vorn_video_options.h"

static_assert(sizeof(SequenceRuntimeState*) <= sizeof(uint64_t));

namespace {

// The block of a handle when the handle holds exactly one block. A host
// without the size query cannot be checked and is trusted.
SequenceData* blockOfHandle(const InData* in, HostHandle handle) {
  if (!handle || !*handle) return nullptr;
  if (in && in->utils.get_handle_size && in->utils.get_handle_size(handle) != kSequenceDataBytes) return nullptr;
  return static_cast<SequenceData*>(*handle);
}

void setStatePointer(SequenceData& block, SequenceRuntimeState* state) {
  block.statePointer = reinterpret_cast<uintptr_t>(state);
}

// Detaches the block's live state under its lock, so that no render is
// inside while it goes, and destroys it. The drop holds a pin of its own
// while it waits for the lock, so that two drops of one block on two
// threads let the state go once: the second finds it dropped. A render
// already waiting for the lock holds a pin too: it finds the state dropped,
// and the last pin to go frees it. A pointer word naming no live state of
// this block is only cleared.
void dropState(SequenceData& block) {
  const PinnedRuntimeState pin(&block);
  SequenceRuntimeState* state = pin.get();
  if (!state) {
    setStatePointer(block, nullptr);
    return;
  }
  CriticalSectionLock hold(state->lock);
  if (state->dropped.load()) return;  // another drop came first
  detachRuntimeState(state);
  setStatePointer(block, nullptr);
}

// Set-down, or a set-up that replaces the block: its state goes, and users
// still holding a state of it learn that the block goes too.
void disposeBlockState(SequenceData& block) {
  dropState(block);
  markBlockGone(&block);
}

}  // namespace

uint32_t sequenceChecksum(const SequenceData& block) {
  return hashBytes(&block.clipSettings, sizeof block.clipSettings) + hashBytes(block.profileArea, kProfileAreaBytes);
}

int storeProfileInArea(SequenceData& block, const NoiseProfile& profile) {
  int64_t size = 0;
  int result = profile.writeToBuffer(block.profileArea, kProfileAreaBytes, &size, false);
  if (result == 3 && profile.exifBlock.length > 0) {
    // A large EXIF block is the only part that can overflow the area; the
    // clip keeps its profile without it rather than losing the profile.
    auto scratch = std::make_unique<NoiseProfile>();
    scratch->copyFrom(profile);
    scratch->exifBlock.clear();
    result = scratch->writeToBuffer(block.profileArea, kProfileAreaBytes, &size, false);
  }
  if (result != 0) {
    const std::string text = "The noise profile (" + std::to_string(size) +
                             " bytes) does not fit into the clip's sequence data; the clip keeps its previous profile.";
    logError(text.c_str(), "storeProfileInArea", __LINE__);
  }
  return result;
}

SequenceData* currentSequenceBlock(const InData* in, const OutData* out) {
  if (!in || !in->sequence_data) return nullptr;
  HostHandle handle = out && out->sequence_data ? out->sequence_data : in->sequence_data;
  return blockOfHandle(in, handle);
}

SequenceRuntimeState* runtimeStateOf(const SequenceData* block) {
  if (!block || block->statePointer == 0) return nullptr;
  auto* state = reinterpret_cast<SequenceRuntimeState*>(static_cast<uintptr_t>(block->statePointer));
  return isLiveRuntimeState(state, block) ? state : nullptr;
}

int32_t sequenceSetup(InData* in, OutData* out) {
  if (!in || !out) return errInternalStructDamaged;
  if (out->sequence_data) {
    // A block replaced here must not leave its state behind.
    if (SequenceData* old = blockOfHandle(in, out->sequence_data)) disposeBlockState(*old);
    if (in->utils.dispose_handle) in->utils.dispose_handle(out->sequence_data);
    out->sequence_data = nullptr;
  }
  HostHandle handle = in->utils.new_handle ? in->utils.new_handle(kSequenceDataBytes) : nullptr;
  if (!handle || !*handle) {
    if (handle && in->utils.dispose_handle) in->utils.dispose_handle(handle);
    return errInternalStructDamaged;
  }
  out->sequence_data = handle;
  auto* block = static_cast<SequenceData*>(*handle);
  block->clipSettings = defaultFilterSettings;
  auto* state = new SequenceRuntimeState(block);
  setStatePointer(*block, state);
  std::memset(block->profileArea, 0, sizeof block->profileArea);
  block->checksum = 0;
  std::memset(block->reserved1, 0, sizeof block->reserved1);

  if (globalOptions && globalOptions->DefProfileMethod == 3 && !globalOptions->DefaultNoiseProfile.isEmpty()) {
    const std::string path = toLocal8BitStdString(globalOptions->DefaultNoiseProfile);
    bool rebuildNeeded = false;
    state->profile->loadFromFile(path.c_str(), &rebuildNeeded);
    storeProfileInArea(*block, *state->profile);
  }
  return errNone;
}

int32_t sequenceResetup(InData* in, OutData* out) {
  if (!in || !in->sequence_data) {
    sequenceSetup(in, out);
    return errNone;
  }
  SequenceData* block = currentSequenceBlock(in, out);
  if (!block) {
    // Not one of our blocks (another size): the clip starts afresh.
    sequenceSetup(in, out);
    return errNone;
  }
  if (runtimeStateOf(block)) return errNone;
  // Zero, or a word that names no live state of this block (a block stored
  // or copied without flattening): a new state from the stored bytes.
  auto* state = new SequenceRuntimeState(block);
  setStatePointer(*block, state);
  bool rebuildNeeded = false;
  state->profile->readFromBuffer(block->profileArea, kProfileAreaBytes, &rebuildNeeded);
  return errNone;
}

int32_t sequenceFlatten(InData* in, OutData* out) {
  if (!in || !in->sequence_data) return errInternalStructDamaged;
  SequenceData* block = currentSequenceBlock(in, out);
  if (!block) return errInternalStructDamaged;
  dropState(*block);
  return errNone;
}

int32_t sequenceSetdown(InData* in, OutData* out) {
  if (in && in->sequence_data) {
    if (SequenceData* block = blockOfHandle(in, in->sequence_data)) disposeBlockState(*block);
    if (in->utils.dispose_handle) in->utils.dispose_handle(in->sequence_data);
  }
  if (out) out->sequence_data = nullptr;
  return errNone;
}
