/*
 * Brings kernel sets and gpuManager up and down as one unit. Modules are registered before the
 * manager is created and unregistered after it is deleted, because destroying its parked contexts
 * still calls back into the registered sets.
 */
#include "gpu/device/gpu_startup.h"

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

void startupGPU(const char* header) {
  if (!currentGPUSettings.enabled) return;
  for (const GPUKernelSetRegistration& set : gpuKernelSetRegistrations)
    if (set.registerModule) set.registerModule();
  gpuManager = new GPUManager(createDeviceLimits, deleteDeviceLimits, header);
}

void shutdownGPU() {
  if (gpuManager) {
    delete gpuManager;
    gpuManager = nullptr;
  }
  for (const GPUKernelSetRegistration& set : gpuKernelSetRegistrations)
    if (set.unregisterModule) set.unregisterModule();
}

bool applySettingsToGPUManager(const GPUSettings& settings, bool noThrow) {
  return gpuManager ? gpuManager->applySettings(settings, noThrow) : true;
}
