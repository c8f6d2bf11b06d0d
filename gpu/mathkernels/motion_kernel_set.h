#pragma once
// The motion kernel set on the two interfaces: its description for the
// kernel-set templates (kernel names, images, statics; no constant tables)
// and the two implementations of GPUMotionAPI. The per-thread kernel data of
// a context (the templates' ThreadData: device, maxWorkGroupSize[24],
// kernel[24]) lives in the set's GPUModuleData of order 40.
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/gpu_motion_api.h"

struct MotionKernelSet {
  static constexpr int kKernelCount = kMotionKernelSetSize;
  static constexpr int kConstantCount = 0;
  static constexpr uint64_t kConstantBytes = 0;
  static constexpr int kConstantKernel = -1;
  // The math set's order values and identifier codes.
  static constexpr uint64_t kCudaTableId = 0x51F194C1ull;
  static constexpr uint64_t kOpenCLTableId = 0x87AE411Full;
  static constexpr uint64_t kCudaLockId = 0x438AA8E1ull;
  static constexpr uint64_t kOpenCLLockId = 0x199F8CB1ull;

  // "motionKernel0" ... "motionKernel23".
  static const char* const kernelNames[kKernelCount];
  static const char* const constantNames[1];  // none
  // The compiled-in images; tests may put others in for a while.
  static const PackedKernelImage* cudaImages[kCudaImageSlotCount];
  static KernelImageDescriptor openCLImage;
  // The images the build packed (null where none was built).
  static const PackedKernelImage* const builtCudaImages[kCudaImageSlotCount];
  static const KernelImageDescriptor builtOpenCLImage;
};

#if VV_WITH_CUDA
using CudaMotionModule = CudaKernelSet<MotionKernelSet>;

class CudaMotionAPI final : public GPUMotionAPI {
 public:
#define VV_MOTION_OVERRIDE(N, P, A)                                                              \
  void motionKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MOTION_EXPAND P) override { \
    CudaMotionModule::launch(N, grid, block, VV_MOTION_EXPAND A);                                \
  }
  VV_MOTION_KERNELS(VV_MOTION_OVERRIDE)
#undef VV_MOTION_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return CudaMotionModule::workGroupSizes("getWorkGroupSizes"); }
};
#endif

using OpenCLMotionModule = OpenCLKernelSet<MotionKernelSet>;

class OpenCLMotionAPI final : public GPUMotionAPI {
 public:
#define VV_MOTION_OVERRIDE(N, P, A)                                                              \
  void motionKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MOTION_EXPAND P) override { \
    OpenCLMotionModule::launch(N, grid, block, VV_MOTION_EXPAND A);                              \
  }
  VV_MOTION_KERNELS(VV_MOTION_OVERRIDE)
#undef VV_MOTION_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return OpenCLMotionModule::workGroupSizes("getWorkGroupSizes"); }
};
