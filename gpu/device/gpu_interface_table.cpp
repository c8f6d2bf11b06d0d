#include "gpu/device/gpu_manager.h"

// The interfaces detection tries, CUDA first. The CUDA and OpenCL device
// files enter their driver checks and factories here as they arrive; until
// then an interface contributes no devices.
GPUInterfaceEntry gpuInterfaceTable[2] = {
    {nullptr, nullptr},  // CUDA: the driver check, a new CUDA API object
    {nullptr, nullptr},  // OpenCL: the driver check, a new OpenCL API object
};
