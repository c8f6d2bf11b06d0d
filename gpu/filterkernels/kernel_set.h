#pragma once
// The machinery every kernel set shares (math, filter, block matching,
// motion), as templates over a set's description:
//
//   struct Set {
//     static constexpr int kKernelCount;            // kernels in kernel order
//     static constexpr int kConstantCount;          // constant tables (0 = none)
//     static constexpr uint64_t kConstantBytes;     // bytes of each table
//     static constexpr int kConstantKernel;         // OpenCL: the kernel whose last
//                                                   // arguments are the tables (-1 = none)
//     optional: static constexpr int kernelConstantTable(int kernel);
//                                                   // OpenCL: instead of kConstantKernel, the
//                                                   // one table a kernel takes last (-1 = none)
//     optional: static constexpr uint64_t constantTableBytes(int table);
//                                                   // instead of kConstantBytes, per table
//     static constexpr uint64_t kCudaTableId, kCudaLockId, kOpenCLTableId, kOpenCLLockId;
//     static const char* const kernelNames[kKernelCount];
//     static const char* const constantNames[];     // CUDA module globals of the tables
//     static const PackedKernelImage* cudaImages[kCudaImageSlotCount];  // null = none
//     static KernelImageDescriptor openCLImage;
//   };
//
// Per set and interface the module state lives in the template's statics:
// the interface object recorded by the first callback of a context
// creation, the image lock (order 1000), the unpacked-image cache and the
// per-thread kernel data (GPUModuleData, order 40). The callbacks are the
// ones the device layer's module registries take; the launchers find the
// calling thread's kernel data by thread, set the arguments by address in
// their order and launch on the thread's stream or queue without waiting.
//
// Arguments: a buffer is two 8-byte values (handle, element index); other
// scalars are int32 or float (4 bytes) or 64-bit (8 bytes), as declared.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/runtime/critical_section.h"
#include "engine/runtime/vi_static.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/gpu_call_counters.h"
#include "gpu/device/gpu_error.h"
#include "gpu/device/gpu_kernel_image.h"
#include "gpu/device/gpu_leaf_batch.h"
#include "gpu/device/opencl_api.h"
#include "gpu/filterkernels/gpu_dim3.h"
#include "gpu/filterkernels/gpu_module_data.h"

#if VV_WITH_CUDA
#include "gpu/device/cuda_api.h"
#include "gpu/device/cuda_driver.h"
#endif

// A compiled-in image with its kind ("LLVMIR" for the OpenCL program image).
struct KernelImageDescriptor {
  const char* kind;
  const PackedKernelImage* image;
};
inline constexpr const char* kOpenCLImageKind = "LLVMIR";

// CUDA image slots by device architecture: sm_30, sm_35, sm_50, sm_60,
// sm_61, sm_70 (the last serves 7.0 and every later device).
inline constexpr int kCudaImageSlotCount = 6;
// The slot for a compute version (major x 100 + minor x 10), -1 for none.
int chooseCudaImageSlot(int32_t version);
// The toolkit builds the image of the newest slot for 7.5 and newer: a 7.0
// to 7.2 device of that slot has no built image it could load.
inline constexpr int32_t kBuiltCudaImageMinimumVersion = 750;

// Reports the code once and throws it.
[[noreturn]] void throwKernelSetError(uint32_t code, const char* operation, const char* tag);

template <class T>
inline constexpr bool kKernelArgument = std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                                        std::is_same_v<T, int32_t> || std::is_same_v<T, float>;

// A launcher argument as a leaf batch records it: a uint64_t is a buffer
// handle, followed by its element index.
template <class T>
inline GPULeafArgument leafArgument(T value) {
  GPULeafArgument a;
  a.bytes = sizeof(T);
  a.handle = std::is_same_v<T, uint64_t>;
  a.isFloat = std::is_same_v<T, float>;
  std::memcpy(&a.bits, &value, sizeof(T));
  return a;
}

// Whether the set's kernel takes the leaf parameters, and whether it strides
// by its group count (its leaves then share a launch only with equal grids).
template <class Set>
constexpr bool leafBatchedKernel(int kernel) {
  if constexpr (requires { Set::leafBatched(0); })
    return Set::leafBatched(kernel);
  else
    return false;
}
template <class Set>
constexpr bool groupFreeKernel(int kernel) {
  if constexpr (requires { Set::groupFree(0); })
    return Set::groupFree(kernel);
  else
    return false;
}
template <class Set>
constexpr bool groupCountKernel(int kernel) {
  if constexpr (requires { Set::usesGroupCount(0); })
    return Set::usesGroupCount(kernel);
  else
    return false;
}

// Hands a launch to the batch recording on the calling thread; false when none records.
template <class Set, class... A>
bool recordLeafLaunch(GPUPackedLaunch packed, int kernel, const GPUDim3& grid, const GPUDim3& block, A... args) {
  GPULeafBatch* batch = GPULeafBatch::recording();
  if (!batch) return false;
  if (!leafBatchedKernel<Set>(kernel)) GPULeafBatch::unrecordable(Set::kernelNames[kernel]);
  const GPULeafArgument list[sizeof...(A) > 0 ? sizeof...(A) : 1] = {leafArgument(args)...};
  batch->recordLaunch(packed, groupCountKernel<Set>(kernel), groupFreeKernel<Set>(kernel), kernel, grid, block, list,
                      int(sizeof...(A)));
  return true;
}

// ---- CUDA

#if VV_WITH_CUDA

template <int N, int C>
struct CudaKernelThreadData {
  uint8_t device = 0;
  int64_t maxWorkGroupSize[N] = {};
  CUfunction kernel[N] = {};
  CUdeviceptr constantAddresses[C > 0 ? C : 1] = {};
  uint64_t constantSizes[C > 0 ? C : 1] = {};
};

template <class Set>
struct CudaKernelSet {
  using ThreadData = CudaKernelThreadData<Set::kKernelCount, Set::kConstantCount>;

  // Recorded by every context creation's first callback, on any thread.
  static inline std::atomic<CudaApi*> api{nullptr};
  static CudaApi* currentApi() { return api.load(std::memory_order_acquire); }
  static inline VIStatic<VICommonCriticalSection> imageLock{1000, Set::kCudaLockId};
  static inline uint8_t* imageCache[kCudaImageSlotCount] = {};
  static inline VIStatic<GPUModuleData<ThreadData>> threadData{40, Set::kCudaTableId};

  // -- module callbacks

  static bool getModuleImage(const void** image, uint64_t* size) {
    *image = nullptr;
    *size = 0;
    CudaApi* const recorded = static_cast<CudaApi*>(gpuApis[gakCuda]);
    api.store(recorded, std::memory_order_release);
    if (!recorded) return false;
    const int32_t version = recorded->getCurrentDeviceVersion();
    CriticalSectionLock hold(*imageLock);
    const int slot = chooseCudaImageSlot(version);
    const PackedKernelImage* packed = slot < 0 ? nullptr : Set::cudaImages[slot];
    if (packed && packed == Set::builtCudaImages[slot] && version < kBuiltCudaImageMinimumVersion) packed = nullptr;
    if (!packed || packed->size < kPackedKernelImageHeaderSize) return false;
    uint32_t unpacked = 0;
    std::memcpy(&unpacked, packed->bytes, sizeof unpacked);
    *size = unpacked;
    if (!imageCache[slot]) unpackKernelImage(*packed, &imageCache[slot]);
    if (!imageCache[slot]) *size = 0;
    *image = imageCache[slot];
    return *image != nullptr;
  }

  // Every result other than 0 fails the lookup, 700 included.
  static bool lookupKernels(uint8_t device, CUmodule module) {
    const CudaDriver* driver = cudaDriver();
    if (!driver) return false;
    ThreadData* record = new ThreadData;
    record->device = device;
    bool ok = true;
    for (int k = 0; k < Set::kKernelCount && ok; ++k) {
      int threads = 0;
      ok = counted(*driver).moduleGetFunction(&record->kernel[k], module, Set::kernelNames[k]) == CUDA_SUCCESS &&
           counted(*driver).funcGetAttribute(&threads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, record->kernel[k]) ==
               CUDA_SUCCESS;
      record->maxWorkGroupSize[k] = threads;
    }
    for (int t = 0; t < Set::kConstantCount && ok; ++t) {
      size_t bytes = 0;
      ok = counted(*driver).moduleGetGlobal(&record->constantAddresses[t], &bytes, module, Set::constantNames[t]) ==
           CUDA_SUCCESS;
      record->constantSizes[t] = bytes;
    }
    if (ok) ok = threadData->add(record);
    if (!ok) delete record;
    return ok;
  }

  static void releaseThreadData() {
    GPUModuleData<ThreadData>& table = *threadData;
    ThreadData* record = table.findOwned();
    if (!record) return;
    table.remove(record);
    delete record;
  }
  static void attachThreadData(GPUContext key) { threadData->attach(reinterpret_cast<uint64_t>(key)); }
  static void detachThreadData(GPUContext key) { threadData->park(reinterpret_cast<uint64_t>(key)); }

  static bool registerModule() {
    return CudaApi::registerModule(getModuleImage, lookupKernels, releaseThreadData, attachThreadData,
                                   detachThreadData);
  }
  // Frees the cached images, then takes the set out of the registry.
  static void unregisterModule() {
    {
      CriticalSectionLock hold(*imageLock);
      for (uint8_t*& image : imageCache) {
        delete[] image;
        image = nullptr;
      }
    }
    CudaApi::unregisterModule(getModuleImage, lookupKernels, releaseThreadData, attachThreadData,
                              detachThreadData);
  }

  // -- launchers and accessors

  // The calling thread's record; reports and throws {0x7F, kind 9} without one.
  static ThreadData& own(const char* operation) {
    ThreadData* record = threadData->findOwned();
    if (!record) throwKernelSetError(GPUError::makeCode(kUnknownCudaDevice, gekThreadIsNotInitialized), operation,
                                     nullptr);
    return *record;
  }

  template <class... A>
  static void launch(int kernel, const GPUDim3& grid, const GPUDim3& block, A... args) {
    static_assert((kKernelArgument<A> && ...), "kernel arguments are uint64_t, int64_t, int32_t or float");
    static_assert(2 + sizeof...(A) <= kLeafRowMaxSlots, "a leaf row holds the group counts and every argument");
    if (recordLeafLaunch<Set>(&launchPacked, kernel, grid, block, args...)) return;
    void* parameters[sizeof...(A) + 3] = {static_cast<void*>(&args)...};
    enqueue(kernel, grid, parameters, int(sizeof...(A)), block, GPULeafTable{});
  }

  // A launch of packed arguments with a leaf table (GPULeafBatch).
  static void launchPacked(int kernel, const GPUDim3& grid, const GPUDim3& block, const GPULeafArgument* args,
                           int count, const GPULeafTable& table) {
    std::vector<void*> parameters(static_cast<size_t>(count) + 3);
    for (int i = 0; i < count; ++i) parameters[i] = const_cast<uint64_t*>(&args[i].bits);
    enqueue(kernel, grid, parameters.data(), count, block, table);
  }

 private:
  // parameters has room for the three leaf parameters after the count given.
  static void enqueue(int kernel, const GPUDim3& grid, void** parameters, int count, const GPUDim3& block,
                      const GPULeafTable& table) {
    const char* name = Set::kernelNames[kernel];
    ThreadData& record = own(name);
    countGpuLaunch();
    uint64_t tableBuffer = table.buffer;
    int64_t tableIndex = table.index;
    int32_t tableSlots = table.slots;
    if (leafBatchedKernel<Set>(kernel)) {
      parameters[count++] = &tableBuffer;
      parameters[count++] = &tableIndex;
      parameters[count++] = &tableSlots;
    }
    const CUresult result =
        counted(*cudaDriver())
            .launchKernel(record.kernel[kernel], static_cast<unsigned>(grid.x), static_cast<unsigned>(grid.y),
                          static_cast<unsigned>(grid.z), static_cast<unsigned>(block.x), static_cast<unsigned>(block.y),
                          static_cast<unsigned>(block.z), 0, currentApi()->getCurrentStream(), parameters, nullptr);
    // 700 (an illegal address) is a failure like any other result.
    if (result != CUDA_SUCCESS)
      throwKernelSetError(GPUError::makeCode(record.device, gekNativeError, result), name, "L");
    currentApi()->markAsNotSynchronized();
  }

 public:
  static const int64_t* workGroupSizes(const char* operation) { return own(operation).maxWorkGroupSize; }

  // Copies bytes into constant table `table` of the calling thread's module.
  static void uploadConstants(const void* source, int32_t table, uint64_t bytes) {
    static constexpr const char* kOperation = "uploadConstants";
    if (GPULeafBatch::recording()) GPULeafBatch::unrecordable(kOperation);
    ThreadData& record = own(kOperation);
    countGpuUpload();
    if (table < 0 || table >= Set::kConstantCount || bytes > record.constantSizes[table])
      throwKernelSetError(GPUError::makeCode(record.device, gekIncorrectSymbolSize), kOperation, nullptr);
    const CUresult result =
        counted(*cudaDriver())
            .memcpyHtoDAsync(record.constantAddresses[table], source, bytes, currentApi()->getCurrentStream());
    if (result != CUDA_SUCCESS)
      throwKernelSetError(GPUError::makeCode(record.device, gekNativeError, result), kOperation, nullptr);
  }
};

#endif  // VV_WITH_CUDA

// ---- OpenCL

template <int N, int C>
struct OpenCLKernelThreadData {
  uint8_t device = 0;
  int64_t maxWorkGroupSize[N] = {};
  cl_kernel kernel[N] = {};
  bool leafTableCleared[N] = {};  // the kernel's leaf parameters hold no table
  cl_mem noLeafRow = nullptr;      // the row of zeros the kernels read without a table
  cl_mem constantBuffers[C > 0 ? C : 1] = {};
  uint64_t constantSizes[C > 0 ? C : 1] = {};
  uint64_t constantCapacities[C > 0 ? C : 1] = {};
};

template <class Set>
struct OpenCLKernelSet {
  using ThreadData = OpenCLKernelThreadData<Set::kKernelCount, Set::kConstantCount>;

  // Recorded by every context creation's first callback, on any thread.
  static inline std::atomic<OpenCLApi*> api{nullptr};
  static OpenCLApi* currentApi() { return api.load(std::memory_order_acquire); }
  static inline VIStatic<VICommonCriticalSection> imageLock{1000, Set::kOpenCLLockId};
  static inline uint8_t* imageCache = nullptr;
  static inline VIStatic<GPUModuleData<ThreadData>> threadData{40, Set::kOpenCLTableId};

  static bool imageKindSupported() {
    return Set::openCLImage.kind && std::strcmp(Set::openCLImage.kind, kOpenCLImageKind) == 0;
  }

  // -- module callbacks

  static bool isModuleSupported(int32_t) {
    api.store(static_cast<OpenCLApi*>(gpuApis[gakOpenCL]), std::memory_order_release);
    return imageKindSupported();
  }

  static bool getModuleImage(const void** image, uint64_t* size) {
    *image = nullptr;
    *size = 0;
    const PackedKernelImage* packed = Set::openCLImage.image;
    if (!imageKindSupported() || !packed || packed->size < kPackedKernelImageHeaderSize) return false;
    uint32_t unpacked = 0;
    std::memcpy(&unpacked, packed->bytes, sizeof unpacked);
    *size = unpacked;
    CriticalSectionLock hold(*imageLock);
    if (!imageCache) unpackKernelImage(*packed, &imageCache);
    if (!imageCache) *size = 0;
    *image = imageCache;
    return *image != nullptr;
  }

  static void releaseRecord(ThreadData* record) {
    for (cl_kernel& kernel : record->kernel)
      if (kernel) counted(openCL).clReleaseKernel(kernel);
    for (int t = 0; t < Set::kConstantCount; ++t)
      if (record->constantBuffers[t]) counted(openCL).clReleaseMemObject(record->constantBuffers[t]);
    if (record->noLeafRow) counted(openCL).clReleaseMemObject(record->noLeafRow);
    delete record;
  }

  static bool lookupKernels(uint8_t device, cl_device_id deviceId, cl_program program) {
    ThreadData* record = new ThreadData;
    record->device = device;
    for (int t = 0; t < Set::kConstantCount; ++t) {
      if constexpr (requires { Set::constantTableBytes(0); })
        record->constantSizes[t] = Set::constantTableBytes(t);
      else
        record->constantSizes[t] = Set::kConstantBytes;
    }
    bool ok = true;
    for (int k = 0; k < Set::kKernelCount && ok; ++k) {
      cl_int result = CL_SUCCESS;
      record->kernel[k] = counted(openCL).clCreateKernel(program, Set::kernelNames[k], &result);
      if (result != CL_SUCCESS || !record->kernel[k]) {
        record->kernel[k] = nullptr;
        ok = false;
        break;
      }
      size_t size = 0;
      ok = counted(openCL).clGetKernelWorkGroupInfo(record->kernel[k], deviceId, CL_KERNEL_WORK_GROUP_SIZE, sizeof size,
                                                    &size, nullptr) == CL_SUCCESS;
      record->maxWorkGroupSize[k] = static_cast<int64_t>(size);
    }
    if (ok) ok = threadData->add(record);
    if (!ok) releaseRecord(record);
    return ok;
  }

  static void releaseThreadData() {
    GPUModuleData<ThreadData>& table = *threadData;
    ThreadData* record = table.findOwned();
    if (!record) return;
    table.remove(record);
    releaseRecord(record);
  }
  static void attachThreadData(GPUContext key) { threadData->attach(reinterpret_cast<uint64_t>(key)); }
  static void detachThreadData(GPUContext key) { threadData->park(reinterpret_cast<uint64_t>(key)); }

  static OpenCLModuleEntry moduleEntry() {
    return OpenCLModuleEntry{isModuleSupported, getModuleImage, lookupKernels, releaseThreadData, attachThreadData,
                             detachThreadData};
  }
  static void registerModule() { OpenCLApi::registerModule(moduleEntry()); }
  static void unregisterModule() {
    {
      CriticalSectionLock hold(*imageLock);
      delete[] imageCache;
      imageCache = nullptr;
    }
    OpenCLApi::unregisterModule(moduleEntry());
  }

  // -- launchers and accessors

  static ThreadData& own(const char* operation) {
    ThreadData* record = threadData->findOwned();
    if (!record) throwKernelSetError(GPUError::makeCode(kUnknownOpenCLDevice, gekThreadIsNotInitialized), operation,
                                     nullptr);
    return *record;
  }

  template <class... A>
  static void launch(int kernel, const GPUDim3& grid, const GPUDim3& block, A... args) {
    static_assert((kKernelArgument<A> && ...), "kernel arguments are uint64_t, int64_t, int32_t or float");
    static_assert(2 + sizeof...(A) <= kLeafRowMaxSlots, "a leaf row holds the group counts and every argument");
    if (recordLeafLaunch<Set>(&launchPacked, kernel, grid, block, args...)) return;
    enqueue(kernel, grid, block, nullptr, [&](cl_kernel handle, cl_uint& index, cl_int& result) {
      return (setArgument(handle, index, result, &args, sizeof(A)) && ...);
    });
  }

  // A launch of packed arguments with a leaf table (GPULeafBatch).
  static void launchPacked(int kernel, const GPUDim3& grid, const GPUDim3& block, const GPULeafArgument* args,
                           int count, const GPULeafTable& table) {
    enqueue(kernel, grid, block, &table, [&](cl_kernel handle, cl_uint& index, cl_int& result) {
      for (int i = 0; i < count; ++i)
        if (!setArgument(handle, index, result, &args[i].bits, args[i].bytes)) return false;
      return true;
    });
  }

  // Launches kernel 0 with one work item and an 8-byte zero argument; the
  // launch's event.
  static GPUEvent enqueueDummyKernel() {
    static constexpr const char* kOperation = "enqueueDummyKernel";
    ThreadData& record = own(kOperation);
    countGpuLaunch();
    const uint8_t deviceByte = static_cast<uint8_t>(record.device | 0x80);
    const uint64_t zero = 0;
    cl_uint index = 0;
    cl_int result = CL_SUCCESS;
    cl_event event = nullptr;
    bool argumentSet = false;
    {
      OpenCLApi::CallLockScope scope(*currentApi());
      argumentSet = setArgument(record.kernel[0], index, result, &zero, sizeof zero);
      if (argumentSet) {
        const size_t one = 1;
        result = counted(openCL).clEnqueueNDRangeKernel(currentApi()->queue(), record.kernel[0], 1, nullptr, &one, &one,
                                                        0, nullptr, &event);
      }
    }
    if (!argumentSet) throwKernelSetError(GPUError::makeCode(deviceByte, gekNativeError, result), kOperation, "A0");
    if (result != CL_SUCCESS) throwKernelSetError(GPUError::makeCode(deviceByte, gekNativeError, result), kOperation, "E");
    currentApi()->markAsNotSynchronized();
    return event;
  }

  static const int64_t* workGroupSizes(const char* operation) { return own(operation).maxWorkGroupSize; }

  // Copies bytes into the calling thread's buffer of constant table
  // `table`, creating the buffer (again) when it is smaller than bytes.
  static void uploadConstants(const void* source, int32_t table, uint64_t bytes) {
    static constexpr const char* kOperation = "uploadConstants";
    if (GPULeafBatch::recording()) GPULeafBatch::unrecordable(kOperation);
    ThreadData& record = own(kOperation);
    countGpuUpload();
    const uint8_t deviceByte = static_cast<uint8_t>(record.device | 0x80);
    if (table < 0 || table >= Set::kConstantCount || bytes > record.constantSizes[table])
      throwKernelSetError(GPUError::makeCode(deviceByte, gekIncorrectSymbolSize), kOperation, nullptr);
    cl_int result = CL_SUCCESS;
    const char* tag = nullptr;
    {
      OpenCLApi::CallLockScope scope(*currentApi());
      cl_mem& buffer = record.constantBuffers[table];
      if (record.constantCapacities[table] < bytes) {
        if (buffer) {
          result = counted(openCL).clReleaseMemObject(buffer);
          if (result != CL_SUCCESS) tag = "1";
          buffer = nullptr;
          record.constantCapacities[table] = 0;
        }
        if (!tag) {
          buffer = counted(openCL).clCreateBuffer(currentApi()->context(), CL_MEM_READ_ONLY, bytes, nullptr, &result);
          if (result != CL_SUCCESS || !buffer) {
            if (result == CL_SUCCESS) result = CL_INVALID_MEM_OBJECT;
            buffer = nullptr;
            tag = "2";
          } else {
            record.constantCapacities[table] = bytes;
          }
        }
      }
      if (!tag) {
        result = counted(openCL).clEnqueueWriteBuffer(currentApi()->queue(), buffer, CL_TRUE, 0, bytes, source, 0,
                                                      nullptr, nullptr);
        if (result != CL_SUCCESS) tag = "3";
      }
    }
    if (tag) throwKernelSetError(GPUError::makeCode(deviceByte, gekNativeError, result), kOperation, tag);
  }

 private:
  // Sets the kernel's arguments (setArguments), its leaf parameters (the
  // table, or none: set once per kernel and thread while no table is used)
  // and its constant tables, and queues it.
  template <class SetArguments>
  static void enqueue(int kernel, const GPUDim3& grid, const GPUDim3& block, const GPULeafTable* table,
                      SetArguments&& setArguments) {
    const char* name = Set::kernelNames[kernel];
    ThreadData& record = own(name);
    countGpuLaunch();
    const uint8_t deviceByte = static_cast<uint8_t>(record.device | 0x80);
    cl_kernel handle = record.kernel[kernel];
    cl_uint index = 0;
    cl_int result = CL_SUCCESS;
    bool argumentsSet = false;
    {
      OpenCLApi::CallLockScope scope(*currentApi());
      argumentsSet = setArguments(handle, index, result);
      if (argumentsSet && leafBatchedKernel<Set>(kernel)) {
        if (!table && !record.noLeafRow) {
          // Made once per thread's record, on its first launch without a table.
          static const int64_t zeros[kLeafRowMaxSlots] = {};
          record.noLeafRow = counted(openCL).clCreateBuffer(currentApi()->context(),
                                                            CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof zeros,
                                                            const_cast<int64_t*>(zeros), &result);
          if (result != CL_SUCCESS || !record.noLeafRow) {
            if (result == CL_SUCCESS) result = CL_INVALID_MEM_OBJECT;
            record.noLeafRow = nullptr;
            argumentsSet = false;
          }
        }
        if (argumentsSet && (table || !record.leafTableCleared[kernel])) {
          const cl_mem buffer = table ? reinterpret_cast<cl_mem>(table->buffer) : record.noLeafRow;
          const int64_t tableIndex = table ? table->index : 0;
          const int32_t slots = table ? table->slots : 0;
          argumentsSet = setArgument(handle, index, result, &buffer, sizeof buffer) &&
                         setArgument(handle, index, result, &tableIndex, sizeof tableIndex) &&
                         setArgument(handle, index, result, &slots, sizeof slots);
          record.leafTableCleared[kernel] = !table;
        } else {
          index += 3;
        }
      }
      if constexpr (requires { Set::kernelConstantTable(0); }) {
        // One table per kernel, named by the set.
        const int t = Set::kernelConstantTable(kernel);
        if (argumentsSet && t >= 0)
          argumentsSet = setArgument(handle, index, result, &record.constantBuffers[t], sizeof(cl_mem));
      } else if (argumentsSet && kernel == Set::kConstantKernel) {
        for (int t = 0; t < Set::kConstantCount && argumentsSet; ++t)
          argumentsSet = setArgument(handle, index, result, &record.constantBuffers[t], sizeof(cl_mem));
      }
      if (argumentsSet) {
        const size_t global[3] = {static_cast<size_t>(int64_t{grid.x} * block.x),
                                  static_cast<size_t>(int64_t{grid.y} * block.y),
                                  static_cast<size_t>(int64_t{grid.z} * block.z)};
        const size_t local[3] = {static_cast<size_t>(block.x), static_cast<size_t>(block.y),
                                 static_cast<size_t>(block.z)};
        result = counted(openCL).clEnqueueNDRangeKernel(currentApi()->queue(), handle, 3, nullptr, global, local, 0,
                                                        nullptr, nullptr);
      }
    }
    if (!argumentsSet) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "A%u", index);
      throwKernelSetError(GPUError::makeCode(deviceByte, gekNativeError, result), name, tag);
    }
    if (result != CL_SUCCESS) throwKernelSetError(GPUError::makeCode(deviceByte, gekNativeError, result), name, "E");
    currentApi()->markAsNotSynchronized();
  }

  static bool setArgument(cl_kernel kernel, cl_uint& index, cl_int& result, const void* value, size_t size) {
    result = counted(openCL).clSetKernelArg(kernel, index, size, value);
    if (result != CL_SUCCESS) return false;
    ++index;
    return true;
  }
};
