#pragma once
// The abstract device interface. One implementation exists per programming
// interface (CUDA, OpenCL), at most one object of each, kept in gpuApis; an
// entry is null when that interface has no usable device.
//
// Every operation that touches device memory, streams, events or kernels
// works on the calling thread's context; only the device queries, init and
// testDevice work without one. A thread gets its context from createContext
// or acquireContext, and later calls of that thread use it, its device and
// its current stream. Without a context an operation fails with
// gekThreadIsNotInitialized (device byte 127, or 255 on OpenCL); before init
// succeeded with gekNotInitialized.
//
// A failure is reported once where it happens (reportGPUError, under the
// operation's name and an optional step tag) and then thrown as GPUError,
// unless the operation says otherwise.
//
// The virtual operations are declared in the interface's slot order (0-43),
// then the destructor.
#include <cstdint>

#include "engine/runtime/gpu_memory_stack.h"
#include "gpu/device/gpu_error.h"

enum GPUApiKind : int32_t {
  gakCuda = 0,
  gakOpenCL = 1,
};

// "CUDA" or "OpenCL".
const char* gpuApiKindName(GPUApiKind kind);

using GPUStream = void*;
using GPUEvent = void*;
// A context parked by releaseContext, to be resumed by acquireContext on any
// thread: the driver context on CUDA, the context's queue on OpenCL.
using GPUContext = void*;

class GPULogText;

// The calling thread's POSIX thread identity: the owner key of contexts,
// manager slots and kernel-set thread data.
uint64_t gpuThreadId();

class GPUApi {
 public:
  // 0: host memory into a device buffer (asynchronous on the current stream when one is set).
  virtual void memcpyHtoD(const void* host, uint64_t buffer, uint64_t offset, uint32_t size) = 0;
  // 1: two-dimensional host -> device; only where canUploadRect is true.
  virtual void memcpyHtoDRect(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                              uint64_t buffer, uint64_t offset, uint64_t destinationX, uint64_t destinationRow,
                              uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) = 0;
  // 2: device memory to the host.
  virtual void memcpyDtoH(uint64_t buffer, uint64_t offset, void* host, uint32_t size) = 0;
  // 3: two-dimensional device -> host; only where canDownloadRect is true.
  virtual void memcpyDtoHRect(uint64_t buffer, uint64_t offset, uint64_t sourceX, uint64_t sourceRow,
                              uint64_t sourcePitch, void* host, uint64_t destinationX, uint64_t destinationRow,
                              uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows) = 0;
  // 4: device to device.
  virtual void memcpyDtoD(uint64_t source, uint64_t sourceOffset, uint64_t destination, uint64_t destinationOffset,
                          uint32_t size) = 0;
  // 5: two-dimensional device -> device.
  virtual void memcpyDtoDRect(uint64_t source, uint64_t sourceOffset, uint64_t sourceX, uint64_t sourceRow,
                              uint64_t sourcePitch, uint64_t destination, uint64_t destinationOffset,
                              uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                              uint64_t widthBytes, uint64_t rows) = 0;
  // 6
  virtual GPUApiKind getApiKind() = 0;
  // 7: devices the interface enumerated at init.
  virtual uint8_t getDeviceCount() = 0;
  // 8: whether the device may be used; writes the check into the log (may
  // be null). Never throws. Implementations call the base test first and
  // add their own checks after it.
  virtual bool testDevice(uint8_t device, GPULogText* log);
  // 9: the device's name into name (kDeviceNameSize bytes); variant 1 is a
  // second name the interface may offer.
  virtual void getDeviceName(uint8_t device, char* name, int32_t variant) = 0;
  // 10: total bytes and, where the interface can tell, free bytes (else -1).
  // cap (-1 = none) limits the free amount on CUDA and the total on OpenCL.
  virtual void getDeviceMemory(uint8_t device, int64_t cap, int64_t* total, int64_t* free) = 0;
  // 11: CUDA: compute capability major x 100 + minor x 10; OpenCL: a model generation code.
  virtual int32_t getDeviceVersion(uint8_t device) = 0;
  // 12: the same for the calling thread's device.
  virtual int32_t getCurrentDeviceVersion() = 0;
  // 13
  virtual void getDriverVersion(int32_t* first, int32_t* second) = 0;
  // 14: initialises the interface and enumerates its devices; once, right after construction.
  virtual void init() = 0;
  // 15: creates the calling thread's context on the device, makes it current
  // and loads every registered kernel module for it. A failure leaves the
  // thread without a context.
  virtual void createContext(uint8_t deviceNumber, uint8_t deviceIndex, const char* temporaryFolder,
                             int64_t reserved) = 0;
  // 16: makes a parked context current on the calling thread.
  virtual void acquireContext(GPUContext parked) = 0;
  // 17: destroys the calling thread's context with its modules and kernel data.
  virtual void destroyContext() = 0;
  // 18: detaches the calling thread from its context and hands it out parked.
  virtual void releaseContext(GPUContext* parked) = 0;
  // 19
  virtual GPUStream createStream() = 0;
  // 20: a destroyed current stream leaves the context without a current stream.
  virtual void destroyStream(GPUStream stream) = 0;
  // 21: stream of the calling thread's later copies, events and launches (null = none).
  virtual void setCurrentStream(GPUStream stream) = 0;
  // 22: creates an event and records it on the current stream.
  virtual GPUEvent createEvent(bool withoutTiming) = 0;
  // 23: destroys the event and nulls the caller's variable.
  virtual void destroyEvent(GPUEvent* event) = 0;
  // 24: makes the current stream wait for the event, destroys it and nulls the variable.
  virtual void waitAndDestroyEvent(GPUEvent* event) = 0;
  // 25: microseconds between the two events.
  virtual int64_t timeBetweenEvents(GPUEvent start, GPUEvent end) = 0;
  // 26: time stamp of an event (CUDA has none).
  virtual int64_t getEventTimestamp(GPUEvent event) = 0;
  // 27: true when the event has completed (or is in error).
  virtual bool getEventStatus(GPUEvent event) = 0;
  // 28: blocks until the event has completed.
  virtual void waitForGPUEventOnCPU(GPUEvent event) = 0;
  // 29
  virtual bool getByteAddressableStoreSupported() = 0;
  // 30: waits for all work of the calling thread's context.
  virtual void synchronize() = 0;
  // 31: synchronize() only when work was queued since the last one.
  virtual void ensureSynchronized() = 0;
  // 32: device memory of the size raised to a multiple of 16, recorded in
  // the allocation statistics; size 0 gives 0.
  virtual uint64_t mallocGPU(uint64_t size) = 0;
  // 33
  virtual void freeGPU(uint64_t buffer) = 0;
  // 34: page-locked host memory; null on failure (reported, not thrown).
  virtual void* mallocPinned(uint64_t size) = 0;
  // 35
  virtual void freePinned(void* host) = 0;
  // 36: page-locks existing host memory; false on failure (never throws).
  virtual bool pinMemory(void* host, uint64_t size) = 0;
  // 37: undoes pinMemory; failures are not thrown.
  virtual void unpinMemory(void* host) = 0;
  // 38-40: whether the rectangle copies work.
  virtual bool canUploadRect() = 0;
  virtual bool canDownloadRect() = 0;
  virtual bool canTransferRect() = 0;
  // 41: largest work group the calling thread's device accepts.
  virtual uint32_t getMaxWorkGroupSize() = 0;
  // 42
  virtual uint8_t getCurrentDeviceNumber() = 0;
  // 43: the driver's text for a native result code; null when there is none.
  virtual const char* getErrorString(int16_t code) = 0;

  virtual ~GPUApi();

  // After the numbered slots: the largest single device buffer the device
  // hands out, in bytes. Devices may cap one buffer below their memory
  // (OpenCL's CL_DEVICE_MAX_MEM_ALLOC_SIZE); by default the total memory.
  virtual int64_t getLargestAllocation(uint8_t device);

  static constexpr int kDeviceNameSize = 128;

  // Copies over buffer references: byte offset = index << shift; the other
  // arguments pass unchanged to slots 0, 2, 4, 1 and 3.
  void copyToBuffer(const void* host, const GPUBufferRef& destination, uint32_t size);
  void copyFromBuffer(const GPUBufferRef& source, void* host, uint32_t size);
  void copyBuffer(const GPUBufferRef& source, const GPUBufferRef& destination, uint32_t size);
  void copyRectToBuffer(const void* host, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                        const GPUBufferRef& destination, uint64_t destinationX, uint64_t destinationRow,
                        uint64_t destinationPitch, uint64_t widthBytes, uint64_t rows);
  void copyRectFromBuffer(const GPUBufferRef& source, uint64_t sourceX, uint64_t sourceRow, uint64_t sourcePitch,
                          void* host, uint64_t destinationX, uint64_t destinationRow, uint64_t destinationPitch,
                          uint64_t widthBytes, uint64_t rows);
};

// Indexed by GPUApiKind; written only while the GPU manager is created or destroyed.
extern GPUApi* gpuApis[2];
