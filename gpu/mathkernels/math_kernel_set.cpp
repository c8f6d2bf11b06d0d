/*
 * Holds the tables that describe the math kernel set and connects each interface's implementation
 * to the engine. Registering a set registers its module and then publishes the API object, the
 * packed byte-copy launch and the work-group size source in slots indexed by interface. The math
 * front ends find the set through gpuMathAPIs, so registration has to come before their launches.
 */
#include "gpu/mathkernels/math_kernel_set.h"

#include "gpu/device/gpu_device_limits.h"

// Packed by the build (math_kernel_images.cpp): the OpenCL program text and,
// where nvcc was found, the CUDA fatbin for devices of 7.0 and later.
extern const PackedKernelImage mathKernelsOpenCLImage;
#if VV_MATH_CUDA_IMAGE
extern const PackedKernelImage mathKernelsCudaImage;
#define VV_MATH_SM70_IMAGE &mathKernelsCudaImage
#else
// A null slot lets the image tables below keep one form whether or not the build packed a CUDA
// image.
#define VV_MATH_SM70_IMAGE nullptr
#endif

GPUMathAPI* gpuMathAPIs[2] = {nullptr, nullptr};

// An entry's position is its kernel number, the same number the API classes pass to launch, so
// entries cannot be reordered.
const char* const MathKernelSet::kernelNames[kKernelCount] = {
    "mathKernel0",  "mathKernel1",  "mathKernel2",  "mathKernel3",  "mathKernel4",  "mathKernel5",
    "mathKernel6",  "mathKernel7",  "mathKernel8",  "mathKernel9",  "mathKernel10", "mathKernel11",
    "mathKernel12", "mathKernel13", "mathKernel14", "mathKernel15", "mathKernel16", "mathKernel17",
    "mathKernel18", "mathKernel19", "mathKernel20", "mathKernel21", "mathKernel22", "mathKernel23",
    "mathKernel24", "mathKernel25", "mathKernel26", "mathKernel27", "mathKernel28", "AddSquaredPicGPUC",
    "mathKernel30", "mathKernel31", "mathKernel32", "mathKernel33", "mathKernel34", "mathKernel35",
    "mathKernel36", "mathKernel37", "mathKernel38", "mathKernel39", "mathKernel40", "mathKernel41",
    "mathKernel42", "mathKernel43", "mathKernel44", "mathKernel45", "mathKernel46", "mathKernel47",
    "mathKernel48", "mathKernel49", "mathKernel50", "mathKernel51", "mathKernel52", "mathKernel53",
    "mathKernel54", "mathKernel55",
};

const char* const MathKernelSet::constantNames[kConstantCount] = {"curveTable0", "curveTable1", "curveTable2"};

// sm_30 to sm_61 cannot be built by the toolkit in use: those slots stay empty.
const PackedKernelImage* const MathKernelSet::builtCudaImages[kCudaImageSlotCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, VV_MATH_SM70_IMAGE};
const KernelImageDescriptor MathKernelSet::builtOpenCLImage = {kOpenCLImageKind, &mathKernelsOpenCLImage};

// Starts with the same entries as builtCudaImages; that constant table keeps the originals when
// this one is changed.
const PackedKernelImage* MathKernelSet::cudaImages[kCudaImageSlotCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, VV_MATH_SM70_IMAGE};
KernelImageDescriptor MathKernelSet::openCLImage = {kOpenCLImageKind, &mathKernelsOpenCLImage};

namespace {

OpenCLMathAPI openCLMathAPI;

const int64_t* openCLMathWorkGroupSizes() { return OpenCLMathModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

void registerOpenCLMathKernelSet() {
  OpenCLMathModule::registerModule();
  // Until this slot is filled, front ends on an OpenCL device throw gekThreadIsNotInitialized. The
  // object has static storage, so the pointer outlives this call.
  gpuMathAPIs[gakOpenCL] = &openCLMathAPI;
  GPULeafBatch::byteCopyLaunch[gakOpenCL] = &OpenCLMathModule::launchPacked;
  gpuWorkGroupSizeSources[gakOpenCL].math = openCLMathWorkGroupSizes;
}

void unregisterOpenCLMathKernelSet() { OpenCLMathModule::unregisterModule(); }

#if VV_WITH_CUDA

namespace {

CudaMathAPI cudaMathAPI;

const int64_t* cudaMathWorkGroupSizes() { return CudaMathModule::workGroupSizes("getWorkGroupSizes"); }

}  // namespace

void registerCudaMathKernelSet() {
  CudaMathModule::registerModule();
  gpuMathAPIs[gakCuda] = &cudaMathAPI;
  GPULeafBatch::byteCopyLaunch[gakCuda] = &CudaMathModule::launchPacked;
  gpuWorkGroupSizeSources[gakCuda].math = cudaMathWorkGroupSizes;
}

void unregisterCudaMathKernelSet() { CudaMathModule::unregisterModule(); }

#else

// Empty versions let callers register both interfaces without a build test of their own; the CUDA
// slots are then left as they were.
void registerCudaMathKernelSet() {}
void unregisterCudaMathKernelSet() {}

#endif
