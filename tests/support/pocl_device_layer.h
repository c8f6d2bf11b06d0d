#pragma once
// A GPU manager over PoCL's processor device for the device benchmarks and
// the speed-check tool: the four kernel sets registered, every device
// enabled; all of it undone when the layer goes. Callers set further device
// settings (workers per device, "Use only GPU") after it is made.
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"

namespace vvtest {

class PoclDeviceLayer {
 public:
  explicit PoclDeviceLayer(const char* managerName = "Benchmark") : saved_(openCLPlatformChoice()) {
    openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    GPUSettings::setDefaults(currentGPUSettings);
    registerOpenCLMathKernelSet();
    registerOpenCLFilterKernelSet();
    registerOpenCLSADKernelSet();
    registerOpenCLMotionKernelSet();
    gpuManager = new GPUManager(createDeviceLimits, deleteDeviceLimits, managerName);
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
  }
  ~PoclDeviceLayer() {
    delete gpuManager;
    gpuManager = nullptr;
    unregisterOpenCLMotionKernelSet();
    unregisterOpenCLSADKernelSet();
    unregisterOpenCLFilterKernelSet();
    unregisterOpenCLMathKernelSet();
    GPUSettings::setDefaults(currentGPUSettings);
    openCLPlatformChoice() = saved_;
  }
  PoclDeviceLayer(const PoclDeviceLayer&) = delete;
  PoclDeviceLayer& operator=(const PoclDeviceLayer&) = delete;

  bool ready() const { return currentGPUSettings.openclDeviceCount > 0; }

 private:
  OpenCLPlatformChoice saved_;
};

}  // namespace vvtest
