#include "gpu/device/gpu_manager.h"
#include "gpu/device/opencl_api.h"

#if VV_WITH_CUDA
#include "gpu/device/cuda_api.h"
#endif

// The interfaces detection tries, CUDA first: each with its driver check and
// factory.
GPUInterfaceEntry gpuInterfaceTable[2] = {
#if VV_WITH_CUDA
    {initCudaDriver, createCudaApi},  // CUDA: the driver check, a new CUDA API object
#else
    {nullptr, nullptr},  // CUDA: built without the toolkit's header
#endif
    {initOpenCLDriver, createOpenCLApi},  // OpenCL: the driver check, a new OpenCL API object
};
