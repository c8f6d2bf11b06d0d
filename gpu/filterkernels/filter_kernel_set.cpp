/*
 * Supplies the filter kernel set's names and images to the CUDA and OpenCL kernel-set templates
 * and connects both interfaces to the engine. Registering an interface registers its module, then
 * publishes one static API object and a work-group size function under that interface's index.
 * Launches made through the object go on to the module, which keeps the state.
 */
#include "gpu/filterkernels/filter_kernel_set.h"

#include "gpu/device/gpu_device_limits.h"

// Packed by the build (filter_kernel_images.cpp): the OpenCL program text
// and, where nvcc was found, the CUDA fatbin for devices of 7.0 and later.
extern const PackedKernelImage filterKernelsOpenCLImage;
#if VV_FILTER_CUDA_IMAGE
extern const PackedKernelImage filterKernelsCudaImage;
#define VV_FILTER_SM70_IMAGE &filterKernelsCudaImage
#else
// Without a CUDA image the last slot is null too, so both image arrays keep their shape.
#define VV_FILTER_SM70_IMAGE nullptr
#endif

// The position is the kernel number that launch(N, ...) receives: entry 20 must stay
// "filterKernel20".
const char* const FilterKernelSet::kernelNames[kKernelCount] = {
    "dummyGPUC",      "filterKernel1",  "filterKernel2",  "filterKernel3",  "filterKernel4",  "filterKernel5",
    "filterKernel6",  "filterKernel7",  "filterKernel8",  "filterKernel9",  "filterKernel10", "filterKernel11",
    "filterKernel12", "filterKernel13", "filterKernel14", "filterKernel15", "filterKernel16", "filterKernel17",
    "filterKernel18", "filterKernel19", "filterKernel20", "filterKernel21", "filterKernel22", "filterKernel23",
    "filterKernel24", "filterKernel25", "filterKernel26", "filterKernel27", "filterKernel28", "filterKernel29",
    "filterKernel30", "filterKernel31", "filterKernel32", "filterKernel33", "filterKernel34", "filterKernel35",
    "filterKernel36", "filterKernel37",
};

// The set has no constants, but C++ allows no zero-length array, hence one null entry.
const char* const FilterKernelSet::constantNames[1] = {nullptr};

// sm_30 to sm_61 cannot be built by the toolkit in use: those slots stay empty.
const PackedKernelImage* const FilterKernelSet::builtCudaImages[kCudaImageSlotCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, VV_FILTER_SM70_IMAGE};
const KernelImageDescriptor FilterKernelSet::builtOpenCLImage = {kOpenCLImageKind, &filterKernelsOpenCLImage};

// Replaceable copy that starts equal to builtCudaImages; change both initializers together.
const PackedKernelImage* FilterKernelSet::cudaImages[kCudaImageSlotCount] = {nullptr, nullptr, nullptr,
                                                                             nullptr, nullptr, VV_FILTER_SM70_IMAGE};
KernelImageDescriptor FilterKernelSet::openCLImage = {kOpenCLImageKind, &filterKernelsOpenCLImage};

namespace {

OpenCLFilterAPI openCLFilterAPI;

const int64_t* openCLFilterWorkGroupSizes() { return OpenCLFilterModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

// The module comes first: if its registration throws, neither table has been changed.
void registerOpenCLFilterKernelSet() {
  OpenCLFilterModule::registerModule();
  filterKernelSets[gakOpenCL] = &openCLFilterAPI;
  gpuWorkGroupSizeSources[gakOpenCL].filter = openCLFilterWorkGroupSizes;
}

void unregisterOpenCLFilterKernelSet() { OpenCLFilterModule::unregisterModule(); }

#if VV_WITH_CUDA

namespace {

CudaFilterAPI cudaFilterAPI;

const int64_t* cudaFilterWorkGroupSizes() { return CudaFilterModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

void registerCudaFilterKernelSet() {
  CudaFilterModule::registerModule();
  filterKernelSets[gakCuda] = &cudaFilterAPI;
  gpuWorkGroupSizeSources[gakCuda].filter = cudaFilterWorkGroupSizes;
}

void unregisterCudaFilterKernelSet() { CudaFilterModule::unregisterModule(); }

#else

void registerCudaFilterKernelSet() {}
void unregisterCudaFilterKernelSet() {}

#endif
