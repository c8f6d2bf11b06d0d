#pragma once
// PoCL's processor device, as the plug-in's device detection names it in this
// process: accepts PoCL's platform and processor devices (for this process
// and the plug-in it loads) and returns the first detected device's name, or
// an empty string when PoCL offers none.
#include <cstdlib>
#include <string>

#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/opencl_platform_choice.h"

inline std::string poclDeviceName() {
  setenv("VV_OPENCL_PLATFORM", "The pocl project", 1);
  setenv("VV_OPENCL_DEVICE_TYPE", "cpu", 1);
  openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
  GPUManager* manager = new GPUManager(createDeviceLimits, deleteDeviceLimits, "H");
  std::string name = detectedDeviceNames().empty() ? std::string() : detectedDeviceNames()[0];
  delete manager;
  return name;
}
