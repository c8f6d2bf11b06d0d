#pragma once
// Which OpenCL platform and device type detection accepts. Without
// settings: the platform whose vendor is "Apple" and graphics-processor
// devices, each device checked against the model table. Our own settings
// (environment variables, read once on first use):
//   VV_OPENCL_PLATFORM     the vendor text accepted instead of "Apple"; with
//                          it set, the model table refuses no device
//   VV_OPENCL_DEVICE_TYPE  gpu, cpu or all (default gpu): the device type
//                          asked for wherever graphics processors are meant
// Tests change the record directly.
#include "gpu/device/opencl_functions.h"

#include <string>

struct OpenCLPlatformChoice {
  std::string vendor = "Apple";
  bool vendorSet = false;  // VV_OPENCL_PLATFORM was given: no model check
  cl_device_type deviceType = CL_DEVICE_TYPE_GPU;

  // The record for the given setting texts (null = unset); an unknown type
  // text means gpu.
  static OpenCLPlatformChoice fromSettings(const char* platform, const char* deviceType);
};

// The process's record, read from the environment on the first call.
OpenCLPlatformChoice& openCLPlatformChoice();
