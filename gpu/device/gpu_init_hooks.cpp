/*
 * Calls the installed hooks of one interface, looked up by its kind; a hook left null is skipped.
 */
#include "gpu/device/gpu_init_hooks.h"

#include "gpu/device/gpu_log_text.h"

GPUInitHooks gpuInitHooks[2];

bool gpuInitAllowed(GPUApiKind kind, GPULogText* log) {
  const GPUInitHooks& hooks = gpuInitHooks[kind];
  if (!hooks.allowInit) return true;
  std::string note;
  const bool allowed = hooks.allowInit(log ? &note : nullptr);
  // Appended for either answer, so a refusal's reason is logged too.
  if (log) log->append(note.c_str());
  return allowed;
}

void gpuBeforeInit(GPUApiKind kind) {
  if (gpuInitHooks[kind].beforeInit) gpuInitHooks[kind].beforeInit();
}

void gpuAfterInit(GPUApiKind kind) {
  if (gpuInitHooks[kind].afterInit) gpuInitHooks[kind].afterInit();
}
