/*
 * Forwards device queries to gpuManager and gives neutral answers while that pointer is null: no
 * devices, an empty name, zero memory marked as unknown.
 */
#include "ui/dialogs/preferences/gpu_device_info.h"

#include <algorithm>

#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"

int listedGPUDeviceCount() {
  if (!gpuManager) return 0;
  // The cap keeps device indices below kMaxDevices.
  return std::min<int>(currentGPUSettings.deviceCount, GPUManager::kMaxDevices);
}

std::string gpuDeviceDisplayName(int device) { return gpuManager ? gpuManager->getDeviceDisplayName(device) : ""; }

void gpuDeviceMemory(int device, int64_t* total, int64_t* free, bool* freeKnown) {
  *total = 0;
  *free = 0;
  *freeKnown = false;
  if (gpuManager) gpuManager->getDeviceMemory(device, total, free, freeKnown);
}

void resetGPUErrorCounters() {
  if (gpuManager) gpuManager->resetErrorCounters();
}
