#pragma once
// Bringing the graphics-processor layer up and down. The application shell
// installs the GPUInitHooks, then calls startupGPU during global set-up, and
// shutdownGPU during global set-down, both on the thread that performs them
// while no worker uses the layer.
#include <cstdint>

struct GPUSettings;

// One kernel set on one interface: registerModule adds the set's callbacks
// to its interface's module registry and creates the set's object in its
// table; unregisterModule removes them and frees the unpacked images the
// set cached (harmless when the set is not registered). The registry order
// is the order in which every new context loads the modules.
struct GPUKernelSetRegistration {
  const char* name;
  void (*registerModule)() = nullptr;
  void (*unregisterModule)() = nullptr;
};

inline constexpr int kGPUKernelSetRegistrationCount = 8;

// In registration order: CUDA math, filter, block matching, motion, then
// OpenCL math, filter, block matching, motion. Defined in
// gpu_kernel_set_table.cpp, where the kernel sets enter their functions as
// they arrive (an entry without functions is skipped); tests put stand-ins in.
extern GPUKernelSetRegistration gpuKernelSetRegistrations[kGPUKernelSetRegistrationCount];

// Does nothing when currentGPUSettings.enabled is 0. Otherwise registers
// the eight kernel sets in order and creates gpuManager (createDeviceLimits
// and deleteDeviceLimits for its limits), whose detection report the header
// heads. Cannot fail.
void startupGPU(const char* header);
// Destroys gpuManager when there is one (its parked contexts and interface
// objects with it), then unregisters the eight kernel sets in the same
// order, whether or not start-up registered them.
void shutdownGPU();

// applySettings of gpuManager; true without a manager. The application
// shell hands it to the preferences while the layer runs.
bool applySettingsToGPUManager(const GPUSettings& settings, bool noThrow);
