#pragma once
// The main filter kernel set on the two interfaces: its description for the
// kernel-set templates (kernel names, images, statics) and the two
// implementations of GPUFilterAPI.
#include "gpu/filterkernels/gpu_filter_api.h"
#include "gpu/filterkernels/kernel_set.h"

struct FilterKernelSet {
  static constexpr int kKernelCount = kFilterKernelSetSize;
  static constexpr int kConstantCount = 0;
  static constexpr uint64_t kConstantBytes = 0;
  static constexpr int kConstantKernel = -1;
  // Every kernel but 0 (the dummy) and 37 (never launched) takes the leaf
  // table; 20 to 24 stride by their group count.
  static constexpr bool leafBatched(int kernel) { return kernel != 0 && kernel != 37; }
  static constexpr bool usesGroupCount(int kernel) { return kernel >= 20 && kernel <= 24; }
  // Kernels whose work items do not see their work group (no local memory,
  // barriers or group numbers): a launch of leaves may give them one wider
  // group in x.
  static constexpr bool groupFree(int kernel) { return (kernel >= 1 && kernel <= 19) || (kernel >= 25 && kernel <= 36); }
  static constexpr uint64_t kCudaTableId = 0x2C6F03D7ull;
  static constexpr uint64_t kOpenCLTableId = 0x6B15E8A3ull;
  static constexpr uint64_t kCudaLockId = 0x93D24F61ull;
  static constexpr uint64_t kOpenCLLockId = 0xA40C7B2Dull;

  // "dummyGPUC", then "filterKernel1" ... "filterKernel37".
  static const char* const kernelNames[kKernelCount];
  static const char* const constantNames[1];
  // The compiled-in images; tests may put others in for a while.
  static const PackedKernelImage* cudaImages[kCudaImageSlotCount];
  static KernelImageDescriptor openCLImage;
  // The images the build packed (null where none was built).
  static const PackedKernelImage* const builtCudaImages[kCudaImageSlotCount];
  static const KernelImageDescriptor builtOpenCLImage;
};

#if VV_WITH_CUDA
using CudaFilterModule = CudaKernelSet<FilterKernelSet>;

class CudaFilterAPI final : public GPUFilterAPI {
 public:
#define VV_FILTER_OVERRIDE(N, P, A)                                                              \
  void filterKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_FILTER_EXPAND P) override { \
    CudaFilterModule::launch(N, grid, block, VV_FILTER_EXPAND A);                                \
  }
  VV_FILTER_KERNELS(VV_FILTER_OVERRIDE)
#undef VV_FILTER_OVERRIDE
  // CUDA events come from the driver: nothing to launch.
  GPUEvent enqueueDummyKernel() override { return nullptr; }
  const int64_t* getWorkGroupSizes() override { return CudaFilterModule::workGroupSizes("getWorkGroupSizes"); }
};
#endif

using OpenCLFilterModule = OpenCLKernelSet<FilterKernelSet>;

class OpenCLFilterAPI final : public GPUFilterAPI {
 public:
#define VV_FILTER_OVERRIDE(N, P, A)                                                              \
  void filterKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_FILTER_EXPAND P) override { \
    OpenCLFilterModule::launch(N, grid, block, VV_FILTER_EXPAND A);                              \
  }
  VV_FILTER_KERNELS(VV_FILTER_OVERRIDE)
#undef VV_FILTER_OVERRIDE
  GPUEvent enqueueDummyKernel() override { return OpenCLFilterModule::enqueueDummyKernel(); }
  const int64_t* getWorkGroupSizes() override { return OpenCLFilterModule::workGroupSizes("getWorkGroupSizes"); }
};
