#include "host/global_setup.h"

#include "host/application_shell.h"
#include "host/scoped_suite.h"
#include "platform/hostapi/effect_suites.h"
#include "ui/dialogs/vorn_video_options.h"

std::atomic<int32_t> aegpPluginId{0};
bool globalSetupFlag = false;

namespace {

// True between a global set-up that started the shell and the set-down that stops it.
bool gShellStarted = false;

void stopShell() {
  if (gShellStarted) {
    shutDown(true);
    gShellStarted = false;
  }
  delete globalOptions;
  globalOptions = nullptr;
}

}  // namespace

int32_t globalSetup(InData* in, OutData* out) {
  globalSetupFlag = true;

  OptionsDefaults defaults;
  defaults.colorTheme = 1;
  defaults.gamma = 0;
  if (gShellStarted) stopShell();  // a repeated set-up starts afresh instead of stacking a second shell
  delete globalOptions;
  globalOptions = new VornVideoOptions(&defaults);
  startUp();
  gShellStarted = true;

  out->my_version = kPluginVersionWord;
  out->out_flags = kGlobalOutFlags;
  out->out_flags2 = kGlobalOutFlags2;

  if (hostVersionAtLeast(in->version, 13, 2)) {
    reenableCacheHint = nullptr;
    purgeCacheHint = nullptr;
  } else {
    reenableCacheHint = kReenableCacheHintText;
    purgeCacheHint = kPurgeCacheHintText;
  }

  // Without the registration the host's registry suites cannot be used: a
  // failed registration fails the set-up and leaves nothing running behind it.
  int32_t err = errBadCallbackParam;
  {
    ScopedSuite<AegpUtilitySuite7> utility(in, kAegpUtilitySuite, kAegpUtilitySuiteVersion7);
    if (utility.acquired() && utility->RegisterWithAEGP) {
      AegpPluginId id = 0;
      err = utility->RegisterWithAEGP(nullptr, kRegistrationName, &id);
      if (!err) aegpPluginId.store(id);
    }
  }
  if (err) stopShell();
  return err;
}

int32_t globalSetdown(InData*, OutData*) {
  stopShell();
  return errNone;
}
