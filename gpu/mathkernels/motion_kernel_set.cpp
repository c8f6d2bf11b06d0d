/*
 * Defines the tables that the kernel-set templates read for the motion kernels and publishes one
 * GPUMotionAPI object per interface. Registering an interface registers its module, then fills
 * that interface's slot in gpuMotionAPIs and its work group size source. A launch made through the
 * slot reaches the module by way of the object's virtual methods.
 */
#include "gpu/mathkernels/motion_kernel_set.h"

#include "gpu/device/gpu_device_limits.h"

// Packed by the build (motion_kernel_images.cpp): the OpenCL program text
// and, where nvcc was found, the CUDA fatbin for devices of 7.0 and later.
extern const PackedKernelImage motionKernelsOpenCLImage;
#if VV_MOTION_CUDA_IMAGE
extern const PackedKernelImage motionKernelsCudaImage;
#define VV_MOTION_SM70_IMAGE &motionKernelsCudaImage
#else
// Without a packed fatbin the last CUDA slot is null, like the five before it.
#define VV_MOTION_SM70_IMAGE nullptr
#endif

// An entry stays null until its register function runs; without CUDA in the build, nothing here
// fills gakCuda.
GPUMotionAPI* gpuMotionAPIs[2] = {nullptr, nullptr};

// Entry N must name kernel N, because motionKernelN launches by that index.
const char* const MotionKernelSet::kernelNames[kKernelCount] = {
    "motionKernel0",  "motionKernel1",  "motionKernel2",  "motionKernel3",  "motionKernel4",  "motionKernel5",
    "motionKernel6",  "motionKernel7",  "motionKernel8",  "motionKernel9",  "motionKernel10", "motionKernel11",
    "motionKernel12", "motionKernel13", "motionKernel14", "motionKernel15", "motionKernel16", "motionKernel17",
    "motionKernel18", "motionKernel19", "motionKernel20", "motionKernel21", "motionKernel22", "motionKernel23",
};

// C++ has no zero-length arrays, so one null stands in while kConstantCount is 0.
const char* const MotionKernelSet::constantNames[1] = {nullptr};

// sm_30 to sm_61 cannot be built by the toolkit in use: those slots stay empty.
const PackedKernelImage* const MotionKernelSet::builtCudaImages[kCudaImageSlotCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, VV_MOTION_SM70_IMAGE};
const KernelImageDescriptor MotionKernelSet::builtOpenCLImage = {kOpenCLImageKind, &motionKernelsOpenCLImage};

// Starts equal to builtCudaImages, whose const slots let a replaced image be put back.
const PackedKernelImage* MotionKernelSet::cudaImages[kCudaImageSlotCount] = {nullptr, nullptr, nullptr,
                                                                             nullptr, nullptr, VV_MOTION_SM70_IMAGE};
KernelImageDescriptor MotionKernelSet::openCLImage = {kOpenCLImageKind, &motionKernelsOpenCLImage};

namespace {

OpenCLMotionAPI openCLMotionAPI;

const int64_t* openCLMotionWorkGroupSizes() { return OpenCLMotionModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

void registerOpenCLMotionKernelSet() {
  OpenCLMotionModule::registerModule();
  gpuMotionAPIs[gakOpenCL] = &openCLMotionAPI;
  gpuWorkGroupSizeSources[gakOpenCL].motion = openCLMotionWorkGroupSizes;
}

void unregisterOpenCLMotionKernelSet() { OpenCLMotionModule::unregisterModule(); }

#if VV_WITH_CUDA

namespace {

CudaMotionAPI cudaMotionAPI;

const int64_t* cudaMotionWorkGroupSizes() { return CudaMotionModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

void registerCudaMotionKernelSet() {
  CudaMotionModule::registerModule();
  gpuMotionAPIs[gakCuda] = &cudaMotionAPI;
  gpuWorkGroupSizeSources[gakCuda].motion = cudaMotionWorkGroupSizes;
}

void unregisterCudaMotionKernelSet() { CudaMotionModule::unregisterModule(); }

#else

// Empty versions let callers register and unregister CUDA without a build condition of their own.
void registerCudaMotionKernelSet() {}
void unregisterCudaMotionKernelSet() {}

#endif
