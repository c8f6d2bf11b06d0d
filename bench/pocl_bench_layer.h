/*
 * Constructing the layer points the process-wide GPU settings, interface table and manager at
 * PoCL, and destroying it takes the manager and kernel sets down again. Benchmarks keep one alive
 * around their device work and check ready() before using it.
 */
#pragma once
// A GPU manager over PoCL's processor device for the device benchmarks: the
// four kernel sets registered, every device enabled; all of it undone when
// the layer goes.
#include "gpu/device/gpu_device_limits.h"
#include "gpu/device/gpu_manager.h"
#include "gpu/device/gpu_settings.h"
#include "gpu/device/opencl_api.h"
#include "gpu/device/opencl_platform_choice.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"

namespace benchpocl {

// Works through globals, so two layers must not overlap: the second would overwrite gpuManager,
// and the first to go would delete the manager still in use.
class PoclLayer {
 public:
  explicit PoclLayer(int workersPerDevice = 1, bool useOnlyGPU = false) : saved_(openCLPlatformChoice()) {
    openCLPlatformChoice() = OpenCLPlatformChoice::fromSettings("The pocl project", "cpu");
    gpuInterfaceTable[gakCuda] = GPUInterfaceEntry{};
    gpuInterfaceTable[gakOpenCL] = GPUInterfaceEntry{initOpenCLDriver, createOpenCLApi};
    // Defaults come first, since a later reset would wipe the device and worker settings made
    // below.
    GPUSettings::setDefaults(currentGPUSettings);
    registerOpenCLMathKernelSet();
    registerOpenCLFilterKernelSet();
    registerOpenCLSADKernelSet();
    registerOpenCLMotionKernelSet();
    gpuManager = new GPUManager(createDeviceLimits, deleteDeviceLimits, "Benchmark");
    for (int d = 0; d < currentGPUSettings.deviceCount; ++d) currentGPUSettings.deviceEnabled[d] = 1;
    currentGPUSettings.enabledDeviceCount = currentGPUSettings.deviceCount;
    currentGPUSettings.workersPerDevice = workersPerDevice;
    currentGPUSettings.useOnlyGPU = useOnlyGPU ? 1 : 0;
  }
  ~PoclLayer() {
    // The manager goes while its kernel sets are still registered; the sets then leave in reverse
    // order of registration.
    delete gpuManager;
    gpuManager = nullptr;
    unregisterOpenCLMotionKernelSet();
    unregisterOpenCLSADKernelSet();
    unregisterOpenCLFilterKernelSet();
    unregisterOpenCLMathKernelSet();
    // Settings return to their defaults, not to earlier values; only the platform choice is saved
    // and put back.
    GPUSettings::setDefaults(currentGPUSettings);
    openCLPlatformChoice() = saved_;
  }
  PoclLayer(const PoclLayer&) = delete;
  PoclLayer& operator=(const PoclLayer&) = delete;

  bool ready() const { return currentGPUSettings.openclDeviceCount > 0; }

 private:
  OpenCLPlatformChoice saved_;
};

}  // namespace benchpocl
