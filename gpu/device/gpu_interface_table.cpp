#include "gpu/device/gpu_manager.h"

#if VV_WITH_CUDA
#include "gpu/device/cuda_api.h"
#endif

// The interfaces detection tries, CUDA first. The CUDA and OpenCL device
// files enter their driver checks and factories here as they arrive; until
// then an interface contributes no devices.
GPUInterfaceEntry gpuInterfaceTable[2] = {
#if VV_WITH_CUDA
    {initCudaDriver, createCudaApi},  // CUDA: the driver check, a new CUDA API object
#else
    {nullptr, nullptr},  // CUDA: built without the toolkit's header
#endif
    {nullptr, nullptr},  // OpenCL: the driver check, a new OpenCL API object
};
