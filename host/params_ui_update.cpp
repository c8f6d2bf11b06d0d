#include "host/params_ui_update.h"

#include "engine/profiles/noise_profile.h"
#include "host/command_handlers.h"
#include "host/effect_params.h"
#include "host/sequence_data.h"
#include "host/sequence_runtime_state.h"
#include "platform/hostapi/effect_types.h"

int32_t updateParamsUi(InData* in, OutData* out, ParamDef* params[], EffectWorld* output, int32_t changedIndex) {
  if (!hostHasParamButtons(in)) return errNone;
  if (!runtimeStateOf(currentSequenceBlock(in, out))) return errInternalStructDamaged;
  // The editor runs to completion here; its result is not the command's.
  if (changedIndex == kParamIndexSettingsButton) {
    openEditorFromHost(in, out, params, output, kEditorModeSettings);
  } else if (changedIndex == kParamIndexProfileButton) {
    openEditorFromHost(in, out, params, output, kEditorModeProfile);
  }
  // The editor may have replaced the block's state; look again. The profile
  // is read under the state's lock and pin, as a render reads it, so that a
  // flatten or a render on another thread cannot free or change it meanwhile.
  bool ready = false;
  {
    PinnedRuntimeState pin(currentSequenceBlock(in, out));
    const SequenceRuntimeState* current = pin.enterAttached();
    if (!current) return errInternalStructDamaged;
    ready = current->profile->ready == 1;
  }
  return showProfileStateInParams(in, out, params, ready);
}
