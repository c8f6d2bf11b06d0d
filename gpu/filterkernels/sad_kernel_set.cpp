#include "gpu/filterkernels/sad_kernel_set.h"

// Packed by the build (sad_kernel_images.cpp): the OpenCL program text and,
// where nvcc was found, the CUDA fatbin for devices of 7.0 and later.
extern const PackedKernelImage sadKernelsOpenCLImage;
#if VV_SAD_CUDA_IMAGE
extern const PackedKernelImage sadKernelsCudaImage;
#define VV_SAD_SM70_IMAGE &sadKernelsCudaImage
#else
#define VV_SAD_SM70_IMAGE nullptr
#endif

GPUSADFilterAPI* sadKernelSets[2] = {nullptr, nullptr};

const char* const SADKernelSet::kernelNames[kKernelCount] = {"sadKernel0", "sadKernel1", "sadKernel2", "sadKernel3",
                                                             "sadKernel4", "sadKernel5", "sadKernel6", "sadKernel7"};
const char* const SADKernelSet::constantNames[kConstantCount] = {"sadPassOffsets", "sadSectorCounts"};

// sm_30 to sm_61 cannot be built by the toolkit in use: those slots stay empty.
const PackedKernelImage* const SADKernelSet::builtCudaImages[kCudaImageSlotCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, VV_SAD_SM70_IMAGE};
const KernelImageDescriptor SADKernelSet::builtOpenCLImage = {kOpenCLImageKind, &sadKernelsOpenCLImage};

const PackedKernelImage* SADKernelSet::cudaImages[kCudaImageSlotCount] = {nullptr, nullptr, nullptr,
                                                                          nullptr, nullptr, VV_SAD_SM70_IMAGE};
KernelImageDescriptor SADKernelSet::openCLImage = {kOpenCLImageKind, &sadKernelsOpenCLImage};

namespace {
OpenCLSADFilterAPI openCLSADFilterAPI;
}  // namespace

void registerOpenCLSADKernelSet() {
  OpenCLSADModule::registerModule();
  sadKernelSets[gakOpenCL] = &openCLSADFilterAPI;
}

void unregisterOpenCLSADKernelSet() { OpenCLSADModule::unregisterModule(); }

#if VV_WITH_CUDA

namespace {
CudaSADFilterAPI cudaSADFilterAPI;
}  // namespace

void registerCudaSADKernelSet() {
  CudaSADModule::registerModule();
  sadKernelSets[gakCuda] = &cudaSADFilterAPI;
}

void unregisterCudaSADKernelSet() { CudaSADModule::unregisterModule(); }

#else

void registerCudaSADKernelSet() {}
void unregisterCudaSADKernelSet() {}

#endif
