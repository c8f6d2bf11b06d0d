#include "gpu/device/gpu_manager.h"
#include "gpu/device/opencl_api.h"

// The interfaces detection tries, CUDA first. The CUDA and OpenCL device
// files enter their driver checks and factories here as they arrive; until
// then an interface contributes no devices.
GPUInterfaceEntry gpuInterfaceTable[2] = {
    {nullptr, nullptr},  // CUDA: the driver check, a new CUDA API object
    {initOpenCLDriver, createOpenCLApi},  // OpenCL
};
