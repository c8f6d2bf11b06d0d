/*
 * probeEntry takes a host command and passes it to a handler, whose return value becomes the
 * command's result. The handlers reach the host through callbacks in InData or through suites,
 * which they borrow with acquire and give back with release under the same name and version.
 * smartPreRender hands its frames to smartRender by checkout id alone, so the ids must agree in
 * both. The sequence block lives in the host's sequence_data; the only state kept here between
 * calls is the id in pluginId.
 */
#pragma once
// A small effect that drives the stand-in host's callbacks the way the real
// effect does, used by the host's own tests in process and, built as a
// shared library (plugin/probe_plugin.cpp), through dlopen.
//
// Global set-up registers "Probe " with the plug-in registry; parameter
// set-up adds a hidden data parameter and a button; sequence set-up makes a
// 128-byte block; the smart pre-render checks out times t-1, t, t+1 (ids 0, 1,
// 2, clamped to the clip) and mixes in 4 bytes; the smart and plain renders
// copy the current frame to the output and fetch the neighbours; the options
// command fetches the current frame through the AEGP suites and reports its
// type and size in the return message; commands 13 and 14 rename parameter 2.
#include "platform/hostapi/host_api.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace probe {

// sequenceSetup allocates this size and cmdSequenceResetup compares a block against it, so both
// must use the constant.
inline constexpr int64_t kSequenceSize = 128;
inline constexpr uint32_t kVersion = 0x10001;

// Cuts text that is too long for return_msg, and ORs its flag in so that flags a handler set
// earlier stay.
inline void message(OutData* out, const char* text) {
  std::snprintf(out->return_msg, sizeof out->return_msg, "%s", text);
  out->out_flags |= kOutFlagDisplayErrorMessage;
}

// Acquires a suite; on failure reports it and answers 516.
template <class Suite>
int32_t acquire(InData* in, OutData* out, const char* name, int32_t version, const Suite** suite) {
  *suite = nullptr;
  // Without a suite table the error goes back with no message; the message below is for a suite
  // the host refuses or answers with null.
  if (!in->basic_suite) return errBadCallbackParam;
  const void* p = nullptr;
  if (in->basic_suite->AcquireSuite(name, version, &p) != 0 || !p) {
    message(out, "Not able to acquire AEFX Suite.");
    return errBadCallbackParam;
  }
  *suite = static_cast<const Suite*>(p);
  return errNone;
}

// Call only after a successful acquire: basic_suite is used here without another check.
inline int32_t release(InData* in, OutData* out, const char* name, int32_t version) {
  if (in->basic_suite->ReleaseSuite(name, version) != 0) {
    message(out, "Not able to release AEFX Suite.");
    return errBadCallbackParam;
  }
  return errNone;
}

inline int32_t globalSetup(InData* in, OutData* out) {
  out->my_version = kVersion;
  // The flags are assigned before the acquire below, because a failed acquire ORs the error
  // message flag into out_flags and a later assignment would wipe it.
  out->out_flags = kOutFlagDeepColorAware | kOutFlagSequenceDataNeedsFlattening;
  out->out_flags2 = kOutFlag2SupportsSmartRender | kOutFlag2FloatColorAware;
  const AegpUtilitySuite7* utility = nullptr;
  if (int32_t e = acquire(in, out, kAegpUtilitySuite, kAegpUtilitySuiteVersion7, &utility)) return e;
  AegpPluginId id = 0;
  const int32_t r = utility->RegisterWithAEGP(nullptr, "Probe ", &id);
  const int32_t e = release(in, out, kAegpUtilitySuite, kAegpUtilitySuiteVersion7);
  // The suite is given back even when registration failed, and the registration error wins over a
  // release error.
  return r ? r : e;
}

inline int32_t paramsSetup(InData* in, OutData* out) {
  ParamDef def{};
  def.param_type = ptArbitraryData;
  in->utils.copy_string(".", def.name, kParamNameLength);
  def.uu.id = 1;
  def.ui_flags = kParamUiFlagNoEcwUi | kParamUiFlagInvisible;
  if (int32_t e = in->inter.add_param(in->effect_ref, -1, &def)) return e;
  // Starts from a blank definition so that the hidden parameter's type and UI flags do not carry
  // over to the button.
  def = ParamDef{};
  def.param_type = ptButton;
  in->utils.copy_string("Go", def.name, kParamNameLength);
  def.uu.id = 2;
  def.flags = kParamFlagSupervise;
  def.u.button.namesptr = " Press ";
  if (int32_t e = in->inter.add_param(in->effect_ref, -1, &def)) return e;
  // Counts the input layer at index 0 besides the two added here, which puts the button at index
  // 2, where updateUi looks for it.
  out->num_params = 3;
  return errNone;
}

// Gives back a block already in out before making the new one. When allocation fails,
// sequence_data is left null, not pointing at the disposed block.
inline int32_t sequenceSetup(InData* in, OutData* out) {
  if (out->sequence_data) in->utils.dispose_handle(out->sequence_data);
  out->sequence_data = in->utils.new_handle(kSequenceSize);
  if (!out->sequence_data) return errInternalStructDamaged;
  std::memset(*out->sequence_data, 'P', size_t(kSequenceSize));
  return errNone;
}

// Writes the world's pixel format to format and accepts just the three ARGB layouts below. The
// suite is released before any result is looked at, so a failed query does not keep it; the
// query's error comes first, then the release's.
inline int32_t worldFormat(InData* in, OutData* out, const EffectWorld* world, uint32_t* format) {
  const WorldSuite2* suite = nullptr;
  if (int32_t e = acquire(in, out, kWorldSuite, kWorldSuiteVersion2, &suite)) return e;
  const int32_t r = suite->GetPixelFormat(world, format);
  const int32_t e = release(in, out, kWorldSuite, kWorldSuiteVersion2);
  if (r) return r;
  if (e) return e;
  if (*format != kPixelFormatArgb32 && *format != kPixelFormatArgb64 &&
      *format != kPixelFormatArgb128) {
    return errUnrecognizedParamType;
  }
  return errNone;
}

// Keeps t within 0 to total_time - 1. With total_time 100 and a step of 10, the neighbours of time
// 0 are 0 and 10, and those of time 90 are 80 and 99.
inline int32_t clampTime(const InData* in, int32_t t) {
  if (t < 0) return 0;
  if (t >= in->total_time) return in->total_time - 1;
  return t;
}

inline int32_t smartPreRender(InData* in, PreRenderExtra* extra) {
  int32_t result = 0;
  for (int32_t i = 0; i < 3; ++i) {
    // Loop index i serves as the checkout id and, less one, as the offset in steps: 0 is the
    // previous frame, 1 the current, 2 the next.
    CheckoutResult r{};
    const int32_t t = clampTime(in, in->current_time + (i - 1) * in->time_step);
    result = extra->cb->checkout_layer(in->effect_ref, 0, i, &extra->input->output_request, t,
                                       in->time_step, in->time_scale, &r);
    // The output takes its rectangles and solid flag from the current frame alone; the neighbours
    // do not widen it.
    if (i == 1 && result == 0) {
      extra->output->result_rect = r.result_rect;
      extra->output->max_result_rect = r.max_result_rect;
      extra->output->solid = r.solid;
    }
  }
  // The callback is optional. The last byte is the low eight bits of the time, so time 300 is
  // mixed in as 44.
  if (extra->cb->GuidMixIn) {
    const uint8_t bytes[4] = {'P', 'R', 'B', uint8_t(in->current_time)};
    extra->cb->GuidMixIn(in->effect_ref, 4, bytes);
  }
  return result;
}

// Uses the ids smartPreRender checked out. Once the current frame's pixels are held, every path
// runs to the single checkin of id 1 at the end, so do not add an early return in between.
inline int32_t smartRender(InData* in, OutData* out, SmartRenderExtra* extra) {
  EffectWorld* input = nullptr;
  if (int32_t e = extra->cb->checkout_layer_pixels(in->effect_ref, 1, &input)) return e;
  if (!input) return errNone;
  int32_t result = errNone;
  EffectWorld* output = nullptr;
  uint32_t format = 0;
  // The chain stops at the first error, which stays in result. A null output without an error
  // skips the copy and still answers errNone.
  if ((result = extra->cb->checkout_output(in->effect_ref, &output)) == 0 && output &&
      (result = worldFormat(in, out, input, &format)) == 0) {
    result = in->utils.copy(in->effect_ref, input, output, nullptr, nullptr);
    // A neighbour that cannot be fetched is passed over and leaves result as the copy set it; one
    // that is fetched is checked in at once.
    for (int32_t id : {0, 2}) {
      EffectWorld* neighbour = nullptr;
      if (extra->cb->checkout_layer_pixels(in->effect_ref, id, &neighbour) == 0 && neighbour) {
        extra->cb->checkin_layer_pixels(in->effect_ref, id);
      }
    }
  }
  extra->cb->checkin_layer_pixels(in->effect_ref, 1);
  return result;
}

// Parameter 0 is the input layer. An input without pixels or a missing output counts as success
// with nothing drawn.
inline int32_t render(InData* in, OutData* out, ParamDef* params[], EffectWorld* output) {
  const EffectWorld& input = params[0]->u.layer.world;
  if (!input.data || !output) return errNone;
  uint32_t format = 0;
  if (int32_t e = worldFormat(in, out, &input, &format)) return e;
  in->utils.copy(in->effect_ref, &input, output, nullptr, nullptr);
  // The next frame's time is not clamped here, unlike in smartPreRender, so near the end of the
  // clip the host is asked for a time past it. The checkin follows only a successful checkout.
  ParamDef next{};
  const int32_t e = in->inter.checkout_param(in->effect_ref, 0, in->current_time + in->time_step,
                                             in->time_step, in->time_scale, &next);
  if (e) return e;
  return in->inter.checkin_param(in->effect_ref, &next);
}

// Fetches the current frame through the AEGP suites; every handle is given
// back on every path.
inline int32_t fetchThroughAegp(InData* in, OutData* out, AegpPluginId id) {
  const AegpPfInterfaceSuite1* pf = nullptr;
  const AegpLayerRenderOptionsSuite1* opts = nullptr;
  const AegpRenderSuite5* render5 = nullptr;
  const AegpRenderSuite3* render3 = nullptr;
  const AegpWorldSuite3* worlds = nullptr;
  const AegpEffectSuite2* effects = nullptr;
  // From here each step runs only while e is 0, so the first error skips the rest and the handles
  // not yet obtained stay null for the cleanup to test. All suites come before the first handle,
  // so whatever has to be disposed of has its suite.
  int32_t e = acquire(in, out, kAegpPfInterfaceSuite, kAegpPfInterfaceSuiteVersion1, &pf);
  if (!e) e = acquire(in, out, kAegpLayerRenderOptionsSuite, kAegpLayerRenderOptionsSuiteVersion1, &opts);
  if (!e) e = acquire(in, out, kAegpRenderSuite, kAegpRenderSuiteVersion5, &render5);
  if (!e) e = acquire(in, out, kAegpRenderSuite, kAegpRenderSuiteVersion3, &render3);
  if (!e) e = acquire(in, out, kAegpWorldSuite, kAegpWorldSuiteVersion3, &worlds);
  if (!e) e = acquire(in, out, kAegpEffectSuite, kAegpEffectSuiteVersion2, &effects);
  AegpEffectH effect = nullptr;
  AegpRenderOptionsH options = nullptr;
  AegpFrameReceiptH receipt = nullptr;
  if (!e) e = pf->GetNewEffectForEffect(id, in->effect_ref, &effect);
  if (!e) e = opts->NewFromUpstreamOfEffect(id, effect, &options);
  if (!e) e = opts->SetTime(options, AegpTime{in->current_time, in->time_scale});
  if (!e) e = render5->RenderAndCheckoutLayerFrame(options, nullptr, nullptr, &receipt);
  AegpWorldH world = nullptr;
  if (!e) e = render3->GetReceiptWorld(receipt, &world);
  int32_t type = 0, width = 0, height = 0, rowbytes = 0;
  if (!e) e = worlds->GetType(world, &type);
  if (!e) e = worlds->GetSize(world, &width, &height);
  if (!e) e = worlds->GetRowBytes(world, &rowbytes);
  // The base address is asked for only on 8-bit worlds, and just the call's error is used.
  if (!e && type == awt8) {
    HostPixel8* base = nullptr;
    e = worlds->GetBaseAddr8(world, &base);
  }
  // Writes return_msg directly instead of through message, so a report such as 1920x1080 does not
  // raise the error display flag.
  if (!e) {
    std::snprintf(out->return_msg, sizeof out->return_msg, "type %d %dx%d", int(type), int(width),
                  int(height));
    out->out_flags |= kOutFlagForceRerender;
  }
  // Gives back in reverse order: receipt, options and effect first, since their calls need the
  // suites released after them. Release results do not change e.
  if (receipt) render5->CheckinFrame(receipt);
  if (options) opts->Dispose(options);
  if (effect) effects->DisposeEffect(effect);
  if (effects) release(in, out, kAegpEffectSuite, kAegpEffectSuiteVersion2);
  if (worlds) release(in, out, kAegpWorldSuite, kAegpWorldSuiteVersion3);
  if (render3) release(in, out, kAegpRenderSuite, kAegpRenderSuiteVersion3);
  if (render5) release(in, out, kAegpRenderSuite, kAegpRenderSuiteVersion5);
  if (opts) release(in, out, kAegpLayerRenderOptionsSuite, kAegpLayerRenderOptionsSuiteVersion1);
  if (pf) release(in, out, kAegpPfInterfaceSuite, kAegpPfInterfaceSuiteVersion1);
  return e;
}

inline int32_t updateUi(InData* in, OutData* out, ParamDef* params[]) {
  const ParamUtilsSuite2* suite = nullptr;
  if (int32_t e = acquire(in, out, kParamUtilsSuite, kParamUtilsSuiteVersion2, &suite)) return e;
  // Edits a copy, leaving the caller's definition alone. The XOR flips the disabled bit found in
  // params[2]: a clear bit is sent as set, a set one as clear.
  ParamDef copy = *params[2];
  in->utils.copy_string("Updated", copy.name, kParamNameLength);
  copy.ui_flags ^= kParamUiFlagDisabled;
  const int32_t r = suite->UpdateParamUI(in->effect_ref, 2, &copy);
  const int32_t e = release(in, out, kParamUtilsSuite, kParamUtilsSuiteVersion2);
  return r ? r : e;
}

// The plug-in registry identifier handed out by the host (in-process only).
inline AegpPluginId& pluginId() {
  // A static in an inline function is shared by all files of the program that include this header,
  // so an id written through the reference is used by the next cmdDoDialog.
  static AegpPluginId id = 7411;
  return id;
}

// The type behind extra depends on cmd, and the casts below are unchecked, so the host must pass
// the structure that belongs to the command.
extern "C" inline int32_t probeEntry(int32_t cmd, InData* in, OutData* out, ParamDef* params[],
                                     EffectWorld* output, void* extra) {
  switch (cmd) {
    case cmdAbout:
      in->utils.copy_string("Probe about", out->return_msg, kReturnMessageLength);
      return errNone;
    case cmdGlobalSetup:
      return globalSetup(in, out);
    case cmdParamsSetup:
      return paramsSetup(in, out);
    case cmdSequenceSetup:
      return sequenceSetup(in, out);
    case cmdSequenceResetup:
      // A missing block is made anew; an existing one is kept if it has the expected size.
      if (!in->sequence_data) return sequenceSetup(in, out);
      return in->utils.get_handle_size(in->sequence_data) == kSequenceSize
                 ? errNone
                 : errInternalStructDamaged;
    case cmdSequenceFlatten:
      return in->sequence_data ? errNone : errInternalStructDamaged;
    case cmdSequenceSetdown:
      // The block is read from in but cleared in out, so that the host is not handed back a
      // disposed handle.
      if (in->sequence_data) in->utils.dispose_handle(in->sequence_data);
      out->sequence_data = nullptr;
      return errNone;
    case cmdDoDialog:
      return fetchThroughAegp(in, out, pluginId());
    case cmdRender:
      return render(in, out, params, output);
    case cmdUserChangedParam:
      params[static_cast<UserChangedParamExtra*>(extra)->param_index]->uu.change_flags =
          kParamChangeFlagChanged;
      return updateUi(in, out, params);
    case cmdUpdateParamsUi:
      return updateUi(in, out, params);
    case cmdQueryDynamicFlags:
      out->out_flags2 |= kOutFlag2OutputNotCachedAsFinal;
      return errNone;
    case cmdSmartPreRender:
      return smartPreRender(in, static_cast<PreRenderExtra*>(extra));
    case cmdSmartRender:
      return smartRender(in, out, static_cast<SmartRenderExtra*>(extra));
    default:
      return errNone;
  }
}

}  // namespace probe
