/*
 * Declares the effect's parameters to the host and later updates the two button parameters to show
 * whether the profile is ready. Both jobs ask hostHasParamButtons first, so they agree on whether
 * indices 2 and 3 are buttons. Set-up builds zeroed definitions from scratch, while an update
 * copies the host's current definition, changes its name or flags and sends the copy through the
 * suite.
 */
#include "host/effect_params.h"

#include <cstring>

#include "host/scoped_suite.h"
#include "platform/hostapi/effect_suites.h"

namespace {

// Without the host's copy routine the name is cut to kParamNameLength - 1 characters and
// terminated here, because strncpy adds no terminator when the text fills the count.
void setName(ParamDef& def, const InData* in, const char* name) {
  if (in->utils.copy_string) {
    in->utils.copy_string(name, def.name, kParamNameLength);
  } else {
    std::strncpy(def.name, name, kParamNameLength - 1);
    def.name[kParamNameLength - 1] = '\0';
  }
}

ParamDef hiddenDataParam(const InData* in, int32_t id) {
  ParamDef def{};
  def.param_type = ptArbitraryData;
  setName(def, in, kHiddenParamName);
  def.uu.id = id;
  def.ui_flags = kParamUiFlagNoEcwUi | kParamUiFlagInvisible;
  def.u.arbitrary.id = static_cast<int16_t>(id);
  return def;
}

ParamDef buttonParam(const InData* in, int32_t id, const char* name, const char* text) {
  ParamDef def{};
  def.param_type = ptButton;
  setName(def, in, name);
  def.uu.id = id;
  def.flags = kParamFlagSupervise;
  def.u.button.namesptr = text;
  return def;
}

// The definition is a copy that still holds an old name, so the array is cleared first; its last
// byte is then left as the terminator.
void setNameLocal(ParamDef& def, const char* name) {
  std::memset(def.name, 0, sizeof def.name);
  std::strncpy(def.name, name, kParamNameLength - 1);
}

}  // namespace

bool hostHasParamButtons(const InData* in) { return hostVersionAtLeast(in->version, 13, 2); }

int32_t paramsSetup(InData* in, OutData* out) {
  ParamDef defs[3];
  defs[0] = hiddenDataParam(in, 1);
  if (hostHasParamButtons(in)) {
    defs[1] = buttonParam(in, 2, kProfileButtonName, kProfileButtonText);
    defs[2] = buttonParam(in, 3, kSettingsButtonName, kSettingsButtonText);
  } else {
    defs[1] = hiddenDataParam(in, 2);
    defs[2] = hiddenDataParam(in, 3);
  }
  for (const ParamDef& def : defs) {
    if (int32_t err = in->inter.add_param(in->effect_ref, -1, &def)) return err;
  }
  out->num_params = kParamCount;
  return errNone;
}

int32_t showProfileStateInParams(InData* in, OutData* out, ParamDef* params[], bool profileReady) {
  if (!hostHasParamButtons(in)) return errNone;
  if (!params || !params[kParamIndexProfileButton] || !params[kParamIndexSettingsButton]) return errNone;

  ScopedSuite<ParamUtilsSuite2> suite(in, kParamUtilsSuite, kParamUtilsSuiteVersion2);
  if (!suite.acquired() || !suite->UpdateParamUI) {
    reportToHost(out, kSuiteAcquireFailedMessage);
    return errNone;
  }

  ParamDef status = *params[kParamIndexProfileButton];
  setNameLocal(status, profileReady ? kProfileReadyName : kProfileNotReadyName);
  int32_t err = suite->UpdateParamUI(in->effect_ref, kParamIndexProfileButton, &status);

  const ParamDef& settings = *params[kParamIndexSettingsButton];
  bool disabled = (settings.ui_flags & kParamUiFlagDisabled) != 0;
  // Equal values mean the button is in the wrong state: disabled while the profile is ready, or
  // enabled while it is not. An error from the rename skips this second update.
  if (!err && disabled == profileReady) {
    ParamDef update = settings;
    if (profileReady) {
      update.ui_flags &= ~kParamUiFlagDisabled;
    } else {
      update.ui_flags |= kParamUiFlagDisabled;
    }
    err = suite->UpdateParamUI(in->effect_ref, kParamIndexSettingsButton, &update);
  }

  if (!suite.release()) reportToHost(out, kSuiteReleaseFailedMessage);
  return err;
}
