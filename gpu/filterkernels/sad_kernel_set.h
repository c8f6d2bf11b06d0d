#pragma once
// The block-matching kernel set on the two interfaces: its description for
// the kernel-set templates (kernel names, table globals, images, statics)
// and the two implementations of GPUSADFilterAPI. The per-context record
// (GPUSADFilterThreadData on OpenCL, CudaSADFilterThreadData on CUDA) is the
// templates' ThreadData: device, maxWorkGroupSize[8], kernel[8], and per
// table the handle (constantBuffers: OpenCL buffer, null until the first
// upload; constantAddresses on CUDA), the largest upload it takes
// (constantSizes: 30720 and 128 on OpenCL, the module's sizes on CUDA) and,
// on OpenCL, the bytes of the buffer made so far (constantCapacities).
#include "gpu/filterkernels/gpu_sad_filter_api.h"
#include "gpu/filterkernels/kernel_set.h"

struct SADKernelSet {
  static constexpr int kKernelCount = kSADKernelSetSize;
  static constexpr int kConstantCount = kSADConstantTableCount;
  static constexpr uint64_t kConstantBytes = kSADPassOffsetBytes;
  static constexpr int kConstantKernel = -1;
  // Every kernel takes the leaf table; 0, 3, 4 and 5 number their groups
  // by the group count.
  static constexpr bool leafBatched(int) { return true; }
  static constexpr bool usesGroupCount(int kernel) { return kernel == 0 || (kernel >= 3 && kernel <= 5); }
  static constexpr uint64_t kCudaTableId = 0x5AD7C0DAull;
  static constexpr uint64_t kOpenCLTableId = 0x5AD70C1Bull;
  static constexpr uint64_t kCudaLockId = 0x5AD7C1E0ull;
  static constexpr uint64_t kOpenCLLockId = 0x5AD70C1Cull;

  // Kernel 0 reads table 0, kernel 4 table 1.
  static constexpr int kernelConstantTable(int kernel) { return kernel == 0 ? 0 : kernel == 4 ? 1 : -1; }
  static constexpr uint64_t constantTableBytes(int table) {
    return table == 0 ? kSADPassOffsetBytes : kSADSectorCountBytes;
  }

  // "sadKernel0" ... "sadKernel7".
  static const char* const kernelNames[kKernelCount];
  // "sadPassOffsets", "sadSectorCounts".
  static const char* const constantNames[kConstantCount];
  // The compiled-in images; tests may put others in for a while.
  static const PackedKernelImage* cudaImages[kCudaImageSlotCount];
  static KernelImageDescriptor openCLImage;
  // The images the build packed (null where none was built).
  static const PackedKernelImage* const builtCudaImages[kCudaImageSlotCount];
  static const KernelImageDescriptor builtOpenCLImage;
};

#if VV_WITH_CUDA
using CudaSADModule = CudaKernelSet<SADKernelSet>;
using CudaSADFilterThreadData = CudaSADModule::ThreadData;

class CudaSADFilterAPI final : public GPUSADFilterAPI {
 public:
#define VV_SAD_OVERRIDE(N, P, A)                                                             \
  void sadKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_SAD_EXPAND P) override { \
    CudaSADModule::launch(N, grid, block, VV_SAD_EXPAND A);                                \
  }
  VV_SAD_KERNELS(VV_SAD_OVERRIDE)
#undef VV_SAD_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return CudaSADModule::workGroupSizes("sadWorkGroupSizes"); }
  void uploadConstants(const void* data, int32_t table, uint64_t bytes) override {
    CudaSADModule::uploadConstants(data, table, bytes);
  }
};
#endif

using OpenCLSADModule = OpenCLKernelSet<SADKernelSet>;
using GPUSADFilterThreadData = OpenCLSADModule::ThreadData;

class OpenCLSADFilterAPI final : public GPUSADFilterAPI {
 public:
#define VV_SAD_OVERRIDE(N, P, A)                                                             \
  void sadKernel##N(const GPUDim3& grid, const GPUDim3& block, VV_SAD_EXPAND P) override { \
    OpenCLSADModule::launch(N, grid, block, VV_SAD_EXPAND A);                              \
  }
  VV_SAD_KERNELS(VV_SAD_OVERRIDE)
#undef VV_SAD_OVERRIDE
  const int64_t* getWorkGroupSizes() override { return OpenCLSADModule::workGroupSizes("sadWorkGroupSizes"); }
  void uploadConstants(const void* data, int32_t table, uint64_t bytes) override {
    OpenCLSADModule::uploadConstants(data, table, bytes);
  }
};
