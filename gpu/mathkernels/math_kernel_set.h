#pragma once
// The math kernel set on the two interfaces: its description for the
// kernel-set templates (kernel names, constant tables, images, statics) and
// the two implementations of GPUMathAPI.
#include "gpu/filterkernels/kernel_set.h"
#include "gpu/mathkernels/gpu_math_api.h"

struct MathKernelSet {
  static constexpr int kKernelCount = kMathKernelSetSize;
  static constexpr int kConstantCount = kMathConstantTableCount;
  static constexpr uint64_t kConstantBytes = kMathConstantTableBytes;
  static constexpr int kConstantKernel = 25;
  // Every kernel takes the leaf table (kernel_dialect.h); 44 and 45 stride by
  // their group count, so leaves of different grids do not share a launch.
  static constexpr bool leafBatched(int) { return true; }
  static constexpr bool usesGroupCount(int kernel) { return kernel == 44 || kernel == 45; }
  // Kernels whose work items do not see their work group (no local memory,
  // barriers or group numbers, 44 to 46 do): a launch of leaves may give
  // them one wider group in x.
  static constexpr bool groupFree(int kernel) { return kernel < 44 || kernel > 46; }
  static constexpr uint64_t kCudaTableId = 0x51F194C1ull;
  static constexpr uint64_t kOpenCLTableId = 0x87AE411Full;
  static constexpr uint64_t kCudaLockId = 0x438AA8E1ull;
  static constexpr uint64_t kOpenCLLockId = 0x199F8CB1ull;

  // "mathKernel0" ... "mathKernel55", kernel 29 "AddSquaredPicGPUC".
  static const char* const kernelNames[kKernelCount];
  // "curveTable0" ... "curveTable2": the CUDA module globals of the tables.
  static const char* const constantNames[kConstantCount];
  // The compiled-in images; tests may put others in for a while.
  static const PackedKernelImage* cudaImages[kCudaImageSlotCount];
  static KernelImageDescriptor openCLImage;
  // The images the build packed (null where none was built).
  static const PackedKernelImage* const builtCudaImages[kCudaImageSlotCount];
  static const KernelImageDescriptor builtOpenCLImage;
};

#if VV_WITH_CUDA
using CudaMathModule = CudaKernelSet<MathKernelSet>;

class CudaMathAPI final : public GPUMathAPI {
 public:
#define VV_MATH_OVERRIDE(N, P, A)                                                       \
  void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) override { \
    CudaMathModule::launch(N, grid, block, VV_MATH_EXPAND A);                           \
  }
  VV_MATH_KERNELS(VV_MATH_OVERRIDE)
#undef VV_MATH_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return CudaMathModule::workGroupSizes("getWorkGroupSizes"); }
  void uploadConstants(const void* source, int32_t table, uint64_t bytes) override {
    CudaMathModule::uploadConstants(source, table, bytes);
  }
};
#endif

using OpenCLMathModule = OpenCLKernelSet<MathKernelSet>;

class OpenCLMathAPI final : public GPUMathAPI {
 public:
#define VV_MATH_OVERRIDE(N, P, A)                                                       \
  void mathKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_MATH_EXPAND P) override { \
    OpenCLMathModule::launch(N, grid, block, VV_MATH_EXPAND A);                         \
  }
  VV_MATH_KERNELS(VV_MATH_OVERRIDE)
#undef VV_MATH_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return OpenCLMathModule::workGroupSizes("getWorkGroupSizes"); }
  void uploadConstants(const void* source, int32_t table, uint64_t bytes) override {
    OpenCLMathModule::uploadConstants(source, table, bytes);
  }
};
