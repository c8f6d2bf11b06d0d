#include "gpu/device/gpu_startup.h"
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/mathkernels/gpu_math_api.h"
#include "gpu/mathkernels/gpu_motion_api.h"

// The kernel sets enter their registerModule and unregisterModule here as
// they arrive.
GPUKernelSetRegistration gpuKernelSetRegistrations[kGPUKernelSetRegistrationCount] = {
    {"CUDA math", registerCudaMathKernelSet, unregisterCudaMathKernelSet},
    {"CUDA filter", registerCudaFilterKernelSet, unregisterCudaFilterKernelSet},
    {"CUDA block matching", registerCudaSADKernelSet, unregisterCudaSADKernelSet},
    {"CUDA motion", registerCudaMotionKernelSet, unregisterCudaMotionKernelSet},
    {"OpenCL math", registerOpenCLMathKernelSet, unregisterOpenCLMathKernelSet},
    {"OpenCL filter", registerOpenCLFilterKernelSet, unregisterOpenCLFilterKernelSet},
    {"OpenCL block matching", registerOpenCLSADKernelSet, unregisterOpenCLSADKernelSet},
    {"OpenCL motion", registerOpenCLMotionKernelSet, unregisterOpenCLMotionKernelSet},
};
