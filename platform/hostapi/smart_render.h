#pragma once
// Extra blocks and callbacks of the smart pre-render (cmdSmartPreRender) and
// the smart render (cmdSmartRender).
#include "platform/hostapi/effect_types.h"

extern "C" {

// What the host asks of the effect's output, and what the effect asks of a
// layer in turn.
struct RenderRequest {
  HostRect rect;
  int32_t field;
  uint32_t channel_mask;
  uint8_t preserve_rgb_of_zero_alpha;
  uint8_t unused[3];
  int32_t reserved[4];
};

// What the host will deliver for a layer checkout.
struct CheckoutResult {
  HostRect result_rect;
  HostRect max_result_rect;
  uint8_t solid;  // every pixel of the checked-out frame is opaque
  uint8_t reserved[3];
};

struct PreRenderInput {
  RenderRequest output_request;
  int16_t bitdepth;  // bits per channel of the output world
  int16_t reserved;
};

struct PreRenderOutput {
  HostRect result_rect;
  HostRect max_result_rect;
  uint8_t solid;
  uint8_t reserved[3];
  int32_t flags;
  void* pre_render_data;  // handed to the smart render; the effect owns it
};

struct PreRenderCallbacks {
  // Checks out the layer parameter at index for a time; checkout_id names the
  // checkout in the smart render that follows.
  int32_t (*checkout_layer)(EffectRef effect_ref, int32_t index, int32_t checkout_id,
                            const RenderRequest* request, int32_t time, int32_t time_step,
                            uint32_t time_scale, CheckoutResult* result);
  // Mixes bytes into the host's render cache key. Null when the host offers none.
  int32_t (*GuidMixIn)(EffectRef effect_ref, uint32_t size, const void* bytes);
};

struct PreRenderExtra {
  PreRenderInput* input;
  PreRenderOutput* output;
  const PreRenderCallbacks* cb;
};

struct SmartRenderInput {
  int16_t bitdepth;
  int16_t reserved;
  void* pre_render_data;
};

struct SmartRenderCallbacks {
  // The pixels of an earlier checkout; *pixels is null when the host has none.
  int32_t (*checkout_layer_pixels)(EffectRef effect_ref, int32_t checkout_id,
                                   EffectWorld** pixels);
  int32_t (*checkin_layer_pixels)(EffectRef effect_ref, int32_t checkout_id);
  // The output world; *output is null when the host has none.
  int32_t (*checkout_output)(EffectRef effect_ref, EffectWorld** output);
};

struct SmartRenderExtra {
  SmartRenderInput* input;
  const SmartRenderCallbacks* cb;
};

}  // extern "C"

// A rectangle is empty when left is not less than right or top not less than bottom.
constexpr bool hostRectEmpty(const HostRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}
