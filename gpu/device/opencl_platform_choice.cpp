/*
 * Turns two environment settings into one process-wide record of accepted vendor and device type,
 * built on the first call and shared by reference, so later edits are seen everywhere.
 */
#include "gpu/device/opencl_platform_choice.h"

#include <cstdlib>
#include <cstring>

OpenCLPlatformChoice OpenCLPlatformChoice::fromSettings(const char* platform, const char* deviceType) {
  OpenCLPlatformChoice choice;
  // An empty setting counts as unset, so vendorSet stays false.
  if (platform && *platform) {
    choice.vendor = platform;
    choice.vendorSet = true;
  }
  if (deviceType) {
    if (std::strcmp(deviceType, "cpu") == 0) choice.deviceType = CL_DEVICE_TYPE_CPU;
    if (std::strcmp(deviceType, "all") == 0) choice.deviceType = CL_DEVICE_TYPE_ALL;
  }
  return choice;
}

OpenCLPlatformChoice& openCLPlatformChoice() {
  static OpenCLPlatformChoice choice =
      OpenCLPlatformChoice::fromSettings(std::getenv("VV_OPENCL_PLATFORM"), std::getenv("VV_OPENCL_DEVICE_TYPE"));
  return choice;
}
