#include "host/render.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/filter/engine/filter_engine.h"
#include "engine/profiles/noise_profile.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/error_log.h"
#include "engine/runtime/image.h"
#include "host/entry_point.h"
#include "host/host_frames.h"
#include "host/render_ring.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "platform/hostapi/host_api.h"

namespace {


int64_t frameIndexOf(int64_t time, int64_t step) { return step != 0 ? time / step : 0; }

bool processingWanted(const SequenceRuntimeState& state) {
  return state.profile->ready == 1 && !pluginGlobalDisable.load(std::memory_order_relaxed);
}

// Grows target to the union with source; an empty source changes nothing.
void mergeRect(HostRect& target, const HostRect& source) {
  if (hostRectEmpty(target)) {
    target = source;
  } else if (!hostRectEmpty(source)) {
    target.left = std::min(target.left, source.left);
    target.top = std::min(target.top, source.top);
    target.right = std::max(target.right, source.right);
    target.bottom = std::max(target.bottom, source.bottom);
  }
}

// Only the current frame's alpha is ever read (the engine's output copies it,
// the unfiltered output is the current frame): the other slots are converted
// without one. Outside tests that ask every buffer to be its own.
bool keepsEveryAlpha() { return engineTestHooks.noBufferSharing; }

// A neighbour or look-ahead frame through the smart-render pixel checkout,
// converted at the current frame's size and sample type. False when the host
// has no such frame (nothing is converted then).
bool checkoutNeighbour(InData* in, const SmartRenderCallbacks* cb, int32_t id, const Image& current,
                       int32_t gamma, Image* slot) {
  EffectWorld* world = nullptr;
  if (cb->checkout_layer_pixels(in->effect_ref, id, &world) != 0) return false;
  if (!world) return false;  // nothing was checked out
  try {
    hostWorldToImage(world->data, world->width, world->height, current.width, current.height, world->rowbytes,
                     current.sampleType, gamma, in->field, slot, keepsEveryAlpha());
  } catch (...) {
    cb->checkin_layer_pixels(in->effect_ref, id);
    throw;
  }
  cb->checkin_layer_pixels(in->effect_ref, id);
  return true;
}

// After the rotation: the alpha plane a slot kept from an earlier render
// moves on to the new current frame, which converts its own alpha into it;
// the others are freed.
void passAlphaToCurrent(Image** ring, int64_t r) {
  if (r < 1 || keepsEveryAlpha()) return;
  Image& current = *ring[r];
  for (int64_t k = 0; k <= 2 * r + 1; ++k) {
    if (k == r || !ring[k]->alpha) continue;
    if (!ring[k]->moveAlphaTo(current)) ring[k]->dropAlpha();
  }
}

// Out of memory with nobody to make more available ends a render with the
// host's out-of-memory error (the entry function answers the exception),
// from whichever thread it came, and leaves nothing half-made: a started
// job is joined before the render leaves (it reads the ring), and the
// ring's slots, some perhaps half converted, are all fetched again by the
// next render.
class RenderFailureGuard {
 public:
  RenderFailureGuard(SequenceRuntimeState& state, int ring)
      : state_(state), ring_(ring), exceptions_(std::uncaught_exceptions()) {}
  ~RenderFailureGuard() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    if (started_) state_.engine->finishFilterVideo();
    forgetRender(state_, ring_);
  }
  RenderFailureGuard(const RenderFailureGuard&) = delete;
  RenderFailureGuard& operator=(const RenderFailureGuard&) = delete;

  void jobStarted() { started_ = true; }
  // The job's result (false when none was started); throws OutOfMemoryError
  // when a thread of the job ran out of memory.
  bool finishJob() {
    if (!started_) return false;
    started_ = false;
    const bool filtered = state_.engine->finishFilterVideo() != 0;
    if (state_.engine->outOfMemory.load()) throw OutOfMemoryError();
    return filtered;
  }

 private:
  SequenceRuntimeState& state_;
  int ring_;
  int exceptions_;
  bool started_ = false;
};

// A world without pixels or an image whose buffers could not be had is an
// error for the host; too small row bytes are not looked at (the output keeps
// what it held).
int32_t writeToWorld(const Image& image, EffectWorld& world, bool writeAlpha) {
  const int64_t written = imageToHostWorld(image, 0, 0, image.width, image.height, world.data, world.width,
                                           world.height, world.rowbytes, writeAlpha);
  if (written != kHostWorldNotWritten) return errNone;
  return image.hasBuffers ? errBadCallbackParam : errOutOfMemory;
}

}  // namespace

int32_t smartPreRender(InData* in, OutData* out, PreRenderExtra* extra) {
  SequenceData* block = currentSequenceBlock(in, out);
  PinnedRuntimeState pin(block);
  SequenceRuntimeState* state = pin.get();
  if (!state) return errInternalStructDamaged;
  if (!extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return errBadCallbackParam;
  // Flattened or set down while this call waited: as if it had come after
  // (with the block's new state when it was set up again).
  state = pin.enterAttached();
  if (!state) return errInternalStructDamaged;
  refreshStateSettings(*state, *block);
  const int64_t r = renderRadius(*state->settings);
  const RenderRequest request = extra->input->output_request;
  const int64_t step = in->time_step;
  // The window and the look-ahead frame; without a window just the frame.
  const int64_t count = r > 0 ? 2 * r + 2 : 1;
  int32_t result = errNone;
  CheckoutResult current{};
  for (int64_t i = 0; i < count; ++i) {
    int64_t time = in->current_time + (i - r) * step;
    if (time >= in->total_time) time = int64_t(in->total_time) - 1;
    if (time < 0) time = 0;
    CheckoutResult checkout{};
    result = extra->cb->checkout_layer(in->effect_ref, 0, static_cast<int32_t>(i), &request,
                                       static_cast<int32_t>(time), in->time_step, in->time_scale, &checkout);
    if (i == r) current = checkout;
  }
  state->inputOpaque = current.solid;
  mergeRect(extra->output->result_rect, current.result_rect);
  mergeRect(extra->output->max_result_rect, current.max_result_rect);
  if (hostVersionAtLeast(in->version, 13, 9) && extra->cb->GuidMixIn) {
    const uint32_t checksum = block->checksum;
    const uint8_t key[6] = {uint8_t(checksum), uint8_t(checksum >> 8), uint8_t(checksum >> 16),
                            uint8_t(checksum >> 24), 4, uint8_t(pluginGlobalDisable.load() ? 1 : 0)};
    extra->cb->GuidMixIn(in->effect_ref, sizeof key, key);
  }
  return result;
}

int32_t smartRender(InData* in, OutData* out, SmartRenderExtra* extra) {
  PinnedRuntimeState pin(currentSequenceBlock(in, out));
  SequenceRuntimeState* state = pin.get();
  if (!state) return errInternalStructDamaged;
  if (!extra || !extra->cb || !extra->cb->checkout_layer_pixels || !extra->cb->checkin_layer_pixels ||
      !extra->cb->checkout_output)
    return errBadCallbackParam;
  const SmartRenderCallbacks* cb = extra->cb;
  state = pin.enterAttached();
  if (!state) return errInternalStructDamaged;
  // The out-of-memory alerts of this render, written once when it ends.
  // Opened inside the render lock: a render waiting for it would hold the
  // alerts of the one inside back.
  const RepeatedAlertGathering alerts;
  const int64_t r = renderRadius(*state->settings);
  const int32_t gamma = renderGammaValue(*state);
  const int32_t currentId = static_cast<int32_t>(r);

  EffectWorld* input = nullptr;
  int32_t err = cb->checkout_layer_pixels(in->effect_ref, currentId, &input);
  if (err != 0) return err;
  if (!input) return errNone;
  EffectWorld* output = nullptr;
  err = cb->checkout_output(in->effect_ref, &output);
  if (err != 0 || !output) {
    cb->checkin_layer_pixels(in->effect_ref, currentId);
    return err;
  }
  if (!state->inputOpaque) {
    err = in->utils.copy ? in->utils.copy(in->effect_ref, input, output, nullptr, nullptr) : errBadCallbackParam;
    if (err != 0) {
      cb->checkin_layer_pixels(in->effect_ref, currentId);
      return err;
    }
  }
  touchRecentState(state);

  const int ringIndex = ringIndexForField(in->field);
  Image** ring = state->frameRing[ringIndex];
  const int64_t step = in->time_step;
  RenderFailureGuard guard(*state, ringIndex);
  const bool consecutive = recordRender(*state, ringIndex, in->current_time, step, r);
  rotateRing(ring, r);
  passAlphaToCurrent(ring, r);

  Image& current = *ring[r];
  const uint32_t previousSignature = current.signature;
  int32_t sampleType = 0;
  err = hostPixelType(in, out, input, &sampleType);
  if (err != 0) {
    cb->checkin_layer_pixels(in->effect_ref, currentId);
    return err;
  }
  try {
    hostWorldToImage(input->data, input->width, input->height, 0, 0, input->rowbytes, sampleType, gamma, in->field,
                     &current);
  } catch (...) {
    cb->checkin_layer_pixels(in->effect_ref, currentId);
    throw;
  }
  cb->checkin_layer_pixels(in->effect_ref, currentId);

  // A changed current frame means the host's frames changed since the
  // neighbours were fetched: all of them are fetched again.
  const bool fetchAll = !consecutive || current.signature != previousSignature;
  for (int64_t k = 0; k <= 2 * r; ++k) {
    if (k == r || (!fetchAll && slotUsable(*ring[k], current))) continue;
    if (!checkoutNeighbour(in, cb, static_cast<int32_t>(k), current, gamma, ring[k]))
      ring[k]->allocateLikeZeroed(current);
  }

  if (processingWanted(*state)) {
    // Slot 0 is rotated out before it is read again.
    state->engine->leavingFrameSpent = 1;
    state->engine->startFilterVideo(ring, state->outputImage, frameIndexOf(in->current_time, step));
    guard.jobStarted();
  }
  if (r >= 1) {
    Image* lookAhead = ring[2 * r + 1];
    // When the host has none, the slot keeps the stale mark of the rotation.
    if (checkoutNeighbour(in, cb, static_cast<int32_t>(2 * r + 1), current, gamma, lookAhead))
      state->engine->offerLookAheadFrame(lookAhead);
  }
  const bool filtered = guard.finishJob();
  return writeToWorld(filtered ? *state->outputImage : current, *output, state->inputOpaque != 0);
}

int32_t renderFrame(InData* in, OutData* out, ParamDef* params[], EffectWorld* output) {
  SequenceData* block = currentSequenceBlock(in, out);
  PinnedRuntimeState pin(block);
  SequenceRuntimeState* state = pin.get();
  if (!state) return errInternalStructDamaged;
  if (!params || !params[0] || !output) return errBadCallbackParam;
  EffectWorld* input = &params[0]->u.layer.world;
  if (input->rowbytes == 0 || input->width == 0 || input->height == 0) return errNone;
  int32_t sampleType = 0;
  int32_t err = hostPixelType(in, out, input, &sampleType);
  if (err != 0) return err;

  state = pin.enterAttached();
  if (!state) return errInternalStructDamaged;
  const RepeatedAlertGathering alerts;  // as in smartRender: inside the render lock
  refreshStateSettings(*state, *block);
  const int ringIndex = ringIndexForField(in->field);
  Image** ring = state->frameRing[ringIndex];
  const int64_t r = renderRadius(*state->settings);
  const int64_t step = in->field != 0 ? 2 * int64_t(in->time_step) : int64_t(in->time_step);
  const int32_t gamma = renderGammaValue(*state);
  const int64_t now = in->current_time;
  RenderFailureGuard guard(*state, ringIndex);
  const bool consecutive = recordRender(*state, ringIndex, now, step, r);
  rotateRing(ring, r);
  passAlphaToCurrent(ring, r);

  Image& current = *ring[r];
  const uint32_t previousSignature = current.signature;
  if (in->utils.copy) in->utils.copy(in->effect_ref, input, output, nullptr, nullptr);
  hostWorldToImage(input->data, input->width, input->height, 0, 0, input->rowbytes, sampleType, gamma, in->field,
                   &current);
  touchRecentState(state);

  if (r >= 1) {
    const bool reuse = consecutive && current.signature == previousSignature;
    for (int64_t k = 0; k <= 2 * r; ++k) {
      if (k == r || (reuse && slotUsable(*ring[k], current))) continue;
      err = fetchParamFrame(in, out, now + (k - r) * step, gamma, ring[k], keepsEveryAlpha());
      if (err != 0) {
        // Slots from k on may still hold frames of another time.
        forgetRender(*state, ringIndex);
        return err;
      }
    }
  }

  if (processingWanted(*state)) {
    state->engine->leavingFrameSpent = 1;
    state->engine->startFilterVideo(ring, state->outputImage, frameIndexOf(now, step));
    guard.jobStarted();
  }
  int32_t kept = errNone;
  if (r >= 1) {
    Image* lookAhead = ring[2 * r + 1];
    err = fetchParamFrame(in, out, now + (r + 1) * step, gamma, lookAhead, keepsEveryAlpha());
    if (err == 0) {
      state->engine->offerLookAheadFrame(lookAhead);
    } else {
      lookAhead->freeBuffers();
      kept = err;
    }
  }
  if (guard.finishJob()) {
    const int32_t written = writeToWorld(*state->outputImage, *output, false);
    if (written != errNone) return written;
  }
  return kept;
}
