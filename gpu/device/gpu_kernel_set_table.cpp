#include "gpu/device/gpu_startup.h"

// The kernel sets enter their registerModule and unregisterModule here as
// they arrive.
GPUKernelSetRegistration gpuKernelSetRegistrations[kGPUKernelSetRegistrationCount] = {
    {"CUDA math"},
    {"CUDA filter"},
    {"CUDA block matching"},
    {"CUDA motion"},
    {"OpenCL math"},
    {"OpenCL filter"},
    {"OpenCL block matching"},
    {"OpenCL motion"},
};
