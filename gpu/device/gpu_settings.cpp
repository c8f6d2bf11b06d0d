#include "gpu/device/gpu_settings.h"

// Constant-initialised with the defaults, so it is valid before any initialiser runs.
constinit GPUSettings currentGPUSettings{};
