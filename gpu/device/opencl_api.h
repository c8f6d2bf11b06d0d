#pragma once
// The device interface over OpenCL. Detection runs initOpenCLDriver, then
// creates an OpenCLApi, calls init and tests each device. Which platform and
// device type count comes from OpenCLPlatformChoice (the "Apple" platform's
// graphics processors unless our settings name another vendor and type).
//
// Contexts are per thread (OpenCLContextRecord, at most 32). createContext
// builds every registered kernel module's program for the context;
// releaseContext parks a context under its current queue, which is the key
// acquireContext takes on any thread. Events come from the filter set's
// one-work-item dummy kernel, timing from event profiling.
//
// Call lock: on an OpenCL 1.0 platform or device (lowestVersion <= 100)
// every OpenCL call sequence of every thread runs under callLock, with
// callLockHeld set by the holder; on 1.1 and later no lock is taken. init
// always takes it. The kernel sets' launchers follow the same rule through
// CallLockScope.
//
// Lock order: the GPU manager's lock before `lock`; `lock` guards only the
// record table, and no OpenCL call runs under it.
#include <cstdint>
#include <string>

#include "engine/runtime/critical_section.h"
#include "gpu/device/gpu_api.h"
#include "gpu/device/opencl_functions.h"

class GPULogText;

// The OpenCL check of detection: writes its findings into log (may be null)
// and answers whether OpenCL may be used. Never throws.
bool initOpenCLDriver(GPULogText* log);
// The factory of detection's interface table.
GPUApi* createOpenCLApi();

// The OpenCL side of the module registry: the callbacks one kernel set
// supplies, at most kMaxModules sets.
struct OpenCLModuleEntry {
  bool (*isModuleSupported)(int32_t device) = nullptr;
  // The module's image (OpenCL C source text here) and its size in bytes.
  bool (*getModuleImage)(const void** image, uint64_t* size) = nullptr;
  bool (*lookupKernels)(uint8_t device, cl_device_id deviceId, cl_program program) = nullptr;
  void (*releaseThreadData)() = nullptr;
  void (*attachThreadData)(GPUContext key) = nullptr;
  void (*detachThreadData)(GPUContext key) = nullptr;

  bool operator==(const OpenCLModuleEntry& other) const {
    return isModuleSupported == other.isModuleSupported && getModuleImage == other.getModuleImage &&
           lookupKernels == other.lookupKernels && releaseThreadData == other.releaseThreadData &&
           attachThreadData == other.attachThreadData && detachThreadData == other.detachThreadData;
  }
};

struct OpenCLModuleRegistry {
  static constexpr int kMaxModules = 16;
  OpenCLModuleEntry entries[kMaxModules];
  int32_t count = 0;
};
// Changed only while no context exists (start-up, shut-down); read without a lock.
extern OpenCLModuleRegistry openCLModuleRegistry;

struct OpenCLContextRecord {
  static constexpr int kMaxCreatedQueues = 32;
  uint64_t ownerThread = 0;  // gpuThreadId of the user; 0 while parked
  uint8_t deviceNumber = 0;
  uint8_t deviceIndex = 0;  // the GPU manager's index: key of the allocation statistics
  uint8_t profiling = 0;
  cl_context context = nullptr;
  cl_command_queue currentQueue = nullptr;  // also the key while parked
  cl_command_queue defaultQueue = nullptr;
  cl_command_queue createdQueues[kMaxCreatedQueues] = {};
  int32_t createdQueueCount = 0;
  cl_device_id deviceId = nullptr;
  size_t maxWorkGroupSize = 0;
  uint8_t byteAddressableStore = 0;
  uint8_t rectUpload = 0;
  uint8_t rectDownload = 0;
  cl_program programs[OpenCLModuleRegistry::kMaxModules] = {};
  int32_t modulesLoaded = 0;
  uint8_t synchronized = 1;
};

class OpenCLApi : public GPUApi {
 public:
  static constexpr int kMaxDevices = 16;
  static constexpr int kMaxContexts = 32;
  static constexpr int kMaxNameLength = 127;
  // Longest temporary folder text that fits the program file's name.
  static constexpr size_t kMaxTemporaryFolderLength = 1011;
  // Build options: exact division and square root, no contraction, so
  // that device results can equal their processor twins.
  static constexpr const char* kBuildOptions = "-cl-fp32-correctly-rounded-divide-sqrt";

  OpenCLApi();
  ~OpenCLApi() override;

  // Appends a kernel set's callbacks to the registry; a full registry is
  // refused with a reported GPUError (gekNotSupported).
  static void registerModule(const OpenCLModuleEntry& entry);
  // Removes every entry with exactly these callbacks; the rest close up.
  static void unregisterModule(const OpenCLModuleEntry& entry);

  void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) override;
  void memcpyHtoDRect(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch, uint64_t buffer,
                      uint64_t offset, uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                      uint64_t widthBytes, uint64_t rows) override;
  void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) override;
  void memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                      void* host, uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                      uint64_t widthBytes, uint64_t rows) override;
  void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                  uint32_t size) override;
  void memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                      uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset, uint64_t destinationX,
                      uint64_t destinationRow, uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) override;
  GPUApiKind getApiKind() override { return gakOpenCL; }
  uint8_t getDeviceCount() override { return deviceCount; }
  bool testDevice(uint8_t device, GPULogText* log) override;
  void getDeviceName(uint8_t device, char* name, int32_t variant) override;
  void getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) override;
  // CL_DEVICE_MAX_MEM_ALLOC_SIZE of the device.
  int64_t getLargestAllocation(uint8_t device) override;
  int32_t getDeviceVersion(uint8_t device) override;
  int32_t getCurrentDeviceVersion() override;
  void getDriverVersion(int32_t* first, int32_t* second) override;
  void init() override;
  // reserved: non-zero creates the context's queues with profiling enabled.
  void createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char* temporaryFolder,
                     int64_t profiling) override;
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
  bool getByteAddressableStoreSupported() override;
  void synchronize() override;
  void ensureSynchronized() override;
  uint64_t mallocGPU(uint64_t size) override;
  void freeGPU(uint64_t buffer) override;
  void* mallocPinned(uint64_t size) override;
  void freePinned(void* host) override;
  bool pinMemory(void* host, uint64_t size) override { return false; }
  void unpinMemory(void* host) override {}
  bool canUploadRect() override;
  bool canDownloadRect() override;
  bool canTransferRect() override;
  uint32_t getMaxWorkGroupSize() override;
  uint8_t getCurrentDeviceNumber() override;
  const char* getErrorString(int16_t code) override;

  // For the kernel sets' launchers: the calling thread's current queue and
  // context, and marking its work as not synchronised.
  cl_command_queue queue();
  cl_context context();
  void markAsNotSynchronized();
  // The calling thread's device byte for reports (deviceNumber | 0x80), 255 without a context.
  uint8_t currentDeviceByte();

  // Holds callLock for a scope when the call-lock rule asks for it.
  class CallLockScope {
   public:
    explicit CallLockScope(OpenCLApi& api, bool always = false);
    ~CallLockScope();
    CallLockScope(const CallLockScope&) = delete;
    CallLockScope& operator=(const CallLockScope&) = delete;

   private:
    OpenCLApi& api_;
    bool held_ = false;
  };

  int32_t platformVersion = 0;
  int32_t lowestVersion = 0;
  int32_t driverDate = 0;
  int32_t driverTime = 0;
  uint8_t initialized = 0;
  cl_context_properties contextProperties[3] = {0, 0, 0};
  OpenCLContextRecord* contexts[kMaxContexts] = {};
  int32_t contextCount = 0;
  VICommonCriticalSection lock;
  VICommonCriticalSection callLock;
  uint8_t callLockHeld = 0;
  uint8_t deviceCount = 0;
  cl_device_id deviceIds[kMaxDevices] = {};
  char deviceNames[2][kMaxDevices][kMaxNameLength + 1] = {};
  int32_t deviceGenerations[kMaxDevices] = {};
  int32_t deviceCLVersions[kMaxDevices] = {};

 private:
  cl_platform_id platform() const { return reinterpret_cast<cl_platform_id>(contextProperties[1]); }
  // The calling thread's record; reports under operation and throws when
  // there is none or init has not succeeded.
  OpenCLContextRecord* findRecord(const char* operation);
  OpenCLContextRecord* findOwnedRecord();
  void checkDevice(uint8_t device, const char* operation);
  // Builds the program of registry entry j for the record; throws the
  // failure code (unreported) with its tag in tag.
  void loadModule(OpenCLContextRecord& record, int32_t j, const char* temporaryFolder, std::string& tag);
  void removeRecord(OpenCLContextRecord* record);
  void clearDeviceTables();
};
