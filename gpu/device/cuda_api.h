#pragma once
// The device interface over the CUDA driver (cuda_driver.h). initCudaDriver
// checks the driver before detection creates the object; init enumerates
// the devices once (at most 16). The object keeps one record per thread that
// holds a context (at most 32, parked ones included), the registry of
// kernel modules that every new context loads (at most 16), and one
// context of its own, on device 0, for page-locked host memory.
//
// Every non-zero driver result is a failure, {device, gekNativeError,
// result}; only cuEventQuery's "not ready" (600) is an answer, not a failure.
#include <cstdint>
#include <string>

#include "engine/runtime/critical_section.h"
#include "gpu/device/cuda_driver.h"
#include "gpu/device/gpu_api.h"

struct CudaContextRecord {
  uint64_t ownerThread = 0;  // gpuThreadId of the user; 0 while parked
  CUcontext context = nullptr;
  uint8_t deviceNumber = 0;  // CUDA device number; device byte of its errors
  uint8_t deviceIndex = 0;   // the GPU manager's index; key of the allocation statistics
  CUdevice cuDevice = 0;
  int32_t maxThreadsPerBlock = 0;
  CUmodule modules[16] = {};
  uint8_t synchronized = 1;  // no work queued since the last synchronisation
  CUstream stream = nullptr; // null = the default stream and synchronous copies
};

// The callbacks of one kernel module, supplied by a kernel set.
struct CudaModuleEntry {
  // The compiled image for the calling thread's device.
  bool (*getModuleImage)(const void** image, uint64_t* size) = nullptr;
  // Builds the calling thread's kernel data from the loaded module.
  bool (*lookupKernels)(uint8_t deviceNumber, CUmodule module) = nullptr;
  void (*releaseThreadData)() = nullptr;
  void (*attachThreadData)(GPUContext context) = nullptr;
  void (*detachThreadData)(GPUContext context) = nullptr;
};

class CudaApi : public GPUApi {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kMaxContexts = 32;
  static constexpr int kMaxModules = 16;
  static constexpr int kNameLimit = 127;

  CudaApi();
  ~CudaApi() override;
  CudaApi(const CudaApi&) = delete;
  CudaApi& operator=(const CudaApi&) = delete;

  // Appends a module to the registry; while no context exists (start-up).
  // A full registry refuses it: an error-log entry and false.
  static bool registerModule(bool (*getModuleImage)(const void**, uint64_t*),
                             bool (*lookupKernels)(uint8_t, CUmodule), void (*releaseThreadData)(),
                             void (*attachThreadData)(GPUContext), void (*detachThreadData)(GPUContext));
  // Removes every entry whose five callbacks all match; the rest close up.
  static void unregisterModule(bool (*getModuleImage)(const void**, uint64_t*),
                               bool (*lookupKernels)(uint8_t, CUmodule), void (*releaseThreadData)(),
                               void (*attachThreadData)(GPUContext), void (*detachThreadData)(GPUContext));
  static int registeredModuleCount();

  // For the kernel launchers: the calling thread's context has work queued.
  void markAsNotSynchronized();
  // The calling thread's current stream (null = the default stream).
  CUstream getCurrentStream();

  void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) override;
  void memcpyHtoDRect(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                      uint64_t buffer, uint64_t offset, uint64_t destinationX, uint64_t destinationRow,
                      uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) override;
  void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) override;
  void memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                      void* host, uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                      uint64_t widthBytes, uint64_t rows) override;
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override;
  void memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                      uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset, uint64_t destinationX,
                      uint64_t destinationRow, uint64_t destinationPitch, uint64_t widthBytes,
                      uint64_t rows) override;
  GPUApiKind getApiKind() override { return gakCuda; }
  uint8_t getDeviceCount() override { return deviceCount; }
  bool testDevice(uint8_t device, GPULogText* log) override;
  void getDeviceName(uint8_t device, char* name, int32_t variant) override;
  void getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) override;
  // The driver caps no single buffer: the device's total memory.
  int64_t getLargestAllocation(uint8_t device) override;
  int32_t getDeviceVersion(uint8_t device) override;
  int32_t getCurrentDeviceVersion() override;
  void getDriverVersion(int32_t* first, int32_t* second) override;
  void init() override;
  void createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char* temporaryFolder,
                     int64_t reserved) override;
  void acquireContext(GPUContext parked) override;
  void destroyContext() override;
  void releaseContext(GPUContext* parked) override;
  GPUStream createStream() override;
  void destroyStream(GPUStream stream) override;
  void setCurrentStream(GPUStream stream) override;
  GPUEvent createEvent(bool withoutTiming) override;
  void destroyEvent(GPUEvent* event) override;
  void waitAndDestroyEvent(GPUEvent* event) override;
  int64_t timeBetweenEvents(GPUEvent start, GPUEvent end) override;
  int64_t getEventTimestamp(GPUEvent event) override;
  bool getEventStatus(GPUEvent event) override;
  void waitForGPUEventOnCPU(GPUEvent event) override;
  bool getByteAddressableStoreSupported() override { return true; }
  void synchronize() override;
  void ensureSynchronized() override;
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t buffer) override;
  void* mallocPinned(uint64_t size) override;
  void freePinned(void* host) override;
  bool pinMemory(void* host, uint64_t size) override;
  void unpinMemory(void* host) override;
  bool canUploadRect() override { return true; }
  bool canDownloadRect() override { return true; }
  bool canTransferRect() override { return true; }
  uint32_t getMaxWorkGroupSize() override;
  uint8_t getCurrentDeviceNumber() override;
  const char* getErrorString(int16_t code) override;

  uint8_t pinnedDevice = 0;
  CudaContextRecord* contexts[kMaxContexts] = {};
  int32_t contextCount = 0;
  uint8_t deviceCount = 0;
  uint8_t initialized = 0;
  VICommonCriticalSection lock;  // guards contexts, contextCount and pinnedContext
  CUcontext pinnedContext = nullptr;
  int32_t driverVersion = 0;
  int32_t driverVersionMinor = 0;
  std::string deviceNames[kMaxDevices];
  int32_t deviceVersions[kMaxDevices] = {};

 private:
  // The calling thread's record; throws (reported under operation) without
  // one or before init.
  CudaContextRecord& own(const char* operation);
  CudaContextRecord* findOwn();
  void removeRecord(CudaContextRecord* record);
  // The device's handle and total memory (tags "1" and "2" under op).
  size_t totalMemory(uint8_t device, const char* op, CUdevice* handle);
  // Makes pinnedContext current on the calling thread, creating it first
  // when needed; under lock. 0 or the failing result, with its tag.
  CUresult pushPinnedContext(const char** tag);
  void copy2D(const char* operation, CUmemorytype sourceType, const void* sourceHost, CUdeviceptr sourceDevice,
              uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch, CUmemorytype destinationType,
              void* destinationHost, CUdeviceptr destinationDevice, uint64_t destinationX, uint64_t destinationRow,
              uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows);

  const CudaDriver* driver_;
};

// Detection's factory: a new CudaApi over the loaded driver.
GPUApi* createCudaApi();
