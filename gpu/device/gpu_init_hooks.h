#pragma once
// The application shell's hooks around driver initialisation, one set per
// interface (indexed by GPUApiKind). The driver checks of detection call
// gpuInitAllowed, then gpuBeforeInit and gpuAfterInit around their first
// driver calls: a false answer of allowInit skips that interface. The shell
// uses them as a crash guard (its support switch is off while a driver
// starts) and installs them before startupGPU.
#include <string>

#include "gpu/device/gpu_api.h"

class GPULogText;

struct GPUInitHooks {
  // Whether the interface may be initialised; may append its reason to note
  // (null when there is no log).
  bool (*allowInit)(std::string* note) = nullptr;
  void (*beforeInit)() = nullptr;
  void (*afterInit)() = nullptr;
};

extern GPUInitHooks gpuInitHooks[2];

// allowInit of the interface (true when none is installed); its note goes
// into log when log is given.
bool gpuInitAllowed(GPUApiKind kind, GPULogText* log);
void gpuBeforeInit(GPUApiKind kind);
void gpuAfterInit(GPUApiKind kind);
