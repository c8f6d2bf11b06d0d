#pragma once
// A GPU manager over PoCL's processor device, as the plug-in starts it: the
// four OpenCL kernel sets registered, every device enabled, optionally a
// given worker count per device and "Use only GPU". The device layer's
// process-wide state (interface table, settings, error counts, detected
// names, platform choice) comes back when it goes. Serves the device tests,
// the device benchmarks and the speed-check tool.
#include <cstdint>

#include "gpu/device/gpu_api.h"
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
  // workersPerDevice 0 keeps the default.
  explicit PoclDeviceLayer(const char* managerName = "Benchmark", int64_t workersPerDevice = 0, bool gpuOnly = false)
      : savedChoice_(openCLPlatformChoice()),
        savedTable_{gpuInterfaceTable[0], gpuInterfaceTable[1]},
        savedSettings_(currentGPUSettings) {
    openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    GPUSettings::setDefaults(currentGPUSettings);
    for (int64_t& count : gpuErrorCounts) count = 0;
    registerOpenCLMathKernelSet();
    registerOpenCLFilterKernelSet();
    registerOpenCLSADKernelSet();
    registerOpenCLMotionKernelSet();
    manager = new GPUManager(createDeviceLimits, deleteDeviceLimits, managerName);
    gpuManager = manager;
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    if (workersPerDevice > 0) currentGPUSettings.workersPerDevice = workersPerDevice;
    if (gpuOnly) currentGPUSettings.useOnlyGPU = 1;
  }
  ~PoclDeviceLayer() {
    delete manager;
    gpuManager = nullptr;
    unregisterOpenCLMotionKernelSet();
    unregisterOpenCLSADKernelSet();
    unregisterOpenCLFilterKernelSet();
    unregisterOpenCLMathKernelSet();
    gpuInterfaceTable[0] = savedTable_[0];
    gpuInterfaceTable[1] = savedTable_[1];
    currentGPUSettings = savedSettings_;
    for (int64_t& count : gpuErrorCounts) count = 0;
    detectedDeviceNames().clear();
    openCLPlatformChoice() = savedChoice_;
  }
  PoclDeviceLayer(const PoclDeviceLayer&) = delete;
  PoclDeviceLayer& operator=(const PoclDeviceLayer&) = delete;

  bool ready() const { return currentGPUSettings.openclDeviceCount > 0; }
  int64_t errors() const {
    int64_t sum = 0;
    for (int64_t count : gpuErrorCounts) sum += count;
    return sum;
  }

  GPUManager* manager = nullptr;

 private:
  OpenCLPlatformChoice savedChoice_;
  GPUInterfaceEntry savedTable_[2];
  GPUSettings savedSettings_;
};

}  // namespace vvtest
