/*
 * Receives a host command, prepares the process for it and routes it to its handler by command
 * number. A call first touches renderLock, then is screened, then records the host's memory
 * functions, and only after that reaches dispatch, so handlers can already allocate through the
 * host. The two render commands take a further step through a timed lock and a replaceable
 * handler. Exceptions are turned into host error codes at the outermost level.
 */
#include "host/entry_point.h"

#include <new>

#include "host/application_shell.h"
#include "host/command_handlers.h"
#include "host/effect_params.h"
#include "host/global_setup.h"
#include "host/host_allocator.h"
#include "host/params_ui_update.h"
#include "host/render.h"
#include "host/sequence_data.h"
#include "platform/hostapi/host_api.h"

VIStatic<VICriticalSectionChecked> renderLock{1000, 0x52E4D3A7C0110C1Dull};

namespace {

// Null stands for the real render paths. The release store in setRenderCommandHandler pairs with
// the acquire load in renderUnderLock, so a render that sees a new handler also sees what was
// written before it was set.
std::atomic<RenderCommandHandler> gRenderHandler{nullptr};

int32_t realRenderHandler(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                          void* extra) {
  if (cmd == cmdSmartRender) return smartRender(in, out, static_cast<SmartRenderExtra*>(extra));
  return renderFrame(in, out, params, output);
}

// Holds renderLock when it could be had within the time-out; leaves only
// what it entered.
class RenderLockAttempt {
 public:
  // Members are initialised in declaration order, so lock_ must stay declared before entered_,
  // whose initialiser uses it.
  RenderLockAttempt() : lock_(renderLock.get()), entered_(lock_->enter(kRenderLockTimeoutMs)) {}
  ~RenderLockAttempt() {
    if (entered_) lock_->leave();
  }
  RenderLockAttempt(const RenderLockAttempt&) = delete;
  RenderLockAttempt& operator=(const RenderLockAttempt&) = delete;

 private:
  VICriticalSectionChecked* lock_;
  bool entered_;
};

// Renders wait for one another up to the time-out and then run regardless.
int32_t renderUnderLock(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                        void* extra) {
  // Held until the handler has returned or thrown; the destructor then leaves the lock if it was
  // entered.
  RenderLockAttempt hold;
  RenderCommandHandler handler = gRenderHandler.load(std::memory_order_acquire);
  if (!handler) handler = realRenderHandler;
  return handler(cmd, in, out, params, output, extra);
}

// Command 18: bit 20 of the second out-flags word tells the host not to hold
// the output in its cache as final.
void answerDynamicFlags(const InData* in, OutData* out) {
  if (!hostVersionAtLeast(in->version, 13, 2)) return;
  // Only hosts from 13.2 up to but not including 13.9 can get the bit, and only while processing
  // is disabled: 13.5 with the flag set gets it, 13.9 has it cleared.
  bool holdBack = !hostVersionAtLeast(in->version, 13, 9) && pluginGlobalDisable.load();
  if (holdBack) {
    out->out_flags2 |= kOutFlag2OutputNotCachedAsFinal;
  } else {
    out->out_flags2 &= ~kOutFlag2OutputNotCachedAsFinal;
  }
}

int32_t showAbout() {
  enterUi(globalSetupFlag);
  runAboutDialog();
  leaveUi();
  return errNone;
}

int32_t dispatch(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output, void* extra) {
  switch (cmd) {
    case cmdAbout:
      return showAbout();
    case cmdGlobalSetup:
      return globalSetup(in, out);
    case cmdGlobalSetdown:
      return globalSetdown(in, out);
    case cmdParamsSetup:
      return paramsSetup(in, out);
    case cmdSequenceSetup:
      return sequenceSetup(in, out);
    case cmdSequenceResetup:
      return sequenceResetup(in, out);
    case cmdSequenceFlatten:
      return sequenceFlatten(in, out);
    case cmdSequenceSetdown:
      return sequenceSetdown(in, out);
    case cmdDoDialog:
      return openEditorFromHost(in, out, params, output, kEditorModeOptions);
    case cmdRender:
    case cmdSmartRender:
      return renderUnderLock(cmd, in, out, params, output, extra);
    case cmdUserChangedParam: {
      // Without extra data the changed index is unknown, and the call becomes the same as a plain
      // interface update.
      int32_t changed = extra ? static_cast<const UserChangedParamExtra*>(extra)->param_index : kNoChangedParam;
      return updateParamsUi(in, out, params, output, changed);
    }
    case cmdUpdateParamsUi:
      return updateParamsUi(in, out, params, output, kNoChangedParam);
    case cmdQueryDynamicFlags:
      answerDynamicFlags(in, out);
      return errNone;
    case cmdSmartPreRender:
      // Pre-render goes straight to its handler and does not wait for renderLock.
      return smartPreRender(in, out, static_cast<PreRenderExtra*>(extra));
    default:
      // Commands not listed here are answered with success.
      return errNone;
  }
}

}  // namespace

int32_t effectEntryPoint(int32_t cmd, InData* in, OutData* out, ParamDef* params[], EffectWorld* output,
                         void* extra) {
  renderLock.get();
  if (!in || !out) return errBadCallbackParam;
  if (in->appl_id == kHostIdRefused) return errInvalidCallback;
  useHostBasicSuite(in->basic_suite);
  // Nothing may unwind into the host: a failure without a host code of its
  // own reaches it as an error instead of ending the host process.
  try {
    return dispatch(cmd, in, out, params, output, extra);
  } catch (const std::bad_alloc&) {
    // Kept ahead of the catch-all, which would otherwise report lack of memory as internal damage.
    return errOutOfMemory;
  } catch (...) {
    return errInternalStructDamaged;
  }
}

void setRenderCommandHandler(RenderCommandHandler handler) {
  gRenderHandler.store(handler, std::memory_order_release);
}
